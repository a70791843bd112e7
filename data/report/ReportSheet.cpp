#include "data/report/ReportSheet.h"

#include <algorithm>
#include <charconv>
#include <cmath>

#include "core/text/DateTime.h"
#include "core/text/Number.h"
#include "core/text/TextHelpers.h"
#include "data/jobs/JobKind.h"

namespace pellor {

namespace {

constexpr int FirstRowOffset = 3;
constexpr int ProgressEvery = 200;
constexpr double TitleRowHeight = 60;
constexpr double TitleFontSize = 20;
constexpr double CaptionRowHeight = 20;

int ColumnNumber(const std::string& item, std::string_view list)
{
    int value = -1;
    const auto [ptr, ec] = std::from_chars(item.data(), item.data() + item.size(), value);
    if (item.empty() || ec != std::errc() || ptr != item.data() + item.size() || value < 0)
        throw ReportError("\"" + std::string(list) + "\" is not a list of column numbers");
    return value;
}

std::vector<std::string> Items(std::string_view text)
{
    std::vector<std::string> items;
    std::size_t start = 0;
    while (start <= text.size()) {
        const auto end = text.find(';', start);
        const auto item =
            Trim(text.substr(start, end == std::string_view::npos ? std::string_view::npos : end - start));
        if (!item.empty())
            items.push_back(item);
        if (end == std::string_view::npos)
            break;
        start = end + 1;
    }
    return items;
}

void FormatSheet(Sheet& sheet, const std::string& title, const std::string& heading,
                 const std::vector<std::string>& headings, const std::vector<double>& widths, int plannedRows)
{
    const int columns = static_cast<int>(headings.size());
    sheet.setBorders({1, 1, plannedRows + FirstRowOffset, columns});
    sheet.Merge({1, 1, 1, columns});
    sheet.Merge({2, 1, 2, columns});
    sheet.setCentred({1, 1, 3, columns});
    sheet.setBold({1, 1, 3, columns});
    sheet.setRowHeight(1, TitleRowHeight);
    sheet.setFontSize({1, 1, 1, columns}, TitleFontSize);
    sheet.setRowHeight(2, CaptionRowHeight);
    for (int c = 0; c < columns; ++c) {
        sheet.setText(3, c + 1, headings[c]);
        sheet.setColumnWidth(c + 1, widths[c]);
    }
    sheet.setText(1, 1, title);
    sheet.setText(2, 1, heading);
}

const std::string& Cell(const std::vector<std::string>& row, int column)
{
    static const std::string Empty;
    return column < static_cast<int>(row.size()) ? row[column] : Empty;
}

// The number a statement's text names. A sum of huge prices is infinite in SQLite too, and comes as
// PlainDecimalText's "INF": it stays a number, so its cell and every sum over it say that it is out
// of range (Sheet::setNumber) rather than showing the text or adding nothing.
std::optional<double> StatementNumber(std::string_view text)
{
    if (const auto value = ParseNumber(text))
        return value;
    for (const double nonFinite : {HUGE_VAL, -HUGE_VAL, std::nan("")})
        if (text == PlainDecimalText(nonFinite))
            return nonFinite;
    return std::nullopt;
}

double NumericValue(const std::string& text)
{
    // A NULL price reads as empty text and adds nothing, as in the statement's own sum.
    return StatementNumber(text).value_or(0.0);
}

// The coarsest group level (from 0) whose value changes between two rows, or -1.
int FirstChangedLevel(const std::vector<int>& levels, const std::vector<std::string>& before,
                      const std::vector<std::string>& after)
{
    for (std::size_t k = 0; k < levels.size(); ++k)
        if (Cell(before, levels[k]) != Cell(after, levels[k]))
            return static_cast<int>(k);
    return -1;
}

void WriteValue(Sheet& sheet, int row, int column, std::string_view text, CellKind kind)
{
    if (kind == CellKind::Number) {
        if (const auto value = StatementNumber(text)) {
            sheet.setNumber(row, column, *value);
            return;
        }
    } else if (kind == CellKind::DateTime) {
        if (const auto time = ParseDateTime(text)) {
            sheet.setDateTime(row, column, *time);
            return;
        }
    }
    sheet.setText(row, column, std::string(text));
}

// The decimals a value shows in its cell.
int ShownDecimals(double value)
{
    return DecimalPlaces(FloatToText(value));
}

// A sum carries the noise of binary fractions (0.1 + 0.2 is not 0.3); the cell gets the sum rounded
// to the most decimals its values show, which is the decimal they add up to, and shows it like any
// number cell, every decimal it has: a subtotal of 0.3001 never reads 0.30 under rows that add up
// to 0.3001.
void WriteSum(Sheet& sheet, int row, int column, double sum, int decimals)
{
    sheet.setNumber(row, column, ParseNumber(FixedDecimalText(sum, decimals)).value_or(sum));
}

} // namespace

namespace {

// The job that writes each report: its mode text is the report's.
constexpr JobKind JobOf(ReportKind kind)
{
    switch (kind) {
    case ReportKind::SalesDetails:
        return JobKind::SalesDetails;
    case ReportKind::ReturnDetails:
        return JobKind::ReturnDetails;
    case ReportKind::SalesStatistics:
        break;
    }
    return JobKind::SalesStats;
}

} // namespace

std::optional<ReportKind> ReportKindFromMode(std::string_view mode)
{
    for (ReportKind kind : {ReportKind::SalesDetails, ReportKind::ReturnDetails, ReportKind::SalesStatistics})
        if (JobKindFromMode(mode) == JobOf(kind))
            return kind;
    return std::nullopt;
}

std::string ReportMode(ReportKind kind)
{
    return ModeText(JobOf(kind));
}

GroupSpec GroupSpec::parse(std::string_view text)
{
    GroupSpec group;
    const auto items = Items(text);
    if (items.empty())
        return group;
    group.grandTotal = items[0] == "1";
    for (std::size_t i = 1; i < items.size(); ++i)
        group.levels.push_back(ColumnNumber(items[i], text));
    return group;
}

SumSpec SumSpec::parse(std::string_view text)
{
    SumSpec sum;
    for (const auto& item : Items(text))
        sum.columns.push_back(ColumnNumber(item, text));
    return sum;
}

void FormatDetailSheet(Sheet& sheet, const std::string& mode, const std::string& heading, int plannedRows)
{
    // The fourth heading names the time the report is about: 销售时间 or 退货时间.
    const std::string timeHeading = mode.substr(0, std::string_view("销售").size()) + "时间";
    FormatSheet(sheet, "终端门店" + mode, heading, {"品类", "品牌", "型号", timeHeading, "单价", "销售类型"},
                {20, 15, 20, 20, 15, 15}, plannedRows);
}

void FormatStatSheet(Sheet& sheet, const std::string& heading, int plannedRows)
{
    FormatSheet(sheet, "终端门店销售统计", heading, {"品类", "品牌", "销量", "销额"}, {20, 15, 20, 20},
                plannedRows);
}

int PlannedRowCount(const ReportRows& rows, const GroupSpec& groups, const SumSpec& sums)
{
    long long count = static_cast<long long>(rows.size());
    if (!rows.empty()) {
        // Every level closes once at the end, and each level at or below a change closes there.
        count += static_cast<long long>(groups.levels.size());
        for (std::size_t r = 1; r < rows.size(); ++r) {
            const int changed = FirstChangedLevel(groups.levels, rows[r - 1], rows[r]);
            if (changed >= 0)
                count += static_cast<long long>(groups.levels.size()) - changed;
        }
    }
    if (groups.grandTotal)
        ++count;
    return count > MaxSheetRows ? MaxSheetRows + 1 : static_cast<int>(count);
}

ColumnKinds ReportColumnKinds(ReportKind kind)
{
    using enum CellKind;
    if (kind == ReportKind::SalesStatistics)
        return {Text, Text, Number, Number};
    return {Text, Text, Text, DateTime, Number, Text};
}

int FillSheetFrom(const ReportRowSource& next, long long total, Sheet& sheet, const GroupSpec& groups,
                  const SumSpec& sums, int firstRowOffset, const ReportProgress& progress,
                  const ColumnKinds& kinds, const std::function<void(int lastCompleteRow)>& rowsComplete)
{
    const int levels = static_cast<int>(groups.levels.size());
    const int summed = static_cast<int>(sums.columns.size());
    // sum[0] is the grand total, sum[k + 1] the running total of group level k.
    std::vector<std::vector<double>> sum(levels + 1, std::vector<double>(summed, 0.0));
    // The most decimals a summed column's values have shown so far.
    std::vector<int> sumDecimals(summed, 0);
    int written = 0;
    const auto writeTotals = [&](int level, const std::string& label, int labelColumn) {
        const int row = firstRowOffset + ++written;
        sheet.setText(row, labelColumn + 1, label);
        sheet.setBold(row, labelColumn + 1);
        for (int j = 0; j < summed; ++j) {
            WriteSum(sheet, row, sums.columns[j] + 1, sum[level][j], sumDecimals[j]);
            sum[level][j] = 0;
        }
    };

    // One row of look-ahead: a group closes where the next row's value differs.
    std::vector<std::string> row, following;
    bool have = next(row);
    long long r = 0;
    while (have) {
        const bool more = next(following);
        const int sheetRow = firstRowOffset + ++written;
        for (std::size_t f = 0; f < row.size(); ++f)
            WriteValue(sheet, sheetRow, static_cast<int>(f) + 1, row[f],
                       f < kinds.size() ? kinds[f] : CellKind::Text);
        for (int j = 0; j < summed; ++j) {
            const double value = NumericValue(Cell(row, sums.columns[j]));
            sumDecimals[j] = std::max(sumDecimals[j], ShownDecimals(value));
            for (auto& totals : sum)
                totals[j] += value;
        }
        // A change at one level closes that group and every finer one, finest first.
        const int changed = more ? FirstChangedLevel(groups.levels, row, following) : 0;
        if (changed >= 0)
            for (int k = levels - 1; k >= changed; --k)
                writeTotals(k + 1, Cell(row, groups.levels[k]) + " 汇总", groups.levels[k]);
        ++r;
        if (r % ProgressEvery == 0) {
            // Never 100 here: that value tells the window the whole job has ended.
            if (progress && total > 0)
                progress(std::min(99, static_cast<int>(r * 100 / total)));
            if (rowsComplete)
                rowsComplete(firstRowOffset + written);
        }
        row.swap(following);
        have = more;
    }
    if (groups.grandTotal)
        writeTotals(0, "总 计", 0);
    return written;
}

int FillSheet(const ReportRows& rows, Sheet& sheet, const GroupSpec& groups, const SumSpec& sums,
              int firstRowOffset, const ReportProgress& progress, const ColumnKinds& kinds)
{
    std::size_t index = 0;
    const ReportRowSource next = [&](std::vector<std::string>& row) {
        if (index == rows.size())
            return false;
        row = rows[index++];
        return true;
    };
    return FillSheetFrom(next, static_cast<long long>(rows.size()), sheet, groups, sums, firstRowOffset,
                         progress, kinds);
}

void WriteDetailRow(Sheet& sheet, int sheetRow, const DetailRow& row)
{
    sheet.setText(sheetRow, 1, std::string(row.category));
    sheet.setText(sheetRow, 2, std::string(row.brand));
    sheet.setText(sheetRow, 3, std::string(row.model));
    WriteValue(sheet, sheetRow, 4, row.time, CellKind::DateTime);
    // The value itself, as its text of every digit reads back (a zero without its sign); the sheet
    // keeps the number it shows.
    if (row.unitPrice && std::isfinite(*row.unitPrice))
        sheet.setNumber(sheetRow, 5, *row.unitPrice == 0 ? 0.0 : *row.unitPrice);
    else
        WriteValue(sheet, sheetRow, 5, row.unitPrice ? PlainDecimalText(*row.unitPrice) : std::string(),
                   CellKind::Number);
    sheet.setText(sheetRow, 6, std::string(row.programme));
}

int FillDetailSheet(const DetailRowSource& next, long long total, Sheet& sheet,
                    const ReportProgress& progress,
                    const std::function<void(int lastCompleteRow)>& rowsComplete)
{
    DetailRow row;
    int written = 0;
    while (next(row)) {
        WriteDetailRow(sheet, FirstRowOffset + ++written, row);
        if (written % ProgressEvery == 0) {
            // Never 100 here: that value tells the window the whole job has ended.
            if (progress && total > 0)
                progress(static_cast<int>(std::min<long long>(99, written * 100LL / total)));
            if (rowsComplete)
                rowsComplete(FirstRowOffset + written);
        }
    }
    return written;
}

void CheckSheetRows(ReportKind kind, long long planned)
{
    if (planned > MaxSheetRows - FirstRowOffset)
        throw ReportError("the report " + ReportMode(kind) + " would need " +
                              (planned > MaxSheetRows ? "more than " + std::to_string(MaxSheetRows)
                                                      : std::to_string(planned + FirstRowOffset)) +
                              " rows, more than the " + std::to_string(MaxSheetRows) +
                              " a spreadsheet can hold; choose a shorter date range",
                          "报表超过 " + std::to_string(MaxSheetRows) + " 行，请缩短统计时间");
}

Sheet BuildReportSheet(ReportKind kind, const std::string& heading, const ReportRows& rows,
                       const ReportProgress& progress)
{
    const bool statistics = kind == ReportKind::SalesStatistics;
    const GroupSpec groups = GroupSpec::parse(statistics ? "1;0" : "0");
    const SumSpec sums = SumSpec::parse(statistics ? "2;3" : "");
    const int planned = PlannedRowCount(rows, groups, sums);
    CheckSheetRows(kind, planned);
    Sheet sheet;
    sheet.name = ReportMode(kind);
    if (statistics)
        FormatStatSheet(sheet, heading, planned);
    else
        FormatDetailSheet(sheet, ReportMode(kind), heading, planned);
    FillSheet(rows, sheet, groups, sums, FirstRowOffset, progress, ReportColumnKinds(kind));
    return sheet;
}

} // namespace pellor
