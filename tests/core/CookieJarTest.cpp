/*
 * Checks which hosts a cookie is sent to, the round trip between a cookie and the tab-separated
 * line used by the transfer engine, and how CookieJar reports only the cookies that a transfer
 * added or changed.
 */
#include <gtest/gtest.h>

#include "core/net/CookieJar.h"

using namespace pellor;

namespace {

// A cookie without a leading dot goes only to its exact host, and host comparison ignores case,
// port and user info. A leading-dot domain also matches the bare domain and its subdomains, but
// not a host that merely ends in the same letters or one that only starts with it.
TEST(CookieJar, CookiesGoToTheirHostOnly)
{
    HttpCookie hostOnly;
    hostOnly.name = "JSESSIONID";
    hostOnly.domain = "platform.example.cn";
    HttpCookie domain = hostOnly;
    domain.domain = ".example.cn";
    struct Case
    {
        const char* address;
        bool hostOnlyGoes, domainGoes;
    } cases[] = {
        {"http://platform.example.cn/service/sales?usbkey=1", true, true},
        {"https://PLATFORM.example.cn:8443/x", true, true},
        {"http://user@platform.example.cn/", true, true},
        {"http://banner.example.cn/banner/", false, true},
        {"http://example.cn/", false, true},
        {"http://notexample.cn/", false, false},
        {"http://platform.example.cn.evil.com/", false, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.address);
        EXPECT_EQ(CookieMatchesHost(hostOnly, HostOfAddress(c.address)), c.hostOnlyGoes);
        EXPECT_EQ(CookieMatchesHost(domain, HostOfAddress(c.address)), c.domainGoes);
    }
}

TEST(CookieJar, CurlLinesRoundTripAndOnlyChangesAreReceived)
{
    HttpCookie session{"JSESSIONID", "abc", "127.0.0.1", "/", false, true, 0};
    HttpCookie wide{"lang", "zh", ".example.cn", "/pages", true, false, 2000000000};
    for (const HttpCookie& cookie : {session, wide}) {
        HttpCookie back;
        ASSERT_TRUE(ParseCurlCookieLine(CurlCookieLine(cookie), back));
        EXPECT_EQ(back, cookie);
    }
    HttpCookie ignored;
    // A header comment and a line with too few tab-separated fields are both rejected.
    EXPECT_FALSE(ParseCurlCookieLine("# Netscape HTTP Cookie File", ignored));
    EXPECT_FALSE(ParseCurlCookieLine("too\tfew\tfields", ignored));

    CookieJar jar({session});
    int told = 0;
    jar.setReceivedHook([&] { ++told; });
    // What the engine holds after a transfer: the cookie sent, unchanged, and one the answer set.
    jar.updateFromCurl({CurlCookieLine(session), "127.0.0.1\tFALSE\t/\tFALSE\t0\tlastService\tsales"});
    const auto received = jar.takeReceived();
    ASSERT_EQ(received.size(), 1u);
    EXPECT_EQ(received[0].name, "lastService");
    EXPECT_EQ(told, 1);
    EXPECT_EQ(jar.all().size(), 2u);
    // Since nothing changed in this update, nothing is received and the hook is not called again.
    jar.updateFromCurl({CurlCookieLine(session)});
    EXPECT_TRUE(jar.takeReceived().empty());
    EXPECT_EQ(told, 1);
}

} // namespace
