// The summary's tables as CSV files: UTF-8 without a byte order mark,
// commas between fields, CRLF line ends (RFC 4180), a header row of the
// workbook's column titles, fields holding a comma, a quote or a line
// break in double quotes (a quote doubled). Dates are YYYY-MM-DD, numbers
// plain integers; the totals end with the workbook's total row ("Итого").
//
// A text a spreadsheet would take as a formula (one beginning with =, +,
// - or @ that is no number, as the archive judges it; or one beginning
// with a tab or a carriage return) gets an apostrophe in front, so it
// stays text when the file is opened in one.
//
// Tables, by the name the command's --table takes:
//   users, printers, computers   name, jobs, pages
//   days                         date, jobs, pages
//   jobs                         the jobs sheet's columns
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "app/core/summary/summary.h"

namespace pagorix::app {

// The tables a request produces (the totals, the jobs, or both).
std::vector<std::string_view> RequestedCsvTables(const TSummaryRequest& request);
// The table as CSV text; `table` is one of users, printers, computers, days and jobs.
std::string SummaryCsv(const TSummary& summary, std::string_view table);
// Writes it to `path`, replacing the file only once the new one is
// complete. Throws std::runtime_error naming the file when it cannot.
void WriteSummaryCsv(const TSummary& summary, std::string_view table, const std::string& path);
// The file of one table when every table is written for one output name:
// "/srv/june.csv" gives "/srv/june-users.csv".
std::string CsvTablePath(const std::string& output, std::string_view table);

}  // namespace pagorix::app
