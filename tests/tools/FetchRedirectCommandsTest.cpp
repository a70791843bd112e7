#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "core/Session.h"
#include "core/config/ConfigFile.h"
#include "core/io/AtomicFile.h"
#include "core/log/Log.h"
#include "core/net/TrustStore.h"
#include "data/db/SalesDatabase.h"
#include "platform-sim/PlatformSimProcess.h"
#include "tools/pellorctl/SalesCommands.h"
#include "tests/support/SavedSession.h"
#include "tests/support/TempDir.h"
#include "tests/support/TestCa.h"

namespace pellor {
namespace {

// pellorctl's login and synchronisation against a platform whose addresses redirect between its
// plain and its HTTPS listener (the latter with a certificate of the store's CA, trusted here): a
// chain that reaches https and then turns back to plain http is refused before the request goes
// out over http, with the password neither sent there nor logged; every other chain works.
TEST(FetchRedirectCommands, LoginAndSyncNeverGoOnFromHttpsToHttp)
{
    const test::TestCa ca("Pellor Store CA");
    PlatformSimProcess sim({"--sales", "20"});
    const std::string https = sim.tlsBaseUrl(ca.serverCert(), ca.serverKey());
    const std::string http = sim.baseUrl();
    SetCaBundle(ca.caCert());
    test::SavedSession savedSession;

    struct Chain
    {
        const char* name;
        std::string start; // the configured addresses begin with it, then "service/..."
        bool followed;
        std::string from, to; // the refused hop, before "service/..."
    } chains[] = {
        {"https to http", https + "/to-http/", false, https + "/to-http/", http + "/"},
        {"http to https", http + "/to-https/", true, "", ""},
        {"https to https", https + "/to-https/", true, "", ""},
        {"http to https to http", http + "/to-https/to-http/", false, https + "/to-http/", http + "/"},
    };
    struct Command
    {
        const char* name;
        const char* service; // the list or page the command asks for first
        std::vector<std::string> args;
        const char* success;
        const char* failure;
    } commands[] = {
        {"login",
         "login",
         {"login", "--user", "md001", "--password", "md123456"},
         "UserType=2\n",
         "访问网络异常，无法登陆!\n"},
        {"sync",
         "sales",
         {"sync", "--store", "合肥市长江中路家电卖场", "--last-sync", "2009-01-01 00:00:00"},
         "sync: 100\n",
         "sync: -100\n"},
    };
    for (const Command& command : commands) {
        for (const Chain& chain : chains) {
            SCOPED_TRACE(std::string(command.name) + ", " + chain.name);
            test::TempDir app;
            sim.writeConfig(app.path());
            ConfigFile config(app.file("config.dll"));
            for (const char* key : {"qzvwsdl", "qzvxs", "qzvth"}) {
                const std::string service = key == std::string("qzvwsdl") ? "login"
                                            : key == std::string("qzvxs") ? "sales"
                                                                          : "returns";
                config.writeString("service", key,
                                   EncodeConfigValue(chain.start + "service/" + service + "?"));
            }
            CurrentSession().AppDir = app.path();
            CurrentSession().ConnectionString = SalesDatabasePath(app.path());
            CurrentSession().TerminalId = "T-REDIRECT";
            CurrentSession().TerminalType = "2";
            sim.clearLog();
            OpenLog(app.file("pellorctl.log"), "pellorctl");
            std::ostringstream out, err;
            const int code = RunSalesCommand(command.args, app.path(), out, err);
            OpenLog("", "");
            const std::string log = ReadWholeFile(app.file("pellorctl.log"));
            const std::string requests = sim.requestLog();
            const std::string asked = "GET /service/" + std::string(command.service);

            EXPECT_EQ(log.find("md123456"), std::string::npos) << log;
            if (chain.followed) {
                EXPECT_EQ(code, 0) << err.str();
                EXPECT_EQ(out.str().rfind(command.success, 0), 0u) << out.str();
                EXPECT_NE(requests.find(asked), std::string::npos) << requests;
                continue;
            }
            EXPECT_EQ(code, 1);
            EXPECT_EQ((command.args[0] == "login" ? err : out).str().rfind(command.failure, 0), 0u)
                << out.str() << err.str();
            EXPECT_EQ(requests.find(asked), std::string::npos) << "went out over plain http: " << requests;
            const std::string path = "service/" + std::string(command.service) + "?";
            EXPECT_NE(log.find("refused the redirect from " + chain.from + path), std::string::npos) << log;
            EXPECT_NE(log.find(" to " + chain.to + path), std::string::npos) << log;
        }
    }
    SetCaBundle(SystemCaBundle);
}

} // namespace
} // namespace pellor
