// The banner swap on a disk that runs full: the control file still fits, a banner does not. The
// banners in use and their recorded versions stay, no temporary or "~" file stays, the download
// itself fails saying "磁盘空间不足" and the file, and once space is freed the next run swaps both.
#include <filesystem>

#include <gtest/gtest.h>

#include "tests/reliability/ReliabilitySupport.h"
#include "tests/reliability/SmallDisk.h"
#include "core/Session.h"
#include "core/config/ConfigFile.h"
#include "core/io/AtomicFile.h"
#include "core/io/AtomicOutputFile.h"
#include "core/net/Http.h"
#include "platform-sim/PlatformSimProcess.h"
#include "shell/BannerWorker.h"
#include "tests/support/SavedSession.h"

namespace pellor {
namespace {

using reliability::FileBytes;
using reliability::ReportRow;

// Runs the banner update once on a nearly full disk and once after space is freed.
TEST(DiskFullBanner, TheBannersInUseStayAndTheNextRunSwapsThem)
{
    reliability::SmallDisk disk(4);
    // A non-empty skipReason means the small disk could not be set up, so the test skips.
    if (!disk.skipReason().empty())
        GTEST_SKIP() << "disk-full banner case skipped: " << disk.skipReason();
    PlatformSimProcess sim;
    sim.setBannerVersions("new1", "new2");
    // The served bodies are fetched directly, for comparison after the second run.
    const std::string served1 = sim.get("/banner/flash1.qzv").body;
    const std::string served2 = sim.get("/banner/flash2.qzv").body;
    constexpr long long Room = 8 * 1024;
    // The banner must be larger than twice Room, so the space left cannot hold it.
    ASSERT_GT(served1.size(), 2 * Room) << "the served banner must be larger than the room left";
    test::SavedSession savedSession;

    const std::string app = disk.path();
    CurrentSession().AppDir = app;
    sim.writeConfig(app.substr(0, app.size() - 1));
    WriteConfigString("system", "flash1.qzv", "old1");
    WriteConfigString("system", "flash2.qzv", "old2");
    WriteFileAtomically(app + "flash1.qzv", "GIF89a old banner 1;");
    WriteFileAtomically(app + "flash2.qzv", "GIF89a old banner 2;");
    // The config.dll bytes are taken after the old versions are recorded, so any later write by
    // the update shows up.
    const std::string config = FileBytes(app + "config.dll");
    TDownLoadFile_Thread::Options options;
    options.pauseMs = 0;

    // Leaves Room bytes free.
    disk.fill(Room);
    std::string message;
    // A direct download into "flash1.qzv~" gives the error text. It must contain 磁盘空间不足 and name
    // that file.
    try {
        DownloadToFile(sim.baseUrl() + "/banner/flash1.qzv", app + "flash1.qzv~", options.fetch);
    } catch (const std::exception& e) {
        message = e.what();
    }
    // The update runs with the old versions on the full disk. Afterwards the banners and
    // config.dll must be unchanged, and no temporary file, "~" file or config.ini may remain.
    RunBannerUpdate(sim.baseUrl() + "/banner/", app, "old1", "old2", options);
    std::string left;
    for (const auto& entry : std::filesystem::directory_iterator(app)) {
        const std::string name = entry.path().filename().string();
        if (IsTemporaryFileName(name) || name.back() == '~' || name == "config.ini")
            left += " " + name;
    }
    const bool kept = FileBytes(app + "flash1.qzv") == "GIF89a old banner 1;" &&
                      FileBytes(app + "flash2.qzv") == "GIF89a old banner 2;" &&
                      FileBytes(app + "config.dll") == config;
    disk.release();
    // The second run takes its versions from config.dll, so it swaps both banners only if the
    // failed run left old1 and old2 recorded.
    RunBannerUpdate(sim.baseUrl() + "/banner/", app, ReadConfigString("system", "flash1.qzv"),
                    ReadConfigString("system", "flash2.qzv"), options);
    const bool next = FileBytes(app + "flash1.qzv") == served1 && FileBytes(app + "flash2.qzv") == served2 &&
                      ReadConfigString("system", "flash1.qzv") == "new1" &&
                      ReadConfigString("system", "flash2.qzv") == "new2";

    // observed collects every failed check; an empty text means pass.
    std::string observed;
    if (message.find("磁盘空间不足") == std::string::npos || message.find("flash1.qzv~") == std::string::npos)
        observed += "download said: " + message + "; ";
    if (!kept)
        observed += "banners or config.dll changed; ";
    if (!left.empty())
        observed += "left:" + left + "; ";
    if (!next)
        observed += "the next run did not swap both; ";
    ReportRow(
        "disk full: banner swap",
        "download fails with 磁盘空间不足 + file; banners and config.dll old; nothing left; next run swaps",
        observed.empty() ? "as expected" : observed, observed.empty());
    EXPECT_TRUE(observed.empty()) << observed;
}

} // namespace
} // namespace pellor
