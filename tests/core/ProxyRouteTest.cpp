#include "core/net/ProxyRoute.h"

#include <stdlib.h>

#include <iterator>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

namespace pellor {
namespace {

// The proxy variables of the environment, all unset for one test and put back after it.
class CleanProxyEnvironment
{
public:
    static constexpr const char* Names[] = {"http_proxy", "HTTP_PROXY", "https_proxy", "HTTPS_PROXY",
                                            "all_proxy",  "ALL_PROXY",  "no_proxy",    "NO_PROXY"};
    CleanProxyEnvironment()
    {
        for (const char* name : Names) {
            const char* value = getenv(name);
            m_saved.emplace_back(value ? std::optional<std::string>(value) : std::nullopt);
            unsetenv(name);
        }
    }
    ~CleanProxyEnvironment()
    {
        for (std::size_t i = 0; i < std::size(Names); ++i) {
            if (m_saved[i])
                setenv(Names[i], m_saved[i]->c_str(), 1);
            else
                unsetenv(Names[i]);
        }
    }
    CleanProxyEnvironment(const CleanProxyEnvironment&) = delete;
    CleanProxyEnvironment& operator=(const CleanProxyEnvironment&) = delete;

private:
    std::vector<std::optional<std::string>> m_saved;
};

// Each variable in its place: the upper-case forms count (curl alone would skip HTTP_PROXY), the
// lower-case form wins, all_proxy comes before a scheme's own variable (as in the web engine), and
// no_proxy keeps hosts from the proxy.
TEST(ProxyRoute, TheEnvironmentNamesTheProxyOfEachAddress)
{
    struct Case
    {
        const char* name;
        std::vector<std::pair<const char*, const char*>> environment;
        const char* url;
        const char* proxy; // nullptr: straight to the server
    } cases[] = {
        {"nothing set", {}, "http://platform.example/login", nullptr},
        {"http_proxy", {{"http_proxy", "http://p1:3128"}}, "http://platform.example/", "http://p1:3128"},
        {"HTTP_PROXY alone",
         {{"HTTP_PROXY", "http://p2:3128"}},
         "http://platform.example/",
         "http://p2:3128"},
        {"both, lower case wins",
         {{"http_proxy", "http://p1:3128"}, {"HTTP_PROXY", "http://p2:3128"}},
         "http://platform.example/",
         "http://p1:3128"},
        {"an empty all_proxy hides ALL_PROXY and leaves the scheme's own",
         {{"all_proxy", ""}, {"ALL_PROXY", "http://p3:3128"}, {"HTTP_PROXY", "http://p2:3128"}},
         "http://platform.example/",
         "http://p2:3128"},
        {"an empty lower case hides the upper case",
         {{"http_proxy", ""}, {"HTTP_PROXY", "http://p2:3128"}},
         "http://platform.example/",
         nullptr},
        {"http_proxy is not for https",
         {{"http_proxy", "http://p1:3128"}},
         "https://platform.example/",
         nullptr},
        {"HTTPS_PROXY alone",
         {{"HTTPS_PROXY", "http://p4:3128"}},
         "https://platform.example/",
         "http://p4:3128"},
        {"https_proxy is not for http",
         {{"https_proxy", "http://p4:3128"}},
         "http://platform.example/",
         nullptr},
        {"ALL_PROXY alone",
         {{"ALL_PROXY", "socks5://p5:1080"}},
         "https://platform.example/",
         "socks5://p5:1080"},
        {"all_proxy before the scheme's own",
         {{"all_proxy", "http://p3:3128"}, {"http_proxy", "http://p1:3128"}},
         "http://platform.example/",
         "http://p3:3128"},
        {"ALL_PROXY before the scheme's own",
         {{"ALL_PROXY", "http://p3:3128"}, {"https_proxy", "http://p4:3128"}},
         "https://platform.example/",
         "http://p3:3128"},
        {"blanks around the address",
         {{"HTTP_PROXY", "  http://p2:3128 \n"}},
         "http://platform.example/",
         "http://p2:3128"},
        {"NO_PROXY names the host",
         {{"HTTP_PROXY", "http://p2:3128"}, {"NO_PROXY", "other.example, platform.example"}},
         "http://platform.example/",
         nullptr},
        {"no_proxy wins over NO_PROXY",
         {{"HTTP_PROXY", "http://p2:3128"}, {"no_proxy", "other.example"}, {"NO_PROXY", "platform.example"}},
         "http://platform.example/",
         "http://p2:3128"},
        {"loopback never goes to a proxy",
         {{"http_proxy", "http://p1:3128"}},
         "http://127.0.0.1:8080/",
         nullptr},
        {"nor localhost", {{"HTTP_PROXY", "http://p2:3128"}}, "http://localhost:8080/x", nullptr},
        {"nor ::1", {{"HTTP_PROXY", "http://p2:3128"}}, "http://[::1]:8080/x", nullptr},
        {"a user in the address is no host",
         {{"HTTP_PROXY", "http://p2:3128"}, {"NO_PROXY", "127.0.0.1"}},
         "http://127.0.0.1@platform.example/",
         "http://p2:3128"},
        {"not an address", {{"HTTP_PROXY", "http://p2:3128"}}, "no address", nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        CleanProxyEnvironment clean;
        for (const auto& [name, value] : c.environment)
            setenv(name, value, 1);
        const std::optional<std::string> proxy = ProxyFor(c.url);
        if (c.proxy == nullptr)
            EXPECT_FALSE(proxy.has_value()) << *proxy;
        else
            EXPECT_EQ(proxy.value_or("(none)"), c.proxy);
    }
}

TEST(ProxyRoute, NoProxyMatchesNamesBelowItRangesAndEverything)
{
    struct Case
    {
        const char* host;
        const char* noProxy;
        bool bypassed;
    } cases[] = {
        {"platform.example", "", false},
        {"platform.example", "platform.example", true},
        {"PLATFORM.Example", "platform.EXAMPLE", true},
        {"www.platform.example", "platform.example", true},
        {"www.platform.example", ".platform.example", true},
        {"notplatform.example", "platform.example", false},
        {"platform.example.org", "platform.example", false},
        {"platform.example", "a.example,\tplatform.example:8080 b.example", true},
        {"platform.example", ",, ,", false},
        {"anything.example", "*", true},
        {"anything.example", "x.example,*", true},
        {"10.1.2.3", "10.0.0.0/8", true},
        {"11.1.2.3", "10.0.0.0/8", false},
        {"10.1.2.3", "10.1.2.3", true},
        {"10.1.2.3", "10.1.2.4", false},
        {"10.1.2.3", "2.3", false},
        {"10.1.2.3", "10.0.0.0/40", false},
        {"[fd00::5]", "fd00::/16", true},
        {"[fd00::5]", "[fd00::5]", true},
        {"[fe80::5]", "fd00::/16", false},
        {"127.0.0.1", "", true},
        {"127.8.9.10", "", true},
        {"localhost", "", true},
        {"app.localhost", "", true},
        {"[::1]", "", true},
        {"localhost.example", "", false},
    };
    for (const Case& c : cases)
        EXPECT_EQ(ProxyBypassed(c.host, c.noProxy), c.bypassed) << c.host << " with no_proxy=" << c.noProxy;
}

// The clerk's sentence names the proxy by host and port, never by its user or password, however
// the address writes them.
TEST(ProxyRoute, TheClerkReadsTheProxysHostAndPortOnly)
{
    struct Case
    {
        const char* address;
        const char* hostPort;
    } cases[] = {
        {"http://127.0.0.1:3128", "127.0.0.1:3128"},
        {"http://127.0.0.1:3128/", "127.0.0.1:3128"},
        {"127.0.0.1:3128", "127.0.0.1:3128"},
        {"http://store:Pr0xy%3Apw%401@127.0.0.1:3128/", "127.0.0.1:3128"},
        {"http://store:Zq@9:x/%7测口令@proxy.example:8080", "proxy.example:8080"},
        {"http://proxy.example", "proxy.example:1080"},
        {"https://proxy.example", "proxy.example:443"},
        {"socks5://u:p@[fd00::1]:1080", "[fd00::1]:1080"},
        {"http://[fd00::1]", "[fd00::1]:1080"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.address);
        EXPECT_EQ(ProxyHostPort(c.address), c.hostPort);
    }
    EXPECT_EQ(ProxyRefusedText("http://store:pw@127.0.0.1:3128/"),
              "代理服务器 127.0.0.1:3128 拒绝了用户名或密码");
    EXPECT_EQ(ProxyUnreachableText("http://store:pw@127.0.0.1:1/"), "无法连接代理服务器 127.0.0.1:1");
}

} // namespace
} // namespace pellor
