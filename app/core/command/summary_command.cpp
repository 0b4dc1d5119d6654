/*
 * Turns the words after "summary" into a checked request, builds the summary and writes it out.
 * ReadArguments rejects a bad command line by throwing UsageError before a log is opened, and
 * RunSummaryCommand turns that into exit status 2. The request then gets its costs and goes either
 * to the central log or to the local job log. Both ways end in WriteOutputs, whose paths are
 * printed on `out`; only the local way marks quotas in between.
 */
#include "app/core/command/summary_command.h"

#include <algorithm>
#include <cctype>
#include <filesystem>
#include <map>
#include <optional>

#include "app/core/central/central_connection.h"
#include "app/core/central/central_summary_source.h"
#include "app/core/command/command_line.h"
#include "app/core/costs/price_list.h"
#include "app/core/quota/quota_command.h"
#include "app/core/quota/quota_summary.h"
#include "app/core/settings/install_settings.h"
#include "app/core/summary/summary.h"
#include "app/core/summary/summary_costs.h"
#include "app/core/summary/summary_csv.h"
#include "app/core/summary/summary_workbook.h"
#include "app/core/tables/program_code_page.h"
#include "app/core/tables/stored_text.h"
#include "platform/clock.h"

namespace pagorix::app {
namespace {

namespace fs = std::filesystem;

// The names are held with their dashes, as ParseOptions looks them up. An option belongs in this
// list or in kFlags, which decides whether it takes the next word; a name in neither is refused.
constexpr std::string_view kValueOptions[] = {"--from",     "--to",         "--period", "--printer", "--user",
                                              "--computer", "--department", "--output", "--table"};
constexpr std::string_view kFlags[] = {"--no-totals", "--no-jobs", "--no-charts", "--csv-excel", "--central"};

// Thrown for a command line that cannot be carried out; RunSummaryCommand catches it around
// ReadArguments only, so code that runs later must not throw it.
struct UsageError {
  std::string what;
};

// The options as given: name (with its dashes) to value ("" for a flag).
std::map<std::string, std::string, std::less<>> ParseOptions(std::span<const std::string> args) {
  std::map<std::string, std::string, std::less<>> options;
  for (size_t i = 0; i < args.size(); ++i) {
    const std::string& arg = args[i];
    if (arg.rfind("--", 0) != 0) throw UsageError{"unexpected \"" + arg + "\""};
    const size_t equals = arg.find('=');
    // Without "=", `equals` is npos and the whole word is the name.
    const std::string name = arg.substr(0, equals);
    const bool takes_value = std::find(std::begin(kValueOptions), std::end(kValueOptions), name) != std::end(kValueOptions);
    const bool is_flag = std::find(std::begin(kFlags), std::end(kFlags), name) != std::end(kFlags);
    if (!takes_value && !is_flag) throw UsageError{"unknown option " + name};
    // Both ways of giving a value count as the same option, so "--user=a --user b" is refused too.
    if (options.count(name)) throw UsageError{name + " given twice"};
    if (is_flag) {
      if (equals != std::string::npos) throw UsageError{name + " takes no value"};
      options[name] = "";
    } else if (equals != std::string::npos) {
      // Only the first "=" separates: "--user=a=b" gives the value "a=b", and "--user=" gives an
      // empty one.
      options[name] = arg.substr(equals + 1);
    } else if (i + 1 < args.size()) {
      // The next word is taken as it stands, even when it begins with dashes, and the index moves
      // past it so that it is not read as an option.
      options[name] = args[++i];
    } else {
      throw UsageError{name + " needs a value"};
    }
  }
  return options;
}

// Keeps an option that was not given (nullopt) apart from one given with an empty value. The map's
// std::less<> lets find() take the string_view without building a string.
std::optional<std::string> Option(const std::map<std::string, std::string, std::less<>>& options,
                                  std::string_view name) {
  const auto found = options.find(name);
  if (found == options.end()) return std::nullopt;
  return found->second;
}

// `text` must hold a value, since it is dereferenced unchecked; ReadArguments makes sure of both
// dates before it calls this.
platform::TDateTime DateOption(const std::optional<std::string>& text, std::string_view name) {
  const std::optional<platform::TDateTime> day = ParseIsoDate(*text);
  if (!day) throw UsageError{std::string(name) + " wants a date YYYY-MM-DD, not \"" + *text + "\""};
  return *day;
}

struct SummaryJob {
  TSummaryRequest request;
  std::optional<std::string> output;
  // True only when `output` names a .csv file, so WriteOutputs may dereference `output` whenever
  // this is set.
  bool csv = false;
  TCsvDialect dialect;
  // Set only together with `csv`, and then one of the tables the request produces.
  std::optional<std::string> table;
};

SummaryJob ReadArguments(std::span<const std::string> args) {
  const auto options = ParseOptions(args);
  SummaryJob job;
  const std::optional<std::string> from = Option(options, "--from");
  const std::optional<std::string> to = Option(options, "--to");
  const std::optional<std::string> period = Option(options, "--period");
  if (period) {
    // Even one of the two dates beside a period is refused, so neither silently wins over the
    // other.
    if (from || to) throw UsageError{"--period and --from/--to exclude each other"};
    const std::optional<TPeriodPreset> preset = PresetByName(*period);
    if (!preset) throw UsageError{"unknown period \"" + *period + "\""};
    job.request.period = PresetPeriod(*preset, platform::Now());
  } else {
    // There is no default period, and a single date does not make an open-ended one.
    if (!from || !to) throw UsageError{"a summary needs --from and --to, or --period"};
    job.request.period = {DateOption(from, "--from"), DateOption(to, "--to")};
    if (job.request.period.Empty()) throw UsageError{"--from is after --to"};
  }
  job.request.printer = Option(options, "--printer");
  job.request.user = Option(options, "--user");
  job.request.computer = Option(options, "--computer");
  job.request.department = Option(options, "--department");
  job.request.totals = !options.count("--no-totals");
  job.request.jobs = !options.count("--no-jobs");
  // Charts go with the totals: --no-totals switches them off even without --no-charts.
  job.request.charts = job.request.totals && !options.count("--no-charts");
  job.request.organisation = options.count("--central") > 0;
  if (!job.request.totals && !job.request.jobs) throw UsageError{"--no-totals and --no-jobs leave nothing to write"};

  job.output = Option(options, "--output");
  job.table = Option(options, "--table");
  // Tells "--output=" from a missing --output, which is allowed and sends the workbook to the
  // reports folder.
  if (job.output && job.output->empty()) throw UsageError{"--output needs a file name"};
  if (job.output) {
    const std::string extension = OutputExtension(*job.output);
    if (extension != ".xlsx" && extension != ".csv") throw UsageError{"--output must name a .xlsx or a .csv file"};
    job.csv = extension == ".csv";
  }
  // This check and the one for --table rely on `csv`, so they must stay below the reading of the
  // output's extension.
  if (options.count("--csv-excel")) {
    if (!job.csv) throw UsageError{"--csv-excel goes with --output FILE.csv"};
    job.dialect = SpreadsheetCsvDialect();
  }
  if (job.table) {
    if (!job.csv) throw UsageError{"--table goes with --output FILE.csv"};
    // The tables depend on the request's totals and jobs, so those must be set by now. A table
    // that the other options leave out is refused here rather than written empty.
    const std::vector<std::string_view> produced = RequestedCsvTables(job.request);
    if (std::find(produced.begin(), produced.end(), *job.table) == produced.end())
      throw UsageError{"there is no table \"" + *job.table + "\" in this summary"};
  }
  return job;
}

// Returns the paths of the files written. The summary is built already; nothing here reads a log.
std::vector<std::string> WriteOutputs(const SummaryJob& job, const TSummary& summary, const TProgramPaths& paths) {
  if (job.csv) {
    std::vector<std::string> written;
    const std::vector<std::string_view> tables =
        job.table ? std::vector<std::string_view>{*job.table} : RequestedCsvTables(job.request);
    for (const std::string_view table : tables) {
      // With --table the output name is used as given; otherwise each table gets a name derived
      // from it, as FILE-users.csv from FILE.csv. The path is made absolute because it is what the
      // user is shown.
      const std::string path = fs::absolute(job.table ? *job.output : CsvTablePath(*job.output, table)).string();
      WriteSummaryCsv(summary, table, path, job.dialect);
      written.push_back(path);
    }
    return written;
  }
  workbook::ApplicationOptions excel;
  if (job.output) {
    excel.output_file = *job.output;
  } else {
    std::error_code ignored;  // a folder that cannot be made is named by the write
    fs::create_directories(paths.ReportsPath, ignored);
    excel.reports_folder = paths.ReportsPath;
  }
  TSilentProgress silent;
  return {WriteSummaryWorkbook(summary, excel, silent)};
}

// The organisation's summary: from the central log CentralLog= names in
// the installation settings beside the program.
int RunCentralSummary(const SummaryJob& job, const TProgramPaths& paths, std::ostream& out, std::ostream& err) {
  try {
    const std::string conninfo = CentralLogSetting(InstallSettingsPath());
    if (conninfo.empty()) {
      err << "pagorix report summary: --central needs a central log (CentralLog= in " << InstallSettingsPath()
          << ")\n";
      // A missing setting is a matter of the installation, not of the command line, so the status
      // is 1 and no usage is printed.
      return 1;
    }
    TSilentProgress silent;
    TProgressBar progress(silent);
    const TSummary summary = BuildSummary(
        std::make_shared<TCentralSummarySource>(CentralConnectionOptions(conninfo, TCentralUse::kSummary)),
        job.request, progress);
    // WriteOutputs finishes before the first line is printed, so a write that throws reports no
    // path at all.
    for (const std::string& path : WriteOutputs(job, summary, paths)) out << "Report written to " << path << "\n";
    return 0;
  } catch (const std::exception& error) {
    err << "pagorix report summary: " << error.what() << "\n";
    return 1;
  }
}

// Who is over a quota now, in the users' and departments' totals; a quota
// that cannot be read is said and leaves the column out.
void MarkQuotas(const TProgramPaths& paths, dbf::TDbf& job_log, TSummary& summary, std::ostream& err) {
  TQuotaCommandSetup setup;
  setup.data_path = paths.DataPath;
  setup.prices_path = PriceListPathBeside(InstallSettingsPath());
  try {
    const TQuotaReport report = QuotaReportNow(setup, job_log);
    // With no quota in force the summary stays as it was built.
    if (report.in_force) MarkQuotasInSummary(report.standings, report.currency, summary);
  } catch (const std::exception& error) {
    // The exception ends here, so the summary is still written and the exit status can still be 0.
    err << "pagorix report summary: the quotas are left out: " << error.what() << "\n";
  }
}

}  // namespace

int RunSummaryCommand(std::span<const std::string> args, const TProgramPaths& paths, std::ostream& out,
                      std::ostream& err) {
  // Asked before the options are parsed, so that a line with --help prints the usage even when it
  // lacks a period.
  if (AsksForHelp(args)) {
    out << ReportCommandUsage();
    return 0;
  }
  SummaryJob job;
  try {
    job = ReadArguments(args);
  } catch (const UsageError& usage) {
    err << "pagorix report summary: " << usage.what << "\n" << ReportCommandUsage();
    return 2;
  }
  try {
    // Done before the two ways part, so the central and the local summary get the same costs.
    // Settings that cannot be loaded end the run before a log is opened.
    ApplySummaryCosts(LoadSummaryCosts(InstallSettingsPath()), job.request);
  } catch (const std::exception& error) {
    err << "pagorix report summary: " << error.what() << "\n";
    return 1;
  }
  if (job.request.organisation) return RunCentralSummary(job, paths, out, err);
  try {
    dbf::TDbf job_log;
    DeclareJobLogForReading(job_log, paths.DataPath);
    if (!OpenJobLogForReading(job_log, err)) return 1;
    // A filter with characters the log's code page lacks matches no job:
    // the value is wrong, not the log.
    for (const auto& [option, filter] : {std::pair{"--printer", &job.request.printer},
                                         std::pair{"--user", &job.request.user},
                                         std::pair{"--computer", &job.request.computer}}) {
      // `filter` points to an optional: *filter asks whether the option was given, **filter is its
      // text. The department is not checked, as it comes from departments.ini and not from the job
      // log.
      if (*filter && !Utf8ToStoredTextExactly(job_log, **filter)) {
        err << "pagorix report summary: " << option << " \"" << **filter
            << "\" holds characters that the job log's code page (" << ProgramCodePage()
            << ") cannot store, so no job can hold it\n";
        return 2;
      }
    }
    TSilentProgress silent;
    TProgressBar progress(silent);
    TSummary summary =
        BuildSummary(job_log, (fs::path(paths.DataPath) / kJobDetailsTable).string(), job.request, progress);
    // Must stand between building and writing: it marks totals that exist already, and the files
    // are to show the marks.
    MarkQuotas(paths, job_log, summary, err);
    for (const std::string& path : WriteOutputs(job, summary, paths)) out << "Report written to " << path << "\n";
    return 0;
  } catch (const dataset::EAbort&) {
    // An abort gets a message that names the data folder, in place of the exception's own text.
    err << "pagorix report: cannot read the job log in " << paths.DataPath << "\n";
    return 1;
  } catch (const std::exception& error) {
    err << "pagorix report: " << error.what() << "\n";
    return 1;
  }
}

}  // namespace pagorix::app
