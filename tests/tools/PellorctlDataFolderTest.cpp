#include <algorithm>
#include <filesystem>
#include <iterator>
#include <map>
#include <set>

#include <sys/stat.h>

#include <gtest/gtest.h>
#include <sqlite3.h>

#include "core/DataFolder.h"
#include "core/config/ConfigFile.h"
#include "core/io/AtomicFile.h"
#include "core/text/DateTime.h"
#include "platform-sim/PlatformSimProcess.h"
#include "tests/support/ClerkUser.h"
#include "tests/support/JournalNamespace.h"

using namespace pellor;
using namespace pellor::test;

namespace {

// The stores and sale identifiers in a data folder's table.
std::map<std::string, std::set<long long>> SalesByStore(const std::string& database)
{
    std::map<std::string, std::set<long long>> sales;
    sqlite3* db = nullptr;
    if (sqlite3_open_v2(database.c_str(), &db, SQLITE_OPEN_READONLY, nullptr) == SQLITE_OK) {
        sqlite3_stmt* statement = nullptr;
        if (sqlite3_prepare_v2(db, "SELECT 单位名称, GID FROM tInfo", -1, &statement, nullptr) == SQLITE_OK)
            while (sqlite3_step(statement) == SQLITE_ROW)
                sales[reinterpret_cast<const char*>(sqlite3_column_text(statement, 0))].insert(
                    sqlite3_column_int64(statement, 1));
        sqlite3_finalize(statement);
    }
    sqlite3_close(db);
    return sales;
}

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

// config show says which platform file a value comes from only for the folder that takes in that
// file: a folder named with --app-dir takes in none.
TEST_F(PellorctlDataFolderTest, OnlyTheSeededFolderNamesThePlatformFileAsItsSource)
{
    const std::string platform =
        "[system]\r\nAppName=门店\r\n[service]\r\nqzvwsdl=" + EncodeConfigValue("http://platform/login?") +
        "\r\n";
    ConfigFile::create(m_clerk.program() + "config.dll", platform);
    m_clerk.lock();
    const auto seeded = m_clerk.run(m_ctl, {"config", "show"});
    EXPECT_NE(seeded.output.find("AppName=门店    # platform: " + m_clerk.program() + "config.dll\n"),
              std::string::npos)
        << seeded.output;

    const std::string elsewhere = m_clerk.home() + "elsewhere/";
    std::filesystem::create_directories(elsewhere);
    ConfigFile::create(elsewhere + "config.dll", platform);
    const auto named = m_clerk.run(m_ctl, {"--app-dir", elsewhere, "config", "show"});
    EXPECT_NE(named.output.find("AppName=门店    # platform\n"), std::string::npos) << named.output;
    EXPECT_EQ(named.output.find(m_clerk.program()), std::string::npos) << named.output;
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

// Two stores' clerks on one machine, each in an account of their own: the platform files the lists
// it sends under the store a terminal identifier last logged in for, so each account logs in and
// syncs as a terminal of its own, and each table holds only its own store's sales. An account that
// logged in for another store since cannot file that store's lists under its old one.
TEST_F(PellorctlDataFolderTest, TwoStoresOnOneMachineEachKeepOnlyTheirOwnSales)
{
    std::filesystem::remove(m_clerk.program() + "terminal.id");
    const std::string hefei = "合肥市长江中路家电卖场";
    const std::string feixi = "肥西县三河镇家电服务站";
    PlatformSimProcess sim(
        {"--sales", "40", "--account", "clerk1:pw-one:2:" + hefei, "--account", "clerk2:pw-two:2:" + feixi});
    sim.writeConfig(m_clerk.program());
    WriteFileAtomically(m_clerk.program() + PerUserMarker, "");
    TempDir otherHome;
    struct Account
    {
        std::string home, user, password, store;
    };
    const Account accounts[] = {{m_clerk.home(), "clerk1", "pw-one", hefei},
                                {otherHome.path(), "clerk2", "pw-two", feixi}};
    auto as = [&](const Account& account, std::vector<std::string> args) {
        args.insert(args.begin(), {"-u", "XDG_DATA_HOME", "HOME=" + account.home, m_ctl});
        return RunCommand("env", args);
    };
    for (const Account& account : accounts) {
        const auto login = as(account, {"login", "--user", account.user, "--password", account.password});
        ASSERT_EQ(login.exitCode, 0) << login.output;
    }
    for (const Account& account : accounts) {
        const auto sync = as(account, {"sync", "--store", account.store, "--full"});
        ASSERT_EQ(sync.exitCode, 0) << sync.output;
        EXPECT_EQ(sync.output.rfind("sync: 100\n", 0), 0u) << sync.output;
    }
    const auto first = SalesByStore(m_clerk.home() + ".local/share/pellor/qzvdb.db");
    const auto second = SalesByStore(otherHome.path() + ".local/share/pellor/qzvdb.db");
    ASSERT_EQ(first.size(), 1u);
    ASSERT_EQ(second.size(), 1u);
    ASSERT_TRUE(first.count(hefei));
    ASSERT_TRUE(second.count(feixi));
    std::vector<long long> shared;
    std::set_intersection(first.at(hefei).begin(), first.at(hefei).end(), second.at(feixi).begin(),
                          second.at(feixi).end(), std::back_inserter(shared));
    EXPECT_TRUE(shared.empty()) << shared.size() << " sales of one store filed under the other as well";
    const std::string terminals = sim.get("/control/terminals").body;
    for (const Account& account : accounts) {
        const std::string log = ReadWholeFile(account.home + ".local/share/pellor/pellorctl.log");
        const auto at = log.find("(terminal ");
        ASSERT_NE(at, std::string::npos) << "the log names the terminal of each run: " << log;
        const std::string id = log.substr(at + 10, log.find(')', at) - at - 10);
        EXPECT_NE(terminals.find(id + " " + account.store + "\n"), std::string::npos) << terminals;
    }

    // What a fleet's inventory reads of each account.
    for (const Account& account : accounts) {
        const auto status = as(account, {"status", "--json"});
        ASSERT_EQ(status.exitCode, 0) << status.output;
        const std::string db = account.home + ".local/share/pellor/qzvdb.db";
        std::size_t rows = 0;
        for (const auto& [store, gids] : SalesByStore(db))
            rows += gids.size();
        for (const std::string& field :
             std::vector<std::string>{"\"dataFolder\": \"" + account.home + ".local/share/pellor/\"",
                                      "\"store\": \"" + account.store + "\"",
                                      "\"rows\": " + std::to_string(rows) + ",", "\"schemaVersion\": 4,",
                                      "\"setAside\": 0,", "\"integrity\": \"ok\"", "\"terminalId\": \"PL"})
            EXPECT_NE(status.output.find(field), std::string::npos) << field << " in " << status.output;
    }

    // The first account's clerk now logs in for the other store; a headless run for the old one
    // would be answered with the other store's lists, and is refused.
    const auto login = as(accounts[0], {"login", "--user", "clerk2", "--password", "pw-two"});
    ASSERT_EQ(login.exitCode, 0) << login.output;
    const auto crossed = as(accounts[0], {"sync", "--store", hefei, "--full"});
    EXPECT_NE(crossed.exitCode, 0) << crossed.output;
    EXPECT_NE(crossed.output.find("上次登录的门店是“" + feixi + "”"), std::string::npos) << crossed.output;
    EXPECT_EQ(SalesByStore(m_clerk.home() + ".local/share/pellor/qzvdb.db"), first);
}

// IT installed the platform's file for root alone (install -m 600): a start that has nothing else
// stops naming the file and the cause, one whose account has its own config.dll goes on with it
// and says so; both say it in the clerk's words and in the log.
TEST_F(PellorctlDataFolderTest, APlatformFileTheClerkCannotReadIsNamedAndTheAccountsOwnCopyServes)
{
    m_clerk.lock();
    const std::string platform = m_clerk.program() + "config.dll";
    const std::string data = m_clerk.home() + ".local/share/pellor/";
    ConfigFile::create(platform, "[system]\r\nAppName=平台设置\r\n");
    // Root owns the file: to the clerk (nobody) mode 600 refuses it. Not root: the owner is the
    // clerk, whom mode 000 refuses.
    const auto refuse = [&] { chmod(platform.c_str(), ClerkUser::asRoot() ? 0600 : 0000); };
    const std::string cause = "无法读取配置文件 " + platform + "（没有读取权限）";
    const std::string advice = "请告知 IT 人员：本机的用户需要能读取配置文件 " + platform + "。";

    refuse();
    const auto first = m_clerk.run(m_ctl, {"urlencode", "上"});
    EXPECT_EQ(first.exitCode, 1) << first.output;
    EXPECT_NE(first.output.find("pellorctl: " + cause + "。" + advice + " (cannot read " + platform +
                                ": Permission denied)"),
              std::string::npos)
        << first.output;
    EXPECT_FALSE(FileExists(data + "config.dll"));
    const std::string log = ReadWholeFile(data + "pellorctl.log");
    EXPECT_NE(log.find("ERROR urlencode failed: cannot read " + platform + ": Permission denied"),
              std::string::npos)
        << log;

    // Once the account has its copy, the platform's file is refused again with new settings in it.
    chmod(platform.c_str(), 0644);
    ASSERT_EQ(m_clerk.run(m_ctl, {"urlencode", "上"}).exitCode, 0);
    ConfigFile::create(platform, "[system]\r\nAppName=新的平台设置\r\n");
    refuse();
    const auto later = m_clerk.run(m_ctl, {"config", "get", "system", "AppName"});
    chmod(platform.c_str(), 0644);
    EXPECT_EQ(later.exitCode, 0) << later.output;
    EXPECT_NE(later.output.find("pellorctl: " + cause + "，本次使用本账户保存的配置文件 " + data +
                                "config.dll，平台最近下发的设置可能尚未生效。" + advice + "\n"),
              std::string::npos)
        << later.output;
    EXPECT_NE(later.output.find("平台设置\n"), std::string::npos) << later.output;
    EXPECT_NE(ReadWholeFile(data + "pellorctl.log")
                  .find("ERROR cannot read " + platform + ": Permission denied; the account's own " + data +
                        "config.dll is used instead"),
              std::string::npos);

    // Readable again: the new settings come in.
    const auto mended = m_clerk.run(m_ctl, {"config", "get", "system", "AppName"});
    EXPECT_EQ(mended.output, "新的平台设置\n");
}

} // namespace

namespace {

// pellorctl's failures reach the system journal as the client's do, with the store they were for.
TEST(PellorctlJournalTest, AFailedCommandIsInTheJournalWithItsStore)
{
    JournalNamespace journal;
    if (!journal.available())
        GTEST_SKIP() << "journald needs root and the systemd package here";
    TempDir dir;
    const auto sync = RunCommand(PELLOR_CTL, {"--app-dir", dir.path(), "sync", "--store", "一店"});
    EXPECT_EQ(sync.exitCode, 1) << sync.output;
    const std::vector<std::string> entries = journal.entries();
    ASSERT_EQ(entries.size(), 1u);
    EXPECT_NE(entries[0].find("\"MESSAGE\":\"sync failed: "), std::string::npos) << entries[0];
    EXPECT_NE(entries[0].find("\"PELLOR_PROGRAM\":\"pellorctl\""), std::string::npos) << entries[0];
    EXPECT_NE(entries[0].find("\"PELLOR_STORE\":\"一店\""), std::string::npos) << entries[0];
}

} // namespace
