#include "data/report/ReportSheet.h"

#include <malloc.h>

#include <cstdlib>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <libxml/parser.h>
#include <libxml/tree.h>

#include "core/io/AtomicFile.h"
#include "core/text/Number.h"
#include "data/db/SalesDatabase.h"
#include "data/report/DetailRowSorter.h"
#include "data/report/ReportQueries.h"
#include "data/report/XlsxFile.h"
#include "data/stat/StatFilter.h"
#include "tests/support/DataTestSupport.h"
#include "tests/support/LibreOffice.h"
#include "tests/support/PeakMemory.h"
#include "tests/support/RunCommand.h"
#include "tests/support/TempDir.h"

namespace pellor {
namespace {

// Every sale of 一店 from 2010-05-01 to `endDate`.
StatFilter StoreFilter(const std::string& endDate)
{
    StatFilter filter;
    filter.StoreName = "一店";
    filter.startDate = "2010-05-01";
    filter.endDate = endDate;
    filter.programmeText = ProgrammeChoiceItems[0];
    return filter;
}

const std::string Heading = "统计时间: 2010-05-01 至 2010-05-31     销售类型: 销售合计";

// Two categories, three brands: the statement's rows of the statistics report.
const ReportRows StatRows = {
    {"冰箱", "海尔", "2", "5999.5"},
    {"冰箱", "美的", "1", "1999"},
    {"空调", "格力", "1", "4999.5"},
};

std::vector<std::string> RowTexts(const Sheet& sheet, int row, int columns)
{
    std::vector<std::string> texts;
    for (int c = 1; c <= columns; ++c)
        texts.push_back(sheet.text(row, c));
    return texts;
}

using Texts = std::vector<std::string>;

TEST(ReportSheet, StatisticsSheetHasSubtotalsAndGrandTotal)
{
    const Sheet sheet = BuildReportSheet(ReportKind::SalesStatistics, Heading, StatRows);
    EXPECT_EQ(sheet.name, "销售统计");
    EXPECT_EQ(sheet.text(1, 1), "终端门店销售统计");
    EXPECT_EQ(sheet.text(2, 1), Heading);
    EXPECT_EQ(RowTexts(sheet, 3, 4), (Texts{"品类", "品牌", "销量", "销额"}));
    const std::vector<Texts> below = {
        {"冰箱", "海尔", "2", "5999.5"}, {"冰箱", "美的", "1", "1999"},    {"冰箱 汇总", "", "3", "7998.5"},
        {"空调", "格力", "1", "4999.5"}, {"空调 汇总", "", "1", "4999.5"}, {"总 计", "", "4", "12998"},
    };
    for (std::size_t i = 0; i < below.size(); ++i)
        EXPECT_EQ(RowTexts(sheet, 4 + static_cast<int>(i), 4), below[i]) << "row " << 4 + i;
    EXPECT_EQ(sheet.rowCount(), 9); // 3 + 2 + 1 rows below the headings, and the border block ends there
    EXPECT_TRUE(sheet.styleAt(9, 4).bordered);
    EXPECT_FALSE(sheet.styleAt(10, 1).bordered);

    // Only the label cell of a total row is bold.
    EXPECT_TRUE(sheet.styleAt(6, 1).bold);
    EXPECT_FALSE(sheet.styleAt(6, 3).bold);
    EXPECT_TRUE(sheet.styleAt(9, 1).bold);
    EXPECT_FALSE(sheet.styleAt(4, 1).bold);

    EXPECT_EQ(sheet.merges(), (std::vector<CellRange>{{1, 1, 1, 4}, {2, 1, 2, 4}}));
    EXPECT_EQ(sheet.styleAt(1, 1), (CellStyle{true, true, true, 20}));
    EXPECT_EQ(sheet.styleAt(3, 4), (CellStyle{true, true, true, 0}));
    EXPECT_EQ(sheet.styleAt(5, 2), (CellStyle{false, false, true, 0}));
    EXPECT_EQ(sheet.rowHeights(), (std::map<int, double>{{1, 60}, {2, 20}}));
    EXPECT_EQ(sheet.columnWidths(), (std::map<int, double>{{1, 20}, {2, 15}, {3, 20}, {4, 20}}));
}

TEST(ReportSheet, DetailSheetsFrameTitleAndRows)
{
    struct Case
    {
        ReportKind kind;
        std::string title, timeHeading;
    } cases[] = {
        {ReportKind::SalesDetails, "终端门店销售明细", "销售时间"},
        {ReportKind::ReturnDetails, "终端门店退货明细", "退货时间"},
    };
    const ReportRows rows = {
        {"冰箱", "海尔", "BCD-1", "2010-05-12 14:30:05", "2999", "家电下乡"},
        {"冰箱", "海尔", "BCD-2", "2010-05-13 09:00:00", "2999.5", "以旧换新"},
    };
    for (const auto& c : cases) {
        const Sheet sheet = BuildReportSheet(c.kind, Heading, rows);
        EXPECT_EQ(sheet.name, ReportMode(c.kind));
        EXPECT_EQ(sheet.text(1, 1), c.title);
        EXPECT_EQ(RowTexts(sheet, 3, 6), (Texts{"品类", "品牌", "型号", c.timeHeading, "单价", "销售类型"}));
        EXPECT_EQ(RowTexts(sheet, 4, 6), rows[0]);
        EXPECT_EQ(RowTexts(sheet, 5, 6), rows[1]);
        EXPECT_EQ(sheet.rowCount(), 5) << "no subtotal and no grand total in a details sheet";
        EXPECT_TRUE(sheet.styleAt(5, 6).bordered);
        EXPECT_EQ(sheet.merges(), (std::vector<CellRange>{{1, 1, 1, 6}, {2, 1, 2, 6}}));
        EXPECT_EQ(sheet.columnWidths(),
                  (std::map<int, double>{{1, 20}, {2, 15}, {3, 20}, {4, 20}, {5, 15}, {6, 15}}));
    }
}

TEST(ReportSheet, EmptyResultWritesNoRowOfEmptyTexts)
{
    const Sheet details = BuildReportSheet(ReportKind::SalesDetails, Heading, {});
    EXPECT_EQ(details.rowCount(), 3);
    EXPECT_EQ(details.text(3, 1), "品类");

    const Sheet stats = BuildReportSheet(ReportKind::SalesStatistics, Heading, {});
    EXPECT_EQ(stats.rowCount(), 4);
    EXPECT_EQ(RowTexts(stats, 4, 4), (Texts{"总 计", "", "0", "0"}));
    EXPECT_TRUE(stats.styleAt(4, 4).bordered);
}

TEST(FillSheet, ChangeOfACoarseGroupClosesTheFinerOnes)
{
    // Two levels: column 0, then column 1. The second row repeats the brand of the first under
    // another category, which must still close the brand group.
    const ReportRows rows = {{"A", "X", "1"}, {"B", "X", "2"}, {"B", "X", "4"}, {"B", "Y", "8"}};
    Sheet sheet;
    const auto groups = GroupSpec::parse("1;0;1");
    const auto sums = SumSpec::parse("2");
    EXPECT_EQ(PlannedRowCount(rows, groups, sums), 10);
    EXPECT_EQ(FillSheet(rows, sheet, groups, sums, 0), 10);
    const std::vector<Texts> expected = {
        {"A", "X", "1"},      {"", "X 汇总", "1"}, {"A 汇总", "", "1"}, {"B", "X", "2"},
        {"B", "X", "4"},      {"", "X 汇总", "6"}, {"B", "Y", "8"},     {"", "Y 汇总", "8"},
        {"B 汇总", "", "14"}, {"总 计", "", "15"},
    };
    for (std::size_t i = 0; i < expected.size(); ++i)
        EXPECT_EQ(RowTexts(sheet, 1 + static_cast<int>(i), 3), expected[i]) << "row " << i + 1;
}

TEST(FillSheet, ReportsProgressEvery200RowsAndNever100)
{
    struct Case
    {
        int rows;
        std::vector<int> expected;
    } cases[] = {{199, {}}, {200, {99}}, {450, {44, 88}}, {1000, {20, 40, 60, 80, 99}}};
    for (const auto& c : cases) {
        const ReportRows rows(c.rows, {"冰箱", "海尔", "1", "1"});
        std::vector<int> seen;
        Sheet sheet;
        FillSheet(rows, sheet, GroupSpec::parse("1;0"), SumSpec::parse("2;3"), 3,
                  [&](int p) { seen.push_back(p); });
        EXPECT_EQ(seen, c.expected) << c.rows << " rows";
        EXPECT_EQ(sheet.text(3 + c.rows + 2, 3), std::to_string(c.rows)) << "grand total after every row";
    }
}

TEST(ReportSheet, WritesEveryRowASheetHoldsAndRefusesMore)
{
    // No cut at 62000 rows any more: the limit is the xlsx sheet, 1048576 rows with the three above.
    const ReportRows fits(MaxSheetRows - 3);
    EXPECT_EQ(BuildReportSheet(ReportKind::SalesDetails, Heading, fits).rowCount(), MaxSheetRows);
    try {
        BuildReportSheet(ReportKind::SalesDetails, Heading, ReportRows(MaxSheetRows - 2));
        ADD_FAILURE() << "accepted";
    } catch (const ReportError& e) {
        EXPECT_NE(std::string(e.what()).find("1048576"), std::string::npos) << e.what();
        EXPECT_EQ(e.reason(), "报表超过 1048576 行，请缩短统计时间");
    }
}

TEST(ReportSpecs, ParseListsOfColumns)
{
    EXPECT_TRUE(GroupSpec::parse("1;0").grandTotal);
    EXPECT_EQ(GroupSpec::parse("1;0").levels, std::vector<int>{0});
    EXPECT_FALSE(GroupSpec::parse("0").grandTotal);
    EXPECT_TRUE(GroupSpec::parse("0").levels.empty());
    EXPECT_EQ(SumSpec::parse("2;3").columns, (std::vector<int>{2, 3}));
    EXPECT_TRUE(SumSpec::parse("").columns.empty());
    EXPECT_THROW(SumSpec::parse("2;x"), ReportError);
    EXPECT_THROW(GroupSpec::parse("1;-1"), ReportError);
}

// The details go from the statement into the file a few hundred rows at a time: the streamed
// workbook is cell for cell the one the whole sheet makes, over several hand-overs and a last
// part, for sales and returns, with a price missing, an empty result and a row of each programme.
TEST(WriteReport, StreamsTheSheetTheWholeRowsMake)
{
    test::TempDir dir;
    Database db(dir.file("qzvdb.db"));
    const char* categories[] = {"冰箱", "彩电", "空调", "洗衣机"};
    for (long long gid = 1; gid <= 1234; ++gid) {
        const std::string day = std::to_string(10 + gid % 18);
        SalesRecord record = test::Sale(gid, "一店", gid % 3 ? ProgrammeJdxx : ProgrammeYjhx,
                                        "2010-05-" + day + " 10:00:00", 1000 + static_cast<double>(gid) / 8);
        record.category = categories[gid % 4];
        record.brand = gid % 5 ? "海尔" : "美的";
        if (gid % 7 == 0)
            record.returnTime = "2010-06-" + day + " 09:30:00";
        if (gid == 40)
            record.unitPrice.reset();
        InsertSale(db, record);
    }
    const StatFilter filter = StoreFilter("2010-06-30");
    StatFilter none = filter;
    none.StoreName = "没有的店";

    const auto sheetXml = [](const std::string& path) {
        const auto read = test::RunCommand("unzip", {"-p", path, "xl/worksheets/sheet1.xml"});
        EXPECT_EQ(read.exitCode, 0) << read.output;
        return read.output;
    };
    struct Case
    {
        ReportKind kind;
        const StatFilter* filter;
        int rows;
    } cases[] = {{ReportKind::SalesDetails, &filter, 1234 - 1234 / 7},
                 {ReportKind::ReturnDetails, &filter, 1234 / 7},
                 {ReportKind::SalesDetails, &none, 0}};
    for (const Case& c : cases) {
        SCOPED_TRACE(ReportMode(c.kind) + " of " + c.filter->StoreName);
        const std::string streamed = dir.file("streamed.xlsx");
        const std::string whole = dir.file("whole.xlsx");
        std::vector<int> progress;
        EXPECT_EQ(WriteReport(db, c.kind, *c.filter, Heading, streamed,
                              [&](int percent) { progress.push_back(percent); }),
                  c.rows);
        WriteSheetXlsx(BuildReportSheet(c.kind, Heading, LoadReportRows(db, c.kind, *c.filter)), whole,
                       ReportCaption(c.kind));
        const std::string xml = sheetXml(streamed);
        EXPECT_EQ(xml, sheetXml(whole));
        EXPECT_NE(xml.find("<c r=\"A" + std::to_string(c.rows + 3) + "\""), std::string::npos);
        EXPECT_EQ(progress.size(), static_cast<std::size_t>(c.rows / 200));
    }
}

// The sorter's rows as the statement's texts (LoadReportRows).
ReportRows SortedRows(DetailRowSorter& sorter)
{
    ReportRows rows;
    DetailRow row;
    while (sorter.next(row))
        rows.push_back(
            {std::string(row.category), std::string(row.brand), std::string(row.model), std::string(row.time),
             row.unitPrice ? PlainDecimalText(*row.unitPrice) : std::string(), std::string(row.programme)});
    return rows;
}

// The details are put in order outside SQLite, in runs that go to a temporary file when they do not
// fit in memory. Whatever the run size, the rows come back exactly in the order of the statement
// with its ORDER BY: NULLs first, names filed under their reading, odd time texts, ties settled by
// the id.
TEST(WriteReport, DetailRowsComeInTheStatementsOrderWhateverTheRunSize)
{
    test::TempDir dir;
    Database db(dir.file("qzvdb.db"));
    using Text = std::optional<std::string>;
    const Text categories[] = {"冰箱", "彩电", "TCL", std::nullopt, "", "空调"};
    const Text brands[] = {"长虹", "常州", "厦华", "海尔", std::nullopt};
    const Text models[] = {"A1", "a1", "B", ""};
    Statement insert =
        db.prepare("insert into tInfo (GID, 单位名称, 品类, 品牌, 型号, 销售时间, 单价, 销售类型, "
                   "退货时间) values (?, '一店', ?, ?, ?, ?, ?, ?, ?)");
    for (int gid = 1; gid <= 600; ++gid) {
        // Few models and few distinct times: many rows share both, and only the id tells them apart.
        Text sale = "2010-05-" + std::to_string(10 + gid % 5) + " 1" + std::to_string(gid % 3) + ":00:00";
        if (gid % 97 == 0)
            sale = "2010-05-12"; // a date without its time is still in the range
        if (gid % 89 == 0)
            sale = "2010-05-12 10:00:00.250";
        Text returned;
        if (gid % 3 == 0) {
            returned = "2010-05-2" + std::to_string(gid % 7) + " 09:30:00";
            if (gid % 51 == 0)
                sale = std::nullopt;
        }
        insert.bind(1, static_cast<long long>(gid));
        insert.bind(2, categories[gid % 6]);
        insert.bind(3, brands[gid % 5]);
        insert.bind(4, models[gid % 4]);
        insert.bind(5, sale);
        insert.bind(6, gid % 23 == 0 ? std::nullopt : std::optional<double>(gid % 2 ? 1999.5 : -0.0 + gid));
        insert.bind(7, gid % 31 == 0 ? Text() : Text(gid % 2 ? ProgrammeJdxx : ProgrammeYjhx));
        insert.bind(8, returned);
        insert.run();
        insert.reset();
    }
    const StatFilter filter = StoreFilter("2010-05-31");

    const std::size_t record = sizeof(DetailRowSorter::Record);
    for (const ReportKind kind : {ReportKind::SalesDetails, ReportKind::ReturnDetails}) {
        const ReportRows expected = LoadReportRows(db, kind, filter);
        ASSERT_GT(expected.size(), 150u);
        for (const std::size_t runBytes :
             {DetailRowSorter::DefaultRunBytes, record, 7 * record, 64 * record}) {
            SCOPED_TRACE(ReportMode(kind) + ", runs of " + std::to_string(runBytes / record) + " rows");
            DetailRowSorter sorter(runBytes);
            SortDetailRows(db, kind, filter, sorter);
            EXPECT_EQ(SortedRows(sorter), expected);
            EXPECT_EQ(sorter.count(), static_cast<long long>(expected.size()));
            if (runBytes < DetailRowSorter::DefaultRunBytes) {
                EXPECT_GT(sorter.spilledRuns(), 1);
            }
        }
    }

    // A table big enough to be read straight through when most of it is in the range, as a store's
    // report of the whole year is: the same rows in the same order.
    db.exec("begin");
    for (int gid = 601; gid <= 24000; ++gid) {
        insert.bind(1, static_cast<long long>(gid));
        insert.bind(2, categories[gid % 6]);
        insert.bind(3, brands[gid % 5]);
        insert.bind(4, models[gid % 4]);
        insert.bind(5, Text("2010-05-" + std::to_string(10 + gid % 19) + " 08:00:00"));
        insert.bind(6, std::optional<double>(gid));
        insert.bind(7, Text(ProgrammeJdxx));
        insert.bind(8, gid % 10 ? Text() : Text("2010-05-30 09:00:00"));
        insert.run();
        insert.reset();
    }
    db.exec("commit");
    for (const ReportKind kind : {ReportKind::SalesDetails, ReportKind::ReturnDetails}) {
        SCOPED_TRACE(ReportMode(kind) + " of a table of 24000 rows");
        const ReportRows expected = LoadReportRows(db, kind, filter);
        DetailRowSorter sorter;
        SortDetailRows(db, kind, filter, sorter);
        EXPECT_EQ(SortedRows(sorter), expected);
    }
}

// Sale times the table holds in no form of its own ("2010-05-12 上午", fractions of a second) are
// ordered by their text, also among runs that went to the temporary file apart: each run keeps its
// own list of such texts, and a place in one list says nothing of a place in another.
TEST(WriteReport, OddSaleTimesOfOneModelKeepTheirOrderAcrossRuns)
{
    test::TempDir dir;
    Database db(dir.file("qzvdb.db"));
    Statement insert =
        db.prepare("insert into tInfo (GID, 单位名称, 品类, 品牌, 型号, 销售时间, 单价, 销售类型, "
                   "退货时间) values (?, '一店', '冰箱', '海尔', 'A1', ?, 1999, '家电下乡', ?)");
    for (int gid = 1; gid <= 60; ++gid) {
        // The later the id, the earlier the text; every third a time of the table's own form among them.
        const std::string sale = gid % 3 == 0 ? "2010-05-12 10:" + std::to_string(10 + (60 - gid) / 3) + ":00"
                                              : "2010-05-12 10:00:00." + std::to_string(100 + 60 - gid);
        insert.bind(1, static_cast<long long>(gid));
        insert.bind(2, sale);
        insert.bind(3, gid % 2 ? std::optional<std::string>("2010-05-20 09:00:00") : std::nullopt);
        insert.run();
        insert.reset();
    }
    const StatFilter filter = StoreFilter("2010-05-31");
    const std::size_t record = sizeof(DetailRowSorter::Record);
    for (const ReportKind kind : {ReportKind::SalesDetails, ReportKind::ReturnDetails}) {
        const ReportRows expected = LoadReportRows(db, kind, filter);
        ASSERT_GE(expected.size(), 30u);
        for (const std::size_t runBytes : {record, 3 * record, 16 * record}) {
            SCOPED_TRACE(ReportMode(kind) + ", runs of " + std::to_string(runBytes / record) + " rows");
            DetailRowSorter sorter(runBytes);
            SortDetailRows(db, kind, filter, sorter);
            EXPECT_EQ(SortedRows(sorter), expected);
        }
    }
}

// A store whose rows are all different models (a chain's head store, or a table filled by another
// tool) must not have the sorter hold every model, every odd time text or every 销售类型 in memory:
// its runs carry their own texts to the temporary file. Each row holds a text of over 200 bytes, so
// the 200,000 rows' texts alone are over 40 MB.
TEST(WriteReport, DetailRowsOfDistinctTextsSortInBoundedMemory)
{
    constexpr int Rows = 200000;
    constexpr std::uint64_t Bound = 40u << 20;
    const std::string numbers = "with recursive n(i) as (select 1 union all select i + 1 from n where i < " +
                                std::to_string(Rows) + ") ";
    // A number per row in shuffled order, padded to a long text.
    const std::string shuffled =
        "printf('%06d ', (i * 7919) % " + std::to_string(Rows) + ") || hex(zeroblob(100))";
    const std::string unique = "printf('%06d ', i) || hex(zeroblob(100))";
    struct Case
    {
        const char* name;
        std::string model, shown, programme, sale;
        bool shownIsSaleTime;
        int sortedColumn; // the column that comes out strictly rising: 2 the model, 3 the time, 5 销售类型
    };
    const Case cases[] = {
        {"every row another model", shuffled, "'2010-05-12 10:00:00'", "'家电下乡'", "null", true, 2},
        {"every row another odd sale time", "'A1'", shuffled, "'家电下乡'", "null", true, 3},
        {"every row another odd sale time beside its return time", "'A1'", "'2010-05-20 09:00:00'",
         "'家电下乡'", shuffled, false, -1},
        {"every row another 销售类型", "'A1'", "'2010-05-12 10:00:00'", unique, "null", true, 5},
    };
    test::TempDir dir;
    Database db(dir.file("qzvdb.db"));
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Statement rows = db.prepare(numbers + "select '冰箱', '海尔', " + c.model + ", " + c.shown +
                                    ", 1999.5, " + c.programme + ", " + c.sale + ", i from n");
        // What an earlier case freed goes back to the system, so that no case grows into it unseen.
        malloc_trim(0);
        test::PeakMemoryGrowth growth;
        DetailRowSorter sorter;
        while (rows.step())
            sorter.Add(rows, c.shownIsSaleTime);
        DetailRow row;
        long long count = 0;
        std::string previous;
        bool rising = true;
        while (sorter.next(row)) {
            ++count;
            const std::string_view texts[] = {row.category, row.brand, row.model,
                                              row.time,     {},        row.programme};
            if (c.sortedColumn >= 0) {
                const std::string_view now = texts[c.sortedColumn];
                rising = rising && (count == 1 || now > previous);
                previous.assign(now);
            }
        }
        EXPECT_EQ(count, Rows);
        EXPECT_TRUE(rising);
        EXPECT_GT(sorter.spilledRuns(), 1);
        EXPECT_LT(growth.bytes(), Bound) << growth.bytes() / (1 << 20) << " MB for " << Rows << " rows";
    }

