#pragma once

#include <map>
#include <string>
#include <vector>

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

struct CellStyle
{
    bool bold = false;
    bool centred = false;
    bool bordered = false; // thin continuous line on all four edges
    double fontSize = 0;   // 0: the workbook's default size

    bool operator==(const CellStyle&) const = default;
};

// The spreadsheet of a report as a plain model: every cell holds text (never a formula), plus the
// merges, fonts, alignment, row heights, column widths and borders the report asks for. The report
// code builds it and a writer turns it into a file, so the layout can be checked without one.
class Sheet
{
public:
    std::string name;

    void SetText(int row, int column, std::string text);
    const std::string& Text(int row, int column) const;

    void Merge(const CellRange& range) { m_merges.push_back(range); }
    void SetBorders(const CellRange& range) { m_borders.push_back(range); }
    void SetCentred(const CellRange& range) { m_centred.push_back(range); }
    void SetBold(const CellRange& range) { m_bold.push_back(range); }
    void SetBold(int row, int column) { m_boldCells[{row, column}] = true; }
    void SetFontSize(const CellRange& range, double size) { m_fontSizes.push_back({range, size}); }
    void SetRowHeight(int row, double points) { m_rowHeights[row] = points; }
    // In the spreadsheet's character-width units.
    void SetColumnWidth(int column, double characters) { m_columnWidths[column] = characters; }

    CellStyle StyleAt(int row, int column) const;

    // Rows and columns that hold text or a style.
    int rowCount() const;
    int columnCount() const;

    const std::vector<CellRange>& merges() const { return m_merges; }
    const std::map<int, double>& rowHeights() const { return m_rowHeights; }
    const std::map<int, double>& columnWidths() const { return m_columnWidths; }
    // The merge whose first cell is (row, column), or nullptr.
    const CellRange* MergeStartingAt(int row, int column) const;
    bool IsHiddenByMerge(int row, int column) const;

private:
    struct FontSizeRange
    {
        CellRange range;
        double size;
    };
    // Rows are kept dense: a report fills every row below its headings.
    std::vector<std::vector<std::string>> m_cells;
    std::vector<CellRange> m_merges, m_borders, m_centred, m_bold;
    std::vector<FontSizeRange> m_fontSizes;
    std::map<std::pair<int, int>, bool> m_boldCells;
    std::map<int, double> m_rowHeights;
    std::map<int, double> m_columnWidths;
};

} // namespace pellor
