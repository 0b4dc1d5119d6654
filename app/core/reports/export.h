// Writing a table into a new spreadsheet workbook, formatted for printing:
// a header row of the fields' display labels in blue bold over a
// continuous line, one row per record with a dotted line under it, columns
// fitted to their contents, landscape pages one page wide with the header
// repeated on each. The records are written into the file one row at a
// time as the workbook is written, at the end; a report that fails
// part-way leaves no file (it is written under a temporary name and takes
// its own only when complete).
#pragma once

#include <string>
#include <string_view>

#include "app/core/reports/report_progress.h"
#include "dataset/FormatSettings.h"
#include "dbf/Dbf.h"
#include "workbook/application.h"

namespace pagorix::app {

// The report export's sheet name.
inline constexpr std::string_view kReportSheetName = "Отчет";

// Exports every record of `table` into a new workbook whose first sheet is
// named `sheet_name` (UTF-8), through an application made from `excel`
// (its date formats are replaced by the user's). The progress bar runs one
// step per record and is hidden at the end; the table's controls are
// disabled meanwhile and its current record is restored. Rows past a
// sheet's last go on to further sheets "NAME 2", "NAME 3", ... Returns the
// file the workbook was written to. Errors (workbook::EWorkbookError,
// table errors) are thrown after the clean-up, with no file written; a
// workbook that no application can open is
// workbook::ESpreadsheetUnreachable, naming the written file.
std::string ExportToExcel(dbf::TDbf& table, const std::string& sheet_name, const workbook::ApplicationOptions& excel,
                          TProgressObserver& observer);

// The look every report sheet shares, in the order the export applies it:
//   SetReportPageSetup   landscape, scaled to one page wide (up to 1000
//                        tall), the header row printed on every page;
//   UnderlineHeader      a continuous line under the header row;
//   UnderlineRow         a dotted line under a data row;
//   FinishReportSheet    columns fitted to their contents and the header
//                        in blue bold;
//   IndentDates          a column of dates kept a step off the column to
//                        its right (a right-aligned date touched the time
//                        beside it in print).
// Rows and columns count from 1; the header is row 1.
void SetReportPageSetup(workbook::Worksheet& sheet);
void UnderlineHeader(workbook::Worksheet& sheet, int columns);
void UnderlineRow(workbook::Worksheet& sheet, int row, int columns);
// `end_row` is one past the last data row.
void FinishReportSheet(workbook::Worksheet& sheet, int end_row, int columns);
void IndentDates(workbook::Worksheet& sheet, int column, int end_row);

// `excel` with the date formats of the user's format settings.
workbook::ApplicationOptions WithUserDateFormats(const workbook::ApplicationOptions& excel);

// The spreadsheet's number format for a date (or time) format of the
// format settings: "dd.mm.yyyy" for "dd/mm/yyyy" with '.' as the date
// separator, "h:mm:ss" for "h:nn:ss".
std::string SpreadsheetNumberFormat(std::string_view format, const dataset::TFormatSettings& settings);

}  // namespace pagorix::app
