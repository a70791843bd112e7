// The data folder on a disk that runs full in the middle of a job: a synchronisation, an import,
// an export, a report, a config.dll write. Each fails saying "磁盘空间不足" and the file, the
// database passes its integrity check and holds exactly what it held before, config.dll is its old
// self, no temporary file stays, and once space is freed the same job completes.
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>

#include <gtest/gtest.h>

#include "tests/reliability/ReliabilitySupport.h"
#include "tests/reliability/SmallDisk.h"
#include "core/Session.h"
#include "core/io/AtomicFile.h"
#include "core/io/AtomicOutputFile.h"
#include "data/datafile/DataFile.h"
#include "data/db/SalesDatabase.h"
#include "data/jobs/JobContext.h"
#include "data/sync/SalesSync.h"
#include "platform-sim/PlatformSimProcess.h"
#include "tests/support/JournalNamespace.h"
#include "tests/support/RunCommand.h"
#include "tests/support/TempDir.h"

namespace pellor {
namespace {

using reliability::FileBytes;
using reliability::ReportRow;
using reliability::Signature;
using reliability::WriteSampleDataFile;

const std::string Store = "合肥市长江中路家电卖场";

// What a failed job may leave: nothing of a write but the files that were there before.
std::string Leftovers(const std::string& dir)
{
    std::string found;
    for (const auto& entry : std::filesystem::directory_iterator(dir)) {
        const std::string name = entry.path().filename().string();
        if (IsTemporaryFileName(name) || name.back() == '~' || name == "config.ini" || name == "out.xml" ||
            name == "out.xlsx")
            found += " " + name;
    }
    return found;
}

struct Outcome
{
    bool failed = false;
    std::string message;
};

TEST(DiskFull, EveryDataJobFailsCleanlyAndCompletesOnceThereIsSpace)
{
    reliability::SmallDisk disk(24);
    if (!disk.skipReason().empty())
        GTEST_SKIP() << "disk-full cases skipped: " << disk.skipReason();
    PlatformSimProcess sim({"--sales", "12000", "--return-rate", "50"});
    test::TempDir outside;
    WriteSampleDataFile(outside.file("store.xml"), Store, 3000);
    WriteSampleDataFile(outside.file("other.xml"), "另一家门店", 12000);

    const std::string app = disk.path() + "app/";
    std::filesystem::create_directory(app);
    sim.writeConfig(app);
    const std::string db = SalesDatabasePath(app);
    const auto seeded = test::RunCommand(PELLOR_CTL, {"--app-dir", app, "import", outside.file("store.xml")});
    ASSERT_EQ(seeded.exitCode, 0) << seeded.output;

    auto ctl = [&](std::vector<std::string> args) {
        args.insert(args.begin(), {"--app-dir", app});
        const auto run = test::RunCommand(PELLOR_CTL, args);
        return Outcome{run.exitCode != 0, run.output};
    };
    struct Case
    {
        const char* name;
        long long room;   // bytes left free before the job
        std::string file; // the file the message must name
        std::function<Outcome()> run;
    };
    const std::vector<Case> cases = {
        {"sync", 192 * 1024, db,
         [&] {
             // The job body itself, for its message; pellorctl below for its failure code.
             Outcome outcome;
             JobContext job{.Connection = db,
                            .Filter = Store,
                            .Heading = sim.baseUrl() + "/service/sales?usbkey=T-FULL",
                            .Source = sim.baseUrl() + "/service/returns?usbkey=T-FULL",
                            .Mode = "DownXML"};
             try {
                 DownloadXml(job);
             } catch (const std::exception& e) {
                 outcome = {true, e.what()};
             }
             const Outcome code = ctl({"sync", "--store", Store, "--last-sync", "2000-01-01 00:00:00"});
             outcome.failed =
                 outcome.failed && code.failed && code.message.find("sync: -100") != std::string::npos;
             return outcome;
         }},
        {"import", 192 * 1024, db,
         [&] {
             return ctl({"import", outside.file("other.xml")});
         }},
        {"export", 64 * 1024, app + "out.xml",
         [&] {
             return ctl({"export", "--store", Store, "--out", app + "out.xml"});
         }},
        // The store the import brought in: a report larger than the room left.
        {"report", 64 * 1024, app + "out.xlsx",
         [&] {
             return ctl({"report", "销售明细", "--store", "另一家门店", "--from", "2010-01-01", "--to",
                         "2010-12-31", "--out", app + "out.xlsx"});
         }},
        {"config.dll write", 0, app + "config.dll",
         [&] {
             return ctl({"config", "set", "userlist", "新用户", std::string(3000, 'x')});
         }},
    };

    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::filesystem::remove(app + "out.xml");
        std::filesystem::remove(app + "out.xlsx");
        const auto before = Signature(db);
        const std::string config = FileBytes(app + "config.dll");
        disk.fill(c.room);
        const Outcome full = c.run();
        const std::string left = Leftovers(app);
        const bool configSame = FileBytes(app + "config.dll") == config;
        // Read once there is room again: opening a database in WAL mode needs space for its -shm.
        disk.release();
        const auto after = Signature(db);
        const std::string integrity = reliability::IntegrityCheck(db);
        const Outcome freed = c.run();

        std::string observed;
        auto note = [&](bool ok, const std::string& what) {
            if (!ok)
                observed += (observed.empty() ? "" : "; ") + what;
        };
        note(full.failed, "did not fail on the full disk");
        note(full.message.find("磁盘空间不足") != std::string::npos, "no 磁盘空间不足: " + full.message);
        note(full.message.find(c.file) != std::string::npos, "the message does not name " + c.file);
        note(after == before, "database " + before.text() + " became " + after.text());
        note(integrity == "ok", "integrity " + integrity);
        note(configSame, "config.dll changed");
        note(left.empty(), "left:" + left);
        note(!freed.failed, "failed again with space: " + freed.message);
        const bool pass = observed.empty();
        ReportRow(std::string("disk full: ") + c.name,
                  "fails with 磁盘空间不足 + file; database as before, integrity ok; config.dll old; no temp "
                  "file; completes once space is freed",
                  pass ? "as expected" : observed, pass);
        EXPECT_TRUE(pass) << observed << "\n" << full.message;
    }
}

// An installation whose program folder sends the data to the home folder (the package's marker), with
// pellorctl copied in: it finds its folder through /proc/self/exe.
struct PerUserInstallation
{
    test::TempDir program;
    std::string ctl;
    explicit PerUserInstallation(const std::string& config)
    {
        ctl = program.file("pellorctl");
        std::filesystem::copy_file(PELLOR_CTL, ctl);
        WriteFileAtomically(program.file("per-user-data"), "");
        WriteFileAtomically(program.file("config.dll"), config);
    }
    test::CommandResult run(const std::string& home, const std::vector<std::string>& args) const
    {
        std::vector<std::string> all = {"-u", "XDG_DATA_HOME", "HOME=" + home, ctl};
        all.insert(all.end(), args.begin(), args.end());
        return test::RunCommand("env", all);
    }
};

// A platform file with its module menus: larger than what a full disk leaves.
std::string PlatformFile(const std::string& appName)
{
    std::string config = "[system]\r\nAppName=" + appName + "\r\n[menu]\r\n";
    for (int i = 0; i < 400; ++i)
        config +=
            "module" + std::to_string(i) + "=http://platform.example/module/" + std::to_string(i) + "\r\n";
    return config;
}

std::map<std::string, std::string> FolderContents(const std::string& dir)
{
    std::map<std::string, std::string> files;
    for (const auto& entry : std::filesystem::directory_iterator(dir))
        files[entry.path().filename().string()] = FileBytes(entry.path().string());
    return files;
}

// A first start on a home with no room for the account's config.dll: pellorctl stops naming the
// file the disk could not take and what to tell IT, leaves no half-written seed, and its error,
// which the full disk keeps out of its log, is in the system journal.
TEST(DiskFull, AStartThatCannotSeedTheDataFolderSaysWhyAndWhere)
{
    reliability::SmallDisk disk(4);
    if (!disk.skipReason().empty())
        GTEST_SKIP() << "disk-full cases skipped: " << disk.skipReason();
    test::JournalNamespace journal;
    const PerUserInstallation installation(PlatformFile("门店终端"));
    const std::string home = disk.path() + "home/";
    std::filesystem::create_directory(home);
    const std::string data = home + ".local/share/pellor/";

    disk.fill(0);
    const auto started = installation.run(home, {"urlencode", "上"});
    disk.release();
    EXPECT_EQ(started.exitCode, 1) << started.output;
    EXPECT_NE(started.output.find("pellorctl: 磁盘空间不足：" + data +
                                  "config.dll.seed。请告知 IT 人员：数据文件夹 " + data +
                                  " 所在的磁盘已满，需要清理出空间。"),
              std::string::npos)
        << started.output;
    EXPECT_FALSE(std::filesystem::exists(data + "config.dll.seed"));
    EXPECT_FALSE(std::filesystem::exists(data + "config.dll"));
    if (journal.available()) {
        const std::vector<std::string> entries = journal.entries();
        ASSERT_EQ(entries.size(), 1u);
        EXPECT_NE(entries[0].find("urlencode failed: cannot prepare the data folder " + data),
                  std::string::npos)
            << entries[0];
    }

    const auto freed = installation.run(home, {"urlencode", "上"});
    EXPECT_EQ(freed.exitCode, 0) << freed.output;
    EXPECT_EQ(freed.output, "%E4%B8%8A\n");
}

// The database's own question on a full home, right after the platform sent new settings (which a
// start would bring into the account's config.dll): it answers, and writes nothing.
TEST(DiskFull, DbInfoAnswersOnAFullHomeAndWritesNothing)
{
    reliability::SmallDisk disk(4);
    if (!disk.skipReason().empty())
        GTEST_SKIP() << "disk-full cases skipped: " << disk.skipReason();
    PerUserInstallation installation(PlatformFile("门店终端"));
    const std::string home = disk.path() + "home/";
    std::filesystem::create_directory(home);
    const std::string data = home + ".local/share/pellor/";
    const auto created = installation.run(home, {"db", "init"});
    ASSERT_EQ(created.exitCode, 0) << created.output;
    WriteFileAtomically(installation.program.file("config.dll"), PlatformFile("新名称"));
    const auto before = FolderContents(data);

    disk.fill(0);
    const auto info = installation.run(home, {"db", "info"});
    const auto after = FolderContents(data);
    disk.release();
    EXPECT_EQ(info.exitCode, 0) << info.output;
    EXPECT_NE(info.output.find("file: " + data + "qzvdb.db\n"), std::string::npos) << info.output;
    EXPECT_NE(info.output.find("integrity: ok"), std::string::npos) << info.output;
    EXPECT_TRUE(after == before) << "the data folder changed";
}

} // namespace
} // namespace pellor
