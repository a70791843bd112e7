// The login exchange against a failing login service, through pellorctl's login (the exchange
// without a browser): the attempt ends in time with "访问网络异常，无法登陆!", config.dll is
// untouched, and the next login succeeds.
#include <gtest/gtest.h>

#include "tests/reliability/ReliabilitySupport.h"
#include "platform-sim/PlatformSimProcess.h"
#include "tests/support/RunCommand.h"
#include "tests/support/TempDir.h"

namespace pellor {
namespace {

using reliability::FileBytes;
using reliability::ReportRow;

// pellorctl's login gives up on an answer that stalls for 20 s and on any after 120 s.
constexpr double AllowedSeconds = 60;

TEST(LoginFaults, EndWithMessageFourAndChangeNothing)
{
    PlatformSimProcess sim({"--stall-seconds", "90", "--trickle-ms", "1000", "--oversized-mb", "8"});
    test::TempDir dir;
    sim.writeConfig(dir.path().substr(0, dir.path().size() - 1));
    const std::string config = dir.file("config.dll");
    auto login = [&] {
        return test::RunCommand(
            PELLOR_CTL, {"--app-dir", dir.path(), "login", "--user", "md001", "--password", "md123456"});
    };
    for (const std::string kind :
         {"refuse", "stall", "trickle", "http500", "http404", "html200", "empty", "truncated", "cutoff",
          "garbage", "otherendpoint", "doctype", "xxe", "oversized"}) {
        SCOPED_TRACE(kind);
        const std::string before = FileBytes(config);
        sim.setFault("login", kind);
        const auto start = std::chrono::steady_clock::now();
        const test::CommandResult failed = login();
        const double seconds = reliability::SecondsSince(start);
        sim.clearFaults();
        const bool configSame = FileBytes(config) == before;
        const test::CommandResult next = login();

        const bool message =
            failed.exitCode == 1 && failed.output.find("访问网络异常，无法登陆!") != std::string::npos;
        const bool nextOk = next.exitCode == 0 && next.output.find("UserType=2") != std::string::npos;
        char observed[256];
        std::snprintf(observed, sizeof observed, "%s in %.1f s; config.dll %s; next login %s",
                      message ? "message 4" : ("exit " + std::to_string(failed.exitCode)).c_str(), seconds,
                      configSame ? "same" : "CHANGED", nextOk ? "succeeds" : "FAILS");
        const bool pass = message && seconds < AllowedSeconds && configSame && nextOk;
        ReportRow("login " + kind,
                  "\"访问网络异常，无法登陆!\" in time; config.dll unchanged; next login succeeds", observed,
                  pass);
        EXPECT_TRUE(pass) << observed << "\n" << failed.output;
    }
}

} // namespace
} // namespace pellor
