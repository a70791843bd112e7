// The crash loop: runs a synchronisation, a data-file import, a data-file export and a config.dll
// write as pellorctl processes and kills each with SIGKILL at a random moment, many times, from a
// recorded seed. After every kill: PRAGMA integrity_check is "ok", the database is exactly the
// state before the operation or one it may end in (after a sync's sales phase, or after the whole
// operation), the data file is absent, old or complete, and config.dll is its old or its new
// version. Prints one table row per operation (and appends it to PELLOR_RELIABILITY_TABLE).
//
//     reliability_crash [--seed N] [--kills N]

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <random>
#include <set>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "tests/reliability/ReliabilitySupport.h"
#include "core/WindowMessages.h"
#include "core/config/ConfigFile.h"
#include "core/image/TileImage.h"
#include "core/net/Http.h"
#include "core/text/Codec.h"
#include "core/text/DateTime.h"
#include "core/text/TextHelpers.h"
#include "data/datafile/DataFile.h"
#include "data/db/SalesDatabase.h"
#include "data/sync/SalesSync.h"
#include "platform-sim/PlatformSimProcess.h"
#include "tests/support/TempDir.h"

namespace fs = std::filesystem;
using namespace pellor;
using reliability::DbSignature;
using reliability::FileBytes;
using reliability::Signature;

namespace {

// Store name passed to the initial sync and to the sync and export operations under test.
const std::string Store = "合肥市长江中路家电卖场";

// Outcome of one pellorctl run. killed is true only when SIGKILL ended it. exitCode stays -1 after
// a kill or any other signal. seconds runs from just before fork until the child is reaped.
struct ChildResult
{
    bool killed = false;
    int exitCode = -1;
    double seconds = 0;
};

// Runs pellorctl with `args`; kills it with SIGKILL after `killAfterMs` (negative: never).
ChildResult RunCtl(const std::string& appDir, const std::vector<std::string>& args, int killAfterMs)
{
    // These arguments go to execv: the binary, the app folder, then the operation's own arguments.
    // The char pointers point into `all`, so it must outlive execv, and the list must end with
    // nullptr.
    std::vector<std::string> all{PELLOR_CTL, "--app-dir", appDir};
    all.insert(all.end(), args.begin(), args.end());
    std::vector<char*> argv;
    for (auto& a : all)
        argv.push_back(a.data());
    argv.push_back(nullptr);
    // The clock starts before fork, so the kill delay also covers the process start-up.
    const auto start = std::chrono::steady_clock::now();
    pid_t pid = fork();
    // In the child, stdout and stderr go to /dev/null so pellorctl's output does not mix into the
    // table. If execv fails, _exit(127) leaves without flushing the stdio buffers copied from the
    // parent.
    if (pid == 0) {
        int devnull = open("/dev/null", O_WRONLY);
        dup2(devnull, STDOUT_FILENO);
        dup2(devnull, STDERR_FILENO);
        execv(argv[0], argv.data());
        _exit(127);
    }
    ChildResult result;
    int status = 0;
    // Polls with WNOHANG every 200 µs until the deadline. If the child ends first, its exit code
    // comes back with killed false. With killAfterMs 0 the deadline has already passed, so the
    // kill is sent at once.
    if (killAfterMs >= 0) {
        const auto deadline = start + std::chrono::milliseconds(killAfterMs);
        while (std::chrono::steady_clock::now() < deadline) {
            if (waitpid(pid, &status, WNOHANG) == pid) {
                result.seconds = reliability::SecondsSince(start);
                result.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
                return result;
            }
            std::this_thread::sleep_for(std::chrono::microseconds(200));
        }
        kill(pid, SIGKILL);
        result.killed = true;
    }
    // Reaps the child, whether it was killed or never given a deadline.
    waitpid(pid, &status, 0);
    result.seconds = reliability::SecondsSince(start);
    // After a kill, a normal exit status means the child finished between the last poll and the
    // kill. Such a run counts as finished, not killed.
    if (!result.killed)
        result.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    else if (WIFEXITED(status)) // it ended on its own just before the kill
        result.killed = false, result.exitCode = WEXITSTATUS(status);
    return result;
}

// A synchronisation stamps its start time into system/DownLoad: config.dll is compared with that
// value left out, and the value itself must be a date-time.
std::string WithoutSyncTime(const std::string& bytes, bool& timeReadable)
{
    const std::string key = "DownLoad=";
    const auto at = bytes.find(key);
    timeReadable = true;
    if (at == std::string::npos)
        return bytes;
    // With no line end, the value runs to the end of the text and nothing follows the "*".
    const auto end = bytes.find_first_of("\r\n", at);
    const std::string value =
        bytes.substr(at + key.size(), end == std::string::npos ? std::string::npos : end - at - key.size());
    timeReadable = ParseDateTime(value).has_value();
    return bytes.substr(0, at + key.size()) + "*" + (end == std::string::npos ? "" : bytes.substr(end));
}

// Removes the target and its -wal and -shm first, so no journal from an earlier copy pairs with
// the new file. VACUUM INTO then writes a compacted copy, and it requires the target not to hold a
// database already.
void CopyDatabase(const std::string& from, const std::string& to)
{
    for (const char* suffix : {"", "-wal", "-shm"})
        fs::remove(to + suffix);
    Database source(from);
    source.exec(("VACUUM INTO '" + to + "'").c_str());
}

// Temporary files an interrupted atomic write may leave behind beside its target.
int Leftovers(const std::string& dir)
{
    // Counts, without recursing, every name in the folder that contains ".tmp".
    int n = 0;
    for (const auto& entry : fs::directory_iterator(dir))
        if (entry.path().filename().string().find(".tmp") != std::string::npos)
            ++n;
    return n;
}

// Deletes the same matches, so temp files left by one run are not counted again after the next.
void RemoveLeftovers(const std::string& dir)
{
    for (const auto& entry : fs::directory_iterator(dir))
        if (entry.path().filename().string().find(".tmp") != std::string::npos)
            fs::remove(entry.path());
}

// Results for one operation. Killed runs and runs that ended first are counted apart. Each run is
// tallied by the database state it left: before, middle or after. bad counts every failed check,
// while problems keeps only the first five messages for the report.
struct Tally
{
    int kills = 0, finished = 0, before = 0, middle = 0, after = 0, bad = 0, leftovers = 0;
    int fileOld = 0, fileNew = 0;
    std::vector<std::string> problems;

