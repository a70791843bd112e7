#include "tools/pellorctl/SalesCommands.h"

#include <sstream>

#include <gtest/gtest.h>

#include "core/Session.h"
#include "core/config/ConfigFile.h"
#include "core/io/AtomicFile.h"
#include "core/log/Log.h"
#include "core/text/DateTime.h"
#include "data/stat/StatQueries.h"
#include "tests/support/DataTestSupport.h"
#include "tests/support/PlatformSim.h"

namespace pellor {
namespace {

using test::Sale;
using test::TempDir;

class SalesCommands : public ::testing::Test
{
protected:
    SalesCommands()
    {
        session().AppDir = temp.path();
        session().ConnectionString = SalesDatabasePath(temp.path());
    }
    int Run(std::vector<std::string> args)
    {
        out.str("");
        err.str("");
        return RunSalesCommand(args, temp.path(), out, err);
    }
    std::vector<std::string> Lines() const
    {
        std::vector<std::string> lines;
        std::istringstream in(out.str());
        for (std::string line; std::getline(in, line);)
            lines.push_back(line);
        return lines;
    }

    TempDir temp;
    std::ostringstream out, err;
};

TEST_F(SalesCommands, DbInitCreatesOnce)
{
    EXPECT_EQ(Run({"db", "init"}), 0);
    EXPECT_EQ(out.str(), "created: " + temp.path() + "qzvdb.db\n");
    EXPECT_EQ(Run({"db", "init"}), 0);
    EXPECT_EQ(out.str(), "exists: " + temp.path() + "qzvdb.db\n");
}

TEST_F(SalesCommands, StatsPrintsTheStatusPanesAndTheGrid)
{
    {
        Database db(session().ConnectionString);
        for (int gid = 1; gid <= 101; ++gid) {
            char time[32];
            std::snprintf(time, sizeof time, "2010-05-%02d %02d:00:00", 1 + gid / 24, gid % 24);
            InsertSale(db, Sale(gid, "一店", gid % 2 ? ProgrammeJdxx : ProgrammeYjhx, time, 2999.5,
                                gid == 1 ? std::optional<std::string>("2010-06-01 09:08:07") : std::nullopt));
        }
        InsertSale(db, Sale(500, "二店", ProgrammeJdxx, "2010-05-02 10:00:00"));
    }
    ASSERT_EQ(Run({"stats", "--store", "一店", "--from", "2010-05-01", "--to", "2010-05-31"}), 0)
        << err.str();
    auto lines = Lines();
    ASSERT_EQ(lines.size(), 102u);
    EXPECT_EQ(lines[0], "[第1页/共2页]");
    EXPECT_EQ(lines[1], "总记录数：101");
    EXPECT_EQ(lines[2], "1\t2010-05-05 05:00:00\t冰箱\t海尔\tBCD-101\t2999.5\t家电下乡\t");

    ASSERT_EQ(Run({"stats", "--store", "一店", "--from", "2010-05-01", "--to", "2010-05-31", "--last"}), 0);
    lines = Lines();
    EXPECT_EQ(lines,
              (std::vector<std::string>{"[第2页/共2页]", "总记录数：101",
                                        "101\t2010-05-01 01:00:00\t冰箱\t海尔\tBCD-1\t2999.5\t家电下乡\t"
                                        "2010-06-01 09:08:07"}));

    ASSERT_EQ(Run({"stats", "--store", "一店", "--from", "2010-05-01", "--to", "2010-05-31", "--programme",
                   "2", "--page", "9"}),
              0);
    EXPECT_EQ(Lines()[0], "[第1页/共1页]");
    EXPECT_EQ(Lines()[1], "总记录数：50");

    ASSERT_EQ(Run({"stats", "--store", "三店", "--from", "2010-05-01", "--to", "2010-05-31"}), 0);
    EXPECT_EQ(out.str(), "[第1页/共1页]\n总记录数：0\n");
}

// A copy is put in the database's place while the command runs, after the count that finds the
// pages and before the page asked for: the page and the panes are those of the file now at the path.
TEST_F(SalesCommands, StatsPagesTheFileThatTookTheDatabasesPlace)
{
    const std::string path = session().ConnectionString;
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
    PageRowsHook.Set([&] {
        if (!replaced)
            test::ReplaceDatabaseFile(path, sales(611, 5001));
        replaced = true;
    });
    const int code =
        Run({"stats", "--store", "一店", "--from", "2010-05-01", "--to", "2010-05-31", "--page", "5"});
    PageRowsHook.Clear();
    ASSERT_TRUE(replaced);
    ASSERT_EQ(code, 0) << err.str();
    const auto lines = Lines();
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
        EXPECT_FALSE(err.str().empty());
    }
}

TEST_F(SalesCommands, SyncFollowsTheRules)
{
    OpenLog(temp.path() + "pellorctl.log", "pellorctl");
    // Not user type 2: no run, nothing fetched.
    EXPECT_EQ(Run({"sync", "--store", "一店", "--user-type", "1"}), 0);
    EXPECT_EQ(out.str(), "skipped\n");
    // Synchronised less than a day ago, but the local table has no row of the store: due.
    EXPECT_EQ(Run({"sync", "--store", "一店", "--last-sync", FormatDateTime(Now())}), 1);
    EXPECT_NE(err.str().find("config.dll"), std::string::npos) << err.str();
    {
        Database db(session().ConnectionString);
        InsertSale(db, test::Sale(1, "一店", ProgrammeJdxx, "2010-05-02 10:00:00"));
    }
    EXPECT_EQ(Run({"sync", "--store", "一店", "--last-sync", FormatDateTime(Now())}), 0);
    EXPECT_EQ(out.str(), "skipped\n");
    // Due, but there is no configuration file with the list addresses.
    EXPECT_EQ(Run({"sync", "--store", "一店"}), 1);
    EXPECT_NE(err.str().find("config.dll"), std::string::npos) << err.str();
    OpenLog("", "");
    // Every skipped run says why.
    const std::string log = ReadWholeFile(temp.path() + "pellorctl.log");
    EXPECT_NE(log.find("sync of 一店 skipped: user type 1"), std::string::npos) << log;
    EXPECT_NE(log.find("sync of 一店 due: no row of the store"), std::string::npos) << log;
    EXPECT_NE(log.find("sync of 一店 skipped: last run "), std::string::npos) << log;
    EXPECT_NE(log.find(", not due until "), std::string::npos) << log;
}

TEST_F(SalesCommands, SyncRunsOnceADayAndKeepsTheTimeOfTheLastGoodRun)
{
    PlatformSimProcess sim({"--sales", "30"});
    sim.writeConfig(temp.path());
    ConfigFile config(temp.path() + "config.dll");
    session().TerminalId = "T-CTL";

    ASSERT_EQ(Run({"sync", "--store", "合肥市长江中路家电卖场", "--last-sync", "2009-01-01 00:00:00"}), 0)
        << err.str();
    auto lines = Lines();
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_EQ(lines[0], "sync: 100");
    EXPECT_EQ(lines[1], config.readString("system", "DownLoad"));
    EXPECT_TRUE(ParseDateTime(lines[1]));
    {
        Database db(session().ConnectionString);
        EXPECT_EQ(test::CountRows(db), 30);
    }

    // The stored time is now: the next run waits a day.
    ASSERT_EQ(Run({"sync", "--store", "合肥市长江中路家电卖场", "--trigger", "2"}), 0);
    EXPECT_EQ(out.str(), "skipped\n");

    const std::string good = config.readString("system", "DownLoad");
    sim.setFault("sales", "http500", 1);
    ASSERT_EQ(Run({"sync", "--store", "合肥市长江中路家电卖场", "--last-sync", ""}), 1);
    EXPECT_EQ(Lines(), (std::vector<std::string>{"sync: -100", good}));
    EXPECT_EQ(config.readString("system", "DownLoad"), good);
}

TEST_F(SalesCommands, SyncWithAUserLogsInFirstAndCarriesTheSession)
{
    // The platform keeps its session in the login's cookie; the lists answer 403 without it.
    PlatformSimProcess sim({"--sales", "30", "--require-session"});
    sim.writeConfig(temp.path());
    session().TerminalId = "T-CTL";
    OpenLog(temp.path() + "pellorctl.log", "pellorctl"); // as pellorctl's entry opens it

    ASSERT_EQ(Run({"sync", "--store", "合肥市长江中路家电卖场", "--last-sync", "2009-01-01 00:00:00"}), 1);
    EXPECT_EQ(Lines().at(0), "sync: -100");
    sim.clearLog();

    ASSERT_EQ(
        Run({"sync", "--user", "md001", "--password", "md123456", "--last-sync", "2009-01-01 00:00:00"}), 0)
        << err.str();
    EXPECT_EQ(Lines().at(0), "sync: 100");
    {
        Database db(session().ConnectionString);
        EXPECT_EQ(test::CountRows(db), 30);
    }
    const std::string log = sim.requestLog();
    EXPECT_LT(log.find("/service/login"), log.find("/service/sales")) << log;

    EXPECT_EQ(Run({"sync", "--user", "md001", "--password", "wrong", "--last-sync", ""}), 1);
    EXPECT_EQ(err.str(), "用户名或密码错误，请重新输入!\n");

    // The log beside the data tells support what happened, and never the password.
    const std::string written = ReadWholeFile(temp.path() + "pellorctl.log");
    EXPECT_NE(written.find("sync: 30 new sales stored"), std::string::npos) << written;
    EXPECT_NE(written.find("/service/sales?usbkey=T-CTL"), std::string::npos) << written;
    EXPECT_EQ(written.find("md123456"), std::string::npos) << written;
    EXPECT_EQ(written.find("pass=wrong"), std::string::npos) << written;
    OpenLog("", "");
}

} // namespace
} // namespace pellor
