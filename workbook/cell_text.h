// What a cell shows, as far as column widths and sheet names need it.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

#include "workbook/sheet.h"

namespace pagorix::workbook {

// Characters (code points) of UTF-8 text.
size_t Utf8Length(std::string_view text);
// Sheet names compare without regard to case, in every script.
bool SameSheetName(std::string_view a, std::string_view b);
// The width of the cell's shown text in widths of the default font's
// digit (bold text counts wider); 0 for an empty cell.
double DisplayWidth(const Sheet& sheet, const Sheet::Cell& cell);
// The same for a value in that style (a streamed cell).
double DisplayWidth(const Sheet& sheet, const CellValue& value, const CellStyle& style);
// The column width that shows text of that width with a margin.
double FittedColumnWidth(double width);

}  // namespace pagorix::workbook
