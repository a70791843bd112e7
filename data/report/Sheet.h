#pragma once

#include <cstddef>
#include <deque>
#include <map>
#include <string>
#include <vector>

#include "core/text/DateTime.h"

namespace pellor {

// A block of cells, rows and columns counted from 1 and both ends included.
struct CellRange
{
    int firstRow = 1, firstColumn = 1, lastRow = 1, lastColumn = 1;

    bool contains(int row, int column) const
    {
        return row >= firstRow && row <= lastRow && column >= firstColumn && column <= lastColumn;
    }
    bool operator==(const CellRange&) const = default;
};

// The most characters a cell of a workbook holds; a longer text is cut there.
constexpr std::size_t MaxCellCharacters = 32767;
// What stands in a cell in place of a character it cannot hold: a byte that is no UTF-8, or a
// control character XML forbids.
constexpr long ReplacementCharacter = 0xFFFD;
// What a number cell shows in place of a value no cell holds (a sum that overflows).
inline constexpr const char* OutOfRangeText = "数值超出范围";

// What a cell holds for the spreadsheet application: text exactly as given (never read as a number,
// a date or a formula), a number it can add up, or a date and time.
enum class CellKind
{
    Text,
    Number,
    DateTime,
};

struct CellStyle
{
    bool bold = false;
    bool centred = false;
    bool bordered = false; // thin continuous line on all four edges
    double fontSize = 0;   // 0: the workbook's default size

    bool operator==(const CellStyle&) const = default;
};

// The spreadsheet of a report as a plain model: cells of text (never a formula), numbers and
// date-times, plus the merges, fonts, alignment, row heights, column widths and borders the report
// asks for. The report code builds it and a writer turns it into a file, so the layout can be
// checked without one. Every cell also keeps the text it shows, so a reader of the model sees what
// the user sees.
class Sheet
{
public:
    std::string name;

    // Every text a workbook gets passes here, so the file it is written to always opens: bytes that
    // are no UTF-8 and control characters XML forbids become U+FFFD, and a text longer than a cell
    // holds is cut at MaxCellCharacters; the log names the row and column of each.
    void setText(int row, int column, std::string text);
    // A number cell holding the number `value` shows (ShownNumber) and showing its shortest decimal
    // text (FloatToText: 15 significant digits at most, no trailing zeros, no exponent, no thousands
    // separator), so what the file holds is what the clerk reads. Infinity and NaN become the text
    // OutOfRangeText, and the log names the row and column.
    void setNumber(int row, int column, double value);
    // A date and time shown as "yyyy-mm-dd hh:mm:ss".
    void setDateTime(int row, int column, const DateTime& time);
    // The text the cell shows.
    const std::string& text(int row, int column) const;
    CellKind kind(int row, int column) const;
    // The value of a number cell (0 for others).
    double number(int row, int column) const;
    // The value of a date-time cell.
    DateTime dateTimeAt(int row, int column) const;

    void Merge(const CellRange& range) { m_merges.push_back(range); }
    void setBorders(const CellRange& range) { m_borders.push_back(range); }
    void setCentred(const CellRange& range) { m_centred.push_back(range); }
    void setBold(const CellRange& range) { m_bold.push_back(range); }
    void setBold(int row, int column) { m_boldCells[{row, column}] = true; }
    void setFontSize(const CellRange& range, double size) { m_fontSizes.push_back({range, size}); }
    void setRowHeight(int row, double points) { m_rowHeights[row] = points; }
    // In the spreadsheet's character-width units.
    void setColumnWidth(int column, double characters) { m_columnWidths[column] = characters; }

    CellStyle styleAt(int row, int column) const;

    // Lets go of the cells of every row before `row` once a writer has written them: a report
    // streams its rows, so its memory does not grow with them. Those rows read as empty after this,
    // and setting a cell in one of them throws; the styles, merges and sizes stay.
    void dropRowsBefore(int row);
    // The first row whose cells are still held.
    int firstHeldRow() const { return m_firstHeldRow; }

    // Rows and columns that hold text or a style.
    int rowCount() const;
    int columnCount() const;

    const std::vector<CellRange>& merges() const { return m_merges; }
    const std::map<int, double>& rowHeights() const { return m_rowHeights; }
    const std::map<int, double>& columnWidths() const { return m_columnWidths; }
    // The merge whose first cell is (row, column), or nullptr.
    const CellRange* mergeStartingAt(int row, int column) const;
    bool isHiddenByMerge(int row, int column) const;

private:
    struct Cell
    {
        // What a number or date-time cell shows is made when it is first asked for: a report's
        // writer never needs most of them.
        mutable std::string text;
        mutable bool textMade = true;
        CellKind kind = CellKind::Text;
        double number = 0;
        DateTime time;
    };
    Cell& at(int row, int column);
    const Cell* find(int row, int column) const;

    struct FontSizeRange
    {
        CellRange range;
        double size;
    };
    // Rows are kept dense from m_firstHeldRow on: a report fills every row below its headings.
    std::deque<std::vector<Cell>> m_cells;
    int m_firstHeldRow = 1;
    int m_lastColumn = 0; // of every cell ever set, also of rows let go
    std::vector<CellRange> m_merges, m_borders, m_centred, m_bold;
    std::vector<FontSizeRange> m_fontSizes;
    std::map<std::pair<int, int>, bool> m_boldCells;
    std::map<int, double> m_rowHeights;
    std::map<int, double> m_columnWidths;
};

} // namespace pellor
