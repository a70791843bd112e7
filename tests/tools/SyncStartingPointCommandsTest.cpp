// pellorctl import and sync against platform_sim: a clerk's data file with a number and a return
// time beyond the platform's never decides what the next synchronisation asks for.
#include <sstream>

#include <gtest/gtest.h>

#include "core/Session.h"
#include "core/io/AtomicFile.h"
#include "data/db/SalesDatabase.h"
#include "platform-sim/PlatformSimProcess.h"
#include "tests/support/DataTestSupport.h"
#include "tools/pellorctl/DataFileCommands.h"
#include "tools/pellorctl/SalesCommands.h"

namespace pellor {
namespace {

using test::TempDir;

// The same store name goes into both the sync command and the clerk's row, so the imported row and
// the platform's sales land under one store.
const std::string Store = "合肥市长江中路家电卖场";

class SyncStartingPoint : public ::testing::Test
{
protected:
    // Points the global session at this test's temporary folder and database; sync() and import()
    // both read the session, so this must happen before either runs.
    SyncStartingPoint()
    {
        CurrentSession().AppDir = m_temp.path();
        CurrentSession().ConnectionString = SalesDatabasePath(m_temp.path());
        CurrentSession().TerminalId = "T-CTL";
    }
    int sync()
    {
        std::ostringstream out, err;
        // The fixed --last-sync date is passed on every run; the assertions below show that the
        // ids in the request follow the stored rows, whatever this date is.
        const int code = RunSalesCommand({"sync", "--store", Store, "--last-sync", "2009-01-01 00:00:00"},
                                         m_temp.path(), out, err);
        EXPECT_EQ(code, 0) << err.str();
        return code;
    }
    int import(const std::string& file)
    {
        // Both streams are captured so the import's console output stays out of the test log; only
        // stderr is shown, and only when the exit code is not 0.
        testing::internal::CaptureStdout();
        testing::internal::CaptureStderr();
        const int code = RunDataFileCommand({"import", file}, m_temp.path());
        testing::internal::GetCapturedStdout();
        const std::string err = testing::internal::GetCapturedStderr();
        EXPECT_EQ(code, 0) << err;
        return code;
    }
    long long rows(const char* programme)
    {
        Database db(CurrentSession().ConnectionString);
        // GID 999999999 is the clerk's row, so leaving it out counts only the rows that came from
        // the platform.
        Statement count = db.prepare("select count(*) from tInfo where 销售类型=?1 and GID<>999999999");
        count.bind(1, programme);
        count.step();
        return count.integer(0);
    }
    std::string highest(const char* programme)
    {
        Database db(CurrentSession().ConnectionString);
        // The largest platform GID per programme, returned as text so it can be matched directly
        // against the jdxxid and yjhxid values in the request log.
        Statement query = db.prepare("select max(GID) from tInfo where 销售类型=?1 and GID<>999999999");
        query.bind(1, programme);
        query.step();
        return query.text(0);
    }

    TempDir m_temp;
};

TEST_F(SyncStartingPoint, AClerksFileNeverMovesWhereTheSynchronisationStarts)
{
    // The simulator serves 60 sales, and that total is what the two programmes' counts must add up
    // to further down.
    PlatformSimProcess sim({"--sales", "60", "--return-rate", "200"});
    sim.writeConfig(m_temp.path());
    const std::string file = m_temp.file("clerk.xml");
    // A single clerk row whose GID and 2099 return time must never show up in any request the sync
    // sends.
    WriteFileAtomically(
        file, "<?xml version=\"1.0\" encoding=\"utf-8\"?>\r\n<QZVData>\r\n"
              "<row GID=\"999999999\" 单位名称=\"" +
                  Store +
                  "\" 品类=\"冰箱\" 销售时间=\"2010-05-02 10:00:00\" 单价=\"1\" 销售类型=\"家电下乡\" "
                  "退货时间=\"2099-01-01 00:00:00\" />\r\n</QZVData>\r\n");

    // The file comes first, on a new installation: the platform's sales still all arrive.
    import(file);
    sync();
    const long long jdxx = rows(ProgrammeJdxx);
    const long long yjhx = rows(ProgrammeYjhx);
    EXPECT_GT(jdxx, 0) << "the platform's 家电下乡 sales never arrived";
    // A total of 60 shows that every platform sale arrived, even though the clerk's file was
    // imported first.
    EXPECT_EQ(jdxx + yjhx, 60);

    // The next run asks from the platform's own marks, and again after the file is imported once more.
    for (int run = 0; run < 2; ++run) {
        SCOPED_TRACE(run);
        // Clearing the log leaves only this run's requests to search.
        sim.clearLog();
        sync();
        const std::string log = sim.requestLog();
        // The request must ask from the highest platform GID of each programme, with jdxxid first
        // and yjhxid second.
        EXPECT_NE(log.find("&jdxxid=" + highest(ProgrammeJdxx) + "&yjhxid=" + highest(ProgrammeYjhx)),
                  std::string::npos)
            << log;
        // Neither the clerk's GID nor its 2099 return time may reach the request, including on the
        // second pass after the file has been imported again.
        EXPECT_EQ(log.find("999999999"), std::string::npos) << log;
        EXPECT_EQ(log.find("jdxxdate=2099"), std::string::npos) << log;
        import(file);
    }
    // After three syncs and three imports the total is still 60, so no sale was stored twice.
    EXPECT_EQ(rows(ProgrammeJdxx) + rows(ProgrammeYjhx), 60) << "nothing twice";
    Database db(CurrentSession().ConnectionString);
    EXPECT_TRUE(SaleExists(db, 999999999, Store, ProgrammeJdxx)) << "the clerk's row stays";
}

} // namespace
} // namespace pellor
