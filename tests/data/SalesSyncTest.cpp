/*
 * Tests the sales synchronisation: the rule that decides when a run is due, how request addresses
 * are built from the configuration, how a run's result stores or restores the time of the last
 * run, how sales and returns answers are parsed record by record, and how parsed answers are
 * written to the local database. Parsing and storing follow one model. An answer whose frame is
 * broken is refused whole with SyncAnswerError. A single unreadable record inside a sound frame is
 * set aside with its text, its reason and its ownSys, and the records around it are still read.
 * Each fixture works in its own temporary directory.
 */
#include "data/sync/SalesSync.h"

#include <gtest/gtest.h>

#include "core/io/AtomicFile.h"
#include "core/text/Codec.h"

#include "core/text/TextHelpers.h"
#include "tests/support/DataTestSupport.h"

namespace pellor {
namespace {

using test::TempDir;

// Every case uses the same "now", 2010-05-12 14:30:00. A last run exactly 24 h ago is due, and one
// 23 h 59 min ago is not. A stamp lying in the future is judged by its distance too: 24 h ahead is
// due and 23 h 59 min ahead is not. For user type "2", a store with no rows is due whatever the
// time. Any other user type, the empty one included, is never due in these cases.
TEST(SyncRule, DueOncePerDayForUserTypeTwoAndWheneverTheStoreHasNoRows)
{
    const DateTime now{2010, 5, 12, 14, 30, 0};
    struct Case
    {
        const char* userType;
        const char* last;
        bool storeHasRows;
        bool due;
        const char* reason;
    } cases[] = {
        {"2", "2010-05-11 14:31:00", true, false, "not due until 2010-05-12 14:31:00"}, // 23 h 59 min ago
        {"2", "2010-05-11 14:30:00", true, true, "last run 2010-05-11 14:30:00"},       // exactly 24 h
        {"2", "2010-05-01 08:00:00", true, true, "last run"},
        {"2", "2010-05-13 14:29:00", true, false, "not due until"}, // in the future by less than a day
        {"2", "2010-05-13 14:30:00", true, true, "last run"},       // 24 h in the future
        {"2", "", true, true, "never synchronised"},                // no "DownLoad" key
        {"2", "garbage", true, true, "unreadable"},
        {"2", "2010-05-12 14:30:00", true, false, "not due until"},
        // The time of the last run says nothing about a database without the store's rows.
        {"2", "2010-05-12 14:30:00", false, true, "no row of the store"},
        {"2", "2010-05-11 14:31:00", false, true, "no row of the store"},
        {"1", "", false, false, "user type 1"},
        {"1", "2010-05-01 08:00:00", true, false, "user type 1"},
        {"", "2010-05-01 08:00:00", false, false, "user type unknown"},
        {"3", "2010-05-01 08:00:00", true, false, "user type 3"},
    };
    for (const Case& c : cases) {
        // Names the case in each failure message, because the rows of the table share one test
        // body.
        SCOPED_TRACE(std::string("type ") + c.userType + ", last " + c.last +
                     (c.storeHasRows ? "" : ", no rows"));
        // The store's rows and the current time are passed in as plain values, so the rule can be
        // checked without a database or a clock.
        const SyncDecision decision = SyncIsDue(c.userType, c.last, c.storeHasRows, now);
        EXPECT_EQ(decision.due, c.due);
        // The reason is matched by fragment, so its full text may add details such as the time the
        // next run becomes due.
        EXPECT_NE(decision.reason.find(c.reason), std::string::npos) << decision.reason;
    }
}

// The key is appended as given, so the address must already end in '?' or '&'. Statistics adds
// "&ftype=2" after the key; FirstShow adds nothing.
TEST(SyncRule, RequestBases)
{
    EXPECT_EQ(SyncRequestBase("http://h/sell.aspx?", "K1", SyncTrigger::FirstShow),
              "http://h/sell.aspx?usbkey=K1");
    EXPECT_EQ(SyncRequestBase("http://h/sell.aspx?a=b&", "K1", SyncTrigger::Statistics),
              "http://h/sell.aspx?a=b&usbkey=K1&ftype=2");
}

// Writes a configuration with a last run time and two base64-encoded service addresses. The sales
// address carries ";1;0" after it, which the plan must strip.
class SyncConfig : public ::testing::Test
{
protected:
    // m_temp is declared before config, so it is constructed first and its file path is valid
    // inside this initializer.
    SyncConfig() : config(m_temp.file("config.dll"))
    {
        ConfigFile::create(config.path(), "[system]\nDownLoad=2010-05-01 08:00:00\n[service]\nqzvxs=" +
                                              EncodeBase64("http://127.0.0.1:9/sell.aspx?;1;0") + "\nqzvth=" +
                                              EncodeBase64("http://127.0.0.1:9/return.aspx?") + "\n");
        m_s.UserType = "2";
        m_s.TerminalId = "T-1";
        m_s.StoreName = "一店";
        // The database path lies in the temporary directory, but no file is created here, so each
        // test starts without a database.
        m_s.ConnectionString = m_temp.file("qzvdb.db");
    }
    TempDir m_temp;
    ConfigFile config;
    Session m_s;
};

// The plan takes both bases from the decoded configuration, adds the terminal id as the key, and
// records "now" as its start time.
TEST_F(SyncConfig, PlansFromTheConfiguredAddressesWithoutTheTerminalSuffix)
{
    const DateTime now{2010, 5, 12, 14, 30, 5};
    // The last run is eleven days before now, so the run is due by time alone.
    auto plan = PlanSalesSync(SyncTrigger::Statistics, "2010-05-01 08:00:00", m_s, config, now);
    ASSERT_TRUE(plan);
    EXPECT_EQ(plan->salesBase, "http://127.0.0.1:9/sell.aspx?usbkey=T-1&ftype=2");
    EXPECT_EQ(plan->returnsBase, "http://127.0.0.1:9/return.aspx?usbkey=T-1&ftype=2");
    EXPECT_EQ(plan->startTime, "2010-05-12 14:30:05");
    EXPECT_EQ(PlanSalesSync(SyncTrigger::FirstShow, "2010-05-01 08:00:00", m_s, config, now)->salesBase,
              "http://127.0.0.1:9/sell.aspx?usbkey=T-1");
    // Not due by the time, but the local table holds nothing of the store: no file, a damaged file
    // (left for the run's own opening to set aside), an empty one.
    EXPECT_TRUE(PlanSalesSync(SyncTrigger::FirstShow, "2010-05-12 08:00:00", m_s, config, now));
    // Fills the database path with 4096 bytes that are not a database. The next check shows this
    // still counts as "no rows of the store" for planning.
    WriteFileAtomically(m_s.ConnectionString, std::string(4096, 'x'));
    EXPECT_TRUE(PlanSalesSync(SyncTrigger::FirstShow, "2010-05-12 08:00:00", m_s, config, now));
    // Planning only reads: the damaged file is left byte for byte as it was.
    EXPECT_EQ(ReadWholeFile(m_s.ConnectionString), std::string(4096, 'x'));
    std::remove(m_s.ConnectionString.c_str());
    {
        // The scope closes the empty database before planning opens it.
        Database created(m_s.ConnectionString);
    }
    EXPECT_TRUE(PlanSalesSync(SyncTrigger::FirstShow, "2010-05-12 08:00:00", m_s, config, now));
    {
        Database db(m_s.ConnectionString);
        // A row of store 二店 does not count as a row of store 一店.
        InsertSale(db, test::Sale(1, "二店", ProgrammeJdxx, "2010-05-02 10:00:00"));
    }
    EXPECT_TRUE(PlanSalesSync(SyncTrigger::FirstShow, "2010-05-12 08:00:00", m_s, config, now))
        << "another store's rows count not";
    {
        Database db(m_s.ConnectionString);
        InsertSale(db, test::Sale(2, "一店", ProgrammeJdxx, "2010-05-02 10:00:00"));
    }
    // Now the store has a row, and the last run was only 6 h 30 min ago, so no plan is returned.
    EXPECT_FALSE(PlanSalesSync(SyncTrigger::FirstShow, "2010-05-12 08:00:00", m_s, config, now));
}

// When the returns address is missing, starting a due run throws ConfigError, and `last` keeps its
// old value instead of moving to the start time.
TEST_F(SyncConfig, AMissingAddressNeitherStartsNorMovesTheClock)
{
    config.deleteKey("service", "qzvth");
    std::string last = "2010-05-01 08:00:00";
    EXPECT_THROW(
        StartSalesSync(SyncTrigger::FirstShow, last, 0, m_s, config, DateTime{2010, 5, 12, 14, 30, 5}),
        ConfigError);
    EXPECT_EQ(last, "2010-05-01 08:00:00");
    // Not due: the configuration is not even read.
    {
        Database db(m_s.ConnectionString);
        InsertSale(db, test::Sale(2, "一店", ProgrammeJdxx, "2010-05-02 10:00:00"));
    }
    // The store has a row and only 16 h have passed since 2010-05-01 08:00, so the run is not due.
    // It returns false without reading the configuration, so the missing key raises nothing.
    EXPECT_FALSE(StartSalesSync(SyncTrigger::FirstShow, last, 0, m_s, config, DateTime{2010, 5, 2, 0, 0, 0}));
}

// Result codes shown here: -100 copies the stored DownLoad time back into `last`; 7 changes
// neither value; 100 writes `last` into DownLoad.
TEST_F(SyncConfig, ResultStoresOrRestoresTheTime)
{
    std::string last = "2010-05-12 14:30:05";
    HandleSyncResult(-100, last, config);
    EXPECT_EQ(last, "2010-05-01 08:00:00");
    EXPECT_EQ(config.readString("system", "DownLoad"), "2010-05-01 08:00:00");

    last = "2010-05-12 14:30:05";
    HandleSyncResult(7, last, config);
    EXPECT_EQ(last, "2010-05-12 14:30:05");
    EXPECT_EQ(config.readString("system", "DownLoad"), "2010-05-01 08:00:00");

    HandleSyncResult(100, last, config);
    EXPECT_EQ(config.readString("system", "DownLoad"), "2010-05-12 14:30:05");
}

// Any child of the root counts as a record, whatever its name ("r", "anything"). Fields are found
// by name in any order, unknown fields such as <extra> are ignored, and comments are skipped. The
// id is trimmed, " 17 " becomes "17", and entities are decoded.
TEST(SyncAnswers, SalesListFields)
{
    const SalesList list =
        ParseSalesList("<?xml version=\"1.0\" encoding=\"utf-8\"?>\r\n"
                       "<sell>\r\n"
                       " <r><id> 17 </id><ownSys>1</ownSys><pdName>冰箱</pdName><brandName>海尔</brandName>"
                       "<mdName>BCD-216 &amp; Co</mdName><sellDate>2010-05-12 14:30:05</sellDate>"
                       "<sellPrice>2999.50</sellPrice><extra>x</extra></r>\n"
                       " <!-- a comment is not a record -->\n"
                       " <anything><sellPrice>1</sellPrice><sellDate>2010-05-13 00:00:00</sellDate>"
                       "<mdName/><brandName/><pdName/><ownSys/><id>3</id></anything>\n"
                       "</sell>");
    EXPECT_TRUE(list.unreadable.empty());
    const std::vector<SaleItem>& sales = list.items;
    ASSERT_EQ(sales.size(), 2u);
    EXPECT_EQ(sales[0].id, "17");
    EXPECT_EQ(sales[0].number, 17);
    EXPECT_EQ(sales[0].sellDate, "2010-05-12 14:30:05");
    // The price is kept twice: as the parsed number 2999.5 and, in sellPrice, as the text sent,
    // "2999.50".
    EXPECT_EQ(sales[0].price, 2999.5);
    EXPECT_EQ(sales[0].ownSys, "1");
    EXPECT_EQ(sales[0].pdName, "冰箱");
    EXPECT_EQ(sales[0].mdName, "BCD-216 & Co");
    EXPECT_EQ(sales[0].sellPrice, "2999.50");
    // An empty-element field reads as the empty string.
    EXPECT_EQ(sales[1].ownSys, "");
    EXPECT_EQ(sales[1].id, "3");
    // Only the exact text "1" maps to ProgrammeJdxx. Empty, "0", "2", a leading space or a leading
    // zero all map to ProgrammeYjhx.
    EXPECT_EQ(ProgrammeOfOwnSys(sales[0].ownSys), std::string(ProgrammeJdxx));
    for (const char* other : {"", "0", "2", " 1", "01"})
        EXPECT_EQ(ProgrammeOfOwnSys(other), std::string(ProgrammeYjhx)) << other;

    // Both an empty-element root and a root holding only whitespace give no items and no
    // unreadable records.
    for (const char* empty : {"<sell/>", "<sell>\n</sell>"}) {
        EXPECT_TRUE(ParseSalesList(empty).items.empty());
        EXPECT_TRUE(ParseSalesList(empty).unreadable.empty());
    }
    // A return record needs only ownSys, id and returnDate. A short date such as "2010-6-1 10:00"
    // is stored padded and with seconds added.
    auto returns = ParseReturnsList("<return><x><ownSys>2</ownSys><id>5</id><returnDate>2010-6-1 10:00"
                                    "</returnDate></x></return>")
                       .items;
    ASSERT_EQ(returns.size(), 1u);
    EXPECT_EQ(returns[0].id, "5");
    EXPECT_EQ(returns[0].number, 5);
    EXPECT_EQ(returns[0].returnDate, "2010-06-01 10:00:00") << "in the stored form";
}

// Answers are converted to UTF-8 when they are parsed, so callers always compare against UTF-8
// text.
TEST(SyncAnswers, GbLabelledAnswersAreReadAsChinese)
{
    // "冰箱" in CP936, in a document labelled GB2312 as the platform writes them.
    std::string answer = "<?xml version=\"1.0\" encoding=\"GB2312\"?><sell><r><id>1</id><ownSys>1</ownSys>"
                         "<pdName>\xB1\xF9\xCF\xE4</pdName><brandName/><mdName/><sellDate>2010-05-12 14:30:05"
                         "</sellDate><sellPrice>1</sellPrice></r></sell>";
    auto sales = ParseSalesList(answer).items;
    ASSERT_EQ(sales.size(), 1u);
    EXPECT_EQ(sales[0].pdName, "冰箱");

    // Characters of GBK beyond strict GB2312, common in names, under every label the platform uses.
    for (const char* label : {"gb2312", "GB2312", "GBK", "cp936"}) {
        for (const std::string brand : {"朱镕", "王堃", "张喆", "李赟"}) {
            SCOPED_TRACE(std::string(label) + " " + brand);
            const std::string labelled = std::string("<?xml version=\"1.0\" encoding=\"") + label +
                                         "\"?>\r\n<sell><r><id>1</id><ownSys>1</ownSys><pdName/><brandName>" +
                                         Utf8ToCp936(brand) +
                                         "</brandName><mdName/><sellDate>2010-05-12 14:30:05</sellDate>"
                                         "<sellPrice>1</sellPrice></r></sell>";
            std::vector<SaleItem> read;
            // ASSERT_NO_THROW stops this combination at once if decoding throws, instead of
            // failing on the size check that follows.
            ASSERT_NO_THROW(read = ParseSalesList(labelled).items);
            ASSERT_EQ(read.size(), 1u);
            EXPECT_EQ(read[0].brandName, brand);
        }
    }
}

// Each answer below is refused as a whole, not read as a list with unreadable records.
TEST(SyncAnswers, RefusedAnswers)
{
    const std::string record = "<r><id>1</id><ownSys>1</ownSys><pdName/><brandName/><mdName/>"
                               "<sellDate>2010-05-12 14:30:05</sellDate><sellPrice>1</sellPrice></r>";
    struct Case
    {
        const char* name;
        std::string answer;
    } cases[] = {
        {"empty", ""},
        {"line break only", "\r\n"},
        {"html error page", "<html><head><title>500</title></head><body>Server Error</body></html>"},
        {"not xml", "Service Unavailable"},
        {"not well-formed", "<sell>" + record},
        {"other root", "<return/>"},
        {"root with attribute", "<sell count=\"1\">" + record + "</sell>"},
        {"root with namespace", "<sell xmlns=\"urn:x\">" + record + "</sell>"},
        {"prefixed root", "<p:sell xmlns:p=\"urn:x\"/>"},
        {"doctype", "<!DOCTYPE sell><sell/>"},
        {"external entity", "<!DOCTYPE sell [<!ENTITY x SYSTEM \"file:///etc/passwd\">]><sell><r><id>1</id>"
                            "<ownSys>1</ownSys><pdName>&x;</pdName><brandName/><mdName/>"
                            "<sellDate>2010-05-12 14:30:05</sellDate><sellPrice>1</sellPrice></r></sell>"},
        {"network dtd", "<!DOCTYPE sell SYSTEM \"http://127.0.0.1:9/x.dtd\"><sell/>"},
        {"undefined entity", "<sell><r><id>&y;</id></r></sell>"},
        // Read record by record, the answer must still be well-formed to its very end.
        {"second root after the records", "<sell>" + record + record + "</sell><sell/>"},
        {"broken after the records", "<sell>" + record + record + "<r></sell>"},
        {"cut off after the records", "<sell>" + record + record},
    };
    // Any DOCTYPE is refused, whether or not it declares entities, and so is a root carrying an
    // attribute or a namespace.
    for (const Case& c : cases)
        EXPECT_THROW(ParseSalesList(c.answer), SyncAnswerError) << c.name;
    // The root must name the list that was asked for, so a sales root given to the returns parser
    // is refused.
    EXPECT_THROW(ParseReturnsList("<sell/>"), SyncAnswerError);
    // A bad record does not hide a broken document behind it.
    EXPECT_THROW(ParseSalesList("<sell><r><id>1</id></r>" + record), SyncAnswerError);
    EXPECT_THROW(ParseReturnsList("<return><x><id>1</id></x><x>"), SyncAnswerError);
}

// A record that cannot be read is set aside with its own text and the reason; the records around
// it are read as if it were not there.
TEST(SyncAnswers, UnreadableRecordsAreSetAsideWithTheirText)
{
    // Sound records 1 and 3 surround each case, so every bad record is record 2 of its list.
    const std::string before = "<r><ownSys>1</ownSys><id>1</id><pdName/><brandName/><mdName/>"
                               "<sellDate>2010-05-12 14:30:05</sellDate><sellPrice>1</sellPrice></r>";
    const std::string after = "<r><ownSys>2</ownSys><id>3</id><pdName/><brandName/><mdName/>"
                              "<sellDate>2010-05-12 14:30:05</sellDate><sellPrice>3</sellPrice></r>";
    // Written as the parser writes the record back: an empty field as an empty-element tag.
    auto field = [](const std::string& name, const std::string& value) {
        // An empty value is written as an empty-element tag, matching the text the parser keeps
        // for a record it sets aside.
        return value.empty() ? "<" + name + "/>" : "<" + name + ">" + value + "</" + name + ">";
    };
    auto sale = [&](const std::string& id, const std::string& date, const std::string& price) {
        return "<r><ownSys>1</ownSys>" + field("id", id) + "<pdName>冰箱</pdName><brandName/><mdName/>" +
               field("sellDate", date) + field("sellPrice", price) + "</r>";
    };
    struct Case
    {
        std::string record;
        std::string reason;
        // ownSys is empty (nullopt) only when the record has no <ownSys> field. The record is set
        // aside with its programme unknown.
        std::optional<std::string> ownSys;
    } cases[] = {
        {"<r><ownSys>1</ownSys><id>2</id><pdName/><brandName/><mdName/><sellDate>2010-05-12 14:30:05"
         "</sellDate></r>",
         "record 2 of the list: no <sellPrice>", "1"},
        {"<r><id>2</id></r>", "record 2 of the list: no <ownSys>", std::nullopt},
        {"<r><ownSys>2</ownSys></r>", "record 2 of the list: no <id>", "2"},
        {sale("2", "0000-00-00 00:00:00", "5"), "not a date-time: \"0000-00-00 00:00:00\"", "1"},
        {sale("2", "上月底", "5"), "not a date-time: \"上月底\"", "1"},
        {sale("2", "", "5"), "not a date-time: \"\"", "1"},
        {sale("2", "2010-05-12 14:30:05", "12,5"), "not a price: \"12,5\"", "1"},
        {sale("2", "2010-05-12 14:30:05", ""), "not a price: \"\"", "1"},
        // Prices no sheet shows as they are: another number in every report.
        {sale("2", "2010-05-12 14:30:05", "0.30000000000000004"),
         "not a price of at most 15 significant digits: \"0.30000000000000004\"", "1"},
        {sale("2", "2010-05-12 14:30:05", "1234.5678901234567"),
         "not a price of at most 15 significant digits", "1"},
        {sale("2", "2010-05-12 14:30:05", "123456789012345.67"),
         "not a price of at most 15 significant digits", "1"},
        {sale("2", "2010-05-12 14:30:05", "17976931348623157" + std::string(292, '0')),
         "not a price of at most 15 significant digits", "1"},
        {sale("x2", "2010-05-12 14:30:05", "5"), "not a sale number: \"x2\"", "1"},
        {sale("", "2010-05-12 14:30:05", "5"), "not a sale number: \"\"", "1"},
        {sale("99999999999999999999", "2010-05-12 14:30:05", "5"), "not a sale number", "1"},
        {"<r><ownSys>1</ownSys><id>2</id><pdName>A &amp; B</pdName><brandName/><mdName/><sellDate/>"
         "<sellPrice>1</sellPrice></r>",
         "not a date-time", "1"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.record);
        const SalesList list = ParseSalesList("<sell>" + before + c.record + after + "</sell>");
        ASSERT_EQ(list.items.size(), 2u);
        EXPECT_EQ(list.items[0].id, "1");
        EXPECT_EQ(list.items[1].id, "3");
        ASSERT_EQ(list.unreadable.size(), 1u);
        // The text kept for a record is compared whole, entities such as &amp; included, so it
        // must match the record as written.
        EXPECT_EQ(list.unreadable[0].xml, c.record);
        EXPECT_NE(list.unreadable[0].reason.find(c.reason), std::string::npos) << list.unreadable[0].reason;
        // rfind with position 0 tests for a prefix: the reason must start with the record's place
        // in the list.
        EXPECT_EQ(list.unreadable[0].reason.rfind("record 2 of the list: ", 0), 0u)
            << list.unreadable[0].reason;
        EXPECT_EQ(list.unreadable[0].ownSys, c.ownSys);
    }

    // Read from CP936 under the platform's GB2312 label, a record set aside is kept as UTF-8 text.
    const SalesList gb = ParseSalesList("<?xml version=\"1.0\" encoding=\"GB2312\"?><sell>" +
                                        Utf8ToCp936(sale("2", "上月底", "5")) + "</sell>");
    // After decoding from CP936, the set-aside record holds the same UTF-8 text as the record
    // built before encoding.
    ASSERT_EQ(gb.unreadable.size(), 1u);
    EXPECT_EQ(gb.unreadable[0].xml, sale("2", "上月底", "5"));

    // Records are counted across the whole list, read or not, so the bad ones are reported as
    // records 1 and 3.
    const ReturnsList returns =
        ParseReturnsList("<return><x><ownSys>1</ownSys><id>1</id></x>"
                         "<x><ownSys>1</ownSys><id>2</id><returnDate>2010-06-01 10:00:00</returnDate></x>"
                         "<x><ownSys>2</ownSys><id>3</id><returnDate>not a date</returnDate></x></return>");
    ASSERT_EQ(returns.items.size(), 1u);
    EXPECT_EQ(returns.items[0].number, 2);
    ASSERT_EQ(returns.unreadable.size(), 2u);
    EXPECT_EQ(returns.unreadable[0].reason, "record 1 of the list: no <returnDate>");
    EXPECT_EQ(returns.unreadable[0].xml, "<x><ownSys>1</ownSys><id>1</id></x>");
    EXPECT_EQ(returns.unreadable[1].reason, "record 3 of the list: not a date-time: \"not a date\"");
}

} // namespace
} // namespace pellor

