// The summary's tables as CSV files, in one of two forms:
//
//   RFC 4180 (the default): UTF-8 without a byte order mark, commas
//     between fields, for scripts and for readers that follow the RFC;
//   for spreadsheets (--csv-excel): UTF-8 with a byte order mark, by
//     which a spreadsheet application knows the text is UTF-8, and the
//     locale's list separator between fields: ';' where the decimal
//     separator is a comma (ru_RU, uk_UA, de_DE, ...), ',' elsewhere, as
//     a spreadsheet application of that locale splits a line.
//
// Both: CRLF line ends, a header row of the workbook's column titles
// (the dates' and times' titles say they are local), fields holding the
// separator, a quote or a line break in double quotes (a quote doubled).
// Dates are YYYY-MM-DD, counts plain integers, amounts of money with two
// decimals (12.50; in the spreadsheet form with the locale's decimal
// separator, 12,50 where it is a comma, as such an application reads a
// number); the totals end with the workbook's total row ("Итого").
//
// A text a spreadsheet would take as a formula (one beginning with =, +,
// - or @ that is no number, as the archive judges it; or one beginning
// with a tab or a carriage return) gets an apostrophe in front, so it
// stays text when the file is opened in one.
//
// Tables, by the name the command's --table takes:
//   users, departments           name, jobs, pages, cost, quota
//   printers, computers          name, jobs, pages, cost
//   installations                (an organisation's summary) installation,
//                                jobs, pages, cost, its id
//   days                         date, jobs, pages, cost
//   jobs                         the jobs sheet's columns, written as the
//                                summary's source gives the jobs
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "app/core/summary/summary.h"
#include "dataset/FormatSettings.h"

namespace pagorix::app {

struct TCsvDialect {
  char separator = ',';
  bool byte_order_mark = false;
  char decimal_point = '.';
};

// The spreadsheet form, with the list separator of `settings`' locale.
TCsvDialect SpreadsheetCsvDialect(const dataset::TFormatSettings& settings = dataset::FormatSettings());

// The tables a request produces (the totals, the jobs, or both).
std::vector<std::string_view> RequestedCsvTables(const TSummaryRequest& request);
// The table as CSV text; `table` is one of users, departments, printers,
// computers, installations, days and jobs.
std::string SummaryCsv(const TSummary& summary, std::string_view table, const TCsvDialect& dialect = {});
// Writes it to `path` as it is made, replacing the file only once the new
// one is complete. Throws std::runtime_error naming the file when it cannot.
void WriteSummaryCsv(const TSummary& summary, std::string_view table, const std::string& path,
                     const TCsvDialect& dialect = {});
// The file of one table when every table is written for one output name:
// "/srv/june.csv" gives "/srv/june-users.csv".
std::string CsvTablePath(const std::string& output, std::string_view table);

}  // namespace pagorix::app
