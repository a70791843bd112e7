// Synchronisation runs against the local platform server, through the data worker, as the main
// window starts them.
#include "data/sync/SalesSync.h"

#include <filesystem>
#include <map>
#include <memory>
#include <set>
#include <sstream>

#include <gtest/gtest.h>

#include "core/net/CookieJar.h"
#include "core/text/Codec.h"
#include "core/text/DateTime.h"
#include "core/text/Number.h"
#include "data/DataWorker.h"
#include "platform-sim/PlatformSimProcess.h"
#include "tests/support/DataTestSupport.h"

namespace pellor {
namespace {

using test::AllRows;
using test::Inbox;
using test::TempDir;

// The store the platform answers for a terminal that has not logged in.
const std::string Store = "合肥市长江中路家电卖场";
const std::string Terminal = "T-E2E-1";

std::vector<std::string> Lines(const std::string& text)
{
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);)
        lines.push_back(line);
    return lines;
}

// One client installation: a folder with config.dll for the server and the sales database.
struct Installation
{
    explicit Installation(PlatformSimProcess& sim) : config(sim.writeConfig(temp.path()))
    {
        s.UserType = "2";
        s.TerminalId = Terminal;
        s.StoreName = Store;
        s.ConnectionString = SalesDatabasePath(temp.path());
        Database create(s.ConnectionString);
    }

    void pointAt(PlatformSimProcess& sim) { config = ConfigFile(sim.writeConfig(temp.path())); }

    // Starts a run the way the main window does and handles its result the same way. Returns the
    // result value; checks that exactly one 0x801 arrived, and keeps the text it carried.
    std::intptr_t sync(SyncTrigger trigger = SyncTrigger::FirstShow, std::string lastSyncTime = "",
                       SyncScope scope = SyncScope::NewRecords)
    {
        Inbox inbox;
        const std::string before = lastSyncTime;
        if (!StartSalesSync(trigger, lastSyncTime, inbox.handle(), s, config, Now(), cookies, scope)) {
            ADD_FAILURE() << "the run did not start";
            return 0;
        }
        EXPECT_NE(lastSyncTime, before) << "the start moves LastSyncTime";
        EXPECT_TRUE(inbox.waitForEnd());
        EXPECT_EQ(inbox.messages.size(), 1u);
        if (inbox.messages.empty())
            return 0;
        EXPECT_EQ(inbox.messages[0].first, WM_SYNC_DONE);
        const std::intptr_t result = inbox.messages[0].second;
        outcome = inbox.texts[0];
        // A run that stored says what; one that failed says why.
        EXPECT_FALSE(outcome.empty()) << result;
        const std::string started = lastSyncTime;
        HandleSyncResult(result, lastSyncTime, config);
        if (result == 100)
            EXPECT_EQ(config.readString("system", "DownLoad"), started);
        else
            EXPECT_EQ(lastSyncTime, config.readString("system", "DownLoad"));
        return result;
    }

    TempDir temp;
    ConfigFile config;
    Session s;
    std::shared_ptr<CookieJar> cookies; // the session of a login, when there was one
    std::string outcome;                // what the last run's 0x801 said
};

// What the platform holds for the store, read straight from the server.
struct PlatformState
{
    std::map<std::pair<long long, std::string>, SaleItem> sales;
    std::map<std::pair<long long, std::string>, std::string> returns; // last return wins

    explicit PlatformState(PlatformSimProcess& sim)
    {
        for (const SaleItem& sale :
             ParseSalesList(sim.get("/service/sales?usbkey=" + Terminal + "&jdxxid=&yjhxid=").body).items)
            sales[{std::stoll(sale.id), ProgrammeOfOwnSys(sale.ownSys)}] = sale;
        for (const ReturnItem& item :
             ParseReturnsList(sim.get("/service/returns?usbkey=" + Terminal + "&jdxxdate=&yjhxdate=").body)
                 .items)
            returns[{std::stoll(item.id), ProgrammeOfOwnSys(item.ownSys)}] =
                ToStoredDateTime(item.returnDate);
    }

