/*
 * Tests how the per-account data folder is chosen and how SeedDataFolder fills it from the program
 * folder. DataFolderFor uses the program folder for a portable installation, and otherwise
 * XDG_DATA_HOME or the home folder's .local/share, always with a pellor/ folder ending in a slash.
 * The first seeding copies the program's files into a folder with mode 0700, leaving out the
 * template and another account's state. Later seedings only add missing files, but merge a changed
 * platform config.dll while keeping each account's own values. A system settings file comes before
 * the program folder's, and concurrent starts must neither fail nor lose values.
 */
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>

#include <gtest/gtest.h>

#include "core/DataFolder.h"
#include "core/config/ConfigFile.h"
#include "core/io/AtomicFile.h"
#include "tests/support/TempDir.h"

using namespace pellor;
using pellor::test::TempDir;

namespace {

// Judging by the cases, the inputs are the program folder, the portable flag, XDG_DATA_HOME and
// the home folder. A relative XDG_DATA_HOME is ignored, and having neither of the last two throws.
TEST(DataFolderForTest, PortableStaysBesideTheProgramElseFollowsXdg)
{
    struct Case
    {
        const char* name;
        DataFolderInputs inputs;
        std::string folder;
    } cases[] = {
        {"portable", {"/opt/pellor/", true, "/x", "/home/clerk"}, "/opt/pellor/"},
        {"portable without slash", {"/opt/pellor", true, "", ""}, "/opt/pellor/"},
        {"XDG_DATA_HOME", {"/usr/lib/pellor/", false, "/data/clerk", "/home/clerk"}, "/data/clerk/pellor/"},
        {"XDG_DATA_HOME with slash", {"/usr/lib/pellor/", false, "/d/", "/home/clerk"}, "/d/pellor/"},
        {"default", {"/usr/lib/pellor/", false, "", "/home/clerk"}, "/home/clerk/.local/share/pellor/"},
        {"relative XDG_DATA_HOME is ignored",
         {"/usr/lib/pellor/", false, "rel", "/home/clerk/"},
         "/home/clerk/.local/share/pellor/"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(DataFolderFor(c.inputs), c.folder) << c.name;
    EXPECT_THROW(DataFolderFor({"/usr/lib/pellor/", false, "", ""}), std::runtime_error);
}

// A fresh temporary folder counts as portable, and a PerUserMarker file placed in it turns
// portability off.
TEST(DataFolderForTest, MarkedProgramFolderIsNeverPortable)
{
    // Root can write any folder; the package's marker keeps its data out of /usr/lib.
    TempDir program;
    EXPECT_TRUE(CurrentDataFolderInputs(program.path()).portable);
    WriteFileAtomically(program.file(PerUserMarker), "");
    EXPECT_FALSE(CurrentDataFolderInputs(program.path()).portable);
}

class SeedDataFolderTest : public testing::Test
{
protected:
    // The data folder sits two levels below m_home and does not exist yet, so seeding must create
    // it along with its parents.
    std::string data() const { return m_home.file("share/pellor/"); }

    TempDir m_program;
    TempDir m_home;
};

// Every file is copied except the template, which is not needed because a config.dll exists. The
// new folder must get mode 0700.
TEST_F(SeedDataFolderTest, FirstStartCopiesWhatTheProgramFolderHolds)
{
    WriteFileAtomically(m_program.file("config.dll"), "[system]\r\nAppName=a\r\n");
    WriteFileAtomically(m_program.file("config.dll.template"), "template");
    WriteFileAtomically(m_program.file("terminal.id"), "TX-1\n");
    WriteFileAtomically(m_program.file("flash1.qzv"), "one");
    WriteFileAtomically(m_program.file("flash2.qzv"), "two");
    SeedDataFolder(m_program.path(), data());
    EXPECT_EQ(ReadWholeFile(data() + "config.dll"), "[system]\r\nAppName=a\r\n");
    EXPECT_EQ(ReadWholeFile(data() + "terminal.id"), "TX-1\n");
    EXPECT_EQ(ReadWholeFile(data() + "flash1.qzv"), "one");
    EXPECT_EQ(ReadWholeFile(data() + "flash2.qzv"), "two");
    EXPECT_FALSE(FileExists(data() + "config.dll.template"));
    struct stat info
    {
    };
    ASSERT_EQ(stat(data().c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0700u) << "remembered passwords live in here";
}

// A program folder that one account ran as a portable installation first holds that account's
// state in its config.dll; a clerk's copy gets the platform's settings and nothing of the other.
TEST_F(SeedDataFolderTest, ACopyCarriesThePlatformsSettingsNotAnotherAccountsState)
{
    // The platform's AppName and service entry come across. The banner version, DownLoad, LastUser
    // and every [UserList] entry are dropped, and no config.dll.seed file is left behind.
    ConfigFile::create(m_program.file("config.dll"),
                       "[system]\r\nAppName=门店终端\r\nDownLoad=2026-12-13 08:00:00\r\n"
                       "LastUser=md001\r\nflash1.qzv=3\r\n[UserList]\r\n"
                       "md001=合肥店\r\nxz001=肥西店\r\n[service]\r\n"
                       "qzvwsdl=aHR0cDovL2gvbG9naW4/\r\n");
    SeedDataFolder(m_program.path(), data());
    ConfigFile copy(data() + "config.dll");
    struct Case
    {
        const char* section;
        const char* key;
        const char* value;
    } cases[] = {
        {"system", "AppName", "门店终端"}, {"service", "qzvwsdl", "aHR0cDovL2gvbG9naW4/"},
        {"system", "flash1.qzv", ""}, // the version of the owner's banner, not of this account's
        {"system", "DownLoad", ""},        {"system", "lastuser", ""},
        {"userlist", "md001", ""},         {"userlist", "xz001", ""},
    };
    for (const Case& c : cases)
        EXPECT_EQ(copy.readString(c.section, c.key), c.value) << c.section << "/" << c.key;
    EXPECT_TRUE(copy.readSection("userlist").empty());
    EXPECT_FALSE(FileExists(data() + "config.dll.seed"));
    // The program folder's own file is left as it was.
    EXPECT_EQ(ConfigFile(m_program.file("config.dll")).readString("system", "DownLoad"),
              "2026-12-13 08:00:00");
}

// The template becomes config.dll only when the program folder has none. terminal.id has no
// source, so it is not created.
TEST_F(SeedDataFolderTest, WithoutAConfigTheTemplateBecomesIt)
{
    WriteFileAtomically(m_program.file("config.dll.template"), "template");
    SeedDataFolder(m_program.path(), data());
    EXPECT_EQ(ReadWholeFile(data() + "config.dll"), "template");
    EXPECT_FALSE(FileExists(data() + "terminal.id"));
}

// The second seeding reports nothing. It keeps the account's config.dll and banner, ignores the
// changed template, and still copies the new terminal.id.
TEST_F(SeedDataFolderTest, LaterStartsNeverOverwriteTheAccountsFiles)
{
    WriteFileAtomically(m_program.file("config.dll.template"), "template");
    WriteFileAtomically(m_program.file("flash1.qzv"), "default banner");
    SeedDataFolder(m_program.path(), data());
    WriteFileAtomically(data() + "config.dll", "the store's own");
    WriteFileAtomically(data() + "flash1.qzv", "downloaded banner");
    // An update of the program brings new defaults and a terminal identifier; a template is no
    // platform's settings.
    WriteFileAtomically(m_program.file("config.dll.template"), "new template");
    WriteFileAtomically(m_program.file("flash1.qzv"), "new default");
    WriteFileAtomically(m_program.file("terminal.id"), "TX-2\n");
    EXPECT_EQ(SeedDataFolder(m_program.path(), data()), "");
    EXPECT_EQ(ReadWholeFile(data() + "config.dll"), "the store's own");
    EXPECT_EQ(ReadWholeFile(data() + "flash1.qzv"), "downloaded banner");
    EXPECT_EQ(ReadWholeFile(data() + "terminal.id"), "TX-2\n") << "what is missing still arrives";
}

// The platform sends new settings three times; the store's IT puts each beside the program. Two
// clerks, each with their own remembered users and synchronisation, get every one at their next
// start and keep what is theirs, also through a start without a change.
TEST_F(SeedDataFolderTest, EachNewPlatformFileReachesEveryAccountWhichKeepsItsOwnState)
{
    TempDir otherHome;
    const std::string accounts[] = {data(), otherHome.file("share/pellor/")};
    // Each version changes AppName and the encoded address, and brings its own menu<n> section so
    // that removal of the previous one can be seen.
    auto platformFile = [](int n) {
        return "[system]\r\nAppName=门店终端 " + std::to_string(n) + "\r\n[service]\r\nqzvwsdl=" +
               EncodeConfigValue("http://platform-" + std::to_string(n) + "/login?") + "\r\n[menu" +
               std::to_string(n) + "]\r\nitem=" + EncodeConfigValue("第" + std::to_string(n) + "版") + "\r\n";
    };
    ConfigFile::create(m_program.file("config.dll"), platformFile(1));
    for (const std::string& account : accounts) {
        EXPECT_EQ(SeedDataFolder(m_program.path(), account),
                  "configuration seeded from " + m_program.file("config.dll"));
        ConfigFile own(account + "config.dll");
        // Values written per account must survive every later merge of a platform file.
        own.writeString("system", "DownLoad",
                        "2026-12-0" + std::string(account == data() ? "1" : "2") + " 08:00:00");
        own.writeString("system", "lastuser", account == data() ? "甲" : "乙");
        own.writeString("userlist", account == data() ? "甲" : "乙", "朝阳店");
        own.writeString("system", "flash1.qzv", account == data() ? "7" : "8");
    }
    for (int n = 2; n <= 3; ++n) {
        ConfigFile::create(m_program.file("config.dll"), platformFile(n));
        for (const std::string& account : accounts) {
            SCOPED_TRACE("platform file " + std::to_string(n) + " for " + account);
            // The first seeding reports that the configuration was seeded, each changed platform
            // file reports that settings were brought in, and an unchanged one reports nothing.
            EXPECT_EQ(SeedDataFolder(m_program.path(), account),
                      "platform settings brought in from " + m_program.file("config.dll"));
            // Unchanged since: nothing to do.
            EXPECT_EQ(SeedDataFolder(m_program.path(), account), "");
            const ConfigFile own(account + "config.dll");
            const bool first = account == data();
            EXPECT_EQ(own.readString("system", "AppName"), "门店终端 " + std::to_string(n));
            EXPECT_EQ(ConfigEntryFields(own, "service", "qzvwsdl")[0],
                      "http://platform-" + std::to_string(n) + "/login?");
            EXPECT_TRUE(own.readSection("menu" + std::to_string(n - 1)).empty()) << "the old menus are gone";
            EXPECT_FALSE(own.readSection("menu" + std::to_string(n)).empty());
            EXPECT_EQ(own.readString("system", "DownLoad"),
                      first ? "2026-12-01 08:00:00" : "2026-12-02 08:00:00");
            EXPECT_EQ(own.readString("system", "lastuser"), first ? "甲" : "乙");
            EXPECT_EQ(own.readSection("userlist"), std::vector<std::string>{first ? "甲" : "乙"});
            EXPECT_EQ(own.readString("system", "flash1.qzv"), first ? "7" : "8");
        }
    }
}

// When the program folder is also the data folder, nothing is copied, not even the template.
TEST_F(SeedDataFolderTest, SameFolderIsLeftAlone)
{
    WriteFileAtomically(m_program.file("config.dll.template"), "template");
    SeedDataFolder(m_program.path(), m_program.path());
    EXPECT_FALSE(FileExists(m_program.file("config.dll")));
}

TEST_F(SeedDataFolderTest, AFolderThatCannotBeMadeIsNamed)
{
    // A plain file named "share" blocks creation of the folder, and the error must name the data
    // folder.
    WriteFileAtomically(m_home.file("share"), "a file where the folder should be");
    try {
        SeedDataFolder(m_program.path(), data());
        FAIL() << "no error";
    } catch (const std::runtime_error& error) {
        EXPECT_NE(std::string(error.what()).find(data()), std::string::npos) << error.what();
    }
}

} // namespace

// Starts of one account racing right after a new platform file arrived (the client at login, a
// script running pellorctl) while a client already running writes its own values: every round
// ends with the platform's new settings and every value the account wrote.
TEST_F(SeedDataFolderTest, StartsAtOnceNeitherFailNorLoseTheAccountsValues)
{
    const auto platformFile = [](int n) {
        return "[system]\r\nAppName=门店终端 " + std::to_string(n) + "\r\nDownLoad=2000-01-01 00:00:00\r\n";
    };
    ConfigFile::create(m_program.file("config.dll"), platformFile(0));
    SeedDataFolder(m_program.path(), data());
    ConfigFile(data() + "config.dll").writeString("userlist", "甲", "朝阳店");
    // Each round starts four seeding children plus one writer, the child whose index equals
    // Seeders.
    constexpr int Seeders = 4;
    for (int round = 1; round <= 30; ++round) {
        SCOPED_TRACE("round " + std::to_string(round));
        ConfigFile::create(m_program.file("config.dll"), platformFile(round));
        std::vector<pid_t> children;
        for (int child = 0; child <= Seeders; ++child) {
            const pid_t pid = fork();
            ASSERT_GE(pid, 0);
            if (pid > 0) {
                children.push_back(pid);
                continue;
            }
            int code = 0;
            try {
                if (child < Seeders) {
                    SeedDataFolder(m_program.path(), data());
                    ConfigFile(data() + "config.dll").readString("system", "AppName");
                } else {
                    // The writer's DownLoad must win over the platform file's own DownLoad,
                    // whichever runs first.
                    ConfigFile(data() + "config.dll")
                        .writeString("system", "DownLoad", "2026-12-14 08:00:" + std::to_string(10 + round));
                }
            } catch (const std::exception& error) {
                std::fprintf(stderr, "child %d: %s\n", child, error.what());
                code = 1;
            }
            // _Exit skips atexit handlers and gtest teardown in the child, so the parent sees only
            // the exit code.
            std::_Exit(code);
        }
        for (pid_t pid : children) {
            int status = 0;
            ASSERT_EQ(waitpid(pid, &status, 0), pid);
            EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "a start failed";
        }
        const ConfigFile own(data() + "config.dll");
        EXPECT_EQ(own.readString("system", "AppName"), "门店终端 " + std::to_string(round));
        EXPECT_EQ(own.readString("system", "DownLoad"), "2026-12-14 08:00:" + std::to_string(10 + round));
        EXPECT_EQ(own.readSection("userlist"), std::vector<std::string>{"甲"});
        // A further seeding must report nothing, so the racing starts merged the new file exactly
        // once.
        EXPECT_EQ(SeedDataFolder(m_program.path(), data()), "") << "the platform file is taken in once";
        // Stops at the first failing round, so that one fault does not repeat through the
        // remaining rounds.
        if (HasFailure())
            break;
    }
    // No temporary .seed or .state file may remain after the races.
    for (const auto& entry : std::filesystem::directory_iterator(data()))
        EXPECT_TRUE(entry.path().extension() != ".seed" && entry.path().extension() != ".state")
            << "left behind: " << entry.path();
}

// The machine's administrator keeps the platform's settings in the system's settings folder; the
// file beside the program is the fallback.
TEST_F(SeedDataFolderTest, TheSystemsSettingsFileComesBeforeTheProgramFolders)
{
    TempDir etc;
    const std::string system = etc.file("config.dll");
    ConfigFile::create(m_program.file("config.dll"), "[system]\r\nAppName=程序目录\r\n");
    // Without the system file, PlatformConfigFile picks the program folder's file, and once the
    // system file exists it takes precedence.
    EXPECT_EQ(PlatformConfigFile(m_program.path(), system), m_program.file("config.dll"));
    ConfigFile::create(system, "[system]\r\nAppName=系统设置\r\n");
    EXPECT_EQ(PlatformConfigFile(m_program.path(), system), system);

    EXPECT_EQ(SeedDataFolder(m_program.path(), data(), system), "configuration seeded from " + system);
    ConfigFile(data() + "config.dll").writeString("system", "lastuser", "甲");
    EXPECT_EQ(ConfigFile(data() + "config.dll").readString("system", "AppName"), "系统设置");

    ConfigFile::create(system, "[system]\r\nAppName=系统设置 2\r\n");
    EXPECT_EQ(SeedDataFolder(m_program.path(), data(), system),
              "platform settings brought in from " + system);
    EXPECT_EQ(ConfigFile(data() + "config.dll").readString("system", "AppName"), "系统设置 2");

    // Taken away: the program folder's file is the platform's again.
    std::filesystem::remove(system);
    // Once the system file is removed, the program folder's file counts as changed and is merged
    // again. The account's lastuser survives the switch.
    EXPECT_EQ(SeedDataFolder(m_program.path(), data(), system),
              "platform settings brought in from " + m_program.file("config.dll"));
    EXPECT_EQ(ConfigFile(data() + "config.dll").readString("system", "AppName"), "程序目录");
    EXPECT_EQ(ConfigFile(data() + "config.dll").readString("system", "lastuser"), "甲");
}
