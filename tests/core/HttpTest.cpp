#include "core/net/Http.h"

#include <chrono>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "core/FailureReason.h"

#include "core/io/AtomicFile.h"
#include "core/net/TrustStore.h"
#include "platform-sim/PlatformSimProcess.h"
#include "tests/support/PeakMemory.h"
#include "tests/support/SquidProxy.h"
#include "tests/support/TempDir.h"
#include "tests/support/TestCa.h"

namespace pellor {
namespace {

using test::PeakMemoryGrowth;
using test::TempDir;

constexpr std::size_t MiB = 1024 * 1024;

// The names in `dir`, to show that a failed download leaves no temporary file behind.
std::vector<std::string> FileNames(const TempDir& dir)
{
    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(dir.path()))
        names.push_back(entry.path().filename().string());
    return names;
}

// The platform on loopback over plain http and over https with a certificate of the store's CA,
// which the fetches trust for the test.
class HttpFetch : public ::testing::Test
{
protected:
    HttpFetch() : m_ca("Pellor Store CA")
    {
        m_https = m_sim.tlsBaseUrl(m_ca.serverCert(), m_ca.serverKey());
        m_http = m_sim.baseUrl();
        SetCaBundle(m_ca.caCert());
        m_options.connectTimeoutSeconds = 5;
        m_options.lowSpeedSeconds = 10;
    }
    ~HttpFetch() override { SetCaBundle(SystemCaBundle); }

    // The lines of the request log (both listeners share it) that ask for `path`.
    int requestsFor(const std::string& path)
    {
        const std::string log = m_sim.requestLog();
        int count = 0;
        for (std::size_t at = log.find("GET " + path); at != std::string::npos;
             at = log.find("GET " + path, at + 1))
            ++count;
        return count;
    }

