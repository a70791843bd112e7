// Two programs on one data folder at once, many rounds: two clients (their data worker's
// synchronisations, imports and reports, and their config.dll writes) and pellorctl (sync, import,
// export, statistics, config set) beside them. Nothing may be lost or stored twice, no config.dll
// update may be lost, no "database is locked" may reach anyone, and the database stays sound.
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <mutex>
#include <thread>

#include <gtest/gtest.h>

#include "tests/reliability/ReliabilitySupport.h"
#include "core/config/ConfigFile.h"
#include "data/datafile/DataFile.h"
#include "data/db/SalesDatabase.h"
#include "platform-sim/PlatformSimProcess.h"
#include "tests/support/RunCommand.h"
#include "tests/support/TempDir.h"

namespace pellor {
namespace {

using reliability::ReportRow;

// Rows of this store come only from the platform simulator's synchronisations, so at the end their
// count must equal PlatformSales exactly.
const std::string Store = "合肥市长江中路家电卖场";
constexpr int Rounds = 8;
// Each import file gives its own store this many rows; the shared file of a round is imported by
// client A, client B and pellorctl alike, so its store still holding exactly this many shows no
// import was stored twice.
constexpr int RecordsPerFile = 300;
constexpr int PlatformSales = 2000;

// GIDs run 500000 to 500299 in every file and the programme alternates (odd i Jdxx, even i Yjhx),
// so rows of different files differ only by store name.
void WriteImportFile(const std::string& path, const std::string& store)
{
    std::ofstream out(path, std::ios::binary);
    DataFileWriter writer(out);
    for (int i = 0; i < RecordsPerFile; ++i) {
        SalesRecord r;
        r.gid = 500000 + i;
        r.StoreName = store;
        r.category = "洗衣机";
        r.brand = "美的";
        r.model = "MG-" + std::to_string(i);
        r.saleTime = "2009-07-01 10:00:00";
        r.unitPrice = 2599;
        r.programme = i % 2 ? ProgrammeJdxx : ProgrammeYjhx;
        writer.write(r);
    }
    writer.finish();
}

// `where` is pasted into the SQL text as it stands, so store names are quoted by the caller.
long long Count(const std::string& db, const std::string& where)
{
    Database d(db);
    Statement q = d.prepare("select count(*), count(distinct GID || '/' || 单位名称 || '/' || 销售类型) "
                            "from tInfo where " +
                            where);
    // The aggregate query yields one row; the first column counts all rows, the second counts
    // distinct GID/store/programme keys.
    q.step();
    // Doubles show as a difference between the two.
    return q.integer(0) == q.integer(1) ? q.integer(0) : -q.integer(0);
}

// Runs a program in the background; its output, with its exit code, arrives through result().
class Background
{
public:
    // The thread starts as soon as the object is built and runs the command while the test goes
    // on.
    Background(std::string program, std::vector<std::string> args)
        : m_thread([this, program = std::move(program), args = std::move(args)] {
              m_result = test::RunCommand(program, args);
          })
    {
    }
    // Must be called once before destruction: a joinable std::thread that is destroyed calls
    // std::terminate, and a second join throws.
    test::CommandResult result()
    {
        m_thread.join();
        return m_result;
    }

private:
    // Declared before m_thread so that it is constructed before the thread can write to it.
    test::CommandResult m_result;
    std::thread m_thread;
};

TEST(TwoProcesses, TwoClientsAndPellorctlOnOneDataFolder)
{
    PlatformSimProcess sim({"--sales", std::to_string(PlatformSales), "--return-rate", "100"});
    test::TempDir dir;
    sim.writeConfig(dir.path());
    const std::string db = SalesDatabasePath(dir.path());
    {
        Database create(db);
    }
    // Every round's files are written up front, because the clients read import-TAG-r.xml and
    // shared-r.xml from the folder on their own schedule.
    for (int round = 0; round < Rounds; ++round) {
        const std::string r = std::to_string(round);
        WriteImportFile(dir.file("shared-" + r + ".xml"), "共同店" + r);
        for (const char* tag : {"A", "B", "ctl"})
            WriteImportFile(dir.file(std::string("import-") + tag + "-" + r + ".xml"),
                            std::string("导入店") + tag + r);
    }
    // Client reports are written into reports-TAG/ for each tag.
    std::filesystem::create_directory(dir.file("reports-A"));
    std::filesystem::create_directory(dir.file("reports-B"));

    // Only client A trims, so each of its rounds makes its synchronisation write 150 sales again
    // while B and pellorctl are writing the same table.
    auto clientArgs = [&](const std::string& tag, bool trim) {
        std::vector<std::string> args{dir.path(), sim.baseUrl(), tag, std::to_string(Rounds), "--config"};
        if (trim)
            args.push_back("--trim");
        return args;
    };
    // Both clients run from here on, concurrently with pellorctl's rounds below.
    Background clientA(PELLOR_RELIABILITY_CLIENT, clientArgs("A", true));
    Background clientB(PELLOR_RELIABILITY_CLIENT, clientArgs("B", false));

    std::vector<std::string> ctlFailures;
    for (int round = 0; round < Rounds; ++round) {
        const std::string r = std::to_string(round);
        const std::vector<std::vector<std::string>> commands = {
            {"sync", "--store", Store, "--last-sync", "2000-01-01 00:00:00"},
            {"import", dir.file("import-ctl-" + r + ".xml")},
            {"import", dir.file("shared-" + r + ".xml")},
            {"export", "--store", Store, "--out", dir.file("export-" + r + ".xml")},
            {"stats", "--store", Store, "--from", "2009-01-01", "--to", "2010-12-31"},
        };
        for (auto command : commands) {
            // With --app-dir DIR in front, command[2] is the subcommand, which names the failure.
            command.insert(command.begin(), {"--app-dir", dir.path()});
            const auto run = test::RunCommand(PELLOR_CTL, command);
            if (run.exitCode != 0)
                ctlFailures.push_back(command[2] + " round " + r + ": " + run.output);
        }
        // Writes the key ctl-r, beside the A-r and B-r keys the clients write, so each round adds
        // three userlist keys.
        const auto config = test::RunCommand(
            PELLOR_CTL, {"--app-dir", dir.path(), "config", "set", "userlist", "ctl-" + r, "门店" + r});
        if (config.exitCode != 0)
            ctlFailures.push_back("config set round " + r + ": " + config.output);
    }
    // Blocks until each client has finished all its rounds.
    const auto a = clientA.result();
    const auto b = clientB.result();
    // Whatever the trimming took, one last run brings back.
    const auto last = test::RunCommand(PELLOR_CTL, {"--app-dir", dir.path(), "sync", "--store", Store,
                                                    "--last-sync", "2000-01-01 00:00:00"});

    std::string output = a.output + b.output + last.output;
    for (const auto& f : ctlFailures)
        output += f;
    // Any mention of a lock or busy database fails the case, even from a run that exited 0.
    const bool locked =
        output.find("locked") != std::string::npos || output.find("busy") != std::string::npos;
    // Count is negative when any row is doubled, so that case never equals PlatformSales; fewer
    // means a row was lost.
    const long long store = Count(db, "单位名称='" + Store + "'");
    bool importsExact = true;
    std::string importNote;
    for (int round = 0; round < Rounds; ++round) {
        const std::string r = std::to_string(round);
        // The shared store plus one store per program, 300 rows expected in each.
        for (const std::string& name : {"共同店" + r, "导入店A" + r, "导入店B" + r, "导入店ctl" + r}) {
            const long long n = Count(db, "单位名称='" + name + "'");
            if (n != RecordsPerFile) {
                importsExact = false;
                importNote += " " + name + "=" + std::to_string(n);
            }
        }
    }
    ConfigFile config(dir.file("config.dll"));
    int missing = 0;
    // 3 tags × 8 rounds = 24 keys; an empty value counts as a lost write.
    for (int round = 0; round < Rounds; ++round)
        for (const char* tag : {"A", "B", "ctl"})
            if (config.readString("userlist", std::string(tag) + "-" + std::to_string(round)).empty())
                ++missing;
    const bool configExact = missing == 0;
    const std::string configNote =
        std::to_string(missing) + " of " + std::to_string(3 * Rounds) + " config.dll updates lost";
    // The case passes only when the check returns the text "ok".
    const std::string integrity = reliability::IntegrityCheck(db);
    const bool pass = a.exitCode == 0 && b.exitCode == 0 && last.exitCode == 0 && ctlFailures.empty() &&
                      !locked && store == PlatformSales && importsExact && configExact && integrity == "ok";
    const std::string observed =
        "client A " + std::to_string(a.exitCode) + ", client B " + std::to_string(b.exitCode) +
        ", pellorctl " + std::to_string(ctlFailures.size()) + " failures" + (locked ? ", LOCKED seen" : "") +
        "; store rows " + std::to_string(store) + " of " + std::to_string(PlatformSales) + "; imports " +
        (importsExact ? "exact" : "wrong:" + importNote) + "; " + configNote + "; integrity " + integrity;
    ReportRow("two processes: 2 clients' data workers + pellorctl, " + std::to_string(Rounds) + " rounds",
              "nothing lost or doubled, no config.dll update lost, no \"database is locked\", integrity ok",
              observed, pass);
    // Only the first 4000 characters of the combined output are shown.
    EXPECT_TRUE(pass) << observed << "\n" << output.substr(0, 4000);
}

} // namespace
} // namespace pellor
