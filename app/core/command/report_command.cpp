#include "app/core/command/report_command.h"

#include <stdlib.h>

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <filesystem>
#include <optional>

#include "app/core/command/command_line.h"
#include "app/core/command/summary_command.h"
#include "app/core/reports/report.h"
#include "app/core/settings/install_settings.h"
#include "app/core/tables/job_tables.h"
#include "app/core/tables/program_code_page.h"
#include "dataset/FormatSettings.h"
#include "platform/codepage.h"
#include "platform/datetime.h"
#include "platform/temp_folder.h"

namespace pagorix::app {
namespace {

namespace fs = std::filesystem;

// The user's short date format, shown with a date of its own.
std::string ShortDateExample() {
  platform::TDateTime example = 0;
  platform::TryEncodeDate(2024, 3, 5, example);
  return platform::ToUtf8(ProgramCodePage(), dataset::DateToStr(example));
}

bool SameAscii(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i)
    if (std::toupper(static_cast<unsigned char>(a[i])) != std::toupper(static_cast<unsigned char>(b[i]))) return false;
  return true;
}

// A title that names the clock of its column, "Дата UTC", is also known
// by its word alone, "Дата".
constexpr std::string_view kClockSuffix = " UTC";

// The job log field a column names: a display label exactly (with or
// without the clock it names) or a field name in any case.
const dataset::TField* FindColumn(dbf::TDbf& job_log, std::string_view column) {
  for (int i = 0; i < job_log.FieldCount(); ++i) {
    const dataset::TField& field = job_log.Fields()[i];
    const std::string label = field.DisplayLabel();
    const bool bare = label.ends_with(kClockSuffix) && std::string_view(label).substr(0, label.size() - kClockSuffix.size()) == column;
    if (label == column || bare || SameAscii(field.FieldName(), column)) return &field;
  }
  return nullptr;
}

struct UsageError {
  std::string what;
};

// The selected value as the field's text gives it: the program's code
// page, and a date in the user's short date format (given so, or as
// YYYY-MM-DD). A date that is no date, or a text the job log's code page
// cannot hold (which no record can match), is refused.
std::string CellText(const dataset::TField& field, const std::string& utf8_value) {
  if (field.DataType() == dataset::ftDate) {
    if (utf8_value.empty()) return {};  // the records without a date
    platform::TDateTime date = 0;
    int year = 0, month = 0, day = 0;
    char end = 0;
    const bool iso = utf8_value.size() == 10 && utf8_value[4] == '-' && utf8_value[7] == '-' &&
                     std::sscanf(utf8_value.c_str(), "%4d-%2d-%2d%c", &year, &month, &day, &end) == 3;
    const bool valid = iso ? platform::TryEncodeDate(year, month, day, date)
                           : dataset::TryStrToDate(platform::FromUtf8(ProgramCodePage(), utf8_value), date);
    if (!valid) throw UsageError{"\"" + utf8_value + "\" is no date (YYYY-MM-DD or " + ShortDateExample() + ")"};
    return dataset::DateToStr(date);
  }
  bool lost = false;
  std::string text = platform::FromUtf8(ProgramCodePage(), utf8_value, &lost);
  if (lost || platform::ToUtf8(ProgramCodePage(), text) != utf8_value)
    throw UsageError{"\"" + utf8_value + "\" holds characters that the job log's code page (" +
                     std::to_string(ProgramCodePage()) + ") cannot store, so no job can hold it"};
  return text;
}

}  // namespace

int RunReportCommand(std::span<const std::string> args, const std::string& data_path, std::ostream& out,
                     std::ostream& err) {
  return RunReportCommand(args, ProgramPathsBeside(data_path), out, err);
}

int RunReportCommand(std::span<const std::string> args, const TProgramPaths& paths, std::ostream& out,
                     std::ostream& err) {
  if (AsksForHelp(args)) {
    out << ReportCommandUsage();
    return 0;
  }
  if (!args.empty() && args[0] == "summary") return RunSummaryCommand(args.subspan(1), paths, out, err);
  const std::string& data_path = paths.DataPath;
  std::string what;
  std::string output;
  for (size_t i = 0; i < args.size(); ++i) {
    const std::string& arg = args[i];
    if (arg == "--output" && i + 1 < args.size()) {
      output = args[++i];
    } else if (arg.rfind("--output=", 0) == 0) {
      output = arg.substr(9);
    } else if (what.empty() && arg.rfind("--", 0) != 0) {
      what = arg;
    } else {
      err << ReportCommandUsage();
      return 2;
    }
  }
  if (what.empty() || output.empty()) {
    err << ReportCommandUsage();
    return 2;
  }
  // A report is a workbook; CSV comes from the summary.
  if (OutputExtension(output) != ".xlsx") {
    err << "pagorix report: --output must name a .xlsx file, not \"" << output
        << "\" (the summary also writes .csv)\n"
        << ReportCommandUsage();
    return 2;
  }

  try {
    dbf::TDbf job_log;
    DeclareJobLogForReading(job_log, data_path);

    std::optional<TReportSelection> selection;
    if (what != "full") {
      const size_t equals = what.find('=');
      if (equals == std::string::npos) {
        err << ReportCommandUsage();
        return 2;
      }
      const std::string column = what.substr(0, equals);
      const dataset::TField* field = FindColumn(job_log, column);
      if (!field) {
        err << "pagorix report: there is no column \"" << column << "\"\n" << ReportCommandUsage();
        return 1;
      }
      try {
        selection = TReportSelection{field, CellText(*field, what.substr(equals + 1))};
      } catch (const UsageError& usage) {
        err << "pagorix report: " << usage.what << "\n";
        return 2;
      }
    }

    if (!OpenJobLogForReading(job_log, err)) return 1;

    // A folder of its own for the command's report table, removed with it.
    const platform::TTempFolder scratch(fs::temp_directory_path(), "pagorix-report-");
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
