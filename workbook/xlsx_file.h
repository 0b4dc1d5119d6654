// Writing sheets held in memory as an Office Open XML workbook (.xlsx)
// with libxlsxwriter.
#pragma once

#include <string>
#include <vector>

#include "workbook/sheet.h"

namespace pagorix::workbook {

// Writes the sheets, in order, as one workbook at `path` (replacing what
// is there). Throws EWorkbookError naming the file on failure.
void WriteXlsx(const std::vector<const Sheet*>& sheets, const std::string& path);
// The same, through a temporary file beside `path` that replaces it only
// once it is complete, so a failure leaves an existing file as it was.
void WriteXlsxReplacing(const std::vector<const Sheet*>& sheets, const std::string& path);

}  // namespace pagorix::workbook