    // The table holds exactly the platform's sales of the store, each once, with its returns.
    void expectStoredIn(Database& db) const
    {
        auto rows = AllRows(db);
        EXPECT_EQ(rows.size(), sales.size());
        std::set<std::pair<long long, std::string>> seen;
        for (const SalesRecord& row : rows) {
            std::pair<long long, std::string> key{row.gid, row.programme};
            EXPECT_TRUE(seen.insert(key).second) << "stored twice: " << row.gid;
            auto it = sales.find(key);
            if (it == sales.end()) {
                ADD_FAILURE() << "not on the platform: " << row.gid << " " << row.programme;
                continue;
            }
            EXPECT_EQ(row.StoreName, Store);
            EXPECT_EQ(row.category, it->second.pdName);
            EXPECT_EQ(row.brand, it->second.brandName);
            EXPECT_EQ(row.model, it->second.mdName);
            EXPECT_EQ(row.saleTime, ToStoredDateTime(it->second.sellDate));
            EXPECT_EQ(row.unitPrice, *ParseNumber(it->second.sellPrice));
            auto returned = returns.find(key);
            EXPECT_EQ(row.returnTime,
                      returned == returns.end() ? std::nullopt : std::optional<std::string>(returned->second))
                << row.gid;
        }
    }
};

TEST(SyncEndToEnd, FirstRunFillsAnEmptyTable)
{
    PlatformSimProcess sim({"--sales", "300", "--return-rate", "100"});
    Installation client(sim);
    ASSERT_EQ(client.sync(SyncTrigger::FirstShow), 100);

    EXPECT_EQ(Lines(sim.requestLog()),
              (std::vector<std::string>{"GET /service/sales?usbkey=" + Terminal + "&jdxxid=&yjhxid=",
                                        "GET /service/returns?usbkey=" + Terminal + "&jdxxdate=&yjhxdate="}));
    PlatformState platform(sim);
    ASSERT_EQ(platform.sales.size(), 300u);
    ASSERT_GT(platform.returns.size(), 5u);
    Database db(client.s.ConnectionString);
    platform.expectStoredIn(db);
    EXPECT_EQ(client.outcome,
              "同步完成：新增销售记录 300 条，退货 " + std::to_string(platform.returns.size()) + " 条。");
}

TEST(SyncEndToEnd, TheListsCarryTheSessionTheLoginGave)
{
    PlatformSimProcess sim({"--sales", "40", "--require-session"});
    Installation client(sim);
    // Without the session the platform refuses both lists.
    EXPECT_EQ(client.sync(SyncTrigger::FirstShow), -100);
    EXPECT_EQ(AllRows(*std::make_unique<Database>(client.s.ConnectionString)).size(), 0u);

    client.cookies = std::make_shared<CookieJar>();
    FetchOptions login;
    login.cookies = client.cookies;
    FetchUrl(sim.baseUrl() + "/service/login?username=md001&pass=md123456&usbkey=" + Terminal +
                 "&type=2&v=2&rnd=08:00:00",
             login);
    ASSERT_EQ(client.cookies->takeReceived().size(), 1u) << "the login's session cookie";
    EXPECT_EQ(client.sync(SyncTrigger::FirstShow), 100);
    Database db(client.s.ConnectionString);
    EXPECT_EQ(AllRows(db).size(), 40u);
    // What the lists' answers set is there for the web profile to take back, the latest value last.
    const std::vector<HttpCookie> received = client.cookies->takeReceived();
    ASSERT_FALSE(received.empty());
    EXPECT_EQ(received.back().name, "lastService");
    EXPECT_EQ(received.back().value, "returns");
    EXPECT_EQ(received.back().domain, "127.0.0.1");
}

