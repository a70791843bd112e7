#include "core/net/ProxyCredentials.h"

#include <stdlib.h>

#include <iterator>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace pellor {
namespace {

TEST(ProxyCredentials, ComeFromTheProxysAddressWhenItNamesThatProxy)
{
    struct Case
    {
        const char* address;
        const char* host;
        int port;
        bool found;
        const char* user;
        const char* password;
    } cases[] = {
        {"http://store:Pr0xy-pw@proxy.example:3128/", "proxy.example", 3128, true, "store", "Pr0xy-pw"},
        {"http://store:Pr0xy-pw@proxy.example:3128", "PROXY.example", 0, true, "store", "Pr0xy-pw"},
        // Percent-encoded characters, a '+' that stays a plus, an '@' inside the password.
        {"http://%E5%BA%97:a%40b+c%3A@10.0.0.1:8080", "10.0.0.1", 8080, true, "店", "a@b+c:"},
        {"store@proxy.example:3128", "proxy.example", 3128, true, "store", ""},
        {"http://store:pw@proxy.example:3128", "other.example", 3128, false, "", ""},
        {"http://store:pw@proxy.example:3128", "proxy.example", 8080, false, "", ""},
        {"http://proxy.example:3128", "proxy.example", 3128, false, "", ""},
        {"http://:pw@proxy.example:3128", "proxy.example", 3128, false, "", ""},
        {"", "proxy.example", 0, false, "", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.address);
        const auto credentials = ProxyCredentialsIn(c.address, c.host, c.port);
        ASSERT_EQ(credentials.has_value(), c.found);
        if (!credentials)
            continue;
        EXPECT_EQ(credentials->user, c.user);
        EXPECT_EQ(credentials->Password, c.password);
    }
}

// The proxy variables of the environment, set for one test and put back after it.
class ProxyEnvironment
{
public:
    static constexpr const char* Names[] = {"http_proxy",  "HTTP_PROXY", "https_proxy",
                                            "HTTPS_PROXY", "all_proxy",  "ALL_PROXY"};
    ProxyEnvironment()
    {
        for (const char* name : Names) {
            const char* value = getenv(name);
            m_saved.emplace_back(value ? std::optional<std::string>(value) : std::nullopt);
            unsetenv(name);
        }
    }
    ~ProxyEnvironment()
    {
        for (std::size_t i = 0; i < std::size(Names); ++i) {
            if (m_saved[i])
                setenv(Names[i], m_saved[i]->c_str(), 1);
            else
                unsetenv(Names[i]);
        }
    }

private:
    std::vector<std::optional<std::string>> m_saved;
};

// The passwords the log masks from the start, from each variable's raw text: also from an address
// curl refuses as bad syntax and then quotes whole in its error.
TEST(ProxyCredentials, EveryPasswordOfTheEnvironmentIsFoundRawAndDecoded)
{
    struct Case
    {
        const char* variable;
        const char* value;
        std::vector<std::string> passwords;
    } cases[] = {
        {"http_proxy", "http://store:Pr0xy-pw@proxy.example:3128/", {"Pr0xy-pw"}},
        {"HTTPS_PROXY", "http://store:a%40b%20c@10.0.0.1:8080", {"a%40b%20c", "a@b c"}},
        // Not an address at all: the user information still runs to the last '@'.
        {"http_proxy", "http://store:Zq@9:x%7测口令@127.0.0.1:46785", {"Zq@9:x%7测口令"}},
        {"ALL_PROXY", "socks5://u:p/w@host:1080", {"p/w"}},
        {"all_proxy", "u:pw+x@host:3128", {"pw+x"}},
        {"HTTP_PROXY", "http://store@proxy.example:3128", {}},
        {"https_proxy", "http://proxy.example:3128", {}},
        {"http_proxy", "http://store:@proxy.example:3128", {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.variable) + "=" + c.value);
        ProxyEnvironment environment;
        setenv(c.variable, c.value, 1);
        EXPECT_EQ(ProxyPasswordsInEnvironment(), c.passwords);
    }
    ProxyEnvironment environment;
    setenv("http_proxy", "http://a:one@h:1", 1);
    setenv("HTTPS_PROXY", "http://b:two@h:2", 1);
    setenv("ALL_PROXY", "http://c:one@h:3", 1);
    EXPECT_EQ(ProxyPasswordsInEnvironment(), (std::vector<std::string>{"one", "two"}));
}

} // namespace
} // namespace pellor