    // The whole report through the worker's path: a table of distinct models, written as a sheet.
    db.exec(("insert into tInfo (GID, 单位名称, 品类, 品牌, 型号, 销售时间, 单价, 销售类型) " + numbers +
             "select i, '一店', '冰箱', '海尔', " + shuffled +
             ", '2010-05-12 10:00:00', 1999.5, '家电下乡' from n")
                .c_str());
    const StatFilter filter = StoreFilter("2010-05-31");
    malloc_trim(0);
    test::PeakMemoryGrowth growth;
    EXPECT_EQ(WriteReport(db, ReportKind::SalesDetails, filter, Heading, dir.file("details.xlsx")), Rows);
    EXPECT_LT(growth.bytes(), Bound) << growth.bytes() / (1 << 20) << " MB for the report of " << Rows
                                     << " rows";
}

TEST(XlsxFile, ReplacesOnlyWhenCompleteAndNamesTheFailure)
{
    test::TempDir dir;
    const std::string path = dir.file("report.xlsx");
    WriteFileAtomically(path, "old");
    const Sheet sheet = BuildReportSheet(ReportKind::SalesStatistics, Heading, StatRows);
    WriteSheetXlsx(sheet, path, "终端门店 - 销售统计");
    EXPECT_EQ(ReadWholeFile(path).substr(0, 2), "PK");
    try {
        WriteSheetXlsx(sheet, dir.file("missing/report.xlsx"), "x");
        ADD_FAILURE() << "accepted";
    } catch (const std::exception& e) {
        EXPECT_NE(std::string(e.what()).find("missing"), std::string::npos) << e.what();
    }
}

// ---------------------------------------------------------------------------------------------
// Read-back through LibreOffice: the .xlsx files are converted to flat OpenDocument (.fods), which
// shows the cells, merges, fonts, borders, widths and heights as the application understood them.

struct FodsCell
{
    std::string text;
    std::string style;
    int span = 1;
    std::string valueType; // "string", "float", "date", … as the application understood the cell
    std::string value;     // of a number
    std::string dateValue; // of a date
};

struct FodsStyle
{
    bool bold = false, centred = false, bordered = false;
    std::string fontSize;
};

struct FodsSheet
{
    std::string name;
    std::string title; // the document's title property
    std::vector<std::vector<FodsCell>> rows;
    std::vector<double> rowHeightsPoints;   // per row
    std::vector<double> columnWidthsInches; // first columns
    std::map<std::string, FodsStyle> styles;