TEST(SyncEndToEnd, ListsLabelledGb2312HoldingGbkCharactersAreStoredWhole)
{
    // The platform writes GBK and calls it GB2312; its catalogue has a brand with 镕, which strict
    // GB2312 lacks.
    PlatformSimProcess sim({"--sales", "1500", "--return-rate", "100", "--xml-encoding", "gb2312"});
    const auto answer = sim.get("/service/sales?usbkey=" + Terminal + "&jdxxid=&yjhxid=");
    ASSERT_NE(answer.body.find("encoding=\"GB2312\""), std::string::npos);
    ASSERT_NE(answer.body.find(Utf8ToCp936("镕锋")), std::string::npos) << "no sale of the brand";
    Installation client(sim);
    ASSERT_EQ(client.sync(SyncTrigger::FirstShow), 100);
    PlatformState platform(sim);
    Database db(client.s.ConnectionString);
    platform.expectStoredIn(db);
    int withTheBrand = 0;
    for (const SalesRecord& row : AllRows(db))
        withTheBrand += row.brand == "镕锋";
    EXPECT_GT(withTheBrand, 0);
}

TEST(SyncEndToEnd, LaterRunsAskFromTheStoredStateAndAddOnlyWhatIsNew)
{
    // One sale a day, so the platform's record grows with time as a store's does.
    PlatformSimProcess sim({"--sales", "320", "--days", "320", "--return-rate", "100"});
    Installation client(sim);
    ASSERT_EQ(client.sync(SyncTrigger::FirstShow), 100);
    std::string a, b, c, d;
    {
        // Turn the table back to what a run on 2010-01-01 had stored: everything up to that time.
        Database db(client.s.ConnectionString);
        db.exec("delete from tInfo where 销售时间 > '2010-01-01 00:00:00'");
        db.exec("update tInfo set 退货时间 = null where 退货时间 > '2010-01-01 00:00:00'");
        // The marks of the synchronisation as that run left them.
        db.exec("update tSyncMark set LastGid=(select max(GID) from tInfo where 单位名称=Store and "
                "销售类型=Programme), "
                "LastReturn=(select max(退货时间) from tInfo where 单位名称=Store and 销售类型=Programme)");
        a = MaxGid(db, Store, ProgrammeJdxx);
        b = MaxGid(db, Store, ProgrammeYjhx);
        c = LastReturnTime(db, Store, ProgrammeJdxx);
        d = LastReturnTime(db, Store, ProgrammeYjhx);
        ASSERT_LT(AllRows(db).size(), 250u);
    }
    ASSERT_FALSE(a.empty() || b.empty() || c.empty() || d.empty());
    sim.clearLog();
    ASSERT_EQ(client.sync(SyncTrigger::Statistics), 100);

    auto blank = [](std::string text) { return text.replace(text.find(' '), 1, "%20"); };
    EXPECT_EQ(Lines(sim.requestLog()),
              (std::vector<std::string>{"GET /service/sales?usbkey=" + Terminal + "&ftype=2&jdxxid=" + a +
                                            "&yjhxid=" + b,
                                        "GET /service/returns?usbkey=" + Terminal +
                                            "&ftype=2&jdxxdate=" + blank(c) + "&yjhxdate=" + blank(d)}));
    sim.clearLog();
    Database db(client.s.ConnectionString);
    PlatformState(sim).expectStoredIn(db);
}

