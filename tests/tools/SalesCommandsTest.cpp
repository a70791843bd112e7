#include "tools/pellorctl/SalesCommands.h"

#include <filesystem>
#include <functional>
#include <sstream>

#include <gtest/gtest.h>

#include "core/Session.h"
#include "core/config/ConfigFile.h"
#include "core/io/AtomicFile.h"
#include "core/log/Log.h"
#include "core/text/DateTime.h"
#include "data/stat/StatQueries.h"
#include "platform-sim/PlatformSimProcess.h"
#include "tests/support/DataTestSupport.h"
#include "tests/support/EarlierDatabase.h"

namespace pellor {
namespace {

using test::Sale;
using test::TempDir;

class SalesCommands : public ::testing::Test
{
protected:
    SalesCommands()
    {
        CurrentSession().AppDir = m_temp.path();
        CurrentSession().ConnectionString = SalesDatabasePath(m_temp.path());
    }
    int Run(std::vector<std::string> args)
    {
        m_out.str("");
        m_err.str("");
        return RunSalesCommand(args, m_temp.path(), m_out, m_err);
    }
    std::vector<std::string> outputLines() const
    {
        std::vector<std::string> lines;
        std::istringstream in(m_out.str());
        for (std::string line; std::getline(in, line);)
            lines.push_back(line);
        return lines;
    }

