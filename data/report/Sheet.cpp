#include "data/report/Sheet.h"

#include <algorithm>
#include <cmath>
#include <optional>
#include <stdexcept>

#include "core/log/Log.h"
#include "core/text/Codec.h"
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

// The characters an XML 1.0 document may carry: a workbook with any other, or with bytes that are
// no UTF-8, is refused by the spreadsheet applications or shown with the cell blank.
bool IsXmlCharacter(long c)
{
    return c == 0x9 || c == 0xA || c == 0xD || (c >= 0x20 && c <= 0xD7FF) || (c >= 0xE000 && c <= 0xFFFD) ||
           (c >= 0x10000 && c <= 0x10FFFF);
}

// The character of `text` at `offset` as a cell can hold it (moving `offset` past it): U+FFFD in
// place of each byte that starts no UTF-8 character and of each character XML forbids; -1 when
// the text needs no mending there.
long CellCharacter(std::string_view text, std::size_t& offset, bool& mended)
{
    const auto byte = static_cast<unsigned char>(text[offset]);
    long c = byte;
    if (byte < 0x80)
        ++offset;
    else
        c = NextCodePoint(text, offset);
    if (c < 0) {
        ++offset;
        mended = true;
        return ReplacementCharacter;
    }
    if (!IsXmlCharacter(c)) {
        mended = true;
        return ReplacementCharacter;
    }
    return c;
}

void AppendUtf8(std::string& out, long c)
{
    if (c < 0x80) {
        out += static_cast<char>(c);
    } else if (c < 0x800) {
        out += static_cast<char>(0xC0 | (c >> 6));
        out += static_cast<char>(0x80 | (c & 0x3F));
    } else if (c < 0x10000) {
        out += static_cast<char>(0xE0 | (c >> 12));
        out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (c & 0x3F));
    } else {
        out += static_cast<char>(0xF0 | (c >> 18));
        out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
        out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (c & 0x3F));
    }
}

// Where a cell is named in the log: a support question starts from the row the clerk sees.
std::string CellForLog(const std::string& sheetName, int row, int column)
{
    return "report sheet \"" + sheetName + "\" row " + std::to_string(row) + " column " +
           std::to_string(column);
}

// `text` as the cell can hold it. A record written by another tool may carry any bytes and a model
// of any length: the report is still written, with the text mended and cut, and the log says where.
std::string CellText(std::string text, const std::string& sheetName, int row, int column)
{
    // Most texts are clean: they are read through once and kept as they are.
    bool mended = false;
    std::size_t units = 0, characters = 0;
    for (std::size_t offset = 0; offset < text.size(); ++characters)
        units += CellCharacter(text, offset, mended) > 0xFFFF ? 2 : 1;
    const bool cut = units > MaxCellCharacters;
    if (!mended && !cut)
        return text;
    std::string out;
    out.reserve(std::min(text.size(), MaxCellCharacters * 3));
    units = 0;
    for (std::size_t offset = 0; offset < text.size();) {
        const long c = CellCharacter(text, offset, mended);
        // Spreadsheet applications count a character beyond U+FFFF twice.
        units += c > 0xFFFF ? 2 : 1;
        if (units > MaxCellCharacters)
            break;
        AppendUtf8(out, c);
    }
    if (mended)
        LogInfo(CellForLog(sheetName, row, column) +
                ": bytes that are not UTF-8 or characters a workbook cannot hold are written as U+FFFD");
    if (cut)
        LogInfo(CellForLog(sheetName, row, column) + ": text of " + std::to_string(characters) +
                " characters cut to the " + std::to_string(MaxCellCharacters) + " a cell holds");
    return out;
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
    cell.text = CellText(std::move(text), name, row, column);
}

void Sheet::setNumber(int row, int column, double value)
{
    // A sum of huge prices overflows, and the largest doubles have a text that reads back as
    // infinity; a workbook has no cell for infinity (the spreadsheet applications refuse the whole
    // file), so the clerk reads why the number is missing.
    const std::optional<double> shown =
        std::isfinite(value) ? ParseNumber(FloatToText(value)) : std::optional<double>();
    if (!shown || !std::isfinite(*shown)) {
        LogInfo(CellForLog(name, row, column) + ": the number " + PlainDecimalText(value) +
                " is beyond what a cell holds and is written as the text " + OutOfRangeText);
        setText(row, column, OutOfRangeText);
        return;
    }
    Cell& cell = at(row, column);
    cell = Cell{};
    cell.textMade = false;
    cell.kind = CellKind::Number;
    cell.number = ShownNumber(value);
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