// What the store lacks below its highest number and latest return (rows lost, returns never
// stamped) no later run asks for; a run for everything asks as a fresh installation does and adds
// exactly what is missing.
TEST(SyncEndToEnd, ARunForEverythingAddsWhatIsMissingBelowTheStoredState)
{
    PlatformSimProcess sim({"--sales", "300", "--return-rate", "100"});
    Installation client(sim);
    ASSERT_EQ(client.sync(SyncTrigger::FirstShow), 100);
    {
        Database db(client.s.ConnectionString);
        db.exec("delete from tInfo where id % 7 = 3 and id < 250");
        db.exec("update tInfo set 退货时间 = null where id < 150");
    }
    sim.clearLog();
    ASSERT_EQ(client.sync(SyncTrigger::Statistics, "2001-01-01 00:00:00"), 100);
    {
        Database db(client.s.ConnectionString);
        EXPECT_LT(AllRows(db).size(), 300u) << "a run asks only beyond the stored state";
    }
    sim.clearLog();
    ASSERT_EQ(client.sync(SyncTrigger::Statistics, "2001-01-01 00:00:00", SyncScope::Everything), 100);
    EXPECT_EQ(Lines(sim.requestLog()),
              (std::vector<std::string>{"GET /service/sales?usbkey=" + Terminal + "&ftype=2&jdxxid=&yjhxid=",
                                        "GET /service/returns?usbkey=" + Terminal +
                                            "&ftype=2&jdxxdate=&yjhxdate="}));
    Database db(client.s.ConnectionString);
    PlatformState(sim).expectStoredIn(db);
}

TEST(SyncEndToEnd, ReturnsAreStampedAgainOnReturnedSales)
{
    PlatformSimProcess sim({"--sales", "150", "--return-rate", "150"});
    Installation client(sim);
    ASSERT_EQ(client.sync(), 100);
    {
        // Older stamps than the platform's: the next run asks for every return after them.
        Database db(client.s.ConnectionString);
        db.exec("update tInfo set 退货时间='2001-01-01 00:00:00' where 退货时间 is not null");
        db.exec("update tSyncMark set LastReturn='2001-01-01 00:00:00' where LastReturn is not null");
    }
    sim.clearLog();
    ASSERT_EQ(client.sync(), 100);
    EXPECT_NE(sim.requestLog().find("jdxxdate=2001-01-01%2000:00:00&yjhxdate=2001-01-01%2000:00:00"),
              std::string::npos);
    Database db(client.s.ConnectionString);
    PlatformState(sim).expectStoredIn(db);
}

// Slow answers are not faults: they arrive complete and are stored.
TEST(SyncEndToEnd, SlowAnswersStillSucceed)
{
    PlatformSimProcess sim(
        {"--sales", "20", "--return-rate", "100", "--slow-ms", "1500", "--trickle-ms", "1"});
    Installation client(sim);
    sim.setFault("sales", "slow", 1);
    sim.setFault("returns", "trickle", 1);
    ASSERT_EQ(client.sync(), 100);
    Database db(client.s.ConnectionString);
    PlatformState(sim).expectStoredIn(db);
}

