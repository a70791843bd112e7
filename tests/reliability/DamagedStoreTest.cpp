// A terminal whose sales database was damaged (cut short, overwritten, a header of garbage): every data
// command, through pellorctl and through the data worker as the windows start it, tells the clerk in Chinese
// that the database is damaged and where it was put aside; the damaged file is kept as it was, an empty
// database takes its place, and the next import fills it.
#include <filesystem>
#include <fstream>
#include <optional>
#include <random>

#include <gtest/gtest.h>

#include "tests/reliability/ReliabilitySupport.h"
#include "core/WindowMessages.h"
#include "data/DataWorker.h"
#include "data/datafile/DataFile.h"
#include "data/db/SalesDatabase.h"
#include "data/stat/StatFilter.h"
#include "platform-sim/PlatformSimProcess.h"
#include "tests/support/RunCommand.h"
#include "tests/support/TempDir.h"

namespace pellor {
namespace {

using reliability::FileBytes;
using reliability::ReportRow;
using reliability::Signature;
using reliability::WriteSampleDataFile;

const std::string Store = "合肥市长江中路家电卖场";
// The next import after the damage must bring back exactly this many rows.
constexpr int Records = 400;

// Overwrites count bytes from offset with pseudo-random bytes from a fixed seed, so the damage is
// the same on every run. The file is opened for in and out, so it is not truncated and the bytes
// outside the range stay.
void Garbage(const std::string& path, std::size_t offset, std::size_t count)
{
    std::mt19937 random(11);
    std::string bytes(count, '\0');
    for (char& c : bytes)
        c = static_cast<char>(random());
    std::fstream file(path, std::ios::in | std::ios::out | std::ios::binary);
    file.seekp(static_cast<std::streamoff>(offset));
    file.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

// A named way of damaging the database file in place.
struct Damage
{
    const char* name;
    void (*apply)(const std::string& path);
};

// Three damages: the file cut to a third of its size, every byte replaced, and only the first 100
// bytes replaced.
const Damage Damages[] = {
    {"truncated",
     [](const std::string& p) { std::filesystem::resize_file(p, std::filesystem::file_size(p) / 3); }},
    {"overwritten with garbage", [](const std::string& p) { Garbage(p, 0, std::filesystem::file_size(p)); }},
    {"garbage header", [](const std::string& p) { Garbage(p, 0, 100); }},
};

// Returns the first entry whose name starts with "qzvdb.db.damaged-" and is not its -wal or -shm.
// Directory order is unspecified, so if several match, any one may come back.
std::optional<std::string> AsideOf(const std::string& dir)
{
    for (const auto& entry : std::filesystem::directory_iterator(dir)) {
        const std::string name = entry.path().filename().string();
        if (name.rfind("qzvdb.db.damaged-", 0) == 0 && name.find("-wal") == std::string::npos &&
            name.find("-shm") == std::string::npos)
            return entry.path().string();
    }
    return std::nullopt;
}

// One installation with a store's records, then damaged. Returns the damaged bytes.
std::string DamagedInstallation(const test::TempDir& dir, PlatformSimProcess& sim, const Damage& damage)
{
    sim.writeConfig(dir.path());
    WriteSampleDataFile(dir.file("backup.xml"), Store, Records);
    const auto made =
        test::RunCommand(PELLOR_CTL, {"--app-dir", dir.path(), "import", dir.file("backup.xml")});
    EXPECT_EQ(made.exitCode, 0) << made.output;
    damage.apply(SalesDatabasePath(dir.path()));
    // A -wal of the damaged file goes aside with it, byte for byte.
    std::ofstream(SalesDatabasePath(dir.path()) + "-wal", std::ios::binary) << "frames of the damaged file";
    // The damaged bytes are read after the damage, so the set-aside file can be compared with them
    // byte for byte.
    return FileBytes(SalesDatabasePath(dir.path()));
}

// Collects failed checks as one "; "-joined text. pass turns false at the first failed check and
// never back.
struct Verdict
{
    bool pass = true;
    std::string observed;
    void check(bool ok, const std::string& what)
    {
        if (!ok) {
            pass = false;
            observed += (observed.empty() ? "" : "; ") + what;
        }
    }
};

// What every damaged case must end in, whoever met the damage.
void CheckSetAside(const test::TempDir& dir, const std::string& damaged, const std::string& told, Verdict& v)
{
    const auto aside = AsideOf(dir.path());
    v.check(told.find("销售数据库已损坏") != std::string::npos,
            "not told that the database is damaged: " + told);
    v.check(aside.has_value(), "nothing set aside");
    // Without a set-aside file, the later checks have nothing to look at and are skipped.
    if (!aside)
        return;
    const std::string asideName = std::filesystem::path(*aside).filename().string();
    v.check(told.find(asideName) != std::string::npos, "the message does not name " + asideName);
    v.check(FileBytes(*aside) == damaged, "the set-aside file is not the damaged one");
    v.check(FileBytes(*aside + "-wal") == "frames of the damaged file", "its -wal did not go with it");
    const auto fresh = Signature(SalesDatabasePath(dir.path()));
    v.check(fresh.rows == 0, "the new database is not empty: " + fresh.text());
    // The last data file fills the new one.
    const auto next =
        test::RunCommand(PELLOR_CTL, {"--app-dir", dir.path(), "import", dir.file("backup.xml")});
    const auto filled = Signature(SalesDatabasePath(dir.path()));
    v.check(next.exitCode == 0 && filled.rows == Records,
            "the next import did not complete: " + next.output + " " + filled.text());
}

TEST(DamagedStore, EveryDataCommandOfPellorctlTellsAndSetsTheDatabaseAside)
{
    PlatformSimProcess sim({"--sales", "50"});
    struct Command
    {
        const char* name;
        std::vector<std::string> args;
    };
    // Each damage is tried with each of the five commands. Every pair gets a fresh folder, so a
    // file set aside in one case cannot satisfy another.
    for (const Damage& damage : Damages) {
        const std::vector<Command> commands = {
            {"sync", {"sync", "--store", Store}},
            {"stats", {"stats", "--store", Store, "--from", "2010-01-01", "--to", "2010-12-31"}},
            {"import", {"import", "@backup.xml"}},
            {"export", {"export", "--store", Store, "--out", "@out.xml"}},
            {"report",
             {"report", "销售统计", "--store", Store, "--from", "2010-01-01", "--to", "2010-12-31", "--out",
              "@out.xlsx"}},
        };
        for (const Command& command : commands) {
            SCOPED_TRACE(std::string(damage.name) + ", " + command.name);
            test::TempDir dir;
            const std::string damaged = DamagedInstallation(dir, sim, damage);
            std::vector<std::string> args{"--app-dir", dir.path()};
            for (const std::string& arg : command.args)
                args.push_back(arg[0] == '@' ? dir.file(arg.substr(1)) : arg);
            const auto run = test::RunCommand(PELLOR_CTL, args);
            Verdict v;
            v.check(run.exitCode != 0, "the command reported success");
            CheckSetAside(dir, damaged, run.output, v);
            // The export and the report must not leave an output file behind.
            v.check(!std::filesystem::exists(dir.file("out.xml")) &&
                        !std::filesystem::exists(dir.file("out.xlsx")),
                    "an output file was written from the empty database");
            ReportRow(
                std::string("damaged database: ") + damage.name + ", pellorctl " + command.name,
                "fails telling 销售数据库已损坏 and the set-aside name; file and -wal kept; empty database; "
                "next import completes",
                v.pass ? "as expected" : v.observed, v.pass);
            EXPECT_TRUE(v.pass) << v.observed << "\n" << run.output;
        }
    }
}

// The windows start their jobs on the data worker and learn of the damage from the notice.
TEST(DamagedStore, TheDataWorkerEndsInFailureAndLeavesTheNoticeForTheWindow)
{
    PlatformSimProcess sim({"--sales", "50"});
    for (const Damage& damage : Damages) {
        for (const std::string& mode : {std::string(ModeImportXml), std::string(ModeSalesDetails)}) {
            SCOPED_TRACE(std::string(damage.name) + ", " + mode);
            test::TempDir dir;
            const std::string damaged = DamagedInstallation(dir, sim, damage);
            std::optional<std::intptr_t> ending;
            const WindowHandle window =
                RegisterWindow([&](unsigned msg, std::intptr_t, std::intptr_t lParam) {
                    // Only lParam 100 or -100 ends the wait; the job must end with -100.
                    if (msg == WM_JOB_PROGRESS && (lParam == 100 || lParam == -100))
                        ending = lParam;
                });
            StatFilter filter{Store, "2010-01-01", "2010-12-31", 0, ProgrammeAllText};
            // An import gets no filter and the backup file as source. The report mode gets the
            // encoded filter and the app folder.
            StartDataJob(window, SalesDatabasePath(dir.path()), mode == ModeImportXml ? "" : filter.encode(),
                         "统计时间", mode == ModeImportXml ? dir.file("backup.xml") : dir.path(), mode);
            // Dispatches messages in rounds of 100 ms, at most 300 rounds (about 30 s), until an
            // ending arrives.
            for (int i = 0; i < 300 && !ending; ++i)
                WaitAndDispatchMessages(100);
            // Waits for the job threads before the window is unregistered and the folder is
            // checked.
            WaitForDataJobs(10000);
            UnregisterWindow(window);
            Verdict v;
            v.check(ending == -100, "the job did not end in failure");
            // The message text checked here is the notice the worker left, taken instead of
            // pellorctl's output.
            CheckSetAside(dir, damaged, TakeDamagedDatabaseNotice(), v);
            ReportRow(std::string("damaged database: ") + damage.name + ", data worker " +
                          (mode == ModeImportXml ? "import" : "report"),
                      "-100, notice 销售数据库已损坏 for the window; file kept; next import completes",
                      v.pass ? "as expected" : v.observed, v.pass);
            EXPECT_TRUE(v.pass) << v.observed;
        }
    }
}

} // namespace
} // namespace pellor
