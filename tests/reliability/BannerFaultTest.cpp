// The banner folder going wrong under the banner worker: its control file or a banner answered
// with a fault. The run ends in time, the banner in use and its recorded version stay as they
// were (the other banner may still be updated), nothing is left behind, and the next good run
// brings both banners up to date.
#include <filesystem>

#include <gtest/gtest.h>

#include "tests/reliability/ReliabilitySupport.h"
#include "core/Session.h"
#include "core/config/ConfigFile.h"
#include "core/image/TileImage.h"
#include "core/io/AtomicFile.h"
#include "core/net/Http.h"
#include "core/text/Codec.h"
#include "core/text/TextHelpers.h"
#include "platform-sim/PlatformSimProcess.h"
#include "shell/BannerWorker.h"
#include "tests/support/TempDir.h"
#include "tests/support/SavedSession.h"

namespace pellor {
namespace {

using reliability::FileBytes;
using reliability::ReportRow;

// Runs the banner worker against a simulated platform once per fault, for each of two endpoints.
// Each pass checks what the run left in a fresh folder, then does a second, fault-free run over
// the same folder. Each pass seeds the folder with old banner files and their recorded versions,
// sets one fault, times the run, clears the faults, and then inspects banners, config and leftover
// files. The second run gets the versions the first run recorded, so it only ends right if those
// match the files on disk. The limit below is shorter than the simulator's stall, so a run that
// waited out a stall would fail.
constexpr double AllowedSeconds = 30;

TEST(BannerFaults, TheBannerInUseStaysAndTheNextRunCompletes)
{
    // The 40-second stall outlasts both the worker's 20-second total timeout and the 30-second
    // limit, so the stall case passes only if the run gives up on its own; the trickle and
    // oversized options size those two faults.
    PlatformSimProcess sim({"--stall-seconds", "40", "--trickle-ms", "1000", "--oversized-mb", "40"});
    sim.setBannerVersions("new1", "new2");
    // These are the bodies served for the new versions, fetched before any fault is set; a
    // successful update must leave exactly these bytes on disk.
    const std::string served1 = sim.get("/banner/flash1.qzv").body;
    const std::string served2 = sim.get("/banner/flash2.qzv").body;
    test::SavedSession savedSession;

    TDownLoadFile_Thread::Options options;
    // With no pause, twelve faults on two endpoints fit in test time. The fetch limits bound each
    // request, so stall and trickle end within seconds.
    options.pauseMs = 0;
    options.fetch.connectTimeoutSeconds = 5;
    options.fetch.lowSpeedSeconds = 3;
    options.fetch.totalTimeoutSeconds = 20;

    const char* kinds[] = {"refuse", "stall",     "trickle", "http500", "http404",       "html200",
                           "empty",  "truncated", "cutoff",  "garbage", "otherendpoint", "oversized"};
    // A fault goes either on the banner control file or on the first banner only. The second
    // banner is always served normally, which the rest check for flash1 relies on.
    for (const std::string endpoint : {"banner-config", "flash1"}) {
        for (const std::string kind : kinds) {
            SCOPED_TRACE(endpoint + " " + kind);
            test::TempDir dir;
            // The config reads and writes below take no path, so the session's folder is set to
            // this pass's folder first.
            CurrentSession().AppDir = dir.path();
            // writeConfig receives the folder path without its final character, while every other
            // call here gets it whole.
            sim.writeConfig(dir.path().substr(0, dir.path().size() - 1));
            WriteConfigString("system", "flash1.qzv", "old1");
            WriteConfigString("system", "flash2.qzv", "old2");
            WriteFileAtomically(dir.file("flash1.qzv"), "GIF89a old banner 1;");
            WriteFileAtomically(dir.file("flash2.qzv"), "GIF89a old banner 2;");
            // These are the config file's bytes after seeding; they are compared afterwards when
            // the control file is the broken endpoint.
            const std::string config = FileBytes(dir.file("config.dll"));
            sim.setFault(endpoint, kind);

            const auto start = std::chrono::steady_clock::now();
            // The worker is told it holds old1 and old2, which differ from the served new1 and
            // new2, so both banners count as due.
            RunBannerUpdate(sim.baseUrl() + "/banner/", dir.path(), "old1", "old2", options);
            const double seconds = reliability::SecondsSince(start);
            sim.clearFaults();

            // Banner 1 must keep both its file and its recorded version. A new file with the old
            // version, or the reverse, fails here.
            const bool banner1Same = FileBytes(dir.file("flash1.qzv")) == "GIF89a old banner 1;" &&
                                     ReadConfigString("system", "flash1.qzv") == "old1";
            bool rest;
            // With the control file broken, nothing may change at all. With banner 1 broken,
            // banner 2 must still be updated in both file and version.
            if (endpoint == "banner-config")
                rest = FileBytes(dir.file("flash2.qzv")) == "GIF89a old banner 2;" &&
                       FileBytes(dir.file("config.dll")) == config;
            else // the other banner is not held up by the broken one
                rest = FileBytes(dir.file("flash2.qzv")) == served2 &&
                       ReadConfigString("system", "flash2.qzv") == "new2";
            int leftovers = 0;
            // A stray config.ini, any name ending in a tilde, and any name containing .tmp each
            // count as a leftover; each true test adds one.
            for (const auto& entry : std::filesystem::directory_iterator(dir.path())) {
                const std::string name = entry.path().filename().string();
                leftovers +=
                    name == "config.ini" || name.back() == '~' || name.find(".tmp") != std::string::npos;
            }

            // The second run starts from whatever versions the first run recorded. A banner 2
            // already at new2 must not break it, and both banners must end at new1 and new2.
            RunBannerUpdate(sim.baseUrl() + "/banner/", dir.path(), ReadConfigString("system", "flash1.qzv"),
                            ReadConfigString("system", "flash2.qzv"), options);
            const bool next = FileBytes(dir.file("flash1.qzv")) == served1 &&
                              FileBytes(dir.file("flash2.qzv")) == served2 &&
                              ReadConfigString("system", "flash1.qzv") == "new1" &&
                              ReadConfigString("system", "flash2.qzv") == "new2";

            char observed[256];
            std::snprintf(observed, sizeof observed,
                          "ended in %.1f s; banner 1 %s; %s %s; %d files left; next run %s", seconds,
                          banner1Same ? "kept" : "REPLACED",
                          endpoint == "banner-config" ? "banner 2 and config.dll" : "banner 2",
                          rest ? "as expected" : "WRONG", leftovers, next ? "updates both" : "FAILS");
            const bool pass = seconds < AllowedSeconds && banner1Same && rest && leftovers == 0 && next;
            ReportRow("banner " + endpoint + " " + kind,
                      endpoint == "banner-config"
                          ? "ends in time; banners and config.dll unchanged; next run updates"
                          : "ends in time; banner 1 and its version kept, banner 2 updated; "
                            "next run updates",
                      observed, pass);
            EXPECT_TRUE(pass) << observed;
        }
    }
}

} // namespace
} // namespace pellor
