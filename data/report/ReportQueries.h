#pragma once

#include <string>

#include "core/text/DateTime.h"
#include "data/report/ReportSheet.h"

namespace pellor {

class Database;
class DetailRowSorter;
struct StatFilter;

// Runs the statement of a report kind over the filter's records and gives its rows, prices and
// price sums with every digit of their doubles (ReportRows):
//  - 销售明细: 品类, 品牌, 型号, 销售时间, 单价, 销售类型 of the sales not returned, ordered by
//    category, brand, model (in pinyin order), sale time and id;
//  - 退货明细: the same with 退货时间, of the returned sales, the date range applied to the return
//    time (the order stays by sale time);
//  - 销售统计: 品类, 品牌, 销量 (count), 销额 (price sum) per category and brand of the sales not
//    returned, ordered by category and brand.
ReportRows LoadReportRows(Database& db, ReportKind kind, const StatFilter& filter);

// Runs the statement of a details report (销售明细 or 退货明细) and hands its rows to the sorter,
// which gives them back in the order LoadReportRows has them. Throws ReportError as soon as there
// are more rows than a sheet holds.
void SortDetailRows(Database& db, ReportKind kind, const StatFilter& filter, DetailRowSorter& sorter);

// "<title>_<yyyymmdd_hhmmss>.xlsx", for example 终端门店销售统计_20100512_143005.xlsx.
std::string ReportFileName(ReportKind kind, const DateTime& time);

// The caption of the workbook: "终端门店 - " + kind.
std::string ReportCaption(ReportKind kind);

// Builds the report and writes it to `path` (an .xlsx file, replaced when present). Returns the
// number of sheet rows below the headings.
int WriteReport(Database& db, ReportKind kind, const StatFilter& filter, const std::string& heading,
                const std::string& path, const ReportProgress& progress = {});

// Where a report job writes: `target` itself when it names an .xlsx file, otherwise a new file named
// by ReportFileName in the folder `target` (the user's documents folder); an existing file of that
// name is never replaced, a number is added instead.
std::string ReportOutputPath(const std::string& target, ReportKind kind, const DateTime& time);

} // namespace pellor