    test::TestCa m_ca;
    PlatformSimProcess m_sim;
    std::string m_http, m_https;
    FetchOptions m_options;
};

// An answer reached over https is only trusted if every later hop is https too: a redirect down to
// plain http is refused before the request leaves, whether the fetch began on https or got there
// on the way, and whether it keeps the answer in memory or writes it to a file.
TEST_F(HttpFetch, ARedirectNeverLeadsFromHttpsToHttp)
{
    const std::string query = "?rand=7&pass=Secr3t%21x";
    const std::string target = "banner/config.ini" + query;
    const std::string answer = m_sim.get("/banner/config.ini").body;
    ASSERT_NE(answer.find("flash1.qzv="), std::string::npos);
    struct Case
    {
        const char* name;
        std::string start;
        bool followed;
        std::string from, to; // the refused hop
    } cases[] = {
        {"http", m_http + "/" + target, true, "", ""},
        {"http to http", m_http + "/to-http/" + target, true, "", ""},
        {"http to https", m_http + "/to-https/" + target, true, "", ""},
        {"https to https", m_https + "/to-https/" + target, true, "", ""},
        {"http to https to https", m_http + "/to-https/to-https/" + target, true, "", ""},
        {"https to http", m_https + "/to-http/" + target, false, m_https + "/to-http/", m_http + "/"},
        {"http to https to http", m_http + "/to-https/to-http/" + target, false, m_https + "/to-http/",
         m_http + "/"},
        {"https to http to https", m_https + "/to-http/to-https/" + target, false,
         m_https + "/to-http/to-https/", m_http + "/to-https/"},
    };
    using Fetcher = std::function<std::string(const std::string&, const FetchOptions&)>;
    TempDir dir;
    const struct
    {
        const char* name;
        Fetcher fetch;
    } fetchers[] = {
        {"FetchUrl",
         [](const std::string& url, const FetchOptions& options) { return FetchUrl(url, options); }},
        {"DownloadToFile",
         [&dir](const std::string& url, const FetchOptions& options) {
             std::filesystem::remove(dir.file("config.ini"));
             DownloadToFile(url, dir.file("config.ini"), options);
             return ReadWholeFile(dir.file("config.ini"));
         }},
    };
    for (const auto& fetcher : fetchers) {
        for (const Case& c : cases) {
            SCOPED_TRACE(std::string(fetcher.name) + ": " + c.name);
            m_sim.clearLog();
            std::string body, error;
            try {
                body = fetcher.fetch(c.start, m_options);
            } catch (const NetError& e) {
                error = e.what();
            }
            if (c.followed) {
                EXPECT_EQ(error, "");
                EXPECT_EQ(body, answer);
                EXPECT_EQ(requestsFor("/banner/config.ini"), 1);
                continue;
            }
            EXPECT_EQ(body, "");
            EXPECT_EQ(requestsFor("/banner/config.ini"), 0)
                << "the plain http hop went out: " << m_sim.requestLog();
            EXPECT_NE(error.find("refused the redirect from " + c.from +
                                 target.substr(0, target.find("pass=")) + "pass=***"),
                      std::string::npos)
                << error;
            EXPECT_NE(error.find(" to " + c.to + target.substr(0, target.find("pass=")) + "pass=***"),
                      std::string::npos)
                << error;
            EXPECT_EQ(error.find("Secr3t"), std::string::npos) << error;
            EXPECT_EQ(FileNames(dir), std::vector<std::string>{}) << "nothing written";
        }
    }
}

TEST_F(HttpFetch, RedirectsAreFollowedUpToTheLimit)
{
    for (const int hops : {MaxRedirects, MaxRedirects + 1}) {
        SCOPED_TRACE(hops);
        std::string start = m_https;
        for (int i = 0; i < hops; ++i)
            start += "/to-https";
        start += "/banner/config.ini";
        std::string body, error;
        try {
            body = FetchUrl(start, m_options);
        } catch (const NetError& e) {
            error = e.what();
        }
        if (hops <= MaxRedirects) {
            EXPECT_NE(body.find("flash1.qzv="), std::string::npos) << error;
        } else {
            EXPECT_NE(error.find("more than 5 redirects"), std::string::npos) << error;
        }
    }
}

// A file of any size arrives in its temporary file piece by piece: memory holds none of it, an
// answer past the limit stops there, and the file it was to replace stays as it was, with no
// temporary file left beside it. The platform sends the long banner without its length and the
// attachment with it, so that both ways of finding the size are covered.
TEST_F(HttpFetch, ADownloadGoesStraightToItsFileAndStopsAtTheLimit)
{
    struct Case
    {
        const char* name;
        std::size_t servedBytes;
        bool lengthAnnounced;
        std::size_t maxBytes;
        bool replaced;
    } cases[] = {
        {"a large answer within the limit", 64 * MiB, false, 96 * MiB, true},
        {"past the limit, length unknown", 64 * MiB, false, 8 * MiB, false},
        {"past the limit, length announced", 12 * MiB, true, 8 * MiB, false},
        {"one byte past the limit", 4 * MiB, true, 4 * MiB - 1, false},
        {"exactly the limit", 4 * MiB, true, 4 * MiB, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir dir;
        WriteFileAtomically(dir.file("flash1.qzv"), "old banner");
        std::string url;
        if (c.lengthAnnounced) {
            url = m_http + "/files/notice?size=" + std::to_string(c.servedBytes);
        } else {
            m_sim.get("/control/banner?flash1-size=" + std::to_string(c.servedBytes));
            url = m_http + "/banner/flash1.qzv";
        }
        FetchOptions options = m_options;
        options.maxBytes = c.maxBytes;
        std::string error;
        PeakMemoryGrowth growth;
        try {
            DownloadToFile(url, dir.file("flash1.qzv"), options);
        } catch (const NetError& e) {
            error = e.what();
        }
        const std::uint64_t grown = growth.bytes();
        EXPECT_EQ(FileNames(dir), std::vector<std::string>{"flash1.qzv"});
        if (c.replaced) {
            EXPECT_EQ(error, "");
            // The long banner is padded to the size asked for or one byte less.
            EXPECT_LE(std::filesystem::file_size(dir.file("flash1.qzv")), c.servedBytes);
            EXPECT_GE(std::filesystem::file_size(dir.file("flash1.qzv")), c.servedBytes - 1);
        } else {
            EXPECT_NE(error.find("is larger than " + std::to_string(c.maxBytes) + " bytes"),
                      std::string::npos)
                << error;
            EXPECT_EQ(ReadWholeFile(dir.file("flash1.qzv")), "old banner");
        }
        // Small answers hide in what a first fetch's code and buffers take anyway.
        if (c.servedBytes >= 32 * MiB) {
            EXPECT_LT(grown, c.servedBytes / 4) << "peak memory rose by " << grown << " bytes";
        }
    }
    m_sim.get("/control/banner?flash1-size=0");
}

// The proxy variables, set for one case and put back after it.
class ProxyVariables
{
public:
    static constexpr const char* Names[] = {"http_proxy", "HTTP_PROXY", "https_proxy", "HTTPS_PROXY",
                                            "all_proxy",  "ALL_PROXY",  "no_proxy",    "NO_PROXY"};
    explicit ProxyVariables(const std::vector<std::pair<std::string, std::string>>& values)
    {
        for (const char* name : Names) {
            const char* value = ::getenv(name);
            m_saved.emplace_back(value ? std::optional<std::string>(value) : std::nullopt);
            ::unsetenv(name);
        }
        for (const auto& [name, value] : values)
            ::setenv(name.c_str(), value.c_str(), 1);
    }
    ~ProxyVariables()
    {
        for (std::size_t i = 0; i < std::size(Names); ++i) {
            if (m_saved[i])
                ::setenv(Names[i], m_saved[i]->c_str(), 1);
            else
                ::unsetenv(Names[i]);
        }
    }
    ProxyVariables(const ProxyVariables&) = delete;
    ProxyVariables& operator=(const ProxyVariables&) = delete;

private:
    std::vector<std::optional<std::string>> m_saved;
};

// Behind a company proxy (Debian's squid asking for a password), with the platform by a name only
// the proxy resolves: every variable the Linux way allows takes the fetch there, upper-case ones
// included, and a proxy that refuses the user and password, or cannot be reached, is named in
// the reason the clerk reads and at the start of the text the log keeps, by host and port alone.
TEST_F(HttpFetch, TheProxyOfTheEnvironmentIsTakenAndNamedWhenItFails)
{
    test::SquidProxy proxy("store", "Pr0xy:pw@1");
    const std::string port = std::to_string(proxy.port());
    const std::string withPassword = "http://store:Pr0xy%3Apw%401@127.0.0.1:" + port;
    const std::string wrongPassword = "http://store:Wr0ng-pw@127.0.0.1:" + port;
    const std::string deadPort = std::to_string(PlatformSimProcess::unusedPort());
    const std::string nothingThere = "http://store:Pr0xy%3Apw%401@127.0.0.1:" + deadPort + "/";
    const std::string unreachable = "无法连接代理服务器 127.0.0.1:" + deadPort;
    const std::string platform = test::SquidProxy::platformUrl(m_sim.port()) + "/banner/config.ini";
    const std::string tlsPort = m_https.substr(m_https.rfind(':') + 1);
    const std::string securePlatform =
        "https://" + std::string(test::SquidProxy::PlatformHost) + ":" + tlsPort + "/banner/config.ini";
    const std::string refused = "代理服务器 127.0.0.1:" + port + " 拒绝了用户名或密码";
    struct Case
    {
        const char* name;
        std::vector<std::pair<std::string, std::string>> environment;
        std::string url;
        std::optional<std::string> reason; // none: the fetch succeeds
    } cases[] = {
        {"http_proxy", {{"http_proxy", withPassword}}, platform, std::nullopt},
        {"HTTP_PROXY alone", {{"HTTP_PROXY", withPassword}}, platform, std::nullopt},
        {"ALL_PROXY alone", {{"ALL_PROXY", withPassword}}, platform, std::nullopt},
        {"a wrong password", {{"HTTP_PROXY", wrongPassword}}, platform, refused},
        {"no password", {{"http_proxy", proxy.address()}}, platform, refused},
        {"a wrong password for a CONNECT", {{"HTTPS_PROXY", wrongPassword}}, securePlatform, refused},
        {"nothing listening", {{"HTTP_PROXY", nothingThere}}, platform, unreachable},
        {"nothing listening for a CONNECT", {{"https_proxy", nothingThere}}, securePlatform, unreachable},
        // Kept from the proxy, the name resolves nowhere: that is no failure of the proxy's.
        {"NO_PROXY", {{"HTTP_PROXY", withPassword}, {"NO_PROXY", "pellor.test"}}, platform, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ProxyVariables variables(c.environment);
        std::optional<std::string> reason;
        std::string text;
        try {
            FetchUrl(c.url, m_options);
        } catch (const NetError& error) {
            reason = FailureReasonText(error) == error.what() ? "" : FailureReasonText(error);
            text = error.what();
        }
        EXPECT_EQ(reason, c.reason) << text;
        if (reason && !reason->empty()) {
            EXPECT_EQ(text.rfind(*reason + " (", 0), 0u) << text;
        }
        for (const char* secret : {"Pr0xy", "Wr0ng"})
            EXPECT_EQ(text.find(secret), std::string::npos) << text;
    }
    const std::string access = proxy.accessLog();
    int through = 0;
    for (std::size_t at = access.find("/banner/config.ini store HIER_DIRECT"); at != std::string::npos;
         at = access.find("/banner/config.ini store HIER_DIRECT", at + 1))
        ++through;
    EXPECT_EQ(through, 3) << access;
    // A platform on loopback goes straight there, whatever the variables say.
    ProxyVariables variables({{"HTTP_PROXY", nothingThere}, {"ALL_PROXY", nothingThere}});
    EXPECT_NO_THROW(FetchUrl(m_http + "/banner/config.ini", m_options));
}

// A caller's deadline ends a fetch that a server holds open, and counts across redirects, where
// the low-speed limit alone would wait for minutes.
TEST_F(HttpFetch, ADeadlineEndsAStalledFetch)
{
    m_sim.setFault("banner-config", "stall");
    FetchOptions options = m_options;
    options.lowSpeedSeconds = 600;
    for (const std::string& start : {m_http + "/banner/config.ini", m_http + "/to-https/banner/config.ini"}) {
        SCOPED_TRACE(start);
        options.deadline = std::chrono::steady_clock::now() + std::chrono::seconds(1);
        std::string error;
        try {
            FetchUrl(start, options);
        } catch (const NetError& e) {
            error = e.what();
        }
        EXPECT_NE(error.find("timed out"), std::string::npos) << error;
    }
    options.deadline = std::chrono::steady_clock::now() - std::chrono::seconds(1);
    m_sim.clearLog();
    EXPECT_THROW(FetchUrl(m_http + "/banner/config.ini", options), NetError);
    EXPECT_EQ(m_sim.requestLog(), "") << "a fetch past its deadline asks for nothing";
}

} // namespace
} // namespace pellor
