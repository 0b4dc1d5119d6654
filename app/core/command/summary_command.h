// The headless summary, for reports that administrators schedule:
//
//   pagorix report summary (--from YYYY-MM-DD --to YYYY-MM-DD | --period PERIOD)
//       [--printer P] [--user U] [--computer C] [--department D] [--no-totals] [--no-jobs]
//       [--no-charts] [--output FILE.xlsx | --output FILE.csv [--table TABLE] [--csv-excel]]
//
// The summary of summary.h for the days FROM to TO (both included) or a
// named period (today, this-week, this-month, last-month, counted from the
// local clock's day). FILE.xlsx is the workbook of summary_workbook.h,
// replaced when it exists; without --output the workbook goes into the
// reports folder under a new name, as the window's reports do. FILE.csv is
// one CSV file per table beside it (FILE-users.csv ...), or with --table
// only that table, into FILE.csv (summary_csv.h); --csv-excel writes them
// for a spreadsheet application (a byte order mark, the locale's list
// separator) instead of RFC 4180. A filter the job log's code page cannot
// hold is refused (it would match nothing). The costs' titles name the
// currency of prices.ini and the departments are those of departments.ini,
// both beside the installation settings (summary_costs.h). Options take their value
// as the next word or after "=". --help or -h anywhere prints the usage on
// `out`. The job log is read shared and read-only.
//
// Exit status: 0, with "Report written to PATH" on `out` for each file
// (or the usage); 1 with a message on `err` for a job log that cannot be
// read or an output that cannot be written; 2 for a usage error.
#pragma once

#include <ostream>
#include <span>
#include <string>

#include "app/core/settings/program_paths.h"

namespace pagorix::app {

// `args` are the words after "summary".
int RunSummaryCommand(std::span<const std::string> args, const TProgramPaths& paths, std::ostream& out,
                      std::ostream& err);

}  // namespace pagorix::app
