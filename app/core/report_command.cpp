/*
 * Runs the report command without a window: it turns the command line into an optional selection,
 * opens the job log read-only and has BuildReport write the workbook. The RunReportCommand
 * overloads all end in the one taking TProgramPaths; the others only work out the folders, and the
 * one without folders sets the code page first, because the selected value is converted with it.
 * The selection is resolved from the declared fields before the log is opened, so a bad column is
 * reported without touching the file. Failures inside that overload's try block become a message
 * on `err` and a status.
 */
#include "app/core/report_command.h"

#include <stdlib.h>

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <filesystem>
#include <optional>

#include "app/core/install_settings.h"
#include "app/core/job_tables.h"
#include "app/core/main_core.h"
#include "app/core/program_code_page.h"
#include "app/core/report.h"
#include "app/core/summary_command.h"
#include "dataset/FormatSettings.h"
#include "platform/codepage.h"
#include "platform/datetime.h"
#include "platform/temp_folder.h"

namespace pagorix::app {
namespace {

namespace fs = std::filesystem;

// Goes to `out` with status 0 when asked for, and to `err` when the command line is not understood
// (status 2) or names no known column (status 1).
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


// Compares byte by byte, ignoring case: "ddate" equals "DDATE". The length check comes first so
// that b[i] stays in range, and the casts are needed because toupper is undefined for the negative
// values that bytes of UTF-8 Cyrillic have where char is signed.
bool SameAscii(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i)
    if (std::toupper(static_cast<unsigned char>(a[i])) != std::toupper(static_cast<unsigned char>(b[i]))) return false;
  return true;
}

// The job log field a column names: a display label exactly or a field
// name in any case.
const dataset::TField* FindColumn(dbf::TDbf& job_log, std::string_view column) {
  // The first matching field wins. The result points into the table's own fields, so `job_log`
  // must outlive it and any selection that holds it.
  for (int i = 0; i < job_log.FieldCount(); ++i) {
    const dataset::TField& field = job_log.Fields()[i];
    if (field.DisplayLabel() == column || SameAscii(field.FieldName(), column)) return &field;
  }
  return nullptr;
}

// The selected value as the field's text gives it: the program's code
// page, and a date written as YYYY-MM-DD in the user's short date format.
std::string CellText(const dataset::TField& field, const std::string& utf8_value) {
  if (field.DataType() == dataset::ftDate) {
    int year = 0, month = 0, day = 0;
    char end = 0;
    // The trailing %c catches leftovers: "2024-03-15" fills three values and is taken as a date,
    // while "2024-03-15x" fills four and is not. Text of another form, or a date that
    // TryEncodeDate refuses, falls through and is compared as typed, so a date already in the
    // short format works too.
    if (std::sscanf(utf8_value.c_str(), "%4d-%2d-%2d%c", &year, &month, &day, &end) == 3) {
      platform::TDateTime date = 0;
      if (platform::TryEncodeDate(year, month, day, date)) return dataset::DateToStr(date);
    }
  }
  return platform::FromUtf8(dbf::DbfGlobals().AnsiCodePage(), utf8_value);
}

}  // namespace

std::string_view ReportCommandUsage() { return kUsage; }

bool AsksForHelp(std::span<const std::string> args) {
  return std::any_of(args.begin(), args.end(), [](const std::string& arg) { return arg == "--help" || arg == "-h"; });
}

// Declares the fields and sets the path without opening anything, which lets FindColumn search the
// columns beforehand. OpenJobLogForReading has to follow before records are read.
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
  // Since an EAbort is swallowed above, Active() alone decides whether the open succeeded. Other
  // exceptions pass on to the caller.
  if (!job_log.Active()) {
    err << "pagorix report: cannot read the job log " << log_path << "\n";
    return false;
  }
  return true;
}

int RunReportCommand(std::span<const std::string> args, const std::string& data_path, std::ostream& out,
                     std::ostream& err) {
  return RunReportCommand(args, ReportPathsBeside(data_path), out, err);
}

