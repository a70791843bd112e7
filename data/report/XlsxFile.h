#pragma once

#include <memory>
#include <string>

#include "data/report/Sheet.h"

namespace pellor {

// Writes the sheet as the only sheet of a new .xlsx workbook whose title property is `title`.
// Text cells are written as strings, so a value such as "=1+1", "1E5" or "0123" stays the text it
// is; number cells as numbers that hold the cell's value unchanged and show the sheet's text of it,
// date-time cells as dates shown "yyyy-mm-dd hh:mm:ss". The file appears at
// `path` only when complete; an existing file there is replaced. Throws ReportError naming the
// path when the workbook cannot be written.
void WriteSheetXlsx(const Sheet& sheet, const std::string& path, const std::string& title);

// The same, row by row, for a sheet that is filled while it is written: made with the sheet's frame
// (its name, column widths, and the rows and styles known so far), it writes rows in order as they
// are complete (WriteRows), so the sheet can let go of them (Sheet::DropRowsBefore), and Finish
// writes the rest and puts the file in place. Nothing appears at `path` unless Finish succeeds.
class XlsxSheetWriter
{
public:
    XlsxSheetWriter(const Sheet& frame, const std::string& path, const std::string& title);
    ~XlsxSheetWriter();
    XlsxSheetWriter(const XlsxSheetWriter&) = delete;
    XlsxSheetWriter& operator=(const XlsxSheetWriter&) = delete;

    // Writes the rows from NextRow() through `lastRow`.
    void writeRows(const Sheet& sheet, int lastRow);
    int nextRow() const;
    void finish(const Sheet& sheet);

private:
    struct State;
    std::unique_ptr<State> m_state;
};

} // namespace pellor
