// The headless report command, for reports that administrators schedule:
//
//   pagorix report full --output FILE.xlsx
//   pagorix report COLUMN=VALUE --output FILE.xlsx
//   pagorix report summary ...          (summary_command.h)
//   pagorix report ... --help           the usage, on `out` (also -h, in
//                                       any place of the command line)
//
// COLUMN is a grid column title ("Принтер", "Дата", "Компьютер",
// "Пользователь", "Время", "Страниц") or a job log field name (any case);
// VALUE is compared exactly, as the selection report compares the grid's
// cell (a date also as YYYY-MM-DD). The job log is read shared and
// read-only, so a running program keeps logging; the report is built with
// the program's own code into a report table in a temporary folder (never
// the program's report.dbf) and written to FILE (replaced when it exists)
// without being opened.
//
// Exit status: 0 with the written file's path on `out`; 1 with a message
// on `err` for a bad column, a job log that cannot be read or an output
// that cannot be written; 2 for a usage error.
#pragma once

#include <ostream>
#include <span>
#include <string>

#include "app/core/settings/program_paths.h"

namespace pagorix::app {

// `args` are the words after "report". The job log is main.dbf in
// paths.DataPath; a summary without --output goes to paths.ReportsPath.
int RunReportCommand(std::span<const std::string> args, const TProgramPaths& paths, std::ostream& out,
                     std::ostream& err);
// The same with the folders `data_path` and "reports" beside it.
int RunReportCommand(std::span<const std::string> args, const std::string& data_path, std::ostream& out,
                     std::ostream& err);
// The same with the running program's folders, after taking the job log's
// code page from the installation settings beside the program (exit 1
// when they cannot be read).
int RunReportCommand(std::span<const std::string> args, std::ostream& out, std::ostream& err);

}  // namespace pagorix::app
