#include "data/report/Sheet.h"

#include <algorithm>
#include <stdexcept>

#include "core/text/Number.h"

namespace pellor {

namespace {
const std::string Empty;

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

Sheet::Cell& Sheet::at(int row, int column)
{
    if (row < 1 || column < 1)
        throw std::out_of_range("sheet cell (" + std::to_string(row) + ", " + std::to_string(column) +
                                ") is outside the sheet");
    if (row < m_firstHeldRow)
        throw std::logic_error("sheet row " + std::to_string(row) + " was written and let go already");
    const auto index = static_cast<std::size_t>(row - m_firstHeldRow);
    if (m_cells.size() <= index)
        m_cells.resize(index + 1);
    auto& cells = m_cells[index];
    if (static_cast<int>(cells.size()) < column)
        cells.resize(column);
    m_lastColumn = std::max(m_lastColumn, column);
    return cells[column - 1];
}

const Sheet::Cell* Sheet::find(int row, int column) const
{
    if (row < m_firstHeldRow || column < 1 || row - m_firstHeldRow >= static_cast<int>(m_cells.size()))
        return nullptr;
    const auto& cells = m_cells[static_cast<std::size_t>(row - m_firstHeldRow)];
    return column > static_cast<int>(cells.size()) ? nullptr : &cells[column - 1];
}

void Sheet::dropRowsBefore(int row)
{
    while (m_firstHeldRow < row) {
        if (!m_cells.empty())
            m_cells.pop_front();
        ++m_firstHeldRow;
    }
}

void Sheet::setText(int row, int column, std::string text)
{
    Cell& cell = at(row, column);
    cell = Cell{};
    cell.text = std::move(text);
}

void Sheet::setNumber(int row, int column, double value)
{
    Cell& cell = at(row, column);
    cell = Cell{};
    cell.textMade = false;
    cell.kind = CellKind::Number;
    cell.number = value;
}

void Sheet::setDateTime(int row, int column, const DateTime& time)
{
    Cell& cell = at(row, column);
    cell = Cell{};
    cell.textMade = false;
    cell.kind = CellKind::DateTime;
    cell.time = time;
}

const std::string& Sheet::text(int row, int column) const
{
    const Cell* cell = find(row, column);
    if (!cell)
        return Empty;
    if (!cell->textMade) {
        cell->text = cell->kind == CellKind::Number ? FloatToText(cell->number) : FormatDateTime(cell->time);
        cell->textMade = true;
    }
    return cell->text;
}

CellKind Sheet::kind(int row, int column) const
{
    const Cell* cell = find(row, column);
    return cell ? cell->kind : CellKind::Text;
}

double Sheet::number(int row, int column) const
{
    const Cell* cell = find(row, column);
    return cell ? cell->number : 0;
}

DateTime Sheet::dateTimeAt(int row, int column) const
{
    const Cell* cell = find(row, column);
    return cell ? cell->time : DateTime{};
}

CellStyle Sheet::styleAt(int row, int column) const
{
    CellStyle style;
    const auto inAny = [&](const std::vector<CellRange>& ranges) {
        return std::any_of(ranges.begin(), ranges.end(),
                           [&](const CellRange& r) { return r.contains(row, column); });
    };
    style.bordered = inAny(m_borders);
    style.centred = inAny(m_centred);
    style.bold = inAny(m_bold) || m_boldCells.count({row, column}) != 0;
    for (const auto& font : m_fontSizes)
        if (font.range.contains(row, column))
            style.fontSize = font.size;
    return style;
}

int Sheet::rowCount() const
{
    int last = m_firstHeldRow - 1 + static_cast<int>(m_cells.size());
    last =
        std::max({last, LastRowOf(m_merges), LastRowOf(m_borders), LastRowOf(m_centred), LastRowOf(m_bold)});
    for (const auto& font : m_fontSizes)
        last = std::max(last, font.range.lastRow);
    if (!m_boldCells.empty())
        last = std::max(last, m_boldCells.rbegin()->first.first);
    return last;
}

int Sheet::columnCount() const
{
    int last = m_lastColumn;
    last = std::max({last, LastColumnOf(m_merges), LastColumnOf(m_borders), LastColumnOf(m_centred),
                     LastColumnOf(m_bold)});
    for (const auto& font : m_fontSizes)
        last = std::max(last, font.range.lastColumn);
    for (const auto& [cell, bold] : m_boldCells)
        last = std::max(last, cell.second);
    return last;
}

const CellRange* Sheet::mergeStartingAt(int row, int column) const
{
    for (const auto& merge : m_merges)
        if (merge.firstRow == row && merge.firstColumn == column)
            return &merge;
    return nullptr;
}

bool Sheet::isHiddenByMerge(int row, int column) const
{
    for (const auto& merge : m_merges)
        if (merge.contains(row, column) && !(merge.firstRow == row && merge.firstColumn == column))
            return true;
    return false;
}

} // namespace pellor
