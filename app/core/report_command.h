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
#include <string_view>

#include "app/core/main_core.h"
#include "dbf/Dbf.h"

namespace pagorix::app {

// `args` are the words after "report". The job log is main.dbf in
// paths.DataPath; a summary without --output goes to paths.ReportsPath.
int RunReportCommand(std::span<const std::string> args, const TProgramPaths& paths, std::ostream& out,
                     std::ostream& err);
// The same with the folders `data_path` and "reports" beside it.
int RunReportCommand(std::span<const std::string> args, const std::string& data_path, std::ostream& out,
                     std::ostream& err);
TProgramPaths ReportPathsBeside(const std::string& data_path);
// The same with the running program's folders, after taking the job log's
// code page from the installation settings beside the program (exit 1
// when they cannot be read).
int RunReportCommand(std::span<const std::string> args, std::ostream& out, std::ostream& err);

// What the report commands share: the usage text, whether a command line
// asks for it (a word --help or -h anywhere: an option's value that is
// such a word is given after "=", as --user=-h), and the job log read
// shared and read-only (never created), with a message on `err` naming
// the file when it is missing or cannot be read.
std::string_view ReportCommandUsage();
bool AsksForHelp(std::span<const std::string> args);
void DeclareJobLogForReading(dbf::TDbf& job_log, const std::string& data_path);
bool OpenJobLogForReading(dbf::TDbf& job_log, std::ostream& err);

}  // namespace pagorix::app