    TempDir m_temp;
    std::ostringstream m_out, m_err;
};

TEST_F(SalesCommands, DbInitCreatesOnce)
{
    EXPECT_EQ(Run({"db", "init"}), 0);
    EXPECT_EQ(m_out.str(), "created: " + m_temp.path() + "qzvdb.db\n");
    EXPECT_EQ(Run({"db", "init"}), 0);
    EXPECT_EQ(m_out.str(), "exists: " + m_temp.path() + "qzvdb.db\n");
}

TEST_F(SalesCommands, StatsPrintsTheStatusPanesAndTheGrid)
{
    {
        Database db(CurrentSession().ConnectionString);
        for (int gid = 1; gid <= 101; ++gid) {
            char time[32];
            std::snprintf(time, sizeof time, "2010-05-%02d %02d:00:00", 1 + gid / 24, gid % 24);
            InsertSale(db, Sale(gid, "一店", gid % 2 ? ProgrammeJdxx : ProgrammeYjhx, time, 2999.5,
                                gid == 1 ? std::optional<std::string>("2010-06-01 09:08:07") : std::nullopt));
        }
        InsertSale(db, Sale(500, "二店", ProgrammeJdxx, "2010-05-02 10:00:00"));
    }
    ASSERT_EQ(Run({"stats", "--store", "一店", "--from", "2010-05-01", "--to", "2010-05-31"}), 0)
        << m_err.str();
    auto lines = outputLines();
    ASSERT_EQ(lines.size(), 102u);
    EXPECT_EQ(lines[0], "[第1页/共2页]");
    EXPECT_EQ(lines[1], "总记录数：101");
    EXPECT_EQ(lines[2], "1\t2010-05-05 05:00:00\t冰箱\t海尔\tBCD-101\t2999.5\t家电下乡\t");

    ASSERT_EQ(Run({"stats", "--store", "一店", "--from", "2010-05-01", "--to", "2010-05-31", "--last"}), 0);
    lines = outputLines();
    EXPECT_EQ(lines,
              (std::vector<std::string>{"[第2页/共2页]", "总记录数：101",
                                        "101\t2010-05-01 01:00:00\t冰箱\t海尔\tBCD-1\t2999.5\t家电下乡\t"
                                        "2010-06-01 09:08:07"}));

    ASSERT_EQ(Run({"stats", "--store", "一店", "--from", "2010-05-01", "--to", "2010-05-31", "--programme",
                   "2", "--page", "9"}),
              0);
    EXPECT_EQ(outputLines()[0], "[第1页/共1页]");
    EXPECT_EQ(outputLines()[1], "总记录数：50");

    ASSERT_EQ(Run({"stats", "--store", "三店", "--from", "2010-05-01", "--to", "2010-05-31"}), 0);
    EXPECT_EQ(m_out.str(), "[第1页/共1页]\n总记录数：0\n");
}

// A copy is put in the database's place while the command runs, after the count that finds the
// pages and before the page asked for: the page and the panes are those of the file now at the path.
TEST_F(SalesCommands, StatsPagesTheFileThatTookTheDatabasesPlace)
{
    const std::string path = CurrentSession().ConnectionString;
    // `rows` sales of 一店 from number `first` on, a minute apart, newer with the number.
    const auto sales = [](int rows, int first) {
        return [=](Database& db) {
            Transaction transaction(db);
            for (int gid = first; gid < first + rows; ++gid) {
                const int minute = gid - first;
                char time[32];
                std::snprintf(time, sizeof time, "2010-05-%02d %02d:%02d:00", 1 + minute / 1440,
                              minute / 60 % 24, minute % 60);
                InsertSale(db, Sale(gid, "一店", ProgrammeJdxx, time));
            }
            transaction.commit();
        };
    };
    {
        Database db(path);
        sales(777, 1)(db);
    }
    bool replaced = false;
    g_pageRowsHook.set([&] {
        if (!replaced)
            test::ReplaceDatabaseFile(path, sales(611, 5001));
        replaced = true;
    });
    const int code =
        Run({"stats", "--store", "一店", "--from", "2010-05-01", "--to", "2010-05-31", "--page", "5"});
    g_pageRowsHook.clear();
    ASSERT_TRUE(replaced);
    ASSERT_EQ(code, 0) << m_err.str();
    const auto lines = outputLines();
    ASSERT_EQ(lines.size(), 102u);
    EXPECT_EQ(lines[0], "[第5页/共7页]");
    EXPECT_EQ(lines[1], "总记录数：611");
    EXPECT_EQ(lines[2].substr(0, lines[2].find("\t冰箱")), "401\t2010-05-01 03:30:00");
    EXPECT_NE(lines[2].find("BCD-5211"), std::string::npos) << lines[2];
}

TEST_F(SalesCommands, WrongUseIsReported)
{
    EXPECT_EQ(Run({"config", "show"}), -1);
    EXPECT_EQ(Run({}), -1);
    struct Case
    {
        std::vector<std::string> args;
        int code;
    } cases[] = {
        {{"db"}, 2},
        {{"db", "drop"}, 2},
        {{"db", "info", "--all"}, 2},
        {{"stats", "--store", "一店", "--from", "2010-05-01"}, 2},
        {{"stats", "--store", "一店", "--from", "2010-05-01", "--to", "2010-05-31", "--programme", "3"}, 2},
        {{"stats", "--store", "一店", "--from", "2010-05-01", "--to", "2010-05-31", "--page", "1", "--last"},
         2},
        {{"stats", "--store", "一店", "--from", "2010/05/01", "--to", "2010-05-31"}, 1},
        {{"sync"}, 2},
        {{"sync", "--store", "一店", "--trigger", "3"}, 2},
        {{"sync", "--store", "一店", "--bogus"}, 2},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(Run(c.args), c.code) << c.args.size();
        EXPECT_FALSE(m_err.str().empty());
    }
}

TEST_F(SalesCommands, SyncFollowsTheRules)
{
    OpenLog(m_temp.path() + "pellorctl.log", "pellorctl");
    // Not user type 2: no run, nothing fetched.
    EXPECT_EQ(Run({"sync", "--store", "一店", "--user-type", "1"}), 0);
    EXPECT_EQ(m_out.str(), "skipped\n");
    // Synchronised less than a day ago, but the local table has no row of the store: due.
    EXPECT_EQ(Run({"sync", "--store", "一店", "--last-sync", FormatDateTime(Now())}), 1);
    EXPECT_NE(m_err.str().find("config.dll"), std::string::npos) << m_err.str();
    {
        Database db(CurrentSession().ConnectionString);
        InsertSale(db, test::Sale(1, "一店", ProgrammeJdxx, "2010-05-02 10:00:00"));
    }
    EXPECT_EQ(Run({"sync", "--store", "一店", "--last-sync", FormatDateTime(Now())}), 0);
    EXPECT_EQ(m_out.str(), "skipped\n");
    // Due, but there is no configuration file with the list addresses.
    EXPECT_EQ(Run({"sync", "--store", "一店"}), 1);
    EXPECT_NE(m_err.str().find("config.dll"), std::string::npos) << m_err.str();
    OpenLog("", "");
    // Every skipped run says why.
    const std::string log = ReadWholeFile(m_temp.path() + "pellorctl.log");
    EXPECT_NE(log.find("sync of 一店 skipped: user type 1"), std::string::npos) << log;
    EXPECT_NE(log.find("sync of 一店 due: no row of the store"), std::string::npos) << log;
    EXPECT_NE(log.find("sync of 一店 skipped: last run "), std::string::npos) << log;
    EXPECT_NE(log.find(", not due until "), std::string::npos) << log;
}

TEST_F(SalesCommands, SyncRunsOnceADayAndKeepsTheTimeOfTheLastGoodRun)
{
    PlatformSimProcess sim({"--sales", "30"});
    sim.writeConfig(m_temp.path());
    ConfigFile config(m_temp.path() + "config.dll");
    CurrentSession().TerminalId = "T-CTL";

    ASSERT_EQ(Run({"sync", "--store", "合肥市长江中路家电卖场", "--last-sync", "2009-01-01 00:00:00"}), 0)
        << m_err.str();
    auto lines = outputLines();
    ASSERT_EQ(lines.size(), 3u);
    EXPECT_EQ(lines[0], "sync: 100");
    EXPECT_EQ(lines[1], config.readString("system", "DownLoad"));
    EXPECT_TRUE(ParseDateTime(lines[1]));
    EXPECT_NE(lines[2].find("新增销售记录 30 条"), std::string::npos) << lines[2];
    {
        Database db(CurrentSession().ConnectionString);
        EXPECT_EQ(test::CountRows(db), 30);
    }

    // The stored time is now: the next run waits a day.
    ASSERT_EQ(Run({"sync", "--store", "合肥市长江中路家电卖场", "--trigger", "2"}), 0);
    EXPECT_EQ(m_out.str(), "skipped\n");

    const std::string good = config.readString("system", "DownLoad");
    sim.setFault("sales", "http500", 1);
    ASSERT_EQ(Run({"sync", "--store", "合肥市长江中路家电卖场", "--last-sync", ""}), 1);
    EXPECT_EQ(outputLines(), (std::vector<std::string>{"sync: -100", good}));
    EXPECT_EQ(config.readString("system", "DownLoad"), good);
    // A failed run says why, in the clerk's words.
    EXPECT_EQ(m_err.str().rfind("pellorctl: ", 0), 0u) << m_err.str();
    EXPECT_GT(m_err.str().size(), std::string("pellorctl: \n").size()) << m_err.str();

    // A database that a newer version wrote: the run says so and leaves the file as it was.
    test::RawDatabase(CurrentSession().ConnectionString)
        .exec("PRAGMA user_version=" + std::to_string(SalesSchemaVersion + 1));
    const std::string before = ReadWholeFile(CurrentSession().ConnectionString);
    ASSERT_EQ(Run({"sync", "--store", "合肥市长江中路家电卖场", "--full"}), 1);
    EXPECT_NE(m_err.str().find("来自较新版本的程序"), std::string::npos) << m_err.str();
    EXPECT_EQ(ReadWholeFile(CurrentSession().ConnectionString), before);
}

TEST_F(SalesCommands, SyncWithAUserLogsInFirstAndCarriesTheSession)
{
    // The platform keeps its session in the login's cookie; the lists answer 403 without it.
    PlatformSimProcess sim({"--sales", "30", "--require-session"});
    sim.writeConfig(m_temp.path());
    CurrentSession().TerminalId = "T-CTL";
    OpenLog(m_temp.path() + "pellorctl.log", "pellorctl"); // as pellorctl's entry opens it

    ASSERT_EQ(Run({"sync", "--store", "合肥市长江中路家电卖场", "--last-sync", "2009-01-01 00:00:00"}), 1);
    EXPECT_EQ(outputLines().at(0), "sync: -100");
    sim.clearLog();

    ASSERT_EQ(
        Run({"sync", "--user", "md001", "--password", "md123456", "--last-sync", "2009-01-01 00:00:00"}), 0)
        << m_err.str();
    EXPECT_EQ(outputLines().at(0), "sync: 100");
    {
        Database db(CurrentSession().ConnectionString);
        EXPECT_EQ(test::CountRows(db), 30);
    }
    const std::string log = sim.requestLog();
    EXPECT_LT(log.find("/service/login"), log.find("/service/sales")) << log;

    EXPECT_EQ(Run({"sync", "--user", "md001", "--password", "wrong", "--last-sync", ""}), 1);
    EXPECT_EQ(m_err.str(), "用户名或密码错误，请重新输入!\n");

    // The log beside the data tells support what happened, and never the password.
    const std::string written = ReadWholeFile(m_temp.path() + "pellorctl.log");
    EXPECT_NE(written.find("sync: 30 new sales stored"), std::string::npos) << written;
    EXPECT_NE(written.find("/service/sales?usbkey=T-CTL"), std::string::npos) << written;
    EXPECT_EQ(written.find("md123456"), std::string::npos) << written;
    EXPECT_EQ(written.find("pass=wrong"), std::string::npos) << written;
    OpenLog("", "");
}

// One record the platform cannot give whole, in the middle of the store's thousand sales: the run
// says it set one aside and stores the rest; once the platform has mended it, a run for everything
// brings it in, and nothing twice.
TEST_F(SalesCommands, SyncSetsAnUnreadableRecordAsideAndAFullRunBringsItIn)
{
    PlatformSimProcess sim({"--sales", "1000"});
    sim.writeConfig(m_temp.path());
    CurrentSession().TerminalId = "T-CTL";
    OpenLog(m_temp.path() + "pellorctl.log", "pellorctl");
    const std::string store = "合肥市长江中路家电卖场";

    sim.setFault("sales", "badrecord");
    ASSERT_EQ(Run({"sync", "--store", store, "--last-sync", "2009-01-01 00:00:00"}), 0) << m_err.str();
    ASSERT_EQ(outputLines().size(), 3u);
    EXPECT_EQ(outputLines()[0], "sync: 100");
    EXPECT_EQ(outputLines()[2].rfind("同步完成：新增销售记录 999 条，", 0), 0u) << outputLines()[2];
    EXPECT_NE(outputLines()[2].find("平台数据中有 1 条记录无法读取，已另行保存"), std::string::npos)
        << outputLines()[2];
    ASSERT_EQ(Run({"db", "info"}), 0);
    EXPECT_NE(m_out.str().find("\nrows: 999\nset aside: 1\n"), std::string::npos) << m_out.str();

    // The run of the next day asks only above the highest number stored.
    sim.clearFaults();
    ASSERT_EQ(Run({"sync", "--store", store, "--last-sync", "2009-01-01 00:00:00"}), 0) << m_err.str();
    ASSERT_EQ(Run({"db", "info"}), 0);
    EXPECT_NE(m_out.str().find("\nrows: 999\n"), std::string::npos) << m_out.str();

    // A full run is due at any time.
    sim.clearLog();
    ASSERT_EQ(Run({"sync", "--store", store, "--last-sync", FormatDateTime(Now()), "--full"}), 0)
        << m_err.str();
    EXPECT_EQ(outputLines().at(2).rfind("同步完成：新增销售记录 1 条，", 0), 0u) << outputLines().at(2);
    EXPECT_EQ(outputLines().at(2).find("无法读取"), std::string::npos) << outputLines().at(2);
    EXPECT_NE(sim.requestLog().find("/service/sales?usbkey=T-CTL&jdxxid=&yjhxid=\n"), std::string::npos)
        << sim.requestLog();
    {
        Database db(CurrentSession().ConnectionString);
        EXPECT_EQ(test::CountRows(db), 1000);
        Statement distinct = db.prepare("select count(distinct GID || 销售类型) from tInfo");
        ASSERT_TRUE(distinct.step());
        EXPECT_EQ(distinct.integer(0), 1000) << "nothing twice";
    }
    OpenLog("", "");
    const std::string log = ReadWholeFile(m_temp.path() + "pellorctl.log");
    EXPECT_NE(log.find("999 new sales stored, 1 unreadable records set aside"), std::string::npos) << log;
    EXPECT_NE(log.find("sync of " + store + " due: every record asked for"), std::string::npos) << log;
}

// pellorctl sync against a platform that keeps sending one record no XML reader takes, in either
// list: the run succeeds and says it set one aside, db info counts it, and a full run stores
// nothing twice and sets nothing aside twice. A list cut off at the same place changes nothing.
TEST_F(SalesCommands, SyncSetsASpoiltRecordAsideOnceInEitherList)
{
    struct Case
    {
        const char* fault;
        const char* xmlEncoding;
    } cases[] = {{"ctrlchar", "utf-8"},
                 {"ctrlref", "gb2312"},
                 {"badbytes", "gb2312"},
                 {"utf8text", "gb2312"},
                 {"hugetext", "gb2312"}};
    const std::string store = "合肥市长江中路家电卖场";
    CurrentSession().TerminalId = "T-CTL";
    auto dbInfo = [&] {
        EXPECT_EQ(Run({"db", "info"}), 0);
        return m_out.str();
    };
    for (const Case& c : cases) {
        for (const std::string endpoint : {"sales", "returns"}) {
            SCOPED_TRACE(std::string(c.fault) + " " + c.xmlEncoding + " " + endpoint);
            std::filesystem::remove(CurrentSession().ConnectionString);
            PlatformSimProcess sim(
                {"--sales", "200", "--return-rate", "100", "--xml-encoding", c.xmlEncoding});
            sim.writeConfig(m_temp.path());

            // Cut off in the middle, the list changes nothing, and the run fails (a sales list
            // complete before a cut-off returns list stays stored).
            sim.setFault(endpoint, "truncated", 1);
            EXPECT_NE(Run({"sync", "--store", store, "--last-sync", "2009-01-01 00:00:00"}), 0);
            EXPECT_NE(m_err.str().find("list is not a well-formed XML document"), std::string::npos)
                << m_err.str();
            const std::string before = dbInfo();
            EXPECT_NE(before.find(endpoint == "sales" ? "\nrows: 0\n" : "\nrows: 200\n"), std::string::npos)
                << before;
            EXPECT_NE(before.find("\nset aside: 0\n"), std::string::npos) << before;

            sim.setFault(endpoint, c.fault);
            ASSERT_EQ(Run({"sync", "--store", store, "--last-sync", "2009-01-01 00:00:00", "--full"}), 0)
                << m_err.str();
            ASSERT_EQ(outputLines().size(), 3u);
            EXPECT_EQ(outputLines()[0], "sync: 100");
            EXPECT_NE(
                outputLines()[2].find(endpoint == "sales" ? "新增销售记录 199 条" : "新增销售记录 0 条"),
                std::string::npos)
                << outputLines()[2];
            EXPECT_NE(outputLines()[2].find("平台数据中有 1 条记录无法读取"), std::string::npos)
                << outputLines()[2];
            const std::string info = dbInfo();
            EXPECT_NE(info.find(endpoint == "sales" ? "\nrows: 199\nset aside: 1\n"
                                                    : "\nrows: 200\nset aside: 1\n"),
                      std::string::npos)
                << info;

            ASSERT_EQ(Run({"sync", "--store", store, "--last-sync", FormatDateTime(Now()), "--full"}), 0)
                << m_err.str();
            EXPECT_EQ(outputLines().at(0), "sync: 100");
            EXPECT_EQ(outputLines().at(2).rfind("同步完成：新增销售记录 0 条，", 0), 0u)
                << outputLines().at(2);
            EXPECT_EQ(dbInfo(), info) << "nothing stored twice, nothing set aside twice";
        }
    }
}

// db info describes the file as it finds it and writes nothing, whatever version wrote it: an
// earlier one (which the next opening upgrades), this one, a newer one (which no other command
// opens), and a damaged one (which is not set aside by describing it).
TEST_F(SalesCommands, DbInfoDescribesEveryFileAndWritesNothing)
{
    const std::string path = CurrentSession().ConnectionString;
    const std::string store = "一店";
    std::vector<SalesRecord> rows;
    for (int gid = 1; gid <= 25; ++gid)
        rows.push_back(Sale(gid, store, ProgrammeJdxx, "2010-05-02 10:00:00"));
    auto current = [&] {
        Database db(path);
        for (const SalesRecord& row : rows)
            InsertSale(db, row);
    };
    const std::string now = std::to_string(SalesSchemaVersion);
    const std::string newer = std::to_string(SalesSchemaVersion + 1);
    struct Case
    {
        const char* name;
        std::function<void()> make;
        std::vector<std::string> lines; // after the file's own
        int code;
    } cases[] = {
        {"before the version was recorded",
         [&] { test::MakeEarlierDatabase(path, 0, false, rows); },
         {"schema version: 0 (upgraded to " + now + " when this program opens it)", "rows: 25",
          "set aside: 0 (no table tRejected)", "integrity: ok"},
         0},
        {"version 2",
         [&] { test::MakeEarlierDatabase(path, 2, true, rows); },
         {"schema version: 2 (upgraded to " + now + " when this program opens it)", "rows: 25",
          "set aside: 0 (no table tRejected)", "integrity: ok"},
         0},
        {"this version", current, {"schema version: " + now, "rows: 25", "set aside: 0", "integrity: ok"}, 0},
        {"a newer version",
         [&] {
             current();
             test::RawDatabase(path).exec("PRAGMA user_version=" + newer);
         },
         {"schema version: " + newer + " (newer than this program's " + now +
              "; this program does not open it)",
          "rows: 25", "set aside: 0", "integrity: ok"},
         0},
        {"an empty file",
         [&] { WriteFileAtomically(path, ""); },
         {"schema version: 0 (upgraded to " + now + " when this program opens it)",
          "rows: 0 (no table tInfo)", "set aside: 0 (no table tRejected)", "integrity: ok"},
         0},
        {"not a database",
         [&] { WriteFileAtomically(path, std::string(8192, 'x')); },
         {"schema version: unreadable", "rows: not counted", "set aside: not counted"},
         1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::filesystem::remove(path);
        c.make();
        const std::string bytes = ReadWholeFile(path);
        EXPECT_EQ(Run({"db", "info"}), c.code) << m_err.str();
        std::vector<std::string> expected{"file: " + path};
        expected.insert(expected.end(), c.lines.begin(), c.lines.end());
        std::vector<std::string> lines = outputLines();
        if (c.code != 0 && !lines.empty()) {
            // What SQLite says of a file that is no database is its own wording.
            EXPECT_EQ(lines.back().rfind("integrity: ", 0), 0u) << lines.back();
            EXPECT_NE(lines.back(), "integrity: ok");
            lines.pop_back();
        }
        EXPECT_EQ(lines, expected);
        EXPECT_EQ(ReadWholeFile(path), bytes);
        std::vector<std::string> files;
        for (const auto& entry : std::filesystem::directory_iterator(m_temp.path()))
            files.push_back(entry.path().filename().string());
        EXPECT_EQ(files, std::vector<std::string>{"qzvdb.db"}) << "nothing made beside it, nothing set aside";
    }
    std::filesystem::remove(path);
    EXPECT_EQ(Run({"db", "info"}), 1);
    EXPECT_NE(m_err.str().find("no sales database at " + path), std::string::npos) << m_err.str();
}

} // namespace
} // namespace pellor