    void fail(const std::string& what)
    {
        // Every failure counts, but only the first five messages are kept.
        ++bad;
        if (problems.size() < 5)
            problems.push_back(what);
    }
};

// One pellorctl command under test, with the states from its complete run that a killed run may
// leave.
struct Operation
{
    Operation(std::string name, std::vector<std::string> args, std::string baseDb)
        : name(std::move(name)), args(std::move(args)), baseDb(std::move(baseDb))
    {
    }

    std::string name;
    std::vector<std::string> args;
    std::string baseDb;                   // state before
    // Only the sync operation fills middleStates. For every other operation the set stays empty,
    // so no middle state is accepted.
    std::set<std::uint64_t> middleStates; // checksums of states it may stop in
    DbSignature afterDb;
    std::string file;         // data file or config.dll whose bytes are checked; may be empty
    std::string fileBefore;   // bytes before ("<missing>" when absent)
    std::string fileAfter;    // bytes of a complete run
    std::string configBefore; // config.dll before
    std::string configAfter;  // config.dll after a complete run
    double seconds = 0;       // duration of a complete run
};

} // namespace

int main(int argc, char** argv)
{
    // The time-based default is reduced modulo 1000000007, which keeps the printed seed below that
    // bound. Pass it to --seed to repeat a run.
    unsigned long long seed =
        static_cast<unsigned long long>(std::chrono::system_clock::now().time_since_epoch().count()) %
        1000000007ull;
    int kills = 40;
    // Flags are read in pairs. A flag with no value after it is ignored, and unknown flags are
    // skipped along with their value.
    for (int i = 1; i + 1 < argc; i += 2) {
        const std::string flag = argv[i];
        if (flag == "--seed")
            seed = std::stoull(argv[i + 1]);
        else if (flag == "--kills")
            kills = std::stoi(argv[i + 1]);
    }
    // The seed is printed and flushed before any work, so it is on screen even if a later step
    // fails or hangs.
    std::printf("crash loop: seed %llu, %d kills per operation\n", seed, kills);
    std::fflush(stdout);
    // Every kill delay is drawn from this one generator, in order, so the seed fixes the raw
    // draws. Each operation's delay range still depends on its measured run time.
    std::mt19937_64 random(seed);

    PlatformSimProcess sim({"--sales", "20000", "--return-rate", "100"});
    pellor::test::TempDir work;
    const std::string app = work.path() + "app/";
    fs::create_directories(app);
    // writeConfig is given the folder without its trailing slash.
    sim.writeConfig(app.substr(0, app.size() - 1));
    const std::string config = app + "config.dll";
    const std::string db = SalesDatabasePath(app);
    const std::string lastSync = "2000-01-01 00:00:00";

    // States: a full table, then the platform holding 3000 newer sales and newer returns.
    const std::string full = work.file("full.db");
    // This complete sync fills the database. If it fails, the program stops with exit 2, which is
    // kept apart from exit 1 for failed checks.
    if (RunCtl(app, {"sync", "--store", Store, "--last-sync", lastSync}, -1).exitCode != 0) {
        std::fprintf(stderr, "crash loop: the first synchronisation failed\n");
        return 2;
    }
    // full is the database after the first sync. behind is a copy of full with rows removed and
    // return times cleared, so a sync starting from behind has sales and returns to bring in
    // again.
    CopyDatabase(db, full);
    const std::string behind = work.file("behind.db");
    CopyDatabase(full, behind);
    {
        Database d(behind);
        // Removes rows whose GID is above max(GID) - 3000. When GIDs are contiguous, those are the
        // 3000 highest.
        d.exec("delete from tInfo where GID > (select max(GID) - 3000 from tInfo)");
        d.exec("update tInfo set 退货时间=null where 退货时间 >= '2009-10-01 00:00:00'");
    }
    // An import file of 30000 records of other stores.
    const std::string importFile = work.file("import.xml");
    {
        // GIDs start at 5000000. The records are spread over seven stores by i % 7, and the
        // programme alternates with the parity of i. finish() runs after the last record.
        std::ofstream out(importFile, std::ios::binary);
        DataFileWriter writer(out);
        for (int i = 0; i < 30000; ++i) {
            SalesRecord r;
            r.gid = 5000000 + i;
            r.StoreName = "导入店" + std::to_string(i % 7);
            r.category = "冰箱";
            r.brand = "海尔";
            r.model = "M" + std::to_string(i);
            r.saleTime = "2009-07-01 10:00:00";
            r.unitPrice = 1999.5;
            r.programme = i % 2 ? ProgrammeJdxx : ProgrammeYjhx;
            writer.write(r);
        }
        writer.finish();
    }
    // The export target sits in the app folder, so Leftovers and RemoveLeftovers also see temp
    // files beside it.
    const std::string exportFile = app + "export.xml";
    const std::string configCopy = work.file("config.dll");
    // An untouched copy of config.dll, restored before every run.
    reliability::CopyFile(config, configCopy);

    // Restores the starting point of a run. It copies the operation's base database in, restores
    // config.dll from the saved copy, and resets the checked file to fileBefore, deleting it when
    // fileBefore is "<missing>". It then deletes temp files. config.dll is left out of the file
    // step because it was just restored.
    auto reset = [&](const Operation& op) {
        CopyDatabase(op.baseDb, db);
        reliability::CopyFile(configCopy, config);
        if (!op.file.empty() && op.file != config) {
            if (op.fileBefore == "<missing>")
                fs::remove(op.file);
            else
                std::ofstream(op.file, std::ios::binary) << op.fileBefore;
        }
        RemoveLeftovers(app);
    };

    std::vector<Operation> ops;
    // Only the sync starts from behind; the other operations start from full.
    ops.push_back({"sync", {"sync", "--store", Store, "--last-sync", lastSync}, behind});
    ops.push_back({"import", {"import", importFile}, full});
    {
        Operation e{"export", {"export", "--store", Store, "--out", exportFile}, full};
        e.file = exportFile;
        // The export starts over a small old file, so a killed export can be told from a complete
        // one.
        e.fileBefore = "<old export>\r\n";
        ops.push_back(e);
    }
    {
        // This operation's checked file is config.dll, so the loop below sets fileBefore from
        // configBefore.
        Operation c{"config.dll write", {"config", "set", "system", "DownLoad", "2011-11-11 11:11:11"}, full};
        c.file = config;
        ops.push_back(c);
    }

    // The complete run of each operation, and where a sync may stop between its phases.
    for (Operation& op : ops) {
        // Each operation first runs to completion with no kill. That run records its duration, the
        // after state and the bytes of its files. If it fails, the program stops with exit 2.
        reset(op);
        op.configBefore = FileBytes(config);
        if (op.file == config)
            op.fileBefore = op.configBefore;
        ChildResult run = RunCtl(app, op.args, -1);
        if (run.exitCode != 0) {
            std::fprintf(stderr, "crash loop: %s failed on its own (exit %d)\n", op.name.c_str(),
                         run.exitCode);
            return 2;
        }
        op.seconds = run.seconds;
        op.afterDb = Signature(db);
        op.configAfter = FileBytes(config);
        if (!op.file.empty())
            op.fileAfter = FileBytes(op.file);
        // The sync runs again with the returns request failing with HTTP 500. The database it
        // leaves is recorded as the one allowed middle state, and this run's exit code is not
        // checked.
        if (op.name == "sync") {
            reset(op);
            sim.setFault("returns", "http500");
            RunCtl(app, op.args, -1);
            sim.clearFaults();
            op.middleStates.insert(Signature(db).checksum);
        }
    }

    int failures = 0;
    for (Operation& op : ops) {
        Tally tally;
        // The before state is measured once after a reset, since every reset restores the same
        // base.
        const DbSignature before = [&] {
            reset(op);
            return Signature(db);
        }();
        // Kill points spread over the whole run, start-up included, and a little beyond.
        std::uniform_int_distribution<int> when(0, static_cast<int>(op.seconds * 1200) + 5);
        for (int k = 0; k < kills; ++k) {
            reset(op);
            const int delay = when(random);
            ChildResult run = RunCtl(app, op.args, delay);
            run.killed ? ++tally.kills : ++tally.finished;
            // Temp files are counted before the next reset removes them. They are only reported,
            // never failed.
            tally.leftovers += Leftovers(app);

            const std::string integrity = reliability::IntegrityCheck(db);
            const DbSignature now = Signature(db);
            const std::string at = " (kill at " + std::to_string(delay) + " ms)";
            if (integrity != "ok")
                tally.fail("integrity: " + integrity + at);
            // Checks in order: before, then after, then a middle state. A middle state needs its
            // checksum in middleStates and a signature with no error. Anything else is a failure.
            if (now == before)
                ++tally.before;
            else if (now == op.afterDb)
                ++tally.after;
            else if (op.middleStates.count(now.checksum) && now.error.empty())
                ++tally.middle;
            else
                tally.fail("database " + now.text() + " is neither before nor after" + at);

            const std::string configNow = FileBytes(config);
            const bool configOld = configNow == op.configBefore;
            bool configNew = configNow == op.configAfter;
            // For the sync, a changed config.dll counts as new only when two things hold. It must
            // equal the complete run's config.dll apart from the DownLoad value, and that value
            // must parse as a date-time.
            if (op.name == "sync" && !configOld) {
                bool readable = false;
                configNew =
                    WithoutSyncTime(configNow, readable) == WithoutSyncTime(op.configAfter, readable) &&
                    readable;
            }
            if (!configOld && !configNew)
                tally.fail("config.dll is neither old nor new" + at);
            // For the sync and the config.dll write, the old/new counters count config.dll. For
            // the export, the block below counts the data file instead.
            if (op.file == config || op.name == "sync")
                configOld ? ++tally.fileOld : ++tally.fileNew;
            ConfigFile parsed(config);
            // config.dll must still parse and hold a non-empty service/qzvxs entry after every
            // run.
            if (parsed.readString("service", "qzvxs").empty())
                tally.fail("config.dll lost its entries" + at);
            if (!op.file.empty() && op.file != config) {
                const std::string fileNow = FileBytes(op.file);
                if (fileNow == op.fileBefore)
                    ++tally.fileOld;
                else if (fileNow == op.fileAfter)
                    ++tally.fileNew;
                else
                    tally.fail("the data file is neither old nor complete (" +
                               std::to_string(fileNow.size()) + " bytes)" + at);
            }
        }
        // The table row shows the expected outcome next to the counts, plus the first recorded
        // problem.
        char expected[256], observed[512];
        std::snprintf(expected, sizeof expected, "integrity ok; db before%s or after; %s old or new",
                      op.name == "sync" ? ", after sales phase" : "",
                      op.name == "export" ? "data file" : "config.dll");
        std::snprintf(
            observed, sizeof observed,
            "%d kills + %d ended first (run %.2f s): db before %d, %safter %d; %s old %d, new %d; bad %d; "
            "%d temp files left%s%s",
            tally.kills, tally.finished, op.seconds, tally.before,
            op.name == "sync" ? ("sales phase " + std::to_string(tally.middle) + ", ").c_str() : "",
            tally.after, op.name == "export" ? "file" : "config.dll", tally.fileOld, tally.fileNew, tally.bad,
            tally.leftovers, tally.problems.empty() ? "" : "; ",
            tally.problems.empty() ? "" : tally.problems.front().c_str());
        // The operation passes only when no check failed. Any failing operation makes the program
        // exit 1.
        const bool pass = tally.bad == 0;
        failures += !pass;
        const std::string name =
            "crash " + op.name + " x" + std::to_string(kills) + " (seed " + std::to_string(seed) + ")";
        reliability::ReportRow(name, expected, observed, pass);
        std::printf("%s\n  expected: %s\n  observed: %s\n  %s\n", name.c_str(), expected, observed,
                    pass ? "pass" : "FAIL");
        for (const std::string& p : tally.problems)
            std::printf("    %s\n", p.c_str());
        std::fflush(stdout);
    }
    return failures == 0 ? 0 : 1;
}
