// Every way the platform's sales and returns lists can go wrong, one run each, as the main window
// starts them: the run ends in time with 0x801 -100, the sales database and config.dll are exactly
// as before, nothing is fetched from where an answer points, and the next good run completes with
// the same result as a run that never met the fault. A record that cannot be read is no such fault:
// it is set aside and the run completes.
#include <algorithm>
#include <filesystem>
#include <memory>
#include <tuple>

#include <gtest/gtest.h>

#include "tests/reliability/FixedAnswerServer.h"
#include "tests/reliability/ReliabilitySupport.h"
#include "core/Session.h"
#include "core/WindowMessages.h"
#include "core/config/ConfigFile.h"
#include "core/image/TileImage.h"
#include "core/net/Http.h"
#include "core/text/Codec.h"
#include "core/text/DateTime.h"
#include "core/text/TextHelpers.h"
#include "data/db/SalesDatabase.h"
#include "data/stat/StatFilter.h"
#include "data/sync/SalesSync.h"
#include "platform-sim/PlatformSimProcess.h"
#include "tests/support/DataTestSupport.h"

namespace pellor {
namespace {

using reliability::DbSignature;
using reliability::FileBytes;
using reliability::ReportRow;
using reliability::Signature;

const std::string Store = "合肥市长江中路家电卖场";
const std::string Terminal = "T-REL-1";
const std::string LastRun = "2009-01-01 00:00:00";

// A run may take this long at the most with the suite's limits (connect 5 s, stalled 3 s, whole
// answer 20 s); the wait below only keeps a hanging run from hanging the suite.
constexpr double AllowedSeconds = 30;
constexpr int GuardSeconds = 120;

void CopyDatabase(const std::string& from, const std::string& to)
{
    std::filesystem::remove(to);
    Database source(from);
    const std::string sql = "VACUUM INTO '" + to + "'";
    source.exec(sql.c_str());
}

// One client installation: config.dll for the server, the sales database and the session.
struct Installation
{
    Installation(PlatformSimProcess& sim, const std::string& database)
    {
        configPath = sim.writeConfig(dir.path());
        ConfigFile config(configPath);
        config.writeString("system", "DownLoad", LastRun);
        s.UserType = "2";
        s.TerminalId = Terminal;
        s.StoreName = Store;
        s.ConnectionString = SalesDatabasePath(dir.path());
        if (database.empty())
            Database create(s.ConnectionString);
        else
            CopyDatabase(database, s.ConnectionString);
    }

    void pointList(const char* key, const std::string& url)
    {
        ConfigFile(configPath).writeString("service", key, EncodeConfigValue(url));
    }

    struct Run
    {
        std::intptr_t result = 0;
        double seconds = 0;
        bool ended = false;
    };

    // Starts a run as the main window does, waits for its 0x801 and handles it the same way.
    Run sync(SyncScope scope = SyncScope::NewRecords)
    {
        Run run;
        ConfigFile config(configPath);
        std::string lastSyncTime = config.readString("system", "DownLoad");
        test::Inbox inbox;
        const auto start = std::chrono::steady_clock::now();
        if (!StartSalesSync(SyncTrigger::FirstShow, lastSyncTime, inbox.handle(), s, config, Now(), nullptr,
                            scope))
            return run;
        run.ended = inbox.waitForEnd(GuardSeconds);
        run.seconds = reliability::SecondsSince(start);
        if (inbox.messages.size() == 1 && inbox.messages[0].first == WM_SYNC_DONE)
            run.result = inbox.messages[0].second;
        HandleSyncResult(run.result, lastSyncTime, config);
        return run;
    }

