#include "app/core/command/command_line.h"

#include <algorithm>
#include <filesystem>

#include "app/core/tables/job_tables.h"

namespace pagorix::app {
namespace {

namespace fs = std::filesystem;

constexpr const char* kUsage =
    "usage: pagorix report full --output FILE.xlsx\n"
    "       pagorix report COLUMN=VALUE --output FILE.xlsx\n"
    "       pagorix report summary (--from YYYY-MM-DD --to YYYY-MM-DD | --period PERIOD)\n"
    "                              [--printer P] [--user U] [--computer C]\n"
    "                              [--no-totals] [--no-jobs] [--no-charts]\n"
    "                              [--output FILE.xlsx | --output FILE.csv [--table TABLE]]\n"
    "COLUMN: Принтер, Дата, Время, Компьютер, Пользователь, Страниц or a field name (PRINTER, DDATE, ...)\n"
    "PERIOD: today, this-week, this-month, last-month\n"
    "TABLE:  users, printers, computers, days, jobs\n"
    "\n"
    "summary: pages and jobs per user, printer, computer and day over the days FROM to TO\n"
    "  (both included), the jobs themselves and charts; --printer, --user and --computer\n"
    "  keep only the jobs whose value is exactly that text. Without --output the workbook\n"
    "  goes into the program's reports folder as \"Сводка DATE TIME.xlsx\". FILE.csv is\n"
    "  one file per table (FILE-users.csv, FILE-printers.csv, FILE-computers.csv,\n"
    "  FILE-days.csv, FILE-jobs.csv), or FILE.csv itself with --table. CSV is UTF-8.\n"
    "\n"
    "--help or -h, in any place, prints this text (a value such as -h is given as --user=-h).\n";

}  // namespace

std::string_view ReportCommandUsage() { return kUsage; }

bool AsksForHelp(std::span<const std::string> args) {
  return std::any_of(args.begin(), args.end(), [](const std::string& arg) { return arg == "--help" || arg == "-h"; });
}

void DeclareJobLogForReading(dbf::TDbf& job_log, const std::string& data_path) {
  DeclareJobLog(job_log);
  job_log.SetFilePath(data_path);
  job_log.SetTableName("main.dbf");
  job_log.SetReadOnly(true);
}

bool OpenJobLogForReading(dbf::TDbf& job_log, std::ostream& err) {
  const std::string log_path = job_log.FullTableName();
  // Opening a missing table would create it; the command only reads.
  if (!fs::exists(log_path)) {
    err << "pagorix report: there is no job log " << log_path << "\n";
    return false;
  }
  // A damaged or missing index is set aside: the report reads the log in
  // physical order and needs none.
  try {
    OpenNamingTheFile(job_log);
  } catch (const dataset::EAbort&) {
  }
  if (!job_log.Active()) {
    err << "pagorix report: cannot read the job log " << log_path << "\n";
    return false;
  }
  return true;
}

}  // namespace pagorix::app
