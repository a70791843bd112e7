// A backup of the store always completes and restores every value it holds: the export against a
// real SQLite file, the import through the data worker as the progress window runs it, and the
// support log read back from its file.
#include <charconv>
#include <chrono>
#include <cmath>
#include <cstring>
#include <limits>

#include <gtest/gtest.h>

#include "core/WindowMessages.h"
#include "core/io/AtomicFile.h"
#include "core/log/Log.h"
#include "core/text/Codec.h"
#include "core/text/Number.h"
#include "data/DataWorker.h"
#include "data/datafile/DataFileStore.h"
#include "data/db/SalesDatabase.h"
#include "tests/support/DataTestSupport.h"
#include "tests/support/EarlierDatabase.h"

namespace pellor {
namespace {

using test::RawDatabase;
using test::TempDir;

// Runs the import on the data worker; the reason of its failure, empty on success.
std::string ImportOnWorker(const std::string& connection, const std::string& file)
{
    std::string reason;
    bool ended = false;
    bool succeeded = false;
    const WindowHandle window = RegisterWindow([&](unsigned msg, std::intptr_t, std::intptr_t value) {
        EXPECT_EQ(msg, WM_JOB_PROGRESS);
        ended = value == 100 || value == -100;
        succeeded = value == 100;
        if (value == -100)
            reason = PostedMessageText();
    });
    StartDataJob(window, connection, "", "", file, "XML");
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(120);
    while (!ended && std::chrono::steady_clock::now() < deadline)
        WaitAndDispatchMessages(200);
    UnregisterWindow(window);
    EXPECT_TRUE(WaitForDataJobs(10000));
    EXPECT_TRUE(ended) << "the import never ended";
    EXPECT_TRUE(succeeded || !reason.empty()) << "a failure carries its reason";
    return reason;
}

// The columns of a store's rows as SQLite quotes them, so that NULL, '' and 0.0 differ.
std::vector<std::vector<std::string>> QuotedRows(Database& db, const std::string& store)
{
    Statement query = db.prepare("select GID, quote(品类), quote(品牌), quote(型号), quote(销售时间), "
                                 "quote(单价), typeof(单价), 销售类型, quote(退货时间) from tInfo "
                                 "where 单位名称=?1 order by id");
    query.bind(1, store);
    std::vector<std::vector<std::string>> rows;
    while (query.step()) {
        std::vector<std::string> row;
        for (int c = 0; c < 9; ++c)
            row.push_back(query.text(c));
        rows.push_back(row);
    }
    return rows;
}

// Every digit of the exact value of `value`, as a data file of another writer could carry it.
std::string ExactExpansion(double value)
{
    std::string text(1400, '\0');
    const auto result =
        std::to_chars(text.data(), text.data() + text.size(), value, std::chars_format::fixed, 1074);
    text.resize(static_cast<std::size_t>(result.ptr - text.data()));
    while (text.back() == '0')
        text.pop_back();
    if (text.back() == '.')
        text.pop_back();
    return text;
}

class LogFile
{
public:
    explicit LogFile(const TempDir& dir) : m_path(dir.file("pellor.log")) { OpenLog(m_path, "pellor"); }
    ~LogFile() { OpenLog("", ""); }
    std::string text() const { return FileExists(m_path) ? ReadWholeFile(m_path) : std::string(); }

private:
    std::string m_path;
};

// One stored row per case, each in a store of its own, as the table can hold it (written with
// SQLite's own binding, as an earlier installation or another tool may have left it).
struct StoredCase
{
    const char* name;
    const char* store;
    const char* insertSql;     // inserts the case's one row into tInfo; ?1 is the store
    const char* attributes;    // what the data file's row says for the values in question
    const char* restoredPrice; // quote(单价) after export and import
    const char* restoredTexts; // quote(品类) | quote(品牌) | quote(型号) after export and import
    const char* logged;        // what the log says of the row; empty when the row needs no word
};

const StoredCase StoredCases[] = {
    {"a plain sale", "店11",
     "insert into tInfo (GID, 单位名称, 品类, 品牌, 型号, 销售时间, 单价, 销售类型) values "
     "(11, ?1, '冰箱', '海尔', 'BCD-11', '2010-03-31 10:00:00', 2999.5, '家电下乡')",
     "单价=\"2999.5\"", "2999.5", "'冰箱'|'海尔'|'BCD-11'", ""},
    {"a price of the full 15 digits", "店12",
     "insert into tInfo (GID, 单位名称, 品类, 品牌, 型号, 销售时间, 单价, 销售类型) "
     "values (12, ?1, '冰箱', '海尔', 'M', '2010-03-31 10:00:00', "
     "123456789012.345, '家电下乡')",
     "单价=\"123456789012.345\"", "123456789012.345", "'冰箱'|'海尔'|'M'", ""},
    {"no category, brand or model", "店13",
     "insert into tInfo (GID, 单位名称, 销售时间, 单价, 销售类型) values "
     "(13, ?1, '2010-03-31 10:00:00', 1999, '以旧换新')",
     "品类=\"\" 品牌=\"\" 型号=\"\"", "1999.0", "NULL|NULL|NULL", ""},
    {"an infinite price", "店14",
     "insert into tInfo (GID, 单位名称, 品类, 品牌, 型号, 销售时间, 单价, 销售类型) values "
     "(14, ?1, '冰箱', '海尔', 'M', '2010-03-31 10:00:00', 9e999, '家电下乡')",
     "单价=\"\"", "NULL", "'冰箱'|'海尔'|'M'", "sale 14 of 店14 (家电下乡) has 单价 INF"},
    {"a minus infinite price", "店15",
     "insert into tInfo (GID, 单位名称, 品类, 品牌, 型号, 销售时间, 单价, 销售类型) "
     "values (15, ?1, '冰箱', '海尔', 'M', '2010-03-31 10:00:00', -9e999, '家电下乡')",
     "单价=\"\"", "NULL", "'冰箱'|'海尔'|'M'", "sale 15 of 店15 (家电下乡) has 单价 -INF"},
    {"a price its 15 digits do not say", "店16",
     "insert into tInfo (GID, 单位名称, 品类, 品牌, 型号, 销售时间, 单价, "
     "销售类型) values (16, ?1, '冰箱', '海尔', 'M', "
     "'2010-03-31 10:00:00', 0.1 + 0.2, '家电下乡')",
     "单价=\"0.3\"", "0.3", "'冰箱'|'海尔'|'M'", "sale 16 of 店16 (家电下乡) has 单价 0.30000000000000004"},
    {"a price stored as a text that is no number", "店17",
     "insert into tInfo (GID, 单位名称, 品类, 品牌, 型号, 销售时间, 单价, 销售类型) values "
     "(17, ?1, '冰箱', '海尔', 'M', '2010-03-31 10:00:00', 'abc', '家电下乡')",
     "单价=\"\"", "NULL", "'冰箱'|'海尔'|'M'", "sale 17 of 店17 (家电下乡, row 1) has 单价 \"abc\""},
};

TEST(DataFileRoundTrip, EveryStoredValueComesBackAsStoredOrIsNamedInTheLog)
{
    for (const StoredCase& stored : StoredCases) {
        SCOPED_TRACE(stored.name);
        TempDir from, to;
        LogFile log(from);
        const std::string store = stored.store;
        {
            Database db(SalesDatabasePath(from.path()));
            Statement insert = db.prepare(stored.insertSql);
            insert.bind(1, store);
            insert.run();
        }
        const std::string file = from.file("backup.xml");
        {
            Database db(SalesDatabasePath(from.path()));
            ASSERT_EQ(ExportStoreDataFile(db, store, file), 1u);
        }
        const std::string text = Cp936ToUtf8(ReadWholeFile(file));
        EXPECT_NE(text.find(stored.attributes), std::string::npos) << text;

        EXPECT_EQ(ImportOnWorker(SalesDatabasePath(to.path()), file), "");
        Database restored(SalesDatabasePath(to.path()));
        const auto rows = QuotedRows(restored, store);
        ASSERT_EQ(rows.size(), 1u);
        EXPECT_EQ(rows[0][5], stored.restoredPrice);
        EXPECT_EQ(rows[0][1] + "|" + rows[0][2] + "|" + rows[0][3], stored.restoredTexts);

        const std::string written = log.text();
        if (*stored.logged)
            EXPECT_NE(written.find(stored.logged), std::string::npos) << written;
        else
            EXPECT_EQ(written.find("the stored sale"), std::string::npos) << written;
    }
}

// A showable price, however many digits it takes, reads back as the very double that was stored.
TEST(DataFileRoundTrip, AShowablePriceComesBackAsTheSameDouble)
{
    const double prices[] = {2999.5, 0.1, 0.00001, 1e15, 999999999999999, 123456789.123456, -3.25, 0};
    TempDir from, to;
    {
        Database db(SalesDatabasePath(from.path()));
        long long gid = 0;
        for (double price : prices) {
            ASSERT_TRUE(IsShowableNumber(price)) << price;
            InsertSale(db, test::Sale(++gid, "一店", ProgrammeJdxx, "2010-03-31 10:00:00", price));
        }
    }
    const std::string file = from.file("backup.xml");
    {
        Database db(SalesDatabasePath(from.path()));
        ExportStoreDataFile(db, "一店", file);
    }
    ASSERT_EQ(ImportOnWorker(SalesDatabasePath(to.path()), file), "");
    Database restored(SalesDatabasePath(to.path()));
    std::vector<double> read;
    ForEachStoreSale(restored, "一店",
                     [&](const SalesRecord& r) { read.push_back(r.unitPrice.value_or(NAN)); });
    ASSERT_EQ(read.size(), std::size(prices));
    for (std::size_t i = 0; i < read.size(); ++i)
        EXPECT_EQ(std::memcmp(&read[i], &prices[i], sizeof(double)), 0)
            << prices[i] << " came back as " << read[i];
}

// A time the export cannot put in the file's form does not stop the backup: the row is written as
// stored and named in the log, and the import names that row when it cannot read it.
TEST(DataFileRoundTrip, AnUnreadableTimeIsWrittenAsStoredAndTheBackupCompletes)
{
    TempDir from, to;
    LogFile log(from);
    {
        Database db(SalesDatabasePath(from.path()));
        InsertSale(db, test::Sale(1, "一店", ProgrammeJdxx, "2010-03-31 10:00:00"));
        InsertSale(db, test::Sale(2, "一店", ProgrammeJdxx, "2010-03-31 23:59:59.500"));
        InsertSale(db, test::Sale(3, "一店", ProgrammeYjhx, "2010-04-01 10:00:00", 1999,
                                  std::optional<std::string>("2010-04-02 10:00")));
    }
    const std::string file = from.file("backup.xml");
    {
        Database db(SalesDatabasePath(from.path()));
        EXPECT_EQ(ExportStoreDataFile(db, "一店", file), 3u);
    }
    const std::string text = Cp936ToUtf8(ReadWholeFile(file));
    EXPECT_NE(text.find("GID=\"2\" 单位名称=\"一店\" 品类=\"冰箱\" 品牌=\"海尔\" 型号=\"BCD-2\" "
                        "销售时间=\"2010-03-31 23:59:59.500\""),
              std::string::npos)
        << text;
    EXPECT_NE(text.find("退货时间=\"2010-04-02 10:00:00\""), std::string::npos) << text;
    EXPECT_NE(
        log.text().find("the stored sale 2 of 一店 (家电下乡) has 销售时间 \"2010-03-31 23:59:59.500\""),
        std::string::npos)
        << log.text();

    // The backup restores: the time comes back as it was stored.
    const std::string reason = ImportOnWorker(SalesDatabasePath(to.path()), file);
    EXPECT_EQ(reason, "");
    Database db(SalesDatabasePath(to.path()));
    std::vector<std::string> restored;
    for (const auto& row : QuotedRows(db, "一店"))
        restored.push_back(row[4]);
    EXPECT_EQ(restored, (std::vector<std::string>{"'2010-03-31 10:00:00'", "'2010-03-31 23:59:59.500'",
                                                  "'2010-04-01 10:00:00'"}));
}

// What the import reads for 单价: the row that holds a price it cannot keep is named, whatever
// the writer of the file; a decimal that is exactly a double is that double.
struct FilePrice
{
    const char* name;
    std::string text;
    const char* refusal; // the clerk's reason for the row; empty when the row is stored
};

TEST(DataFileRoundTrip, TheImportKeepsEveryExactPriceAndNamesTheRowOfAnyOther)
{
    const double smallest = std::numeric_limits<double>::denorm_min();
    const FilePrice prices[] = {
        {"the shortest digits", "2999.5", ""},
        {"every digit of 0.1", "0.1000000000000000055511151231257827021181583404541015625", ""},
        {"every digit of 2999.5, padded", "+02999.500000", ""},
        {"one digit beyond a double", "0.1000000000000000055511151231257827021181583404541015626",
         "位数太多，无法准确保存"},
        {"every digit of 0.1 + 0.2", "0.3000000000000000444089209850062616169452667236328125",
         "超出15位有效数字，无法准确显示"},
        {"the shortest digits of 0.1 + 0.2", "0.30000000000000004", "超出15位有效数字，无法准确显示"},
        {"every digit of the smallest double", ExactExpansion(smallest),
         IsShowableNumber(smallest) ? "" : "超出15位有效数字，无法准确显示"},
        {"infinity", "INF", "不是数字"},
        {"not a number", "NaN", "不是数字"},
        {"a word", "abc", "不是数字"},
    };
    for (const FilePrice& price : prices) {
        SCOPED_TRACE(price.name);
        TempDir dir;
        const std::string file = dir.file("in.xml");
        WriteFileAtomically(file,
                            "<?xml version=\"1.0\" encoding=\"utf-8\"?>\r\n<QZVData>\r\n"
                            "<row GID=\"1\" 单位名称=\"一店\" 销售时间=\"2010-03-31 10:00:00\" 单价=\"1\" "
                            "销售类型=\"家电下乡\" />\r\n"
                            "<row GID=\"2\" 单位名称=\"一店\" 销售时间=\"2010-03-31 10:00:00\" 单价=\"" +
                                price.text + "\" 销售类型=\"家电下乡\" />\r\n</QZVData>\r\n");
        const std::string reason = ImportOnWorker(SalesDatabasePath(dir.path()), file);
        Database db(SalesDatabasePath(dir.path()));
        if (*price.refusal) {
            EXPECT_NE(reason.find("数据文件第2条记录"), std::string::npos) << reason;
            EXPECT_NE(reason.find(price.refusal), std::string::npos) << reason;
            EXPECT_EQ(test::CountRows(db), 0) << "a refused file stores nothing";
            continue;
        }
        EXPECT_EQ(reason, "");
        const auto rows = QuotedRows(db, "一店");
        ASSERT_EQ(rows.size(), 2u);
        const double expected = *ParseNumber(price.text);
        Statement read = db.prepare("select 单价 from tInfo where GID=2");
        ASSERT_TRUE(read.step());
        EXPECT_EQ(read.real(0), expected);
    }
}

// A failed data job says why in the log, whichever job it was.
TEST(DataFileRoundTrip, AFailedExportOrImportLogsItsReason)
{
    TempDir dir;
    LogFile log(dir);
    {
        Database db(SalesDatabasePath(dir.path()));
        InsertSale(db, test::Sale(1, "一店", ProgrammeJdxx, "2010-03-31 10:00:00"));
        const std::string unwritable = dir.file("no-such-folder/backup.xml");
        EXPECT_THROW(ExportStoreDataFile(db, "一店", unwritable), std::runtime_error);
        EXPECT_NE(log.text().find("export of 一店 to " + unwritable + " failed: "), std::string::npos)
            << log.text();
    }
    // A database this version cannot open, as the main window's export meets it.
    TempDir newer;
    {
        Database db(SalesDatabasePath(newer.path()));
        db.exec(("PRAGMA user_version=" + std::to_string(SalesSchemaVersion + 1)).c_str());
    }
    EXPECT_THROW(ExportStoreDataFile(SalesDatabasePath(newer.path()), "一店", newer.file("backup.xml")),
                 NewerDatabaseError);
    EXPECT_NE(log.text().find("export of 一店 to " + newer.file("backup.xml") + " failed: 销售数据库 "),
              std::string::npos)
        << log.text();

    const std::string missing = dir.file("missing.xml");
    EXPECT_NE(ImportOnWorker(SalesDatabasePath(dir.path()), missing), "");
    EXPECT_NE(log.text().find("import of " + missing + " failed: cannot read the data file"),
              std::string::npos)
        << log.text();
}

// The stored price a reader cannot take as a number is refused where it is read, naming the row,
// rather than read as 0.
TEST(DataFileRoundTrip, AStoredTextPriceIsNeverReadAsZero)
{
    TempDir dir;
    Database db(SalesDatabasePath(dir.path()));
    db.exec("insert into tInfo (GID, 单位名称, 销售时间, 单价, 销售类型) values "
            "(7, '一店', '2010-03-31 10:00:00', 'abc', '家电下乡')");
    try {
        ForEachStoreSale(db, "一店", [](const SalesRecord&) {});
        FAIL() << "read as a number";
    } catch (const DatabaseError& error) {
        EXPECT_NE(std::string(error.what()).find("the stored sale 7 (row 1) has 单价 \"abc\""),
                  std::string::npos)
            << error.what();
    }
}

} // namespace
} // namespace pellor
