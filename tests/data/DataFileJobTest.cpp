// The data-file export and import and the report jobs against a real SQLite file, run through the
// data worker as the windows run them.
#include <algorithm>
#include <chrono>
#include <filesystem>

#include <gtest/gtest.h>

#include "core/WindowMessages.h"
#include "core/io/AtomicFile.h"
#include "core/text/Codec.h"
#include "data/DataWorker.h"
#include "data/datafile/DataFileStore.h"
#include "data/db/SalesDatabase.h"
#include "data/report/ReportQueries.h"
#include "data/stat/StatFilter.h"
#include "tests/support/TempDir.h"

namespace pellor {
namespace {

// Default store of every sale built below; the export picks rows by store, so a sale given another
// store stays out of the data file.
const std::string Store = "和平路店";

// Category follows the parity of gid (odd and even differ) and brand follows gid % 3 (multiples of
// 3 differ), so gid 3 gets the odd category with the second brand; model is "M-" plus the gid.
SalesRecord Sale(long long gid, const std::string& programme, const std::string& saleTime, double price,
                 std::optional<std::string> returnTime = std::nullopt, const std::string& store = Store)
{
    SalesRecord record;
    record.gid = gid;
    record.StoreName = store;
    record.category = gid % 2 ? "冰箱" : "空调";
    record.brand = gid % 3 ? "海尔" : "格力";
    record.model = "M-" + std::to_string(gid);
    record.saleTime = saleTime;
    record.unitPrice = price;
    record.programme = programme;
    record.returnTime = std::move(returnTime);
    return record;
}

// Every column but id, in id order, as text: what a round trip must keep.
std::vector<std::vector<std::string>> Rows(Database& db)
{
    // quote() makes a NULL price or return time read as "NULL" and keeps numbers in SQLite's own
    // text, so a round trip that turns NULL into 0 or '' shows up; ordering by id compares rows in
    // insertion order.
    Statement query = db.prepare("select GID, 单位名称, 品类, 品牌, 型号, 销售时间, quote(单价), 销售类型, "
                                 "quote(退货时间) from tInfo order by id");
    std::vector<std::vector<std::string>> rows;
    while (query.step()) {
        std::vector<std::string> row;
        // Nine columns, one for each item of the select list above.
        for (int c = 0; c < 9; ++c)
            row.push_back(query.text(c));
        rows.push_back(row);
    }
    return rows;
}

// Runs one job on the data worker and collects the 0x802 values its progress window would get.
std::vector<int> RunJob(const std::string& connection, const std::string& filter, const std::string& heading,
                        const std::string& source, const std::string& mode, std::string* reason = nullptr)
{
    std::vector<int> values;
    bool ended = false;
    // Every message the worker posts must be a progress message; the value is the progress, and
    // 100 or -100 ends the job.
    const WindowHandle window = RegisterWindow([&](unsigned msg, std::intptr_t, std::intptr_t value) {
        EXPECT_EQ(msg, WM_JOB_PROGRESS);
        values.push_back(static_cast<int>(value));
        // Reassigned on every message, so only the latest value decides whether the wait loop
        // stops.
        ended = value == 100 || value == -100;
        if (reason && value == -100)
            *reason = PostedMessageText();
        // Checked on every message: the posted text is empty for 0, 33 or 100 and present only
        // with -100.
        EXPECT_EQ(PostedMessageText().empty(), value != -100) << "only a failure carries a reason";
    });
    // The job runs on the worker thread; the loop below pumps messages in 200 ms waits until an
    // ending value arrives or 120 seconds pass.
    StartDataJob(window, connection, filter, heading, source, mode);
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(120);
    while (!ended && std::chrono::steady_clock::now() < deadline)
        WaitAndDispatchMessages(200);
    // The window goes before waiting for the worker, so no late message reaches a callback whose
    // captured locals are about to go out of scope.
    UnregisterWindow(window);
    EXPECT_TRUE(WaitForDataJobs(10000));
    EXPECT_TRUE(ended) << mode << " never ended";
    return values;
}

// m_dir is declared before the paths so that it exists when their initializers call m_dir.file();
// moving it below them would use it unconstructed.
class DataFileJobs : public ::testing::Test
{
protected:
    test::TempDir m_dir;
    std::string m_source = m_dir.file("source.db");
    std::string m_target = m_dir.file("target.db");
    std::string m_file = m_dir.file("Tavro销售数据.xml");
};

TEST_F(DataFileJobs, RoundTripGivesTheSameRowsAndASecondImportNothing)
{
    {
        Database db(m_source);
        InsertSale(db, Sale(1, "家电下乡", "2010-05-12 14:30:05", 2999));
        InsertSale(db, Sale(2, "以旧换新", "2010-05-13 09:00:00", 2999.5, "2010-06-01 00:00:00"));
        InsertSale(db, Sale(3, "家电下乡", "2010-05-14 10:11:12", 11095.4, "2010-06-02 08:09:10"));
        InsertSale(db, Sale(4, "家电下乡", "2010-05-14 10:11:12", 1, std::nullopt, "别的店"));
        // A NULL price for GID 3 must come back as NULL, not as 0.
        db.exec("update tInfo set 单价 = null where GID = 3");
        // XML's special characters, a tab and a four-byte character in one model, all of which the
        // export has to escape or encode.
        db.exec("update tInfo set 型号 = 'A&B <\"C\">' || char(9) || '😀' where GID = 1");
        // Three of the four rows: GID 4 belongs to another store.
        EXPECT_EQ(ExportStoreDataFile(db, Store, m_file), 3u);
    }
    const std::string bytes = ReadWholeFile(m_file);
    // The 41 bytes are the 39-character declaration plus CRLF; the file is written in CP936, so
    // text searched in it is converted first.
    EXPECT_EQ(bytes.substr(0, 41), "<?xml version=\"1.0\" encoding=\"gb2312\"?>\r\n");
    EXPECT_NE(bytes.find(Utf8ToCp936("退货时间=\"2010-06-01\"")), std::string::npos)
        << "midnight without time";

    // A three-record file gives these four progress values, ending in 100.
    const std::vector<int> first = RunJob(m_target, "", "", m_file, "XML");
    EXPECT_EQ(first, (std::vector<int>{0, 33, 66, 100}));
    Database exported(m_source);
    // Removing the other store's row from the source leaves exactly what was exported, so both
    // tables can be compared row by row.
    exported.exec("delete from tInfo where 单位名称 = '别的店'");
    Database imported(m_target);
    EXPECT_EQ(Rows(imported), Rows(exported));

    // Importing the same file again still ends in success but adds no row.
    EXPECT_EQ(RunJob(m_target, "", "", m_file, "XML").back(), 100);
    EXPECT_EQ(Rows(imported).size(), 3u);
}

TEST_F(DataFileJobs, StoresARecordOnceAndKeepsTheStoredOne)
{
    {
        Database db(m_target);
        InsertSale(db, Sale(1, "家电下乡", "2010-05-12 14:30:05", 2999));
    }
    // Each row carries a short-form sale time ("2010-5-12") and no category, brand or model.
    const auto row = [](const std::string& gid, const std::string& programme, const std::string& returned) {
        return "        <row GID=\"" + gid +
               "\" 单位名称=\"和平路店\" 销售时间=\"2010-5-12 14:30:05\" 单价=\"2999\" 销售类型=\"" +
               programme + "\" 退货时间=\"" + returned + "\" />\r\n";
    };
    // Four records: GID 1 is already stored, GID 2 repeats once, and GID 2 under the other
    // programme is a separate sale, so two are stored and two skipped.
    WriteFileAtomically(m_file,
                        Utf8ToCp936("<?xml version=\"1.0\" encoding=\"gb2312\"?>\r\n<Other>\r\n" +
                                    row("1", "家电下乡", "2010/6/1") + // stored already: skipped unchanged
                                    row("2", "家电下乡", "") + row("2", "家电下乡", "") + // repeats
                                    row("2", "以旧换新", "") + // the other programme is another sale
                                    "</Other>\r\n"));
    Database db(m_target);
    // Called directly rather than through the worker, while another connection to the same file is
    // open.
    const ImportSummary summary = ImportDataFile(m_target, m_file);
    EXPECT_EQ(summary.records, 4u);
    EXPECT_EQ(summary.inserted, 2u);
    EXPECT_EQ(summary.skipped, 2u);
    const auto rows = Rows(db);
    ASSERT_EQ(rows.size(), 3u);
    // rows[0] is the GID 1 stored beforehand; the file's return time for it is not applied.
    EXPECT_EQ(rows[0][8], "NULL") << "the stored row keeps its own return time";
    // The short form in the file is stored as "YYYY-MM-DD hh:mm:ss".
    EXPECT_EQ(rows[1][5], "2010-05-12 14:30:05") << "short form stored in the fixed form";
}

TEST_F(DataFileJobs, FailedImportChangesNothingAndASecondRunCompletesIt)
{
    {
        Database db(m_source);
        for (int gid = 1; gid <= 5; ++gid)
            InsertSale(db, Sale(gid, "家电下乡", "2010-05-12 14:30:05", 100 * gid));
        ExportStoreDataFile(db, Store, m_file);
    }
    {
        Database db(m_target);
        // Only GID 1 is there, so the import would add GIDs 2 to 5; the trigger aborts at GID 4,
        // after 2 and 3 were written.
        InsertSale(db, Sale(1, "家电下乡", "2010-05-12 14:30:05", 100));
        // The database refuses the fourth record, after two new ones were already written.
        db.exec("create trigger refuse before insert on tInfo when new.GID = 4 "
                "begin select raise(abort, 'disk trouble'); end");
    }
    const std::vector<int> failed = RunJob(m_target, "", "", m_file, "XML");
    // The job ends in -100 and never reports 100 on the way.
    EXPECT_EQ(failed.back(), -100);
    EXPECT_EQ(std::count(failed.begin(), failed.end(), 100), 0);
    {
        Database db(m_target);
        // The rows written before the abort are gone as well: the import is all or nothing.
        EXPECT_EQ(Rows(db).size(), 1u);
        db.exec("drop trigger refuse");
    }
    // With the trigger dropped, the same file completes, bringing the table to five rows.
    EXPECT_EQ(RunJob(m_target, "", "", m_file, "XML").back(), 100);
    Database db(m_target);
    EXPECT_EQ(Rows(db).size(), 5u);
}

TEST_F(DataFileJobs, BrokenFilesFailWithoutTouchingTheTable)
{
    {
        Database db(m_target);
        InsertSale(db, Sale(1, "家电下乡", "2010-05-12 14:30:05", 100));
    }
    // A valid record without a price, placed before the broken one so that a failure cannot come
    // from the first record.
    const std::string good =
        "<row GID=\"7\" 单位名称=\"和平路店\" 销售时间=\"2010-05-12\" 销售类型=\"家电下乡\"/>";
    struct Case
    {
        const char* name;
        std::string bytes;
    } cases[] = {
        {"not XML", "PK\x03\x04 this is a spreadsheet"},
        {"bad date in the last record", "<d>" + good +
                                            "<row GID=\"8\" 单位名称=\"和平路店\" 销售时间=\"2010-02-30\" "
                                            "销售类型=\"家电下乡\"/></d>"},
        {"record without store",
         "<d>" + good + "<row GID=\"8\" 销售时间=\"2010-05-12\" 销售类型=\"家电下乡\"/></d>"},
    };
    for (const auto& c : cases) {
        WriteFileAtomically(m_file, c.bytes);
        // Only -100, not even a 0: the file is rejected before any progress is posted.
        EXPECT_EQ(RunJob(m_target, "", "", m_file, "XML"), std::vector<int>{-100}) << c.name;
    }
    EXPECT_EQ(RunJob(m_target, "", "", m_dir.file("missing.xml"), "XML"), std::vector<int>{-100});
    Database db(m_target);
    // After every failed import above, the one row stored beforehand is still alone in the table.
    EXPECT_EQ(Rows(db).size(), 1u);
}

TEST_F(DataFileJobs, ExportFailureLeavesTheOldFile)
{
    WriteFileAtomically(m_file, "old");
    Database db(m_source);
    InsertSale(db, Sale(1, "家电下乡", "2010-05-12 14:30:05", 100));
    // A character that no XML file can carry, half-way through the file.
    db.exec("update tInfo set 型号 = 'M' || char(1)");
    try {
        ExportStoreDataFile(db, Store, m_file);
        ADD_FAILURE() << "exported";
    } catch (const DataFileError& e) {
        EXPECT_NE(std::string(e.what()).find("U+0001"), std::string::npos) << e.what();
    }
    // The earlier content survives a failed export, since nothing replaces the file unless the
    // write completes.
    EXPECT_EQ(ReadWholeFile(m_file), "old");
    // A missing folder also fails, as a std::runtime_error.
    EXPECT_THROW(ExportStoreDataFile(db, Store, m_dir.file("no/folder.xml")), std::runtime_error);
}

class ReportJobs : public ::testing::Test
{
protected:
    // Eight sales against a May range for Store; the comments after each call give the category
    // and brand that the gid picks in Sale.
    void SetUp() override
    {
        Database db(m_connection);
        InsertSale(db, Sale(1, "家电下乡", "2010-05-02 10:00:00", 2999));   // 冰箱 海尔
        InsertSale(db, Sale(5, "以旧换新", "2010-05-03 10:00:00", 3000.5)); // 冰箱 海尔
        InsertSale(db, Sale(3, "家电下乡", "2010-05-31 23:59:59", 1999));   // 冰箱 格力
        InsertSale(db, Sale(2, "家电下乡", "2010-05-04 10:00:00", 4999.5)); // 空调 海尔
        InsertSale(db, Sale(7, "家电下乡", "2010-06-01 00:00:00", 10));     // after the range
        InsertSale(db,
                   Sale(9, "家电下乡", "2010-04-20 10:00:00", 800, "2010-05-06 12:00:00")); // returned in May
        InsertSale(
            db, Sale(11, "家电下乡", "2010-05-20 10:00:00", 900, "2010-06-06 12:00:00")); // returned in June
        InsertSale(db, Sale(13, "家电下乡", "2010-05-05 10:00:00", 1, std::nullopt, "别的店"));
    }

