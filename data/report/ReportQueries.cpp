#include "data/report/ReportQueries.h"

#include <cstdio>
#include <filesystem>
#include <stdexcept>

#include "core/text/Number.h"
#include "core/text/TextHelpers.h"
#include "data/db/SalesDatabase.h"
#include "data/report/DetailRowSorter.h"
#include "data/report/XlsxFile.h"
#include "data/stat/StatFilter.h"

namespace pellor {

namespace {

// Every digit of the stored price, so that its cell holds the price itself; the cell shows it to 15
// significant digits.
std::string PriceText(const Statement& row, int column)
{
    return row.isNull(column) ? std::string() : PlainDecimalText(row.real(column));
}

// Categories, brands and models in the order a Chinese reader looks them up.
constexpr const char* Pinyin = " collate pinyin";

std::string Title(ReportKind kind)
{
    return "终端门店" + ReportMode(kind);
}

} // namespace

namespace {

// The condition of a details report's rows.
std::string DetailCondition(ReportKind kind, const StatFilter& filter)
{
    // The returns: the returned sales, the date range applied to the return time.
    const bool returns = kind == ReportKind::ReturnDetails;
    return std::string("退货时间 is ") + (returns ? "not null" : "null") + " and " +
           filter.condition(returns ? "退货时间" : "销售时间");
}

// How the statement reads the table.
enum class TableRead
{
    PlannersChoice,
    Straight, // page after page, without the index
};

// The statement of a report kind. The details are ordered by category, brand, model, sale time
// and id: the id settles sales of the same model at the same second, so every run gives the same
// sheet. `ordered` false leaves the order to the caller (DetailRowSorter) and adds the sale time and
// the id as columns 6 and 7.
std::string ReportStatement(ReportKind kind, const StatFilter& filter, bool ordered = true,
                            TableRead read = TableRead::PlannersChoice)
{
    if (kind == ReportKind::SalesStatistics)
        return "select 品类,品牌,count(*) as 销量, sum(单价) as 销额 from tInfo where 退货时间 is null and " +
               filter.condition("销售时间") + " group by 品类,品牌 order by 品类" + Pinyin + ",品牌" + Pinyin;
    const bool returns = kind == ReportKind::ReturnDetails;
    const std::string where = std::string(" from tInfo") +
                              (read == TableRead::Straight ? " not indexed" : "") + " where " +
                              DetailCondition(kind, filter);
    const std::string columns =
        std::string("select 品类,品牌,型号,") + (returns ? "退货时间" : "销售时间") + ",单价,销售类型";
    if (!ordered)
        return columns + ",销售时间,id" + where;
    return columns + where + " order by 品类" + Pinyin + ",品牌" + Pinyin + ",型号" + Pinyin + ",销售时间,id";
}

// Whether a details report reads its rows faster straight through the table than through the
// store-and-time index. Through the index every row costs a lookup in the table at a place of its
// own; straight through, the table is read page after page, rows that do not match included. Over
// half of a big table (a report of the whole year, a store alone on its terminal), straight through
// takes half the time; over a month of it, the index is many times faster. SQLite cannot tell
// without statistics of the time column, so a sample of rows spread over the table does: the share
// of them that match. The order of the rows does not depend on it, only the time.
TableRead ChooseTableRead(Database& db, ReportKind kind, const StatFilter& filter)
{
    constexpr long long SmallTable = 20000; // read in milliseconds either way
    constexpr int Samples = 64;
    Statement last = db.prepare("select max(id) from tInfo");
    if (!last.step() || last.isNull(0) || last.integer(0) < SmallTable)
        return TableRead::PlannersChoice;
    const auto top = static_cast<unsigned long long>(last.integer(0));
    // Ids spread evenly over the table by the golden ratio, the same ones on every run.
    std::string ids;
    for (unsigned long long k = 1; k <= Samples; ++k)
        ids += (ids.empty() ? "" : ",") + std::to_string(1 + (k * 0x9E3779B97F4A7C15ull) % top);
    Statement probe = db.prepare("select count(*), count(case when " + DetailCondition(kind, filter) +
                                 " then 1 end) from tInfo where id in (" + ids + ")");
    filter.bind(probe);
    if (!probe.step())
        return TableRead::PlannersChoice;
    const long long present = probe.integer(0), matching = probe.integer(1);
    return present >= Samples / 4 && matching * 100 >= present * 45 ? TableRead::Straight
                                                                    : TableRead::PlannersChoice;
}

void ReadReportRow(Statement& query, ReportKind kind, std::vector<std::string>& row)
{
    if (kind == ReportKind::SalesStatistics)
        row = {query.text(0), query.text(1), std::to_string(query.integer(2)), PriceText(query, 3)};
    else
        row = {query.text(0), query.text(1),       query.text(2),
               query.text(3), PriceText(query, 4), query.text(5)};
}

} // namespace

ReportRows LoadReportRows(Database& db, ReportKind kind, const StatFilter& filter)
{
    Statement query = db.prepare(ReportStatement(kind, filter));
    filter.bind(query);
    ReportRows rows;
    std::vector<std::string> row;
    while (query.step()) {
        ReadReportRow(query, kind, row);
        rows.push_back(std::move(row));
    }
    return rows;
}

void SortDetailRows(Database& db, ReportKind kind, const StatFilter& filter, DetailRowSorter& sorter)
{
    if (kind == ReportKind::SalesStatistics)
        throw std::invalid_argument("SortDetailRows: the statistics report has no detail rows");
    Statement query = db.prepare(ReportStatement(kind, filter, false, ChooseTableRead(db, kind, filter)));
    filter.bind(query);
    while (query.step()) {
        sorter.Add(query, kind == ReportKind::SalesDetails);
        CheckSheetRows(kind, sorter.count());
    }
}

std::string ReportFileName(ReportKind kind, const DateTime& time)
{
    char stamp[32];
    std::snprintf(stamp, sizeof stamp, "%04d%02d%02d_%02d%02d%02d", time.year, time.month, time.day,
                  time.hour, time.minute, time.second);
    return Title(kind) + "_" + stamp + ".xlsx";
}

std::string ReportCaption(ReportKind kind)
{
    return "终端门店 - " + ReportMode(kind);
}

int WriteReport(Database& db, ReportKind kind, const StatFilter& filter, const std::string& heading,
                const std::string& path, const ReportProgress& progress)
{
    if (kind == ReportKind::SalesStatistics) {
        // One row per category and brand: a few dozen, held whole for their subtotals.
        const ReportRows rows = LoadReportRows(db, kind, filter);
        const Sheet sheet = BuildReportSheet(kind, heading, rows, progress);
        WriteSheetXlsx(sheet, path, ReportCaption(kind));
        return sheet.rowCount() - 3;
    }
    // The details stream: the rows go from the statement through the sorter into the sheet and the
    // file a few hundred at a time, so a report of a million rows needs no more memory than one of a
    // thousand. The sorter also counts them, for the frame and the progress.
    DetailRowSorter sorter;
    SortDetailRows(db, kind, filter, sorter);
    const long long total = sorter.count();

    Sheet sheet;
    sheet.name = ReportMode(kind);
    FormatDetailSheet(sheet, ReportMode(kind), heading, static_cast<int>(total));
    XlsxSheetWriter writer(sheet, path, ReportCaption(kind));
    const int written =
        FillDetailSheet([&](DetailRow& row) { return sorter.next(row); }, total, sheet, progress,
                        [&](int lastCompleteRow) {
                            writer.writeRows(sheet, lastCompleteRow);
                            sheet.dropRowsBefore(lastCompleteRow + 1);
                        });
    writer.finish(sheet);
    return written;
}

std::string ReportOutputPath(const std::string& target, ReportKind kind, const DateTime& time)
{
    namespace fs = std::filesystem;
    if (target.empty())
        throw ReportError("no folder was given for the report", "没有指定报表的保存位置");
    if (target.size() > 5 && EqualsIgnoreCase(std::string_view(target).substr(target.size() - 5), ".xlsx"))
        return target;
    std::error_code error;
    if (!fs::is_directory(target, error))
        throw ReportError("the report folder " + target + " does not exist", "报表文件夹不存在：" + target);
    const fs::path folder(target);
    fs::path path = folder / ReportFileName(kind, time);
    for (int n = 2; fs::exists(path, error); ++n) {
        std::string name = ReportFileName(kind, time);
        name.insert(name.size() - 5, "_" + std::to_string(n));
        path = folder / name;
    }
    return path.string();
}

} // namespace pellor