    test::TempDir dir;
    std::string configPath;
    Session s;
};

std::string ReadConfigEntry(const Installation& client, const char* key)
{
    return ConfigEntryFields(ConfigFile(client.configPath), "service", key).at(0);
}

class ListFaults : public ::testing::Test
{
protected:
    static void SetUpTestSuite()
    {
        sim = new PlatformSimProcess({"--sales", "200", "--return-rate", "150", "--stall-seconds", "40",
                                      "--trickle-ms", "1000", "--oversized-mb", "160"});
        // The production limits with their waiting times shortened; sizes and rates stay as shipped.
        saved = SyncFetchOptions();
        FetchOptions options = saved;
        options.connectTimeoutSeconds = std::min(options.connectTimeoutSeconds, 5L);
        options.lowSpeedSeconds = std::min(options.lowSpeedSeconds, 3L);
        if (options.totalTimeoutSeconds > 0)
            options.totalTimeoutSeconds = std::min(options.totalTimeoutSeconds, 20L);
        SetSyncFetchOptions(options);

        states = new test::TempDir;
        Installation golden(*sim, "");
        ASSERT_EQ(golden.sync().result, 100);
        // Before a sales fault: the platform has 20 newer sales of each programme than the table.
        salesState = states->file("sales.db");
        CopyDatabase(golden.s.ConnectionString, salesState);
        {
            Database db(salesState);
            for (const char* programme : {ProgrammeJdxx, ProgrammeYjhx}) {
                Statement del = db.prepare("delete from tInfo where 销售类型=?1 and GID > "
                                           "(select max(GID) - 20 from tInfo where 销售类型=?1)");
                del.bind(1, programme).run();
            }
            // The synchronisation's marks, turned back with the rows it stored.
            db.exec(
                "update tSyncMark set LastGid=(select max(GID) from tInfo where 单位名称=Store and "
                "销售类型=Programme), LastReturn=(select max(退货时间) from tInfo where 单位名称=Store and "
                "销售类型=Programme)");
        }
        // Before a returns fault: the platform has 10 newer returns of each programme.
        returnsState = states->file("returns.db");
        CopyDatabase(golden.s.ConnectionString, returnsState);
        {
            Database db(returnsState);
            for (const char* programme : {ProgrammeJdxx, ProgrammeYjhx}) {
                Statement unstamp =
                    db.prepare("update tInfo set 退货时间=null where 销售类型=?1 and 退货时间 >= "
                               "(select 退货时间 from tInfo where 销售类型=?1 and 退货时间 is not null "
                               "order by 退货时间 desc limit 1 offset 9)");
                unstamp.bind(1, programme).run();
            }
            db.exec(
                "update tSyncMark set LastReturn=(select max(退货时间) from tInfo where 单位名称=Store and "
                "销售类型=Programme)");
        }
        // What a good run makes of each state.
        for (auto [state, reference] :
             {std::pair{&salesState, &salesReference}, {&returnsState, &returnsReference}}) {
            Installation client(*sim, *state);
            ASSERT_EQ(client.sync().result, 100);
            *reference = Signature(client.s.ConnectionString);
            ASSERT_NE(*reference, Signature(*state));
        }
    }

    static void TearDownTestSuite()
    {
        SetSyncFetchOptions(saved);
        delete states;
        delete sim;
    }

    const std::string& stateFor(const std::string& endpoint) const
    {
        return endpoint == "sales" ? salesState : returnsState;
    }
    const DbSignature& referenceFor(const std::string& endpoint) const
    {
        return endpoint == "sales" ? salesReference : returnsReference;
    }

    // One fault case from the table: `damage` turns the installation's list `endpoint` bad,
    // `repair` makes it good again.
    void runCase(const std::string& name, const std::string& endpoint, Installation& client,
                 const std::function<void()>& damage, const std::function<void()>& repair)
    {
        const DbSignature before = Signature(client.s.ConnectionString);
        damage();
        const std::string configBefore = FileBytes(client.configPath);
        sim->clearLog();

        const Installation::Run run = client.sync();
        const std::string log = sim->requestLog();
        const DbSignature after = Signature(client.s.ConnectionString);
        const bool configSame = FileBytes(client.configPath) == configBefore;
        const bool fetchedElsewhere = log.find("/probe/") != std::string::npos;
        repair();
        const Installation::Run next = client.sync();
        const DbSignature good = Signature(client.s.ConnectionString);

        char observed[512];
        std::snprintf(observed, sizeof observed,
                      "%s%ld in %.1f s; db %s; config.dll %s%s; next run %ld, db %s",
                      run.ended ? "" : "NO END ", static_cast<long>(run.result), run.seconds,
                      after == before ? "same" : "CHANGED", configSame ? "same" : "CHANGED",
                      fetchedElsewhere ? "; FETCHED /probe/" : "", static_cast<long>(next.result),
                      good == referenceFor(endpoint) ? "as a clean run" : "DIFFERENT");
        const bool pass = run.ended && run.result == -100 && run.seconds < AllowedSeconds &&
                          after == before && configSame && !fetchedElsewhere && next.result == 100 &&
                          good == referenceFor(endpoint);
        ReportRow("sync " + name, "-100 in time; db and config.dll unchanged; next run 100", observed, pass);

        EXPECT_TRUE(run.ended) << "the run did not end within " << GuardSeconds << " s";
        EXPECT_EQ(run.result, -100);
        EXPECT_LT(run.seconds, AllowedSeconds);
        EXPECT_EQ(after, before) << after.text() << " vs " << before.text();
        EXPECT_TRUE(configSame);
        EXPECT_FALSE(fetchedElsewhere) << log;
        EXPECT_EQ(next.result, 100);
        EXPECT_EQ(good, referenceFor(endpoint)) << good.text() << " vs " << referenceFor(endpoint).text();
    }