// The platform keeps one record it cannot give whole, in the middle of a store's thousand sales:
// every run stores the 999 others and sets that one aside with its text; the runs that follow ask
// only above the highest number stored, and a run for everything, once the platform has mended the
// record, brings it in, and nothing twice.
TEST(SyncEndToEnd, OneBadRecordAmongAThousandIsSetAsideAndARunForEverythingBringsItInOnceMended)
{
    PlatformSimProcess sim({"--sales", "1000", "--return-rate", "60"});
    Installation client(sim);
    sim.setFault("sales", "badrecord");
    ASSERT_EQ(client.sync(SyncTrigger::FirstShow), 100);
    EXPECT_NE(client.outcome.find("1 条记录无法读取"), std::string::npos) << client.outcome;
    sim.clearFaults();
    PlatformState platform(sim);
    ASSERT_EQ(platform.sales.size(), 1000u);

    std::vector<std::pair<long long, std::string>> missing;
    {
        Database db(client.s.ConnectionString);
        const auto rows = AllRows(db);
        EXPECT_EQ(rows.size(), 999u);
        std::set<std::pair<long long, std::string>> stored;
        for (const SalesRecord& row : rows)
            stored.insert({row.gid, row.programme});
        for (const auto& [key, sale] : platform.sales)
            if (!stored.count(key))
                missing.push_back(key);
        ASSERT_EQ(missing.size(), 1u);
        EXPECT_LT(missing[0].first, std::stoll(MaxGid(db, Store, missing[0].second))) << "in the middle";

        const std::vector<RejectedRecord> aside = RejectedRecords(db);
        ASSERT_EQ(aside.size(), 1u);
        EXPECT_EQ(aside[0].StoreName, Store);
        EXPECT_EQ(aside[0].programme, missing[0].second);
        EXPECT_EQ(aside[0].list, RejectedFromSales);
        EXPECT_NE(aside[0].xml.find("<id>" + std::to_string(missing[0].first) + "</id>"), std::string::npos)
            << aside[0].xml;
        EXPECT_NE(aside[0].xml.find("<sellDate>0000-00-00 00:00:00</sellDate>"), std::string::npos)
            << aside[0].xml;
        EXPECT_EQ(aside[0].xml.rfind("<sellInfo>", 0), 0u) << aside[0].xml;
        EXPECT_NE(aside[0].reason.find("not a date-time: \"0000-00-00 00:00:00\""), std::string::npos)
            << aside[0].reason;
        EXPECT_TRUE(ParseDateTime(aside[0].firstSeen));
    }

    // Mended on the platform, but above it the store holds everything: a run asks for nothing below.
    sim.clearLog();
    ASSERT_EQ(client.sync(SyncTrigger::Statistics, "2001-01-01 00:00:00"), 100);
    EXPECT_EQ(sim.requestLog().find("jdxxid=&"), std::string::npos) << sim.requestLog();
    {
        Database db(client.s.ConnectionString);
        EXPECT_EQ(AllRows(db).size(), 999u);
    }

    sim.clearLog();
    ASSERT_EQ(client.sync(SyncTrigger::Statistics, "2001-01-01 00:00:00", SyncScope::Everything), 100);
    EXPECT_EQ(Lines(sim.requestLog()),
              (std::vector<std::string>{"GET /service/sales?usbkey=" + Terminal + "&ftype=2&jdxxid=&yjhxid=",
                                        "GET /service/returns?usbkey=" + Terminal +
                                            "&ftype=2&jdxxdate=&yjhxdate="}));
    EXPECT_NE(client.outcome.find("新增销售记录 1 条"), std::string::npos) << client.outcome;
    Database db(client.s.ConnectionString);
    platform.expectStoredIn(db);
    EXPECT_EQ(RejectedRecords(db).size(), 1u) << "what was set aside stays for support to see";
}

// A record of either list that cannot be read (the platform server's record faults) is set aside,
// the rest of the run completes, and a run for everything after the record is mended leaves the
// table as a clean run does.
class SyncRecordFaults : public ::testing::TestWithParam<std::string>
{
};

TEST_P(SyncRecordFaults, SetOneRecordAside)
{
    PlatformSimProcess sim({"--sales", "60", "--return-rate", "250"});
    for (const std::string endpoint : {"sales", "returns"}) {
        SCOPED_TRACE(endpoint);
        Installation client(sim);
        sim.setFault(endpoint, GetParam());
        ASSERT_EQ(client.sync(SyncTrigger::FirstShow), 100);
        sim.clearFaults();
        PlatformState platform(sim);
        {
            Database db(client.s.ConnectionString);
            EXPECT_EQ(AllRows(db).size(), endpoint == "sales" ? 59u : 60u);
            const std::vector<RejectedRecord> aside = RejectedRecords(db);
            ASSERT_EQ(aside.size(), 1u);
            EXPECT_EQ(aside[0].list, endpoint);
            EXPECT_EQ(aside[0].xml.rfind(endpoint == "sales" ? "<sellInfo>" : "<returnInfo>", 0), 0u);
            EXPECT_FALSE(aside[0].reason.empty());
        }
        ASSERT_EQ(client.sync(SyncTrigger::FirstShow, "", SyncScope::Everything), 100);
        Database db(client.s.ConnectionString);
        platform.expectStoredIn(db);
    }
}

INSTANTIATE_TEST_SUITE_P(Kinds, SyncRecordFaults, ::testing::Values("missingfield", "baddate", "badrecord"));