    // Index 0 takes both programmes in these tests, and index 2 only the second one (see the
    // statistics checks below).
    StatFilter Filter(int programme = 0) const
    {
        StatFilter filter;
        filter.StoreName = Store;
        filter.startDate = "2010-05-01";
        filter.endDate = "2010-05-31";
        filter.programmeIndex = programme;
        filter.programmeText = ProgrammeChoiceItems[programme];
        return filter;
    }

    test::TempDir m_dir;
    std::string m_connection = m_dir.file("qzvdb.db");
};

TEST_F(ReportJobs, StatementsFollowTheFilterAndTheReturnTime)
{
    Database db(m_connection);
    using Rows = ReportRows;
    // Rows are category, brand, count, total: GID 1 and 5 make 2 sales worth 2999 + 3000.5 =
    // 5999.5. GID 3 at 23:59:59 on the last day counts; GIDs 7, 9, 13 and the returned GID 11 do
    // not.
    EXPECT_EQ(LoadReportRows(db, ReportKind::SalesStatistics, Filter()),
              (Rows{{"冰箱", "格力", "1", "1999"},
                    {"冰箱", "海尔", "2", "5999.5"},
                    {"空调", "海尔", "1", "4999.5"}}));
    EXPECT_EQ(LoadReportRows(db, ReportKind::SalesStatistics, Filter(2)),
              (Rows{{"冰箱", "海尔", "1", "3000.5"}}));
    // Details are category, brand, model, time, price, programme; within one category and brand,
    // M-1 precedes M-5 by sale time.
    EXPECT_EQ(LoadReportRows(db, ReportKind::SalesDetails, Filter()),
              (Rows{{"冰箱", "格力", "M-3", "2010-05-31 23:59:59", "1999", "家电下乡"},
                    {"冰箱", "海尔", "M-1", "2010-05-02 10:00:00", "2999", "家电下乡"},
                    {"冰箱", "海尔", "M-5", "2010-05-03 10:00:00", "3000.5", "以旧换新"},
                    {"空调", "海尔", "M-2", "2010-05-04 10:00:00", "4999.5", "家电下乡"}}));
    // Returned in May though sold in April; the sale returned in June is not in May's report.
    EXPECT_EQ(LoadReportRows(db, ReportKind::ReturnDetails, Filter()),
              (Rows{{"冰箱", "格力", "M-9", "2010-05-06 12:00:00", "800", "家电下乡"}}));
}

TEST_F(ReportJobs, EachKindWritesItsWorkbookIntoTheGivenFolder)
{
    // A report posts only 0 and 100, with no steps in between.
    for (const char* mode : {"销售明细", "退货明细", "销售统计"}) {
        const std::vector<int> values =
            RunJob(m_connection, Filter().encode(), ReportHeading(Filter()), m_dir.path(), mode);
        EXPECT_EQ(values, (std::vector<int>{0, 100})) << mode;
    }
    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(m_dir.path()))
        if (entry.path().extension() == ".xlsx")
            names.push_back(entry.path().filename().string());
    std::sort(names.begin(), names.end());
    ASSERT_EQ(names.size(), 3u);
    EXPECT_EQ(names[0].rfind("终端门店退货明细_", 0), 0u) << names[0];
    EXPECT_EQ(names[1].rfind("终端门店销售明细_", 0), 0u) << names[1];
    EXPECT_EQ(names[2].rfind("终端门店销售统计_", 0), 0u) << names[2];
    // The time in the name is the current one, so only its length is checked against a known name.
    EXPECT_EQ(names[2].size(), std::string("终端门店销售统计_20100512_143005.xlsx").size());

