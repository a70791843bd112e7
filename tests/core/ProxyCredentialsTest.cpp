#include "core/net/ProxyCredentials.h"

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

} // namespace
} // namespace pellor