    const FodsCell& cell(int row, int column) const
    {
        static const FodsCell None;
        if (row < 1 || row > static_cast<int>(rows.size()) || column < 1 ||
            column > static_cast<int>(rows[row - 1].size()))
            return None;
        return rows[row - 1][column - 1];
    }
    FodsStyle style(int row, int column) const
    {
        auto found = styles.find(cell(row, column).style);
        return found == styles.end() ? FodsStyle{} : found->second;
    }
};

std::string Attribute(xmlNode* node, const char* name)
{
    for (xmlAttr* a = node->properties; a; a = a->next) {
        if (std::string(reinterpret_cast<const char*>(a->name)) == name) {
            xmlChar* value = xmlNodeGetContent(a->children);
            std::string text = value ? reinterpret_cast<const char*>(value) : "";
            xmlFree(value);
            return text;
        }
    }
    return {};
}

bool Named(xmlNode* node, const char* name)
{
    return node->type == XML_ELEMENT_NODE && std::string(reinterpret_cast<const char*>(node->name)) == name;
}

void Walk(xmlNode* node, FodsSheet& sheet, std::map<std::string, std::string>& rowStyles,
          std::map<std::string, double>& columnStyles)
{
    for (xmlNode* n = node; n; n = n->next) {
        if (Named(n, "style") && Attribute(n, "family") == "table-cell") {
            FodsStyle style;
            for (xmlNode* p = n->children; p; p = p->next) {
                if (Named(p, "text-properties")) {
                    style.bold = Attribute(p, "font-weight") == "bold";
                    style.fontSize = Attribute(p, "font-size");
                } else if (Named(p, "paragraph-properties")) {
                    style.centred = Attribute(p, "text-align") == "center";
                } else if (Named(p, "table-cell-properties")) {
                    style.bordered = Attribute(p, "border").find("solid") != std::string::npos;
                }
            }
            sheet.styles[Attribute(n, "name")] = style;
            continue;
        }
        if (Named(n, "style") && Attribute(n, "family") == "table-row") {
            for (xmlNode* p = n->children; p; p = p->next)
                if (Named(p, "table-row-properties"))
                    rowStyles[Attribute(n, "name")] = Attribute(p, "row-height");
            continue;
        }
        if (Named(n, "style") && Attribute(n, "family") == "table-column") {
            for (xmlNode* p = n->children; p; p = p->next)
                if (Named(p, "table-column-properties"))
                    columnStyles[Attribute(n, "name")] = std::atof(Attribute(p, "column-width").c_str());
            continue;
        }
        if (Named(n, "title")) {
            xmlChar* value = xmlNodeGetContent(n);
            sheet.title = reinterpret_cast<const char*>(value);
            xmlFree(value);
        }
        if (Named(n, "table")) {
            sheet.name = Attribute(n, "name");
            for (xmlNode* c = n->children; c; c = c->next) {
                if (Named(c, "table-column")) {
                    const std::string repeated = Attribute(c, "number-columns-repeated");
                    const int count = std::min(repeated.empty() ? 1 : std::atoi(repeated.c_str()), 20);
                    for (int i = 0; i < count; ++i)
                        sheet.columnWidthsInches.push_back(columnStyles[Attribute(c, "style-name")]);
                }
                if (!Named(c, "table-row"))
                    continue;
                const std::string repeated = Attribute(c, "number-rows-repeated");
                if (!repeated.empty() && std::atoi(repeated.c_str()) > 100)
                    break; // the empty rest of the sheet
                std::vector<FodsCell> row;
                for (xmlNode* cell = c->children; cell; cell = cell->next) {
                    if (!Named(cell, "table-cell") && !Named(cell, "covered-table-cell"))
                        continue;
                    FodsCell value;
                    value.style = Attribute(cell, "style-name");
                    const std::string span = Attribute(cell, "number-columns-spanned");
                    value.span = span.empty() ? 1 : std::atoi(span.c_str());
                    value.valueType = Attribute(cell, "value-type");
                    value.value = Attribute(cell, "value");
                    value.dateValue = Attribute(cell, "date-value");
                    for (xmlNode* p = cell->children; p; p = p->next) {
                        if (!Named(p, "p"))
                            continue;
                        for (xmlNode* part = p->children; part; part = part->next) {
                            if (part->type == XML_TEXT_NODE) {
                                value.text += reinterpret_cast<const char*>(part->content);
                            } else if (Named(part, "s")) {
                                // Runs of blanks are stored as a count.
                                const std::string count = Attribute(part, "c");
                                value.text.append(count.empty() ? 1 : std::atoi(count.c_str()), ' ');
                            } else {
                                xmlChar* text = xmlNodeGetContent(part);
                                value.text += reinterpret_cast<const char*>(text);
                                xmlFree(text);
                            }
                        }
                    }
                    const std::string cellRepeat = Attribute(cell, "number-columns-repeated");
                    const int count = std::min(cellRepeat.empty() ? 1 : std::atoi(cellRepeat.c_str()), 20);
                    for (int i = 0; i < count; ++i)
                        row.push_back(value);
                }
                sheet.rows.push_back(row);
                sheet.rowHeightsPoints.push_back(std::atof(rowStyles[Attribute(c, "style-name")].c_str()) *
                                                 72);
            }
            continue;
        }
        Walk(n->children, sheet, rowStyles, columnStyles);
    }
}

FodsSheet ReadFods(const std::string& path)
{
    const std::string bytes = ReadWholeFile(path);
    std::unique_ptr<xmlDoc, decltype(&xmlFreeDoc)> doc(
        xmlReadMemory(bytes.data(), static_cast<int>(bytes.size()), nullptr, nullptr,
                      XML_PARSE_NONET | XML_PARSE_HUGE),
        xmlFreeDoc);
    if (!doc)
        throw std::runtime_error("LibreOffice wrote no readable " + path);
    FodsSheet sheet;
    std::map<std::string, std::string> rowStyles;
    std::map<std::string, double> columnStyles;
    Walk(xmlDocGetRootElement(doc.get()), sheet, rowStyles, columnStyles);
    return sheet;
}

TEST(XlsxReadBack, LibreOfficeShowsTheCellsTotalsAndLayout)
{
    const std::string office = test::FindLibreOffice();
    if (office.empty())
        GTEST_SKIP()
            << "LibreOffice is not installed (Debian package libreoffice-calc-nogui), so the read-back of "
               "the reports by a real spreadsheet application cannot run";

    test::TempDir dir;
    WriteSheetXlsx(BuildReportSheet(ReportKind::SalesStatistics, Heading, StatRows), dir.file("stat.xlsx"),
                   "终端门店 - 销售统计");
    // A value that looks like a formula stays the text it is.
    WriteSheetXlsx(BuildReportSheet(ReportKind::ReturnDetails, Heading,
                                    {{"=1+1", "海尔", "BCD-1", "2010-05-12 14:30:05", "2999.5", "家电下乡"}}),
                   dir.file("details.xlsx"), "终端门店 - 退货明细");
    const std::string command = "cd " + dir.path() + " && timeout 300 " + office +
                                " -env:UserInstallation=file://" + dir.path() +
                                "profile --headless --convert-to fods --outdir " + dir.path() +
                                " stat.xlsx details.xlsx >/dev/null 2>&1";
    ASSERT_EQ(std::system(command.c_str()), 0) << command;

    const FodsSheet stat = ReadFods(dir.file("stat.fods"));
    EXPECT_EQ(stat.name, "销售统计");
    EXPECT_EQ(stat.title, "终端门店 - 销售统计");
    const std::vector<Texts> expected = {
        {"终端门店销售统计", "", "", ""}, {Heading, "", "", ""},
        {"品类", "品牌", "销量", "销额"}, {"冰箱", "海尔", "2", "5999.5"},
        {"冰箱", "美的", "1", "1999"},    {"冰箱 汇总", "", "3", "7998.5"},
        {"空调", "格力", "1", "4999.5"},  {"空调 汇总", "", "1", "4999.5"},
        {"总 计", "", "4", "12998"},
    };
    ASSERT_GE(stat.rows.size(), expected.size());
    for (int r = 1; r <= static_cast<int>(expected.size()); ++r)
        for (int c = 1; c <= 4; ++c)
            EXPECT_EQ(stat.cell(r, c).text, expected[r - 1][c - 1]) << "cell (" << r << ", " << c << ")";
    for (int r = 10; r <= static_cast<int>(stat.rows.size()); ++r)
        EXPECT_EQ(stat.cell(r, 1).text, "") << "row " << r;

    EXPECT_EQ(stat.cell(1, 1).span, 4);
    EXPECT_EQ(stat.cell(2, 1).span, 4);
    EXPECT_EQ(stat.style(1, 1).fontSize, "20pt");
    EXPECT_TRUE(stat.style(1, 1).bold && stat.style(1, 1).centred);
    EXPECT_TRUE(stat.style(3, 4).bold && stat.style(3, 4).centred);
    EXPECT_TRUE(stat.style(6, 1).bold);
    EXPECT_FALSE(stat.style(6, 3).bold);
    EXPECT_FALSE(stat.style(4, 1).bold || stat.style(4, 1).centred);
    EXPECT_TRUE(stat.style(9, 4).bordered);
    EXPECT_TRUE(stat.style(2, 4).bordered);
    EXPECT_FALSE(stat.style(10, 1).bordered);
    // 60 and 20 points (LibreOffice rounds to its own grid); widths 20, 15, 20, 20 characters.
    EXPECT_NEAR(stat.rowHeightsPoints[0], 60, 1);
    EXPECT_NEAR(stat.rowHeightsPoints[1], 20, 1);
    ASSERT_GE(stat.columnWidthsInches.size(), 4u);
    EXPECT_NEAR(stat.columnWidthsInches[0] / stat.columnWidthsInches[1], 20.71 / 15.71, 0.02);
    EXPECT_DOUBLE_EQ(stat.columnWidthsInches[0], stat.columnWidthsInches[3]);

    const FodsSheet details = ReadFods(dir.file("details.fods"));
    EXPECT_EQ(details.name, "退货明细");
    EXPECT_EQ(details.title, "终端门店 - 退货明细");
    EXPECT_EQ(details.cell(1, 1).text, "终端门店退货明细");
    EXPECT_EQ(details.cell(1, 1).span, 6);
    EXPECT_EQ(details.cell(3, 4).text, "退货时间");
    EXPECT_EQ(details.cell(4, 1).text, "=1+1");
    EXPECT_EQ(details.cell(4, 5).text, "2999.5");
    EXPECT_TRUE(details.style(4, 6).bordered);
}

// Converts the workbooks in `dir` to flat OpenDocument through LibreOffice.
void ConvertWithLibreOffice(const std::string& office, const test::TempDir& dir, const std::string& files)
{
    const std::string command =
        "cd " + dir.path() + " && timeout 300 " + office + " -env:UserInstallation=file://" + dir.path() +
        "profile --headless --convert-to fods --outdir " + dir.path() + " " + files + " >/dev/null 2>&1";
    ASSERT_EQ(std::system(command.c_str()), 0) << command;
}

double NumberOf(const FodsCell& cell)
{
    EXPECT_EQ(cell.valueType, "float") << "\"" << cell.text << "\" is not a number cell";
    return std::atof(cell.value.c_str());
}

// A bookkeeper adds the report up in the spreadsheet application: 单价, 销量 and 销额 are numbers, the
// times are dates, each category's rows add up to its " 汇总" row and the subtotals to "总 计";
// everything else stays the text it was, however much it looks like a number, date or formula.
TEST(XlsxReadBack, NumbersAndDatesAreCellsTheSpreadsheetAddsUp)
{
    const std::string office = test::FindLibreOffice();
    if (office.empty())
        GTEST_SKIP() << "LibreOffice is not installed (Debian package libreoffice-calc-nogui)";

    test::TempDir dir;
    const ReportRows statRows = {
        {"冰箱", "海尔", "3", "8998.49"},  {"冰箱", "美的", "1", "1999.9"},
        {"冰箱", "1E5", "2", "0.2"},       {"彩电", "TCL", "12", "35988"},
        {"彩电", "0123", "1", "0.00001"},  {"空调", "格力", "4", "123456789012.5"},
        {"手机", "=1+1", "7", "99999.99"},
    };
    WriteSheetXlsx(BuildReportSheet(ReportKind::SalesStatistics, Heading, statRows), dir.file("stat.xlsx"),
                   "统计");
    WriteSheetXlsx(
        BuildReportSheet(ReportKind::SalesDetails, Heading,
                         {{"冰箱", "海尔", "1E5", "2010-05-12 14:30:05", "2999.5", "家电下乡"},
                          {"彩电", "0123", "=1+1", "2010-12-31 23:59:59", "0.00001", "以旧换新"},
                          {"2010-05-12", "12", "3.5", "2011-01-02 00:00:00", "1000000000000000", "x"}}),
        dir.file("details.xlsx"), "明细");
    ConvertWithLibreOffice(office, dir, "stat.xlsx details.xlsx");

    const FodsSheet stat = ReadFods(dir.file("stat.fods"));
    double categoryCount = 0, categoryAmount = 0, subtotalCount = 0, subtotalAmount = 0;
    int subtotals = 0;
    bool grandTotal = false;
    for (int r = 4; r <= static_cast<int>(stat.rows.size()) && !grandTotal; ++r) {
        const std::string label = stat.cell(r, 1).text;
        SCOPED_TRACE("row " + std::to_string(r) + " " + label);
        EXPECT_EQ(stat.cell(r, 1).valueType, "string");
        const double count = NumberOf(stat.cell(r, 3));
        const double amount = NumberOf(stat.cell(r, 4));
        EXPECT_EQ(stat.cell(r, 3).text.find_first_of("eE,"), std::string::npos) << stat.cell(r, 3).text;
        EXPECT_EQ(stat.cell(r, 4).text.find_first_of("eE,"), std::string::npos) << stat.cell(r, 4).text;
        if (label == "总 计") {
            grandTotal = true;
            EXPECT_EQ(count, subtotalCount);
            EXPECT_NEAR(amount, subtotalAmount, 1e-3);
            EXPECT_EQ(stat.cell(r, 4).text, "123456935999.08");
        } else if (label.size() > 7 && label.substr(label.size() - 7) == " 汇总") {
            ++subtotals;
            EXPECT_EQ(count, categoryCount);
            EXPECT_NEAR(amount, categoryAmount, 1e-3);
            subtotalCount += count;
            subtotalAmount += amount;
            categoryCount = categoryAmount = 0;
        } else {
            EXPECT_EQ(stat.cell(r, 2).valueType, "string");
            categoryCount += count;
            categoryAmount += amount;
        }
    }
    EXPECT_TRUE(grandTotal);
    EXPECT_EQ(subtotals, 4);
    // The brands that read like a number or a formula are the text they were.
    EXPECT_EQ(stat.cell(6, 2).text, "1E5");
    EXPECT_EQ(stat.cell(9, 2).text, "0123");
    EXPECT_EQ(stat.cell(13, 2).text, "=1+1");
    // Prices and sums show every decimal they have and never an exponent: 彩电 adds up to 35988.00001.
    EXPECT_EQ(stat.cell(5, 4).text, "1999.9");
    EXPECT_EQ(stat.cell(9, 4).text, "0.00001");
    EXPECT_EQ(stat.cell(7, 4).text, "10998.59");
    EXPECT_EQ(stat.cell(10, 4).text, "35988.00001");
    EXPECT_EQ(stat.cell(13, 4).text, "99999.99");
    EXPECT_EQ(stat.cell(11, 4).text, "123456789012.5");

    const FodsSheet details = ReadFods(dir.file("details.fods"));
    // LibreOffice leaves the time out of a date value at midnight.
    const std::vector<std::string> times = {"2010-05-12T14:30:05", "2010-12-31T23:59:59", "2011-01-02"};
    const std::vector<std::string> shown = {"2010-05-12 14:30:05", "2010-12-31 23:59:59",
                                            "2011-01-02 00:00:00"};
    const std::vector<std::string> prices = {"2999.5", "0.00001", "1000000000000000"};
    for (int i = 0; i < 3; ++i) {
        const int r = 4 + i;
        SCOPED_TRACE("details row " + std::to_string(r));
        EXPECT_EQ(details.cell(r, 4).valueType, "date");
        EXPECT_EQ(details.cell(r, 4).dateValue, times[i]);
        EXPECT_EQ(details.cell(r, 4).text, shown[i]);
        EXPECT_EQ(details.cell(r, 5).text, prices[i]);
        EXPECT_EQ(NumberOf(details.cell(r, 5)), std::atof(prices[i].c_str()));
        for (int c : {1, 2, 3, 6})
            EXPECT_EQ(details.cell(r, c).valueType, "string") << "column " << c;
    }
    EXPECT_EQ(details.cell(4, 3).text, "1E5");
    EXPECT_EQ(details.cell(5, 2).text, "0123");
    EXPECT_EQ(details.cell(5, 3).text, "=1+1");
    EXPECT_EQ(details.cell(6, 1).text, "2010-05-12");
    EXPECT_EQ(details.cell(6, 3).text, "3.5");
}

// What a bookkeeper reads of a number cell is the value it holds, in the rows, the subtotals and the
// grand total alike: its shortest decimal text (15 significant digits at most, no trailing zeros),
// so a sum never seems to contradict the rows above it. A price cell holds the stored price itself.
TEST(XlsxReadBack, NumberCellsShowTheValueTheyHold)
{
    const std::string office = test::FindLibreOffice();
    if (office.empty())
        GTEST_SKIP() << "LibreOffice is not installed (Debian package libreoffice-calc-nogui)";

    const std::string small = "和平路店", large = "中山路店";
    const double largest = 99999999999999.98;
    test::TempDir dir;
    {
        Database db(dir.file("qzvdb.db"));
        struct Sold
        {
            const std::string& store;
            const char *category, *brand;
            double price;
        } sold[] = {
            {small, "冰箱", "海尔", 0.1},     {small, "冰箱", "海尔", 0.1},
            {small, "冰箱", "海尔", 0.1001},  {small, "小家电", "美的", 0.005},
            {small, "空调", "格力", 5.125},   {large, "冰箱", "海尔", 2999},
            {large, "冰箱", "海尔", 2999.5},  {large, "彩电", "TCL", 11095.4},
            {large, "空调", "格力", largest},
        };
        long long gid = 1;
        for (const auto& s : sold) {
            SalesRecord record = test::Sale(gid, s.store, "家电下乡",
                                            "2010-05-0" + std::to_string(gid) + " 10:00:00", s.price);
            ++gid;
            record.category = s.category;
            record.brand = s.brand;
            InsertSale(db, record);
        }
        const auto filter = [](const std::string& store) {
            StatFilter f;
            f.StoreName = store;
            f.startDate = "2010-05-01";
            f.endDate = "2010-05-31";
            f.programmeText = ProgrammeChoiceItems[0];
            return f;
        };
        WriteReport(db, ReportKind::SalesStatistics, filter(small), Heading, dir.file("small.xlsx"));
        WriteReport(db, ReportKind::SalesStatistics, filter(large), Heading, dir.file("large.xlsx"));
        WriteReport(db, ReportKind::SalesDetails, filter(large), Heading, dir.file("details.xlsx"));
    }
    ConvertWithLibreOffice(office, dir, "small.xlsx large.xlsx details.xlsx");
    std::map<std::string, FodsSheet> read;
    for (const char* name : {"small", "large", "details"})
        read[name] = ReadFods(dir.file(std::string(name) + ".fods"));

    struct Case
    {
        const char* file;
        int row, column;
        const char* shown;
    } cases[] = {
        {"small", 4, 4, "0.3001"}, // 冰箱 海尔, three sales
        {"small", 5, 3, "3"},      // 冰箱 汇总
        {"small", 5, 4, "0.3001"},
        {"small", 7, 4, "5.125"}, // 空调 汇总
        {"small", 8, 4, "0.005"}, // 小家电 美的
        {"small", 9, 4, "0.005"}, // 小家电 汇总
        {"small", 10, 3, "5"},    // 总 计
        {"small", 10, 4, "5.4301"},
        {"large", 4, 4, "5998.5"},          // 冰箱 海尔
        {"large", 5, 4, "5998.5"},          // 冰箱 汇总
        {"large", 6, 4, "11095.4"},         // 彩电 TCL
        {"large", 8, 4, "100000000000000"}, // 空调 格力: the price's 16 digits, to 15
        {"large", 10, 4, "100000000017094"},
        {"details", 4, 5, "2999"},
        {"details", 5, 5, "2999.5"},
        {"details", 6, 5, "11095.4"},
        {"details", 7, 5, "100000000000000"},
    };
    for (const auto& c : cases) {
        const FodsCell& cell = read[c.file].cell(c.row, c.column);
        EXPECT_EQ(cell.text, c.shown) << c.file << " (" << c.row << ", " << c.column << ")";
    }
    // The cells of the largest price hold the number they show (its 15 significant digits), so a
    // bookkeeper's sum of them is the sum of what they read. LibreOffice writes values to 15
    // significant digits, so the workbook itself is read for them.
    for (const auto& [file, cell] : {std::pair{"details", "E7"}, std::pair{"large", "D8"}}) {
        const auto sheetXml = test::RunCommand(
            "unzip", {"-p", dir.file(std::string(file) + ".xlsx"), "xl/worksheets/sheet1.xml"});
        ASSERT_EQ(sheetXml.exitCode, 0) << sheetXml.output;
        const std::size_t at = sheetXml.output.find(std::string("<c r=\"") + cell + "\"");
        ASSERT_NE(at, std::string::npos) << file << " " << cell;
        const std::size_t value = sheetXml.output.find("<v>", at) + 3;
        const std::string held = sheetXml.output.substr(value, sheetXml.output.find("</v>", value) - value);
        EXPECT_EQ(ParseNumber(held), ShownNumber(largest)) << file << " " << cell << " holds " << held;
    }
    // Whatever the value, a number cell shows its own shortest text.
    for (const auto& [name, sheet] : read)
        for (int r = 4; r <= static_cast<int>(sheet.rows.size()); ++r)
            for (int c = 1; c <= static_cast<int>(sheet.rows[r - 1].size()); ++c) {
                const FodsCell& cell = sheet.cell(r, c);
                if (cell.valueType == "float") {
                    EXPECT_EQ(cell.text, FloatToText(std::strtod(cell.value.c_str(), nullptr)))
                        << name << " (" << r << ", " << c << ") holds " << cell.value;
                }
            }
}

} // namespace
} // namespace pellor
