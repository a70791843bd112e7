/*
 * Checks the page rules used by the browser windows: which titles count as an error page, which
 * addresses are chat links, web addresses or requests to close the window, and how LinkRedirector
 * swaps an address holding a configured key for that key's configured target. LinkRedirector keeps
 * state between calls. The navigation a redirect starts is let through, a chain of redirects stops
 * after MaxChain, and pageCompleted ends the chain. The last test builds the key table from the
 * qzv_Other section of the configuration, keeping file order and appending keySeq with the
 * session's terminal id.
 */
#include <gtest/gtest.h>

#include "core/config/ConfigFile.h"
#include "widgets/PageRules.h"
#include "tests/support/GuiTest.h"

namespace pellor {
namespace {

// Only an exact, case-sensitive match of one of the five titles counts, so a trailing blank or any
// added text makes it an ordinary page. When noAnswer is true the title is not looked at, so even
// an empty title is an error page.
TEST(PageRules, ErrorPagesAreTheFiveExactTitlesOrNoAnswer)
{
    struct Case
    {
        const char* title;
        bool noAnswer;
        bool error;
    } cases[] = {
        {"找不到服务器", false, true},
        {"没有可以显示的页面", false, true},
        {"该页无法显示", false, true},
        {"HTTP 404 未找到", false, true},
        {"500 Servlet Exception", false, true},
        {"HTTP 404 未找到 ", false, false}, // one added blank
        {"http 404 未找到", false, false},  // case matters
        {"500 servlet exception", false, false},
        {"该页无法显示 - 门店", false, false}, // the whole title, not a part
        {"", false, false},
        {"欢迎", false, false},
        {"127.0.0.1", true, true}, // the engine's own page for a refused connection
        {"", true, true},
    };
    for (const Case& c : cases)
        EXPECT_EQ(IsErrorPage(c.title, c.noAnswer), c.error) << c.title << " noAnswer=" << c.noAnswer;
}

// A chat link is found by searching the whole address for ChatLinkHost, whether it sits in the
// host, the path or the query. IsWebAddress accepts only the http and https schemes, in any case,
// and rejects addresses without a scheme.
TEST(PageRules, ChatLinksAnywhereInTheAddressAndOnlyWebAddressesGoToTheDesktop)
{
    const std::string host(ChatLinkHost);
    EXPECT_TRUE(IsChatLink("http://" + host + "/chat?u=1"));
    EXPECT_TRUE(IsChatLink("http://127.0.0.1:8080/go?to=" + host));
    EXPECT_TRUE(IsChatLink("http://127.0.0.1:8080/" + host + "/x"));
    // The path word chat alone is not enough: the host text itself must appear.
    EXPECT_FALSE(IsChatLink("http://127.0.0.1:8080/chat"));

    struct Case
    {
        const char* address;
        bool web;
    } cases[] = {{"http://a.example/", true},       {"https://a.example/x", true},
                 {"HTTPS://A.EXAMPLE/", true},      {"file:///etc/passwd", false},
                 {"javascript:alert(1)", false},    {"ftp://a.example/", false},
                 {"webchat.qzvim.com/chat", false}, {"", false},
                 {"httpx://a.example", false},      {"mailto:a@b.c", false}};
    for (const Case& c : cases)
        EXPECT_EQ(IsWebAddress(c.address), c.web) << c.address;
}

TEST(PageRules, CloseMarkerAnywhere)
{
    // The #window.close marker counts wherever it follows the '#', even before a query. Without
    // the '#' it is only a path.
    EXPECT_TRUE(AsksToCloseWindow("http://h/x.html#window.close"));
    EXPECT_TRUE(AsksToCloseWindow("http://h/#window.close?x=1"));
    EXPECT_FALSE(AsksToCloseWindow("http://h/window.close"));
}

// The two vectors run in parallel: keys[i] is redirected to addresses[i].
LinkRedirects Table(std::vector<std::string> keys, std::vector<std::string> addresses)
{
    return LinkRedirects{std::move(keys), std::move(addresses)};
}

// Keys are tried in table order, not in the order they appear in the address: the address holds
// shopB before shopA, yet shopA wins.
TEST(LinkRedirector, FirstConfiguredKeyWinsAndOthersPass)
{
    LinkRedirector r;
    r.setTable(Table({"shopA", "shopB"}, {"http://h/a?keySeq=T", "http://h/b?keySeq=T"}));
    EXPECT_EQ(r.redirect("http://x/shopB/shopA"), "http://h/a?keySeq=T");
    r.pageCompleted();
    EXPECT_EQ(r.redirect("http://x/shopB"), "http://h/b?keySeq=T");
    r.pageCompleted();
    EXPECT_EQ(r.redirect("http://x/other"), std::nullopt);
}

// Keys are compared with the percent-decoded address. Upper- or lower-case escapes, UTF-8 or GBK
// byte sequences and an escaped blank all reach the key, while a truncated escape matches nothing.
TEST(LinkRedirector, KeysMatchTheDecodedAddress)
{
    // The engine hands over its addresses percent-encoded; keys are written as text.
    LinkRedirector r;
    r.setTable(Table({"旧版商城", "old shop"}, {"http://h/mall?keySeq=T", "http://h/old?keySeq=T"}));
    struct Case
    {
        const char* name;
        std::string target;
        std::optional<std::string> to;
    } cases[] = {
        {"UTF-8 escapes", "http://x/go?p=%E6%97%A7%E7%89%88%E5%95%86%E5%9F%8E", "http://h/mall?keySeq=T"},
        {"lower-case escapes", "http://x/go?p=%e6%97%a7%e7%89%88%e5%95%86%e5%9f%8e",
         "http://h/mall?keySeq=T"},
        {"GBK escapes", "http://x/go?p=%BE%C9%B0%E6%C9%CC%B3%C7", "http://h/mall?keySeq=T"},
        {"an escaped blank", "http://x/old%20shop/", "http://h/old?keySeq=T"},
        {"no key", "http://x/go?p=%E6%96%B0", std::nullopt},
        {"a broken escape", "http://x/go?p=%E6%9", std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Each case starts as a fresh page load, so the redirects of earlier cases do not count
        // towards the chain limit.
        r.pageCompleted();
        EXPECT_EQ(r.redirect(c.target), c.to);
        r.redirect("http://elsewhere/"); // the redirect's own navigation passes
    }
    // IsChatLink decodes as well, so the host is still found when it is escaped, even down to its
    // dots.
    EXPECT_TRUE(IsChatLink("http://127.0.0.1/go?to=http%3A%2F%2F" + std::string(ChatLinkHost) + "%2Fx"));
    EXPECT_TRUE(IsChatLink("http://127.0.0.1/go?to=" + std::string("wpa%2Eqq%2Ecom")));
}

TEST(LinkRedirector, TargetHoldingItsOwnKeyIsNotRedirectedAgain)
{
    LinkRedirector r;
    r.setTable(Table({"mall"}, {"http://h/mall/index?keySeq=T"}));
    const auto first = r.redirect("http://x/mall");
    ASSERT_EQ(first, "http://h/mall/index?keySeq=T");
    // The navigation the redirect starts passes the rule again: it must go through.
    EXPECT_EQ(r.redirect(*first), std::nullopt);
    // A later, unrelated navigation to a keyed address is redirected as before.
    EXPECT_EQ(r.redirect("http://y/mall"), "http://h/mall/index?keySeq=T");
}

// Each address the server returns holds the other key, so redirecting a to b and back would never
// end. redirect stops answering after MaxChain redirects in a row, and only pageCompleted allows
// new ones.
TEST(LinkRedirector, ACycleThroughTheServerStopsAfterTheChainLimitUntilAPageCompletes)
{
    // a -> address with b's key (the server then answers with a's key again), and so on.
    LinkRedirector r;
    r.setTable(Table({"keyA", "keyB"}, {"http://h/keyB", "http://h/keyA"}));
    int redirects = 0;
    std::string target = "http://x/keyA";
    for (int i = 0; i < 100; ++i) {
        const auto next = r.redirect(target);
        if (!next)
            break;
        ++redirects;
        target = "http://server-redirect/" + *next; // not the same address: the server moved it
    }
    EXPECT_EQ(redirects, LinkRedirector::MaxChain);
    r.pageCompleted();
    EXPECT_TRUE(r.redirect("http://x/keyA").has_value());
}

TEST(LinkRedirector, EmptyAddressNeverRedirects)
{
    LinkRedirector r;
    // A key with an empty address does not redirect, and it still ends the search: 'broken' comes
    // first, so the later key 'ok' is not tried even though the address holds it.
    r.setTable(Table({"broken", "ok"}, {"", "http://h/ok"}));
    EXPECT_EQ(r.redirect("http://x/broken/ok"), std::nullopt);
    // A default-constructed redirector has no table until setTable is called.
    EXPECT_FALSE(LinkRedirector().hasTable());
}

// Values are stored encoded and decoded by BuildLinkRedirects. keySeq=<terminal id> is appended
// right after the address's own trailing '?' or '&'. A value that does not decode keeps its key
// but gets an empty address.
TEST(LinkRedirects, BuiltFromTheConfigurationInFileOrderWithTheTerminalSuffix)
{
    test::AppFolder folder;
    folder.writeConfig("[qzv_Other]\n"
                       "zeta=" +
                       EncodeConfigValue("http://h/z?a=1&") +
                       "\n"
                       "alpha=" +
                       EncodeConfigValue("http://h/a?") +
                       "\n"
                       "bad=***\n");
    const LinkRedirects table = BuildLinkRedirects();
    ASSERT_EQ(table.keys, (std::vector<std::string>{"zeta", "alpha", "bad"}));
    EXPECT_EQ(table.addresses,
              (std::vector<std::string>{"http://h/z?a=1&keySeq=T0001", "http://h/a?keySeq=T0001", ""}));

    // Changing the terminal id does not touch an existing table. RebuildLinkRedirectAddresses
    // recomputes the suffixes on a copy that keeps its keys.
    CurrentSession().TerminalId = "T0002";
    LinkRedirects rebuilt = table;
    RebuildLinkRedirectAddresses(rebuilt);
    EXPECT_EQ(rebuilt.addresses[1], "http://h/a?keySeq=T0002");
}

} // namespace
} // namespace pellor
