// What a write killed before its rename leaves behind is swept at the next start, and nothing
// else: not the store's own files that merely look alike, not a folder, not the temporary file of
// a write that is still going on in another process.
#include "core/io/AtomicOutputFile.h"

#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>

#include <gtest/gtest.h>

#include "core/config/ConfigFile.h"
#include "core/io/AtomicFile.h"
#include "tests/support/TempDir.h"
#include "tests/support/WithoutRootFileAccess.h"

namespace pellor {
namespace {

using test::TempDir;

std::vector<std::string> Names(const std::string& folder)
{
    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(folder))
        names.push_back(entry.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
}

TEST(LeftoverTemporaryFiles, OnlyOurOwnAbandonedTemporaryFilesAreRemoved)
{
    struct Case
    {
        const char* name;
        bool ours;
    };
    const Case cases[] = {
        {"config.dll.a1B2c3", true},
        {"flash1.qzv.ZZZZZZ", true},
        {"flash2.qzv~.09az09", true},
        {"config.ini.Qw3rty", true},
        {"terminal.id.abcdef", true},
        {"backup.xml.X1y2Z3", true},
        {"销售统计-20101213.xlsx.aaaaaa", true},
        {"config.dll", false},
        {"config.dll.bak", false},
        {"config.dll.a1B2c", false},
        {"config.dll.a1B2c3d", false},
        {"config.dll.a1-2c3", false},
        {"notes.txt.a1B2c3", false},
        {"qzvdb.db.a1B2c3", false},
        {"qzvdb.db-wal", false},
        {".a1B2c3", false},
    };
    TempDir dir;
    for (const Case& c : cases) {
        EXPECT_EQ(IsTemporaryFileName(c.name), c.ours) << c.name;
        std::ofstream(dir.file(c.name)) << "half a write";
    }
    std::filesystem::create_directory(dir.file("report.xlsx.Folder"));
    std::filesystem::create_symlink("/etc/hostname", dir.file("data.xml.SymLnk"));

    // A write in progress in another process keeps its file.
    int ready[2];
    ASSERT_EQ(pipe(ready), 0);
    const pid_t writer = fork();
    ASSERT_GE(writer, 0);
    if (writer == 0) {
        AtomicOutputFile file(dir.file("config.dll"), NewFileMode::OwnerOnly);
        file.stream() << "being written";
        file.stream().flush();
        (void)!write(ready[1], "r", 1);
        pause();
        _exit(0);
    }
    char byte;
    ASSERT_EQ(read(ready[0], &byte, 1), 1);
    std::string live;
    for (const std::string& name : Names(dir.path()))
        if (name.rfind("config.dll.", 0) == 0 && name != "config.dll.a1B2c3" && IsTemporaryFileName(name))
            live = name;
    ASSERT_FALSE(live.empty());

    const std::vector<std::string> removed = RemoveLeftoverTemporaryFiles(dir.path());
    std::vector<std::string> expected;
    for (const Case& c : cases) {
        EXPECT_EQ(std::filesystem::exists(dir.file(c.name)), !c.ours) << c.name;
        if (c.ours)
            expected.push_back(dir.file(c.name));
    }
    std::vector<std::string> sorted = removed;
    std::sort(sorted.begin(), sorted.end());
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(sorted, expected);
    EXPECT_TRUE(std::filesystem::is_directory(dir.file("report.xlsx.Folder")));
    EXPECT_TRUE(std::filesystem::is_symlink(dir.file("data.xml.SymLnk")));
    EXPECT_TRUE(std::filesystem::exists(dir.file(live))) << "a live write lost its file";

    // Killed, the writer leaves it; the next sweep takes it.
    kill(writer, SIGKILL);
    waitpid(writer, nullptr, 0);
    EXPECT_TRUE(std::filesystem::exists(dir.file(live)));
    EXPECT_EQ(RemoveLeftoverTemporaryFiles(dir.path()), std::vector<std::string>{dir.file(live)});
    close(ready[0]);
    close(ready[1]);
}

TEST(LeftoverTemporaryFiles, AFinishedOrAbandonedWriteLeavesNoLockBehind)
{
    TempDir dir;
    WriteFileAtomically(dir.file("config.dll"), "[system]\n");
    {
        AtomicOutputFile abandoned(dir.file("config.dll"), NewFileMode::OwnerOnly);
        abandoned.stream() << "never committed";
    }
    EXPECT_EQ(Names(dir.path()), std::vector<std::string>{"config.dll"});
    EXPECT_EQ(ReadWholeFile(dir.file("config.dll")), "[system]\n");
}

mode_t ModeOf(const std::string& path)
{
    struct stat info
    {
    };
    return stat(path.c_str(), &info) == 0 ? info.st_mode & 07777 : 0;
}

// A user's export follows the umask as every program's output does; the installation's own files
// are the account's alone; a file that is replaced keeps the mode its owner gave it.
TEST(AtomicFileModes, NewFilesByKindAndUmaskReplacedFilesKeepTheirs)
{
    struct Case
    {
        const char* name;
        mode_t umask;
        NewFileMode kind;
        int existing; // the mode of a file already there, -1 for none
        mode_t expected;
    } cases[] = {
        {"export under umask 022", 022, NewFileMode::FromUmask, -1, 0644},
        {"export under umask 077", 077, NewFileMode::FromUmask, -1, 0600},
        {"export under umask 027", 027, NewFileMode::FromUmask, -1, 0640},
        {"data file under umask 022", 022, NewFileMode::OwnerOnly, -1, 0600},
        {"data file under umask 000", 000, NewFileMode::OwnerOnly, -1, 0600},
        {"export replacing a 0640 file under 077", 077, NewFileMode::FromUmask, 0640, 0640},
        {"export replacing a 0604 file under 022", 022, NewFileMode::FromUmask, 0604, 0604},
        {"data file replacing a 0644 file", 022, NewFileMode::OwnerOnly, 0644, 0644},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir dir;
        const std::string path = dir.file("report.xlsx");
        if (c.existing >= 0) {
            WriteFileAtomically(path, "old");
            ASSERT_EQ(chmod(path.c_str(), static_cast<mode_t>(c.existing)), 0);
        }
        const mode_t saved = umask(c.umask);
        {
            AtomicOutputFile file(path, c.kind);
            file.stream() << "new";
            file.commit();
        }
        WriteFileAtomically(dir.file("second"), "x", c.kind);
        umask(saved);
        EXPECT_EQ(ReadWholeFile(path), "new");
        EXPECT_EQ(ModeOf(path), c.expected);
        if (c.existing < 0) {
            EXPECT_EQ(ModeOf(dir.file("second")), c.expected);
        }
    }
}

// A symbolic link planted where the program keeps a file is never written through: an atomic write
// replaces the link, a write in place (a folder that takes no temporary file) refuses it.
TEST(AtomicFileModes, ALinkInTheFilesPlaceIsNotFollowed)
{
    TempDir dir;
    TempDir elsewhere;
    const std::string target = elsewhere.file("someone-elses.txt");
    WriteFileAtomically(target, "[system]\nAppName=untouched\n");
    chmod(target.c_str(), 0666);

    const std::string config = dir.file("config.dll");
    std::filesystem::create_symlink(target, config);
    EXPECT_THROW(WriteFileInPlace(config, "[system]\nAppName=written\n"), FileError);
    EXPECT_EQ(ReadWholeFile(target), "[system]\nAppName=untouched\n");
    {
        // The configuration of a program folder the user cannot create files in is written in place.
        chmod(dir.path().c_str(), 0555);
        test::WithoutRootFileAccess asUser;
        EXPECT_THROW(ConfigFile(config).writeString("system", "AppName", "written"), ConfigError);
    }
    chmod(dir.path().c_str(), 0755);
    EXPECT_EQ(ReadWholeFile(target), "[system]\nAppName=untouched\n");

    EXPECT_TRUE(ConfigFile(config).writeString("system", "AppName", "written"));
    EXPECT_FALSE(std::filesystem::is_symlink(config));
    EXPECT_EQ(ModeOf(config), 0600u);
    EXPECT_EQ(ReadWholeFile(target), "[system]\nAppName=untouched\n");
}

} // namespace
} // namespace pellor