// A record no XML reader takes as it stands (the platform server's spoilt records: a control
// character raw or as a reference, bytes of no character, UTF-8 text in a GB2312 list, an 11 MiB
// text), in either list: the run succeeds, every other record is stored and the spoilt one is set
// aside with why; a run for everything while the platform still sends it stores nothing twice and
// sets nothing aside twice, and once it is mended the table is as a clean run leaves it.
struct SpoiltRecord
{
    const char* fault;
    const char* xmlEncoding;
    const char* reason;
};

class SyncSpoiltRecords : public ::testing::TestWithParam<SpoiltRecord>
{
};

TEST_P(SyncSpoiltRecords, AreSetAsideAloneOnce)
{
    const SpoiltRecord& c = GetParam();
    PlatformSimProcess sim({"--sales", "60", "--return-rate", "250", "--xml-encoding", c.xmlEncoding});
    for (const std::string endpoint : {"sales", "returns"}) {
        SCOPED_TRACE(endpoint);
        Installation client(sim);
        sim.setFault(endpoint, c.fault);
        ASSERT_EQ(client.sync(SyncTrigger::FirstShow), 100) << client.outcome;
        EXPECT_NE(client.outcome.find("平台数据中有 1 条记录无法读取"), std::string::npos) << client.outcome;
        std::vector<SalesRecord> firstRows;
        RejectedRecord firstAside;
        {
            Database db(client.s.ConnectionString);
            firstRows = AllRows(db);
            EXPECT_EQ(firstRows.size(), endpoint == "sales" ? 59u : 60u);
            const std::vector<RejectedRecord> aside = RejectedRecords(db);
            ASSERT_EQ(aside.size(), 1u);
            firstAside = aside[0];
            EXPECT_EQ(aside[0].StoreName, Store);
            EXPECT_EQ(aside[0].list, endpoint);
            EXPECT_EQ(
                aside[0].xml.rfind(endpoint == "sales" ? "<sellInfo><ownSys>" : "<returnInfo><ownSys>", 0),
                0u);
            EXPECT_TRUE(aside[0].programme);
            EXPECT_LE(aside[0].xml.size(), 4 * MaxListRecordBytes);
            EXPECT_NE(aside[0].reason.find(c.reason), std::string::npos) << aside[0].reason;
            EXPECT_TRUE(ParseDateTime(aside[0].firstSeen));
        }

        ASSERT_EQ(client.sync(SyncTrigger::FirstShow, "", SyncScope::Everything), 100) << client.outcome;
        EXPECT_NE(client.outcome.find("新增销售记录 0 条"), std::string::npos) << client.outcome;
        {
            Database db(client.s.ConnectionString);
            EXPECT_EQ(AllRows(db), firstRows) << "nothing stored twice, no stamp moved";
            const std::vector<RejectedRecord> aside = RejectedRecords(db);
            ASSERT_EQ(aside.size(), 1u) << "nothing set aside twice";
            EXPECT_EQ(aside[0].xml, firstAside.xml);
            EXPECT_EQ(aside[0].firstSeen, firstAside.firstSeen);
        }

        sim.clearFaults();
        ASSERT_EQ(client.sync(SyncTrigger::FirstShow, "", SyncScope::Everything), 100) << client.outcome;
        Database db(client.s.ConnectionString);
        PlatformState(sim).expectStoredIn(db);
    }
}

INSTANTIATE_TEST_SUITE_P(
    Kinds, SyncSpoiltRecords,
    ::testing::Values(SpoiltRecord{"ctrlchar", "utf-8", "a character XML does not allow, U+0001"},
                      SpoiltRecord{"ctrlchar", "gb2312", "a character XML does not allow, U+0001"},
                      SpoiltRecord{"ctrlref", "utf-8", "not well-formed XML"},
                      SpoiltRecord{"ctrlref", "gb2312", "not well-formed XML"},
                      SpoiltRecord{"badbytes", "gb2312", "cannot be decoded: text is not valid CP936"},
                      SpoiltRecord{"badbytes", "utf-8", "cannot be decoded: text is not valid UTF-8"},
                      SpoiltRecord{"utf8text", "gb2312", "cannot be decoded: text is not valid CP936"},
                      SpoiltRecord{"hugetext", "gb2312", "more than the 65536 a record may hold"},
                      SpoiltRecord{"hugetext", "utf-8", "more than the 65536 a record may hold"}),
    [](const auto& info) {
        return std::string(info.param.fault) + "_" + (info.param.xmlEncoding[0] == 'u' ? "utf8" : "gb2312");
    });

