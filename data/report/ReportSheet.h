#pragma once

#include <functional>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "core/FailureReason.h"
#include "data/report/Sheet.h"

namespace pellor {

struct ReportError : UserFacingError
{
    using UserFacingError::UserFacingError;
};

// The three report kinds; the worker's `Mode` carries their names (JobKindModes).
enum class ReportKind
{
    SalesDetails,    // 销售明细
    ReturnDetails,   // 退货明细
    SalesStatistics, // 销售统计
};

std::optional<ReportKind> ReportKindFromMode(std::string_view mode);
std::string ReportMode(ReportKind kind);

// The rows of a report statement, every value as text; a number with every digit of its double
// (PlainDecimalText), so that its cell gets the number that value shows (Sheet::setNumber).
using ReportRows = std::vector<std::vector<std::string>>;
// Receives progress in percent (0 to 99) while a sheet is filled.
using ReportProgress = std::function<void(int percent)>;

// Rows the spreadsheet format can hold (xlsx); a report that would need more is refused.
constexpr int MaxSheetRows = 1048576;

// "1;0": the first item switches the grand total on ("1"), the further items are the result
// columns (from 0) that form group levels, coarsest first.
struct GroupSpec
{
    bool grandTotal = false;
    std::vector<int> levels;

    static GroupSpec parse(std::string_view text);
};

// "2;3": the result columns (from 0) that are summed; empty for none.
struct SumSpec
{
    std::vector<int> columns;

    static SumSpec parse(std::string_view text);
};

// Frames and titles a 6-column details sheet for `mode` 销售明细 or 退货明细, with `plannedRows`
// rows below the headings inside the border block.
void FormatDetailSheet(Sheet& sheet, const std::string& mode, const std::string& heading, int plannedRows);
// Frames and titles the 4-column statistics sheet.
void FormatStatSheet(Sheet& sheet, const std::string& heading, int plannedRows);

// Number of sheet rows FillSheet writes below the headings for these rows: the rows themselves,
// one subtotal row per closed group, and the grand total when it is switched on.
int PlannedRowCount(const ReportRows& rows, const GroupSpec& groups, const SumSpec& sums);

// How FillSheet writes each result column (from 0); a column without an entry is text. A value of a
// number or date-time column that does not read as one stays text.
using ColumnKinds = std::vector<CellKind>;

// Copies the rows into the sheet below `firstRowOffset` rows, with a bold "<group> 汇总" subtotal
// row after each group and a bold "总 计" row at the end when switched on. Numbers are written as
// the values their texts read as, sums rounded to the most decimals their values show; every number
// cell shows its value's shortest text (Sheet::SetNumber). Reports progress every 200 rows. An
// empty result writes no row at all, except the grand total of zeros. Returns the number of sheet
// rows written.
int FillSheet(const ReportRows& rows, Sheet& sheet, const GroupSpec& groups, const SumSpec& sums,
              int firstRowOffset, const ReportProgress& progress = {}, const ColumnKinds& kinds = {});

// The same from a source of rows that gives one row at a time (false when there are no more), of
// `total` rows in all (for the progress). `rowsComplete`, when given, is told every 200 rows through
// which sheet row everything is written, so that a writer can take those rows and the sheet let go
// of them: the sheet then holds a few hundred rows, however many the report has.
using ReportRowSource = std::function<bool(std::vector<std::string>& row)>;
int FillSheetFrom(const ReportRowSource& next, long long total, Sheet& sheet, const GroupSpec& groups,
                  const SumSpec& sums, int firstRowOffset, const ReportProgress& progress = {},
                  const ColumnKinds& kinds = {},
                  const std::function<void(int lastCompleteRow)>& rowsComplete = {});

// One row of a details report as its sheet shows it; empty texts for NULL.
struct DetailRow
{
    std::string_view category, brand, model;
    std::string_view time; // the sale time, or the return time in the returns' report
    std::optional<double> unitPrice;
    std::string_view programme;
};

// Writes a details row at `sheetRow` as FillSheet writes the statement's texts of it: the time as a
// date-time cell (text when it does not read as one), the price as a number cell holding the number
// it shows (an empty cell for NULL).
void WriteDetailRow(Sheet& sheet, int sheetRow, const DetailRow& row);

// FillSheetFrom for the rows of a details report, given as DetailRow (no groups, no sums): the same
// cells, progress and `rowsComplete` calls. Returns the number of rows written.
using DetailRowSource = std::function<bool(DetailRow& row)>;
int FillDetailSheet(const DetailRowSource& next, long long total, Sheet& sheet,
                    const ReportProgress& progress,
                    const std::function<void(int lastCompleteRow)>& rowsComplete);

// Throws ReportError when `planned` rows below the headings are more than a sheet can hold.
void CheckSheetRows(ReportKind kind, long long planned);

// The kinds of the result columns of a report: 单价, 销量 and 销额 are numbers, the sale and return
// times date-times, everything else text.
ColumnKinds ReportColumnKinds(ReportKind kind);

// The whole sheet of a report kind from its statement's rows: formatted, filled and named after
// the kind. Throws ReportError when the report would have more rows than a sheet can hold.
Sheet BuildReportSheet(ReportKind kind, const std::string& heading, const ReportRows& rows,
                       const ReportProgress& progress = {});

} // namespace pellor
