#include <filesystem>
#include <set>

#include <gtest/gtest.h>

#include "core/io/AtomicFile.h"
#include "tests/support/ClerkUser.h"

using namespace pellor;
using namespace pellor::test;

namespace {

std::set<std::string> FilesIn(const std::string& dir)
{
    std::set<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(dir))
        names.insert(entry.path().filename().string());
    return names;
}

// pellorctl copied into an installation the way a package lays it out, run as the store's clerk.
class PellorctlDataFolderTest : public testing::Test
{
protected:
    void SetUp() override
    {
        ctl = clerk.install(PELLOR_CTL);
        WriteFileAtomically(clerk.program() + "config.dll.template", "[system]\r\nAppName=模板\r\n");
        WriteFileAtomically(clerk.program() + "terminal.id", "TX-7\n");
        WriteFileAtomically(clerk.program() + "flash1.qzv", "banner");
    }

    ClerkUser clerk;
    std::string ctl;
};

TEST_F(PellorctlDataFolderTest, ReadOnlyProgramFolderSendsEverythingToTheClerksDataFolder)
{
    clerk.lock();
    const auto before = FilesIn(clerk.program());
    const std::string data = clerk.home() + ".local/share/pellor/";

    const auto where = clerk.run(ctl, {"where"});
    ASSERT_EQ(where.exitCode, 0) << where.output;
    EXPECT_EQ(where.output, data + "\n");
    EXPECT_EQ(ReadWholeFile(data + "terminal.id"), "TX-7\n");
    EXPECT_EQ(ReadWholeFile(data + "flash1.qzv"), "banner");

    const auto set = clerk.run(ctl, {"config", "set", "system", "AppName", "门店"});
    ASSERT_EQ(set.exitCode, 0) << set.output;
    const auto init = clerk.run(ctl, {"db", "init"});
    ASSERT_EQ(init.exitCode, 0) << init.output;
    EXPECT_TRUE(FileExists(data + "qzvdb.db"));

    // A second start keeps what the clerk changed.
    const auto get = clerk.run(ctl, {"config", "get", "system", "AppName"});
    EXPECT_EQ(get.output, "门店\n");
    EXPECT_EQ(FilesIn(clerk.program()), before) << "nothing written beside the program";

    // --app-dir still names a folder of one's own.
    const auto other = clerk.run(ctl, {"--app-dir", clerk.home() + "elsewhere", "where"});
    EXPECT_EQ(other.output, clerk.home() + "elsewhere/\n");
}

TEST_F(PellorctlDataFolderTest, TheDataFolderFollowsXdgDataHomeOrStaysBesideAWritableProgram)
{
    clerk.lock();
    const auto xdg = clerk.run(ctl, {"where"}, {"XDG_DATA_HOME=" + clerk.home() + "xdg"});
    EXPECT_EQ(xdg.output, clerk.home() + "xdg/pellor/\n") << xdg.output;
    clerk.unlock();

    // Portable: the test itself owns and can write the program folder.
    const auto portable = RunCommand(ctl, {"where"});
    EXPECT_EQ(portable.output, clerk.program() + "\n");
    // The package's marker sends even its owner to the per-user folder.
    WriteFileAtomically(clerk.program() + "per-user-data", "");
    const auto marked = RunCommand("env", {"-u", "XDG_DATA_HOME", "HOME=" + clerk.home(), ctl, "where"});
    EXPECT_EQ(marked.output, clerk.home() + ".local/share/pellor/\n");
}

} // namespace
