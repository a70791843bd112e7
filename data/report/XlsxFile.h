#pragma once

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

} // namespace pellor
