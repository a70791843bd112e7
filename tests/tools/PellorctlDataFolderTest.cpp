#include <filesystem>
#include <set>

#include <gtest/gtest.h>

#include "core/io/AtomicFile.h"
#include "core/text/DateTime.h"
#include "platform-sim/PlatformSimProcess.h"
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
        m_ctl = m_clerk.install(PELLOR_CTL);
        WriteFileAtomically(m_clerk.program() + "config.dll.template", "[system]\r\nAppName=模板\r\n");
        WriteFileAtomically(m_clerk.program() + "terminal.id", "TX-7\n");
        WriteFileAtomically(m_clerk.program() + "flash1.qzv", "banner");
    }

    ClerkUser m_clerk;
    std::string m_ctl;
};

TEST_F(PellorctlDataFolderTest, ReadOnlyProgramFolderSendsEverythingToTheClerksDataFolder)
{
    m_clerk.lock();
    const auto before = FilesIn(m_clerk.program());
    const std::string data = m_clerk.home() + ".local/share/pellor/";

    // A question only: it creates and seeds nothing.
    const auto where = m_clerk.run(m_ctl, {"where"});
    ASSERT_EQ(where.exitCode, 0) << where.output;
    EXPECT_EQ(where.output, data + "\n");
    EXPECT_FALSE(std::filesystem::exists(data));

    const auto show = m_clerk.run(m_ctl, {"config", "show"});
    ASSERT_EQ(show.exitCode, 0) << show.output;
    EXPECT_EQ(ReadWholeFile(data + "terminal.id"), "TX-7\n");
    EXPECT_EQ(ReadWholeFile(data + "flash1.qzv"), "banner");

    const auto set = m_clerk.run(m_ctl, {"config", "set", "system", "AppName", "门店"});
    ASSERT_EQ(set.exitCode, 0) << set.output;
    const auto init = m_clerk.run(m_ctl, {"db", "init"});
    ASSERT_EQ(init.exitCode, 0) << init.output;
    EXPECT_TRUE(FileExists(data + "qzvdb.db"));

    // A second start keeps what the clerk changed.
    const auto get = m_clerk.run(m_ctl, {"config", "get", "system", "AppName"});
    EXPECT_EQ(get.output, "门店\n");
    EXPECT_EQ(FilesIn(m_clerk.program()), before) << "nothing written beside the program";

    // --app-dir still names a folder of one's own.
    const auto other = m_clerk.run(m_ctl, {"--app-dir", m_clerk.home() + "elsewhere", "where"});
    EXPECT_EQ(other.output, m_clerk.home() + "elsewhere/\n");
}

// An installation folder that its owner used first as a portable one holds the owner's state in
// its config.dll. A clerk who starts later gets the platform's settings from it, none of that state,
// and a first synchronisation of their own.
TEST_F(PellorctlDataFolderTest, AClerkAfterTheFoldersOwnerStartsWithTheirOwnState)
{
    PlatformSimProcess sim({"--sales", "12"});
    sim.writeConfig(m_clerk.program());
    const std::string store = "合肥市长江中路家电卖场";
    for (const std::vector<std::string>& args :
         {std::vector<std::string>{"config", "set", "system", "DownLoad", FormatDateTime(Now())},
          {"config", "set", "system", "lastuser", "owner"},
          {"config", "set", "userlist", "owner", "总店"}}) {
        const auto result = RunCommand(m_ctl, args);
        ASSERT_EQ(result.exitCode, 0) << result.output;
    }
    m_clerk.lock();
    if (!ClerkUser::asRoot())
        GTEST_SKIP() << "the folder's owner and the clerk are one account here";

    const auto sync = m_clerk.run(m_ctl, {"sync", "--store", store});
    EXPECT_EQ(sync.exitCode, 0) << sync.output;
    EXPECT_EQ(sync.output.rfind("sync: 100\n", 0), 0u) << sync.output;
    const auto show = m_clerk.run(m_ctl, {"config", "show"});
    EXPECT_EQ(show.output.find("owner"), std::string::npos) << show.output;
    EXPECT_NE(show.output.find("qzvwsdl:"), std::string::npos) << show.output;
    // Each value says where it comes from.
    EXPECT_NE(show.output.find("    # platform: " + m_clerk.program() + "config.dll\n"), std::string::npos)
        << show.output;
    EXPECT_NE(show.output.find("    # account\n"), std::string::npos) << show.output;
    const std::string data = m_clerk.home() + ".local/share/pellor/";
    EXPECT_NE(ReadWholeFile(data + "pellorctl.log").find("sync of " + store + " due"), std::string::npos);
}

TEST_F(PellorctlDataFolderTest, TheDataFolderFollowsXdgDataHomeOrStaysBesideAWritableProgram)
{
    m_clerk.lock();
    const auto xdg = m_clerk.run(m_ctl, {"where"}, {"XDG_DATA_HOME=" + m_clerk.home() + "xdg"});
    EXPECT_EQ(xdg.output, m_clerk.home() + "xdg/pellor/\n") << xdg.output;
    m_clerk.unlock();

    // Portable: the test itself owns and can write the program folder.
    const auto portable = RunCommand(m_ctl, {"where"});
    EXPECT_EQ(portable.output, m_clerk.program() + "\n");
    // The package's marker sends even its owner to the per-user folder.
    WriteFileAtomically(m_clerk.program() + "per-user-data", "");
    const auto marked = RunCommand("env", {"-u", "XDG_DATA_HOME", "HOME=" + m_clerk.home(), m_ctl, "where"});
    EXPECT_EQ(marked.output, m_clerk.home() + ".local/share/pellor/\n");
}

} // namespace
