// Who may read what pellorctl writes: the store's sales, its configuration and its log are the
// account's alone; an export or a report is the user's output, shared as the umask says; and no
// file is written through a symbolic link planted in its place.
#include <sys/stat.h>

#include <filesystem>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "core/config/ConfigFile.h"
#include "core/io/AtomicFile.h"
#include "core/text/TextHelpers.h"
#include "platform-sim/PlatformSimProcess.h"
#include "tests/support/ClerkUser.h"
#include "tests/support/RunCommand.h"
#include "tests/support/TempDir.h"

using namespace pellor;
using namespace pellor::test;

namespace {

const char* const Store = "合肥市长江中路家电卖场";

mode_t ModeOf(const std::string& path)
{
    struct stat info
    {
    };
    return lstat(path.c_str(), &info) == 0 ? info.st_mode & 07777 : 0;
}

// pellorctl under the given umask, on the installation in `app`.
CommandResult CtlUnderUmask(const std::string& umask, const std::string& app, std::vector<std::string> args)
{
    std::vector<std::string> all{"-c", "umask \"$0\" && exec \"$@\"", umask, PELLOR_CTL, "--app-dir", app};
    all.insert(all.end(), args.begin(), args.end());
    return RunCommand("sh", all);
}

TEST(PellorctlFiles, TheInstallationsFilesAreTheOwnersAloneAndExportsFollowTheUmask)
{
    PlatformSimProcess sim({"--sales", "20"});
    struct Case
    {
        const char* umask;
        mode_t output; // a new export's or report's mode
    } cases[] = {{"022", 0644}, {"077", 0600}, {"027", 0640}};
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string("umask ") + c.umask);
        TempDir app;
        sim.writeConfig(app.path());
        const CommandResult synced =
            CtlUnderUmask(c.umask, app.path(), {"sync", "--store", Store, "--trigger", "2"});
        ASSERT_EQ(synced.exitCode, 0) << synced.output;
        for (const char* name :
             {"qzvdb.db", "qzvdb.db-wal", "qzvdb.db-shm", "pellorctl.log", "terminal.type"})
            if (std::filesystem::exists(app.file(name))) {
                EXPECT_EQ(ModeOf(app.file(name)), 0600u) << name;
            }
        EXPECT_EQ(ModeOf(app.file("qzvdb.db")), 0600u);

        const std::vector<std::string> exportArgs{"export", "--store", Store, "--out",
                                                  app.file("backup.xml")};
        const std::vector<std::string> reportArgs{
            "report",     "销售明细", "--store",    Store,   "--from",
            "2009-01-01", "--to",     "2011-12-31", "--out", app.file("sales.xlsx")};
        for (const auto& args : {exportArgs, reportArgs}) {
            const std::string out = args[args.size() - 1];
            SCOPED_TRACE(out);
            const CommandResult written = CtlUnderUmask(c.umask, app.path(), args);
            ASSERT_EQ(written.exitCode, 0) << written.output;
            EXPECT_EQ(ModeOf(out), c.output);
            // Written again over a file whose owner chose its mode: the mode stays.
            ASSERT_EQ(chmod(out.c_str(), 0604), 0);
            const CommandResult again = CtlUnderUmask(c.umask, app.path(), args);
            ASSERT_EQ(again.exitCode, 0) << again.output;
            EXPECT_EQ(ModeOf(out), 0604u);
        }
    }
}

// The clerk's data folder, seeded at the first start from a program folder the clerk cannot write.
TEST(PellorctlFiles, ASeededDataFolderIsTheClerksAlone)
{
    ClerkUser clerk;
    const std::string ctl = clerk.install(PELLOR_CTL);
    WriteFileAtomically(clerk.program() + "config.dll.template", "[system]\r\nAppName=模板\r\n");
    WriteFileAtomically(clerk.program() + "terminal.id", "TX-7\n");
    clerk.lock();
    const CommandResult init = clerk.run("sh", {"-c", "umask 022 && exec \"$0\" db init", ctl});
    ASSERT_EQ(init.exitCode, 0) << init.output;
    const std::string data = clerk.home() + ".local/share/pellor/";
    for (const char* name : {"config.dll", "terminal.id", "qzvdb.db", "pellorctl.log"})
        EXPECT_EQ(ModeOf(data + name), 0600u) << name;
}

// A symbolic link planted where the installation keeps a file, to have the program write into a
// file of the planter's choosing: the file it points at stays as it was.
TEST(PellorctlFiles, ALinkPlantedInAFilesPlaceIsNotWrittenThrough)
{
    PlatformSimProcess sim;
    TempDir elsewhere;
    struct Case
    {
        const char* name;
        std::vector<std::string> args;
        int exitCode;
        std::string target; // what the linked file holds; empty for a copy of the config.dll
    } cases[] = {
        {"pellorctl.log", {"config", "get", "system", "AppName"}, 0, "someone else's file\n"},
        // An empty file, which SQLite would take for a new database and write its tables into.
        {"qzvdb.db", {"db", "init"}, 1, ""},
        {"qzvdb.db", {"stats", "--store", "x", "--from", "2010-01-01", "--to", "2010-01-31"}, 1, ""},
        {"config.dll", {"config", "set", "system", "AppName", "changed"}, 0, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.name) + " " + c.args[0]);
        TempDir app;
        sim.writeConfig(app.path());
        const std::string target = elsewhere.file(std::string("target-of-") + c.name);
        const std::string before =
            c.name == std::string("config.dll") ? ReadWholeFile(app.file("config.dll")) : c.target;
        WriteFileAtomically(target, before);
        std::filesystem::remove(app.file(c.name));
        std::filesystem::create_symlink(target, app.file(c.name));
        const CommandResult result = RunCommand(PELLOR_CTL, [&] {
            std::vector<std::string> args{"--app-dir", app.path()};
            args.insert(args.end(), c.args.begin(), c.args.end());
            return args;
        }());
        EXPECT_EQ(result.exitCode, c.exitCode) << result.output;
        EXPECT_EQ(ReadWholeFile(target), before);
    }
}

} // namespace