    static PlatformSimProcess* sim;
    static FetchOptions saved;
    static test::TempDir* states;
    static std::string salesState, returnsState;
    static DbSignature salesReference, returnsReference;
};

PlatformSimProcess* ListFaults::sim = nullptr;
FetchOptions ListFaults::saved;
test::TempDir* ListFaults::states = nullptr;
std::string ListFaults::salesState, ListFaults::returnsState;
DbSignature ListFaults::salesReference, ListFaults::returnsReference;

// The platform server's own fault kinds, on each list.
TEST_F(ListFaults, ServerFaultsLeaveEverythingAsItWas)
{
    const char* kinds[] = {"refuse",    "stall",    "trickle",       "http500",  "http404",
                           "html200",   "empty",    "truncated",     "cutoff",   "garbage",
                           "wrongroot", "rootattr", "otherendpoint", "doctype",  "xxe-file",
                           "xxe-url",   "xxe-dtd",  "xxe",           "oversized"};
    for (const std::string endpoint : {"sales", "returns"}) {
        for (const std::string kind : kinds) {
            SCOPED_TRACE(endpoint + " " + kind);
            Installation client(*sim, stateFor(endpoint));
            runCase(
                endpoint + " " + kind, endpoint, client, [&] { sim->setFault(endpoint, kind); },
                [&] { sim->clearFaults(); });
        }
    }
}

// What a table holds, whatever the ids its rows were given.
std::vector<SalesRecord> Content(const std::string& path)
{
    Database db(path);
    std::vector<SalesRecord> rows = test::AllRows(db);
    for (SalesRecord& row : rows)
        row.id = 0;
    std::sort(rows.begin(), rows.end(), [](const SalesRecord& a, const SalesRecord& b) {
        return std::tie(a.StoreName, a.programme, a.gid) < std::tie(b.StoreName, b.programme, b.gid);
    });
    return rows;
}

// A record the platform cannot give whole is no fault of the list: the run sets it aside and
// completes, config.dll takes its time, and a run for everything once the platform has mended the
// record leaves the table as a run that never met the fault.
TEST_F(ListFaults, RecordFaultsSetTheRecordAsideAndARunForEverythingMendsTheTable)
{
    struct Case
    {
        const char* endpoint;
        const char* kind;
        bool fresh; // from an empty table: the store's middle record is in the answer only then
    } cases[] = {
        {"sales", "missingfield", false},   {"sales", "baddate", false},   {"sales", "badrecord", true},
        {"returns", "missingfield", false}, {"returns", "baddate", false}, {"returns", "badrecord", true},
    };
    for (const Case& c : cases) {
        const std::string endpoint = c.endpoint;
        SCOPED_TRACE(endpoint + " " + c.kind);
        const std::string state = c.fresh ? std::string() : stateFor(endpoint);
        std::vector<SalesRecord> clean;
        {
            Installation reference(*sim, state);
            ASSERT_EQ(reference.sync().result, 100);
            clean = Content(reference.s.ConnectionString);
        }
        Installation client(*sim, state);
        const std::string configBefore = FileBytes(client.configPath);
        sim->setFault(endpoint, c.kind);
        const Installation::Run run = client.sync();
        sim->clearFaults();
        const std::vector<SalesRecord> after = Content(client.s.ConnectionString);
        std::size_t aside = 0;
        {
            Database db(client.s.ConnectionString);
            aside = RejectedRecords(db).size();
        }
        const bool configMoved = FileBytes(client.configPath) != configBefore;
        const Installation::Run full = client.sync(SyncScope::Everything);
        const bool mended = Content(client.s.ConnectionString) == clean;

        char observed[256];
        std::snprintf(
            observed, sizeof observed,
            "%s%ld; %zu set aside; %s of %zu rows as a clean run; config.dll %s; full run %ld, table %s",
            run.ended ? "" : "NO END ", static_cast<long>(run.result), aside,
            after == clean ? "all" : "not all", clean.size(), configMoved ? "moved" : "SAME",
            static_cast<long>(full.result), mended ? "as a clean run" : "DIFFERENT");
        const bool pass = run.ended && run.result == 100 && aside == 1 && after != clean && configMoved &&
                          full.result == 100 && mended;
        ReportRow("sync " + endpoint + " " + c.kind,
                  "100, one record set aside; a run for everything brings it in", observed, pass);

        EXPECT_EQ(run.result, 100);
        EXPECT_EQ(aside, 1u);
        EXPECT_NE(after, clean) << "the bad record's sale or return is missing until it is mended";
        EXPECT_EQ(after.size(), clean.size() - (endpoint == "sales" ? 1 : 0));
        EXPECT_TRUE(configMoved) << "a run that completed takes its time";
        EXPECT_EQ(full.result, 100);
        EXPECT_TRUE(mended);
    }
}

// Nothing listens at the list's address at all.
TEST_F(ListFaults, ConnectionRefused)
{
    for (const std::string endpoint : {"sales", "returns"}) {
        SCOPED_TRACE(endpoint);
        Installation client(*sim, stateFor(endpoint));
        const char* key = endpoint == "sales" ? "qzvxs" : "qzvth";
        const std::string good = ReadConfigEntry(client, key);
        runCase(
            endpoint + " connection refused", endpoint, client,
            [&] { client.pointList(key, "http://127.0.0.1:" + std::to_string(test::RefusedPort()) + "/x?"); },
            [&] { client.pointList(key, good); });
    }
}

// Answers in an encoding other than the one they declare, or in one the parser does not know.
TEST_F(ListFaults, WrongEncodings)
{
    const std::string gbkName = Utf8ToCp936("海尔");
    auto sale = [&](const std::string& brand) {
        return "<sellInfo><ownSys>1</ownSys><id>99999</id><pdName>冰箱</pdName><brandName>" + brand +
               "</brandName><mdName>M</mdName><sellDate>2009-06-01 10:00:00</sellDate>"
               "<sellPrice>100</sellPrice></sellInfo>";
    };
    struct Case
    {
        const char* name;
        std::string body;
    };
    const Case cases[] = {
        {"declared UTF-8, GBK bytes",
         "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<sell>" + sale(gbkName) + "</sell>"},
        {"no declaration, GBK bytes", "<sell>" + sale(gbkName) + "</sell>"},
        {"declared GB2312, bytes CP936 cannot read",
         "<?xml version=\"1.0\" encoding=\"GB2312\"?>\n<sell>" + sale("\x80\xff\x81") + "</sell>"},
        {"declared UTF-16, 8-bit bytes",
         "<?xml version=\"1.0\" encoding=\"UTF-16\"?>\n<sell>" + sale("H") + "</sell>"},
        {"unknown encoding name",
         "<?xml version=\"1.0\" encoding=\"x-no-such-charset\"?>\n<sell>" + sale("H") + "</sell>"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        reliability::FixedAnswerServer server(c.body);
        Installation client(*sim, salesState);
        const std::string good = ReadConfigEntry(client, "qzvxs");
        runCase(
            std::string("sales ") + c.name, "sales", client,
            [&] { client.pointList("qzvxs", server.url("/sales?")); },
            [&] { client.pointList("qzvxs", good); });
    }
}

} // namespace
} // namespace pellor
