#pragma once

#include <string>

#include "data/report/Sheet.h"

namespace pellor {

// Writes the sheet as the only sheet of a new .xlsx workbook whose title property is `title`.
// Every cell is written as a string, so a value such as "=1+1" stays text. The file appears at
// `path` only when complete; an existing file there is replaced. Throws ReportError naming the
// path when the workbook cannot be written.
void WriteSheetXlsx(const Sheet& sheet, const std::string& path, const std::string& title);

} // namespace pellor