    // A full path is used as it is; an unknown kind, a bad filter or a missing folder fail.
    const std::string named = m_dir.file("stat.xlsx");
    // A path ending in .xlsx is written as it is, even with an empty heading.
    EXPECT_EQ(RunJob(m_connection, Filter().encode(), "", named, "销售统计").back(), 100);
    EXPECT_TRUE(FileExists(named));
    EXPECT_EQ(RunJob(m_connection, Filter().encode(), "", m_dir.path(), "销售汇总").back(), -100);
    // A filter string not made by encode() fails the job.
    EXPECT_EQ(RunJob(m_connection, "store='x'", "", m_dir.path(), "销售统计").back(), -100);
    EXPECT_EQ(RunJob(m_connection, Filter().encode(), "", m_dir.file("missing/"), "销售统计").back(), -100);
}

// Categories and brands come in the order a Chinese reader looks them up (pinyin), not in the order
// of their UTF-8 bytes, in every report.
TEST_F(ReportJobs, CategoriesAndBrandsComeInPinyinOrder)
{
    // The expected order of the categories, which differs from a sort of their UTF-8 bytes.
    const std::vector<std::string> pinyin = {"冰箱", "彩电", "电脑", "空调", "热水器", "手机", "洗衣机"};
    {
        Database db(m_connection);
        db.exec("delete from tInfo");
        // Inserted in the order of their bytes, which is not the reader's.
        std::vector<std::string> byBytes = pinyin;
        std::sort(byBytes.begin(), byBytes.end());
        ASSERT_NE(byBytes, pinyin);
        long long gid = 100;
        // Seven categories with four brands each, 28 rows, gids counting up from 100.
        for (const auto& category : byBytes) {
            for (const char* brand : {"海尔", "TCL", "美的", "格力"}) {
                SalesRecord record = Sale(gid++, "家电下乡", "2010-05-10 10:00:00", 1000);
                record.category = category;
                record.brand = brand;
                InsertSale(db, record);
            }
        }
    }
    Database db(m_connection);
    // The Latin brand sorts ahead of the Chinese ones.
    const std::vector<std::string> brands = {"TCL", "格力", "海尔", "美的"};
    for (ReportKind kind : {ReportKind::SalesStatistics, ReportKind::SalesDetails}) {
        const ReportRows rows = LoadReportRows(db, kind, Filter());
        ASSERT_EQ(rows.size(), pinyin.size() * brands.size());
        for (std::size_t i = 0; i < rows.size(); ++i) {
            // Row i is category i / 4 and brand i % 4: row 5 is the second category with the
            // second brand.
            EXPECT_EQ(rows[i][0], pinyin[i / brands.size()]) << "row " << i;
            EXPECT_EQ(rows[i][1], brands[i % brands.size()]) << "row " << i;
        }
    }
}

// A failed job tells the user why, in Chinese: the record and line of the data file, the file that
// could not be read or written, the folder that has gone.
TEST_F(ReportJobs, FailedJobsSayWhy)
{
    const std::string badPrice = m_dir.file("bad-price.xml");
    WriteFileAtomically(badPrice,
                        Utf8ToCp936("<?xml version=\"1.0\" encoding=\"gb2312\"?>\r\n    <QZVData>\r\n"
                                    "        <row GID=\"1\" 单位名称=\"店\" 销售时间=\"2010-05-12\" "
                                    "销售类型=\"家电下乡\" 单价=\"12\" />\r\n"
                                    "        <row GID=\"2\" 单位名称=\"店\" 销售时间=\"2010-05-12\" "
                                    "销售类型=\"家电下乡\" 单价=\"abc\" />\r\n    </QZVData>\r\n"));
    const std::string notAFile = m_dir.file("taken.xlsx");
    // A folder occupies the report's file name, so writing the workbook there must fail.
    std::filesystem::create_directories(notAFile + "/inside");
    struct Case
    {
        const char* name;
        std::string source, mode, filter, reason;
    } cases[] = {
        {"import of a broken record", badPrice, "XML", "", "数据文件第2条记录（第4行）：单价“abc”不是数字"},
        {"import of a missing file", m_dir.file("missing.xml"), "XML", "",
         "无法读取文件：" + m_dir.file("missing.xml")},
        {"report into a folder that has gone", m_dir.file("gone/"), "销售统计", Filter().encode(),
         "报表文件夹不存在：" + m_dir.file("gone/")},
        {"report over a folder of the same name", notAFile, "销售明细", Filter().encode(),
         "无法写入文件：" + notAFile},
    };
    for (const auto& c : cases) {
        std::string reason;
        EXPECT_EQ(RunJob(m_connection, c.filter, "", c.source, c.mode, &reason).back(), -100) << c.name;
        // The reason is compared in full, including the file or folder named in it.
        EXPECT_EQ(reason, c.reason) << c.name;
    }
}

TEST(ReportOutput, NamesTheFileAfterTheReportAndTheTime)
{
    test::TempDir dir;
    const DateTime time{2010, 5, 12, 14, 30, 5};
    EXPECT_EQ(ReportFileName(ReportKind::SalesStatistics, time), "终端门店销售统计_20100512_143005.xlsx");
    const std::string first = ReportOutputPath(dir.path(), ReportKind::SalesDetails, time);
    EXPECT_EQ(first, dir.file("终端门店销售明细_20100512_143005.xlsx"));
    // Once the name is taken, the next path gets "_2" before the extension.
    WriteFileAtomically(first, "taken");
    EXPECT_EQ(ReportOutputPath(dir.path(), ReportKind::SalesDetails, time),
              dir.file("终端门店销售明细_20100512_143005_2.xlsx"));
    // An uppercase .XLSX extension still counts as a file name and is used as given.
    EXPECT_EQ(ReportOutputPath(dir.file("x.XLSX"), ReportKind::SalesDetails, time), dir.file("x.XLSX"));
    // A path that is neither an existing folder nor an .xlsx name throws ReportError.
    EXPECT_THROW(ReportOutputPath(dir.file("none"), ReportKind::SalesDetails, time), ReportError);
}

} // namespace
} // namespace pellor
