#include "data/report/Sheet.h"

#include <algorithm>
#include <stdexcept>

namespace pellor {

namespace {
const std::string kEmpty;

int LastRowOf(const std::vector<CellRange>& ranges)
{
    int last = 0;
    for (const auto& range : ranges)
        last = std::max(last, range.lastRow);
    return last;
}

int LastColumnOf(const std::vector<CellRange>& ranges)
{
    int last = 0;
    for (const auto& range : ranges)
        last = std::max(last, range.lastColumn);
    return last;
}
} // namespace

void Sheet::SetText(int row, int column, std::string text)
{
    if (row < 1 || column < 1)
        throw std::out_of_range("sheet cell (" + std::to_string(row) + ", " + std::to_string(column) +
                                ") is outside the sheet");
    if (static_cast<int>(cells_.size()) < row)
        cells_.resize(row);
    auto& cells = cells_[row - 1];
    if (static_cast<int>(cells.size()) < column)
        cells.resize(column);
    cells[column - 1] = std::move(text);
}

const std::string& Sheet::Text(int row, int column) const
{
    if (row < 1 || column < 1 || row > static_cast<int>(cells_.size()))
        return kEmpty;
    const auto& cells = cells_[row - 1];
    return column > static_cast<int>(cells.size()) ? kEmpty : cells[column - 1];
}

CellStyle Sheet::StyleAt(int row, int column) const
{
    CellStyle style;
    const auto inAny = [&](const std::vector<CellRange>& ranges) {
        return std::any_of(ranges.begin(), ranges.end(),
                           [&](const CellRange& r) { return r.contains(row, column); });
    };
    style.bordered = inAny(borders_);
    style.centred = inAny(centred_);
    style.bold = inAny(bold_) || boldCells_.count({row, column}) != 0;
    for (const auto& font : fontSizes_)
        if (font.range.contains(row, column))
            style.fontSize = font.size;
    return style;
}

int Sheet::rowCount() const
{
    int last = static_cast<int>(cells_.size());
    last = std::max({last, LastRowOf(merges_), LastRowOf(borders_), LastRowOf(centred_), LastRowOf(bold_)});
    for (const auto& font : fontSizes_)
        last = std::max(last, font.range.lastRow);
    if (!boldCells_.empty())
        last = std::max(last, boldCells_.rbegin()->first.first);
    return last;
}

int Sheet::columnCount() const
{
    int last = 0;
    for (const auto& cells : cells_)
        last = std::max(last, static_cast<int>(cells.size()));
    last = std::max(
        {last, LastColumnOf(merges_), LastColumnOf(borders_), LastColumnOf(centred_), LastColumnOf(bold_)});
    for (const auto& font : fontSizes_)
        last = std::max(last, font.range.lastColumn);
    for (const auto& [cell, bold] : boldCells_)
        last = std::max(last, cell.second);
    return last;
}

const CellRange* Sheet::MergeStartingAt(int row, int column) const
{
    for (const auto& merge : merges_)
        if (merge.firstRow == row && merge.firstColumn == column)
            return &merge;
    return nullptr;
}

bool Sheet::IsHiddenByMerge(int row, int column) const
{
    for (const auto& merge : merges_)
        if (merge.contains(row, column) && !(merge.firstRow == row && merge.firstColumn == column))
            return true;
    return false;
}

} // namespace pellor
