// What the report commands (report_command.h, summary_command.h) share:
// their usage text, whether a command line asks for it, and the job log
// read shared and read-only.
#pragma once

#include <ostream>
#include <span>
#include <string>
#include <string_view>

#include "dbf/Dbf.h"

namespace pagorix::app {

// The usage of `pagorix report` and its summary.
std::string_view ReportCommandUsage();
// Whether a command line asks for the usage: a word --help or -h anywhere
// (an option's value that is such a word is given after "=", as --user=-h).
bool AsksForHelp(std::span<const std::string> args);
// The extension of an output file's name, in lower case (".xlsx"); empty
// for a name without one ("-").
std::string OutputExtension(const std::string& path);
// The job log in `data_path`, read shared and read-only (never created);
// the open gives a message on `err` naming the file when it is missing,
// cannot be read or holds fewer records than its header counts (a file
// cut short: a report of it would leave jobs out without a word).
void DeclareJobLogForReading(dbf::TDbf& job_log, const std::string& data_path);
bool OpenJobLogForReading(dbf::TDbf& job_log, std::ostream& err);
// Why the table file at `path` holds fewer whole records than its header
// counts; empty when it holds them all (or is no table: its open says so).
std::string JobLogShortfall(const std::string& path);

}  // namespace pagorix::app