// Every way a fetch can go wrong fails the run with one -100 and leaves the table as it was before
// the failing phase; nothing is loaded from anywhere the answer points to.
class SyncFaults : public ::testing::TestWithParam<std::string>
{
protected:
    static void SetUpTestSuite()
    {
        sim = new PlatformSimProcess(
            {"--sales", "40", "--return-rate", "250", "--stall-seconds", "60", "--oversized-mb", "12"});
        FetchOptions options = SyncFetchOptions();
        options.lowSpeedSeconds = 3;
        options.maxBytes = 4u * 1024 * 1024;
        SetSyncFetchOptions(options);
    }
    static void TearDownTestSuite()
    {
        delete sim;
        sim = nullptr;
        SetSyncFetchOptions(FetchOptions{});
    }
    static PlatformSimProcess* sim;
};
PlatformSimProcess* SyncFaults::sim = nullptr;

TEST_P(SyncFaults, LeaveTheTableAsItWas)
{
    const std::string kind = GetParam();
    for (const std::string endpoint : {"sales", "returns"}) {
        SCOPED_TRACE(endpoint + " " + kind);
        Installation client(*sim);
        client.config.writeString("system", "DownLoad", "2009-01-01 00:00:00");
        {
            // Earlier state: one sale of the store that the platform returns in this run too.
            Database db(client.s.ConnectionString);
            InsertSale(db,
                       test::Sale(1, Store, ProgrammeJdxx, "2008-12-31 10:00:00", 5, "2008-12-31 12:00:00"));
            InsertSale(db, test::Sale(2, "别的店", ProgrammeYjhx, "2008-12-31 10:00:00"));
        }
        Database db(client.s.ConnectionString);
        const auto before = AllRows(db);
        sim->clearLog();
        sim->setFault(endpoint, kind, 1);

        EXPECT_EQ(client.sync(SyncTrigger::FirstShow, "2009-01-01 00:00:00"), -100);
        sim->clearFaults();
        EXPECT_EQ(client.config.readString("system", "DownLoad"), "2009-01-01 00:00:00");
        const std::string log = sim->requestLog();
        EXPECT_EQ(log.find("/probe/"), std::string::npos) << "the parser fetched something: " << log;

        auto after = AllRows(db);
        if (endpoint == "sales") {
            EXPECT_EQ(after, before);
            EXPECT_EQ(log.find("/service/returns"), std::string::npos)
                << "no returns phase after a failed one";
        } else {
            // The sales phase was complete and stays; the returns phase left no stamp.
            ASSERT_GT(after.size(), before.size());
            EXPECT_EQ(std::vector<SalesRecord>(after.begin(), after.begin() + before.size()), before);
            for (std::size_t i = before.size(); i < after.size(); ++i)
                EXPECT_FALSE(after[i].returnTime) << after[i].gid;
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Kinds, SyncFaults,
                         ::testing::Values("refuse", "stall", "http500", "http404", "html200", "empty",
                                           "truncated", "cutoff", "garbage", "wrongroot", "rootattr",
                                           "doctype", "xxe", "xxe-file", "xxe-url", "xxe-dtd", "oversized",
                                           "otherendpoint"),
                         [](const auto& info) {
                             std::string name = info.param;
                             std::replace(name.begin(), name.end(), '-', '_');
                             return name;
                         });

} // namespace
} // namespace pellor