namespace pellor {
namespace {

using test::AllRows;

// Builds a sale record with its fields in a fixed order. The defaults give a valid date and price,
// so callers change only the part they test.
std::string SaleXml(const std::string& id, const std::string& ownSys, const std::string& model,
                    const std::string& date = "2010-05-12 14:30:05", const std::string& price = "2999.5")
{
    return "<r><ownSys>" + ownSys + "</ownSys><id>" + id +
           "</id><pdName>冰箱</pdName><brandName>海尔</brandName>"
           "<mdName>" +
           model + "</mdName><sellDate>" + date + "</sellDate><sellPrice>" + price + "</sellPrice></r>";
}

class StoringAnswers : public ::testing::Test
{
protected:
    // m_temp is constructed before m_db, because the database path is taken from it.
    StoringAnswers() : m_db(SalesDatabasePath(m_temp.path())) {}
    TempDir m_temp;
    Database m_db;
    const std::string m_store = "一店";
    // Used as the time stamp of records set aside in the tests that use this fixture.
    const DateTime m_now{2010, 5, 20, 8, 0, 0};
};

// A sale is identified by store, programme and number. Sale 10 of this store is already stored and
// keeps its model. Number 11 of another store does not block ours. The second "12" of programme 1
// is skipped, while "12" with ownSys 2 is a new sale under Yjhx. The stored count is 4: numbers
// 11, 12, 12 and 13.
TEST_F(StoringAnswers, NewSalesAreStoredOnceByTheirTriple)
{
    InsertSale(m_db, test::Sale(10, m_store, ProgrammeJdxx, "2010-05-01 10:00:00", 5)); // already stored
    InsertSale(m_db, test::Sale(11, "二店", ProgrammeJdxx, "2010-05-01 10:00:00", 5));  // another store's
    const std::string answer = "<sell>" + SaleXml("10", "1", "changed") + SaleXml("11", "1", "ours") +
                               SaleXml("12", "1", "first") + SaleXml("12", "1", "repeated") +
                               SaleXml("12", "2", "other programme") +
                               SaleXml("13", "0", "yjhx", "2010-5-2 8:05", "3") + "</sell>";
    EXPECT_EQ(StoreSalesList(m_db, m_store, answer, m_now).stored, 4);
    auto rows = AllRows(m_db);
    ASSERT_EQ(rows.size(), 6u);
    // The rows come back in insertion order: the two pre-inserted rows, then the four new ones.
    EXPECT_EQ(rows[0].model, "BCD-10") << "a stored sale keeps its values";
    EXPECT_EQ(rows[2].model, "ours");
    EXPECT_EQ(rows[2].StoreName, m_store);
    EXPECT_EQ(rows[3].model, "first");
    EXPECT_EQ(rows[3].programme, ProgrammeJdxx);
    EXPECT_EQ(rows[3].saleTime, "2010-05-12 14:30:05");
    EXPECT_EQ(rows[3].unitPrice, 2999.5);
    EXPECT_FALSE(rows[3].returnTime);
    EXPECT_EQ(rows[4].model, "other programme");
    EXPECT_EQ(rows[4].programme, ProgrammeYjhx);
    EXPECT_EQ(rows[5].saleTime, "2010-05-02 08:05:00");
    // The highest stored number of the store and programme is returned as text.
    EXPECT_EQ(MaxGid(m_db, m_store, ProgrammeJdxx), "12");

    EXPECT_EQ(StoreSalesList(m_db, m_store, "<sell/>", m_now).stored, 0);
    EXPECT_EQ(StoreSalesList(m_db, m_store, answer, m_now).stored, 0) << "the same answer again adds nothing";
    EXPECT_TRUE(RejectedRecords(m_db).empty());
}

// A record that cannot be read is set aside with its text, the reason and the time, and every other
// record of the answer is stored; the phase is still one transaction.
TEST_F(StoringAnswers, ABadRecordIsSetAsideAndTheRestOfItsAnswerStored)
{
    InsertSale(m_db, test::Sale(1, m_store, ProgrammeJdxx, "2010-05-01 10:00:00"));
    const std::string good = SaleXml("2", "1", "a") + SaleXml("3", "1", "b");
    const std::string bad = SaleXml("4", "1", "c", "2010-13-40 00:00:00");
    const StoredList stored =
        StoreSalesList(m_db, m_store, "<sell>" + good + bad + SaleXml("5", "1", "d") + "</sell>", m_now);
    EXPECT_EQ(stored.stored, 3);
    EXPECT_EQ(stored.setAside, 1);
    std::vector<long long> numbers;
    for (const SalesRecord& row : AllRows(m_db))
        numbers.push_back(row.gid);
    EXPECT_EQ(numbers, (std::vector<long long>{1, 2, 3, 5}));
    // Both time fields hold m_now the first time the record is met.
    const RejectedRecord expected{m_store,
                                  std::optional<std::string>(ProgrammeJdxx),
                                  RejectedFromSales,
                                  bad,
                                  "record 3 of the list: not a date-time: \"2010-13-40 00:00:00\"",
                                  "2010-05-20 08:00:00",
                                  "2010-05-20 08:00:00"};
    EXPECT_EQ(RejectedRecords(m_db), std::vector<RejectedRecord>{expected});

    // Met again in a later answer, the record keeps its one row and says when it was last met.
    const DateTime later{2010, 5, 21, 9, 30, 0};
    // A record with the same store and text is updated in place: its reason now gives its new
    // place in the list, and lastSeen moves to the later time.
    EXPECT_EQ(StoreSalesList(m_db, m_store, "<sell>" + bad + "</sell>", later).setAside, 1);
    RejectedRecord again = expected;
    again.reason = "record 1 of the list: not a date-time: \"2010-13-40 00:00:00\"";
    again.lastSeen = "2010-05-21 09:30:00";
    EXPECT_EQ(RejectedRecords(m_db), std::vector<RejectedRecord>{again});
    // Another store's list sets its own copy aside.
    StoreSalesList(m_db, "二店", "<sell>" + bad + "</sell>", later);
    EXPECT_EQ(RejectedRecords(m_db).size(), 2u);
}

// An answer that is not the list (here: one cut off after its records, a bad one among them)
// stores nothing of it and sets nothing aside: a later run asks again from the highest number
// stored before, so no sale of the answer is lost behind a gap.
TEST_F(StoringAnswers, AnAnswerThatIsNotTheListStoresNothing)
{
    // All three answers are broken: cut off, cut off inside a record, and a wrong root. Each is
    // refused by both stores, and neither rows nor set-aside records change.
    InsertSale(m_db, test::Sale(1, m_store, ProgrammeJdxx, "2010-05-01 10:00:00"));
    const auto before = AllRows(m_db);
    const std::string records =
        SaleXml("2", "1", "a") + SaleXml("3", "1", "b", "not a date") + SaleXml("4", "1", "c");
    for (const std::string& answer :
         {"<sell>" + records, "<sell>" + records + "<r>", "<data>" + records + "</data>"}) {
        EXPECT_THROW(StoreSalesList(m_db, m_store, answer, m_now), SyncAnswerError) << answer;
        EXPECT_THROW(StoreReturnsList(m_db, m_store, answer, m_now), SyncAnswerError) << answer;
        EXPECT_EQ(AllRows(m_db), before);
        EXPECT_TRUE(RejectedRecords(m_db).empty());
    }
    // The highest stored number stays "1", so the next run asks again from there.
    EXPECT_EQ(MaxGid(m_db, m_store, ProgrammeJdxx), "1");
}

// A record the list holds twice, to the byte, is one record set aside: one row, and one in the count.
TEST_F(StoringAnswers, ARecordSentTwiceInOneListIsSetAsideOnce)
{
    // The raw \x01 makes the record unreadable. The same text appears three times but is set aside
    // once, so the two distinct bad records give a count of 2.
    const std::string bad = SaleXml("4", "1", "KFR\x01");
    const std::string other = SaleXml("5", "1", "c", "not a date");
    const StoredList sales = StoreSalesList(
        m_db, m_store, "<sell>" + SaleXml("2", "1", "a") + bad + bad + other + bad + "</sell>", m_now);
    EXPECT_EQ(sales.stored, 1);
    EXPECT_EQ(sales.setAside, 2);
    const auto returnXml = [](const char* date) {
        return std::string("<x><id>2</id><ownSys>1</ownSys><returnDate>") + date + "</returnDate></x>";
    };
    // Sale 2 was stored just above, so one readable return stamps it. The two identical bad
    // returns count as one.
    const StoredList returns = StoreReturnsList(
        m_db, m_store,
        "<return>" + returnXml("\x01") + returnXml("2010-06-01 09:00:00") + returnXml("\x01") + "</return>",
        m_now);
    EXPECT_EQ(returns.stored, 1);
    EXPECT_EQ(returns.setAside, 1);
    // Two sales records and one returns record are set aside, in separate rows.
    EXPECT_EQ(RejectedRecords(m_db).size(), 3u);
}

// A return is matched to a sale by store, number and the programme from ownSys: return 1 with
// ownSys 2 stamps only the Yjhx sale 1. Return 3 belongs to another store and number 9 has no
// sale, so neither is counted, which leaves 2.
TEST_F(StoringAnswers, ReturnsStampTheStoresSales)
{
    InsertSale(m_db, test::Sale(1, m_store, ProgrammeJdxx, "2010-05-01 10:00:00"));
    InsertSale(m_db, test::Sale(1, m_store, ProgrammeYjhx, "2010-05-01 10:00:00"));
    InsertSale(m_db, test::Sale(2, m_store, ProgrammeJdxx, "2010-05-01 10:00:00", 1, "2010-05-03 10:00:00"));
    InsertSale(m_db, test::Sale(3, "二店", ProgrammeJdxx, "2010-05-01 10:00:00"));
    auto item = [](const char* id, const char* ownSys, const char* date) {
        return std::string("<x><id>") + id + "</id><ownSys>" + ownSys + "</ownSys><returnDate>" + date +
               "</returnDate></x>";
    };
    EXPECT_EQ(StoreReturnsList(m_db, m_store,
                               "<return>" + item("1", "2", "2010-06-01 09:00:00") +
                                   item("2", "1", "2010-6-2 9:30:00") +
                                   item("3", "1", "2010-06-03 09:00:00") +
                                   item("9", "1", "2010-06-03 09:00:00") + "</return>",
                               m_now)
                  .stored,
              2);
    auto rows = AllRows(m_db);
    EXPECT_FALSE(rows[0].returnTime);
    EXPECT_EQ(rows[1].returnTime, "2010-06-01 09:00:00");
    EXPECT_EQ(rows[2].returnTime, "2010-06-02 09:30:00") << "an earlier return is overwritten";
    EXPECT_FALSE(rows[3].returnTime) << "another store's sale";
    // The latest return time of the store and programme is read back in its stored, padded form.
    EXPECT_EQ(LastReturnTime(m_db, m_store, ProgrammeJdxx), "2010-06-02 09:30:00");

    // A return that cannot be read is set aside; the others of its answer are stamped.
    const StoredList stored = StoreReturnsList(m_db, m_store,
                                               "<return>" + item("1", "1", "2011-01-01 00:00:00") +
                                                   item("2", "1", "not a date") + "</return>",
                                               m_now);
    EXPECT_EQ(stored.stored, 1);
    EXPECT_EQ(stored.setAside, 1);
    rows = AllRows(m_db);
    // A readable return stamps its sale even when another return in the same answer is set aside.
    EXPECT_EQ(rows[0].returnTime, "2011-01-01 00:00:00");
    EXPECT_EQ(rows[2].returnTime, "2010-06-02 09:30:00") << "the unreadable return stamped nothing";
    const std::vector<RejectedRecord> aside = RejectedRecords(m_db);
    ASSERT_EQ(aside.size(), 1u);
    EXPECT_EQ(aside[0].list, RejectedFromReturns);
    EXPECT_EQ(aside[0].xml, item("2", "1", "not a date"));
    // The programme of a set-aside return comes from its ownSys, here "1".
    EXPECT_EQ(aside[0].programme, ProgrammeJdxx);
}

} // namespace
} // namespace pellor