TProgramPaths ReportPathsBeside(const std::string& data_path) {
  TProgramPaths paths;
  paths.DataPath = data_path;
  fs::path data(data_path);
  // A path ending in a slash has an empty filename, and its parent is the same folder without the
  // slash. For "/srv/app/data/" this step gives "/srv/app/data", so the reports folder becomes
  // "/srv/app/reports/"; without it the result would be "/srv/app/data/reports/".
  if (data.filename().empty()) data = data.parent_path();
  paths.ReportsPath = (data.parent_path() / "reports").string() + "/";
  return paths;
}

int RunReportCommand(std::span<const std::string> args, const TProgramPaths& paths, std::ostream& out,
                     std::ostream& err) {
  // Checked before everything else, so "summary --help" is answered here as well and no table is
  // opened.
  if (AsksForHelp(args)) {
    out << kUsage;
    return 0;
  }
  // Only a leading "summary" switches commands. After an option the word is taken as `what` and
  // ends in the usage error, since it has no "=".
  if (!args.empty() && args[0] == "summary") return RunSummaryCommand(args.subspan(1), paths, out, err);
  const std::string& data_path = paths.DataPath;
  std::string what;
  std::string output;
  // The word after --output is taken whatever it is, and a later --output replaces an earlier one.
  // The first word not starting with "--" becomes `what`; a second such word, an unknown option or
  // a final --output without a value is a usage error.
  for (size_t i = 0; i < args.size(); ++i) {
    const std::string& arg = args[i];
    if (arg == "--output" && i + 1 < args.size()) {
      output = args[++i];
    } else if (arg.rfind("--output=", 0) == 0) {
      output = arg.substr(9);
    } else if (what.empty() && arg.rfind("--", 0) != 0) {
      what = arg;
    } else {
      err << kUsage;
      return 2;
    }
  }
  // Also catches "--output=" with nothing after it.
  if (what.empty() || output.empty()) {
    err << kUsage;
    return 2;
  }

  try {
    dbf::TDbf job_log;
    DeclareJobLogForReading(job_log, data_path);

    std::optional<TReportSelection> selection;
    if (what != "full") {
      // Splits at the first "=", so "PRINTER=a=b" selects the value "a=b", and "PRINTER=" selects
      // the empty value.
      const size_t equals = what.find('=');
      if (equals == std::string::npos) {
        err << kUsage;
        return 2;
      }
      const std::string column = what.substr(0, equals);
      const dataset::TField* field = FindColumn(job_log, column);
      if (!field) {
        err << "pagorix report: there is no column \"" << column << "\"\n" << kUsage;
        return 1;
      }
      selection = TReportSelection{field, CellText(*field, what.substr(equals + 1))};
    }

    if (!OpenJobLogForReading(job_log, err)) return 1;

    // A folder of its own for the command's report table, removed with it.
    const platform::TTempFolder scratch(fs::temp_directory_path(), "pagorix-report-");
    // Declared after `scratch` and so destroyed before it: the table object is gone by the time
    // its folder is removed.
    dbf::TDbf report;
    DeclareReport(report);
    report.SetFilePath(scratch.Path().string());
    report.SetTableName("report.dbf");
    report.SetExclusive(true);

    workbook::ApplicationOptions excel;
    excel.output_file = output;
    TSilentProgress progress;
    const std::string written = BuildReport(job_log, report, selection, excel, progress);
    out << "Report written to " << written << "\n";
    return 0;
  } catch (const dataset::EAbort&) {
    err << "pagorix report: cannot read the job log in " << data_path << "\n";
    return 1;
  } catch (const std::exception& error) {
    err << "pagorix report: " << error.what() << "\n";
    return 1;
  }
}

int RunReportCommand(std::span<const std::string> args, std::ostream& out, std::ostream& err) {
  // The log is read in the code page the program writes it in, which the
  // installation chooses; this run's locale may be another (cron's is C).
  try {
    UseProgramCodePage(LoadJobLogCodePage(InstallSettingsPath()));
  } catch (const EInstallSettingsError& error) {
    err << "pagorix report: " << error.what() << "\n";
    return 1;
  }
  return RunReportCommand(args, ResolveProgramPaths(RunningExecutablePath()), out, err);
}

}  // namespace pagorix::app
