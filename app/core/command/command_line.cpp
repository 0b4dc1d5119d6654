/*
 * Holds what the report commands have in common: the usage text, the test for a help word, the
 * extension of an output name, and the opening of the job log. A caller first runs
 * DeclareJobLogForReading on its table and then OpenJobLogForReading, which takes the path from
 * that table. The open returns true only for a log that is active and passes JobLogShortfall;
 * otherwise it writes the reason to `err`. JobLogShortfall does not use the table object but reads
 * the header and the size from the file itself.
 */
#include "app/core/command/command_line.h"

#include <algorithm>
#include <cctype>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <thread>

#include "app/core/tables/job_tables.h"
#include "dbf/Dbf_DbfFile.h"

namespace pagorix::app {
namespace {

namespace fs = std::filesystem;

constexpr const char* kUsage =
    "usage: pagorix report full --output FILE.xlsx\n"
    "       pagorix report COLUMN=VALUE --output FILE.xlsx\n"
    "       pagorix report summary (--from YYYY-MM-DD --to YYYY-MM-DD | --period PERIOD)\n"
    "                              [--printer P] [--user U] [--computer C] [--department D]\n"
    "                              [--no-totals] [--no-jobs] [--no-charts] [--central]\n"
    "                              [--output FILE.xlsx | --output FILE.csv [--table TABLE] [--csv-excel]]\n"
    "COLUMN: Принтер, Дата, Время, Компьютер, Пользователь, Страниц or a field name (PRINTER, DDATE, ...)\n"
    "        (full and COLUMN=VALUE show the job log's dates and times, which are UTC)\n"
    "PERIOD: today, this-week, this-month, last-month\n"
    "TABLE:  users, departments, printers, computers, days, jobs (and installations with --central)\n"
    "\n"
    "summary: pages, jobs and cost per user, department, printer, computer and day over\n"
    "  the days FROM to TO (both included), the jobs themselves and charts; --printer, --user\n"
    "  and --computer keep only the jobs whose value is exactly that text, --department\n"
    "  those of its users (departments.ini; \"без отдела\": of none). The costs are those\n"
    "  stored with the jobs, in the currency of prices.ini. Without --output the workbook\n"
    "  goes into the program's reports folder as \"Сводка DATE TIME.xlsx\". FILE.csv is\n"
    "  one file per table (FILE-users.csv, FILE-departments.csv, FILE-printers.csv,\n"
    "  FILE-computers.csv, FILE-days.csv, FILE-jobs.csv), or FILE.csv itself with --table.\n"
    "  CSV is UTF-8, amounts with a point,\n"
    "  comma-separated (RFC 4180); --csv-excel writes it for a spreadsheet application:\n"
    "  with a byte order mark, the locale's list separator (';' where the decimal\n"
    "  separator is a comma) and its decimal separator in amounts. Days and times are those\n"
    "  of the local clock. --central makes\n"
    "  it of the whole organisation's central log (CentralLog= in pagorix-install.ini),\n"
    "  with the totals per installation besides (sheet Установки, FILE-installations.csv).\n"
    "\n"
    "--help or -h, in any place, prints this text (a value such as -h is given as --user=-h).\n";

}  // namespace

std::string_view ReportCommandUsage() { return kUsage; }

bool AsksForHelp(std::span<const std::string> args) {
  return std::any_of(args.begin(), args.end(), [](const std::string& arg) { return arg == "--help" || arg == "-h"; });
}

std::string OutputExtension(const std::string& path) {
  // Only the last extension counts, and a name that merely begins with a dot, such as ".xlsx", has
  // none.
  std::string extension = fs::path(path).extension().string();
  // The lambda takes unsigned char because tolower is undefined for negative values, which the
  // bytes of a non-ASCII name can be where char is signed.
  std::transform(extension.begin(), extension.end(), extension.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return extension;
}

// Only sets the table up. Read-only mode is set here so that it is in force by the time
// OpenJobLogForReading opens the file.
void DeclareJobLogForReading(dbf::TDbf& job_log, const std::string& data_path) {
  DeclareJobLog(job_log);
  job_log.SetFilePath(data_path);
  job_log.SetTableName("main.dbf");
  job_log.SetReadOnly(true);
}

std::string JobLogShortfall(const std::string& path) {
  // An append of the running program raises the header's count before it
  // writes the record, so a shortfall is looked at again a few times (for
  // a fifth of a second) before it counts.
  constexpr int kLooks = 5;
  // Five looks with four pauses of 50 ms between them make the fifth of a second. The file is
  // opened anew for each look, so the header is read fresh.
  for (int look = 1;; ++look) {
    std::ifstream file(path, std::ios::binary);
    // The buffer ends right after the two-byte record size, the last header field read here.
    uint8_t header[dbf::kHeaderRecordSize + 2] = {};
    if (!file.read(reinterpret_cast<char*>(header), sizeof header)) return {};  // the open names what is wrong
    const auto u16 = [&](size_t at) { return static_cast<int64_t>(header[at] | header[at + 1] << 8); };
    // The count is four bytes, low byte first, put together from two halves: 10 27 00 00 in
    // hexadecimal is 10000. The 64-bit type keeps a large count from turning negative.
    const int64_t counted = u16(dbf::kHeaderRecordCount) | u16(dbf::kHeaderRecordCount + 2) << 16;
    const int64_t header_size = u16(dbf::kHeaderHeaderSize);
    const int64_t record_size = u16(dbf::kHeaderRecordSize);
    std::error_code error;
    // The size is taken after the header, so an append in between can only add records to the file
    // side and does not look like a shortfall.
    const auto file_size = static_cast<int64_t>(fs::file_size(path, error));
    // A record size of 0 would make the division below fail.
    if (error || record_size == 0) return {};
    // A file shorter than its own header claims to be has no record data, not a negative amount.
    const int64_t data = std::max<int64_t>(0, file_size - header_size);
    const int64_t whole = data / record_size;
    if (whole >= counted) return {};
    if (look == kLooks) {
      // The end-of-file mark behind the last record is no part of one.
      const bool part = data % record_size > 1;
      return "the job log " + path + " is cut short: its header counts " + std::to_string(counted) +
             " records, the file holds " + std::to_string(whole) + (part ? " and a part of one more" : "") +
             ", so a report of it would leave jobs out (restore the file from a backup)";
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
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
    // Only EAbort is swallowed, and Active() below tells whether the open worked. Other exceptions
    // go on to the caller.
    OpenNamingTheFile(job_log);
  } catch (const dataset::EAbort&) {
  }
  if (!job_log.Active()) {
    err << "pagorix report: cannot read the job log " << log_path << "\n";
    return false;
  }
  // This runs after the open because JobLogShortfall also returns an empty text for a file it
  // cannot read. The table is closed again on a shortfall, so that the caller is not left with a
  // cut log open.
  if (const std::string shortfall = JobLogShortfall(log_path); !shortfall.empty()) {
    err << "pagorix report: " << shortfall << "\n";
    job_log.Close();
    return false;
  }
  return true;
}

}  // namespace pagorix::app