namespace pellor {
namespace {

// Records no XML reader takes as they stand, each between two sound ones, in both lists and in the
// encodings the platform writes: each is set aside alone, with its text and why, and the records
// around it are read. Only an answer whose frame cannot be followed is refused whole.
TEST(SyncAnswers, ARecordNoXmlReaderTakesIsSetAsideAlone)
{
    // Records here are named sellInfo and returnInfo, and CRLF follows each, as in the platform's
    // answers.
    const std::string gb = "<?xml version=\"1.0\" encoding=\"GB2312\"?>\r\n";
    const std::string utf8 = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n";
    std::string huge;
    // The 17-byte token is repeated until the text passes 11 MiB, far above the per-record limit
    // in the reason.
    while (huge.size() < 11u * 1024 * 1024)
        huge += "KFR-35GW/BP2DN1Y-";
    struct Case
    {
        const char* name;
        std::string declaration;
        std::string spoilt; // the bytes in place of a field's text
        const char* reason;
        std::string kept; // what the text set aside holds of the spoilt field
    } cases[] = {
        {"raw control character", utf8, "KFR\x01-35GW", "a character XML does not allow, U+0001 at byte",
         "KFR\x01-35GW"},
        {"raw control character, GB2312", gb, "KFR\x01-35GW", "U+0001", "KFR\x01-35GW"},
        {"control character reference", utf8, "KFR&#1;-35GW", "not well-formed XML", "KFR&#1;-35GW"},
        {"control character reference, hex", gb, "KFR&#x1F;-35GW", "not well-formed XML", "KFR&#x1F;-35GW"},
        {"bytes of no GBK character", gb, Utf8ToCp936("海尔") + "\x81\x20",
         "cannot be decoded: text is not valid CP936 at byte", "海尔\\x81 "},
        {"UTF-8 text in a GB2312 list", gb, "格兰仕", "cannot be decoded", "\\x95"},
        {"bytes of no UTF-8 character", utf8, "KFR\xFF", "cannot be decoded: text is not valid UTF-8",
         "KFR\\xFF"},
        {"11 MiB text", gb, huge, "bytes, more than the 65536 a record may hold", "KFR-35GW/BP2DN1Y-"},
        {"tags that do not match", utf8, "<b>KFR</c>", "not well-formed XML", "<b>KFR</c>"},
    };
    const std::string good1 =
        "<sellInfo><ownSys>1</ownSys><id>1</id><pdName/><brandName/><mdName/>"
        "<sellDate>2010-05-12 14:30:05</sellDate><sellPrice>1</sellPrice></sellInfo>\r\n";
    const std::string good3 =
        "<sellInfo><ownSys>2</ownSys><id>3</id><pdName/><brandName/><mdName/>"
        "<sellDate>2010-05-12 14:30:05</sellDate><sellPrice>3</sellPrice></sellInfo>\r\n";
    auto returnXml = [](const std::string& id, const std::string& date) {
        return "<returnInfo><ownSys>2</ownSys><id>" + id + "</id><returnDate>" + date +
               "</returnDate></returnInfo>\r\n";
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string badSale =
            "<sellInfo><ownSys>2</ownSys><id>2</id><pdName/><brandName/><mdName>" + c.spoilt +
            "</mdName><sellDate>2010-05-12 14:30:05</sellDate><sellPrice>2</sellPrice>"
            "</sellInfo>";
        const SalesList sales =
            ParseSalesList(c.declaration + "<sell>\r\n" + good1 + badSale + "\r\n" + good3 + "</sell>\r\n");
        ASSERT_EQ(sales.items.size(), 2u);
        EXPECT_EQ(sales.items[0].number, 1);
        EXPECT_EQ(sales.items[1].number, 3);
        ASSERT_EQ(sales.unreadable.size(), 1u);
        EXPECT_EQ(sales.unreadable[0].reason.rfind("record 2 of the list: ", 0), 0u)
            << sales.unreadable[0].reason;
        EXPECT_NE(sales.unreadable[0].reason.find(c.reason), std::string::npos) << sales.unreadable[0].reason;
        EXPECT_EQ(sales.unreadable[0].xml.rfind("<sellInfo><ownSys>2</ownSys><id>2</id>", 0), 0u);
        EXPECT_NE(sales.unreadable[0].xml.find(c.kept), std::string::npos);
        // The kept text is cut, so an 11 MiB field stores no more than four times
        // MaxListRecordBytes.
        EXPECT_LE(sales.unreadable[0].xml.size(), MaxListRecordBytes * 4) << "a huge record is kept cut";
        // ownSys comes before the spoilt field, so it is still read from the record.
        EXPECT_EQ(sales.unreadable[0].ownSys, "2");

        const ReturnsList returns =
            ParseReturnsList(c.declaration + "<return>" + returnXml("1", "2010-06-01 10:00:00") +
                             returnXml("2", "2010-06-01 10:00:00" + c.spoilt) +
                             returnXml("3", "2010-06-02 10:00:00") + "</return>");
        ASSERT_EQ(returns.items.size(), 2u);
        EXPECT_EQ(returns.items[0].number, 1);
        EXPECT_EQ(returns.items[1].number, 3);
        ASSERT_EQ(returns.unreadable.size(), 1u);
        EXPECT_NE(returns.unreadable[0].reason.find(c.reason), std::string::npos)
            << returns.unreadable[0].reason;
        EXPECT_EQ(returns.unreadable[0].xml.rfind("<returnInfo><ownSys>2</ownSys><id>2</id>", 0), 0u);
        EXPECT_EQ(returns.unreadable[0].ownSys, "2");
    }
}

// The frame of an answer is followed over its bytes; where it cannot be, the answer is refused whole,
// whatever its records hold.
TEST(SyncAnswers, AnAnswerWhoseFrameCannotBeFollowedIsRefused)
{
    // The records carry a raw \x01, which on its own would only set them aside. Here the frame
    // around them is broken, so the whole answer must be refused.
    const std::string record = "<r><id>1</id><ownSys>1</ownSys><pdName>KFR\x01</pdName><brandName/><mdName/>"
                               "<sellDate>2010-05-12 14:30:05</sellDate><sellPrice>1</sellPrice></r>";
    struct Case
    {
        const char* name;
        std::string answer;
    } cases[] = {
        {"cut off inside a record", "<sell>" + record + record.substr(0, 30)},
        {"cut off inside a tag", "<sell>" + record + "<r><id"},
        {"a record closed by another name", "<sell><r><id>1</id></x>" + record + "</sell>"},
        {"a comment never closed", "<sell>" + record + "<!-- " + record + "</sell>"},
        {"a CDATA section never closed", "<sell><r><![CDATA[" + record + "</sell>"},
        {"a declaration inside the list", "<sell><!ELEMENT r ANY>" + record + "</sell>"},
        {"text after the root", "<sell>" + record + "</sell>garbage"},
        {"an entity in a record", "<sell><r><id>&lol9;</id></r></sell>"},
        {"an entity in an attribute", "<sell><r a=\"&x;\"/></sell>"},
        {"UTF-16 label", "<?xml version=\"1.0\" encoding=\"UTF-16\"?><sell/>"},
        {"unknown label", "<?xml version=\"1.0\" encoding=\"x-none\"?><sell/>"},
        // Not a bad record but a list in another encoding than it declares: no record decodes.
        {"GBK bytes in every record of a UTF-8 list",
         "<?xml version=\"1.0\" encoding=\"UTF-8\"?><sell>" +
             Utf8ToCp936("<r><id>海尔</id></r><r><id>冰箱</id></r>") + "</sell>"},
        {"end tag with attributes", "<sell>" + record + "</sell x=\"1\">"},
    };
    // Both parsers refuse each case, whatever root each of them expects.
    for (const Case& c : cases) {
        EXPECT_THROW(ParseSalesList(c.answer), SyncAnswerError) << c.name;
        EXPECT_THROW(ParseReturnsList(c.answer), SyncAnswerError) << c.name;
    }
    // Markup the frame does follow: comments, processing instructions, '>' in attributes, CDATA.
    const SalesList list = ParseSalesList(
        "\xEF\xBB\xBF<?xml version='1.0'?><!-- head --><sell ><?pi x?><!-- <r> -->\n"
        "<r note=\"a > b\"><ownSys>1</ownSys><id>1</id><pdName><![CDATA[<冰箱>]]></pdName><brandName/>"
        "<mdName/><sellDate>2010-05-12 14:30:05</sellDate><sellPrice>1</sellPrice></r><r/></sell><!-- tail "
        "-->\n");
    // The comment holding "<r>" is not a record. The empty <r/> is one, and it is set aside.
    ASSERT_EQ(list.items.size(), 1u);
    EXPECT_EQ(list.items[0].pdName, "<冰箱>");
    ASSERT_EQ(list.unreadable.size(), 1u);
    // An empty record is set aside with the same "no <ownSys>" reason as other records that lack
    // fields.
    EXPECT_EQ(list.unreadable[0].reason, "record 2 of the list: no <ownSys>");
}

} // namespace
} // namespace pellor
