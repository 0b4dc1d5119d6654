// How the reports scale: the full report over job logs of 100,000 and of
// 1,000,000 records holding about 1,000 distinct printer/date/computer/
// user combinations (5 printers, 10 days, 4 computers, 5 users), and the
// export of a 10,000-row report to .xlsx.
//
// Output: the export's time and the growth of the process's peak memory
// while it ran (measured first, before the large logs exist); the time of
// building each full report (the walk over the log and the report table's
// rows) and of the whole report with its export; the ratio of the two
// builds, and
//
//   target full-report-1m-vs-100k RATIO
//
// A report that finds its rows by hash grows linearly: about 10.
//
// Then the summary over each log's whole period (totals per user, printer,
// computer and day; one pass over the log; the best of three builds), its
// workbook with the totals and charts, and a summary of one day with its
// jobs listed and its workbook:
//
//   target summary-1m-vs-100k RATIO   (of the two builds; linear: about 10)
//   target summary-1m-ms MS           (the million-record summary, built
//                                      and written)
//
// Last, the whole summary of a period of 1,000,000 jobs with its jobs
// listed, accounting columns (jobs_detail.dbf beside the log, a record
// for each job) and charts, written as a workbook by a fresh process of
// this program; its peak resident memory, which must not grow with the
// jobs (the jobs sheet is streamed):
//
//   target summary-1m-jobs-peak-mb MB (at most 300)
//
// Arguments: [small log (100000)] [large log (1000000)] [export rows (10000)].
// Files are made in a temporary folder and removed afterwards.
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <random>
#include <string>
#include <vector>

#include "app/core/accounting/job_detail.h"
#include "app/core/reports/export.h"
#include "app/core/reports/report.h"
#include "app/core/summary/summary.h"
#include "app/core/summary/summary_workbook.h"
#include "app/core/tables/job_tables.h"
#include "dataset/FormatSettings.h"
#include "job_log_builder.h"

namespace pagorix::app {
namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

double MsSince(Clock::time_point start) {
  return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

long PeakKb() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  return usage.ru_maxrss;
}

const char* kPrinters[] = {"HP LaserJet 4250 (office)", "Kyocera FS-1035", "Canon iR2520 (floor 2)",
                           "Brother HL-5250DN", "Xerox WorkCentre 7845"};

// A job log of `records` records at folder/main.dbf.
void BuildLog(const fs::path& folder, int records) {
  bench::TJobLogWriter log(folder);
  bench::TJobRow row;
  row.time = "14:07:33";
  std::mt19937 random(42);
  for (int n = 1; n <= records; ++n) {
    row.id = std::to_string(n);
    row.key = std::to_string(1000000000LL + n);
    row.date = 45350 + static_cast<double>(random() % 10);
    row.printer = kPrinters[random() % 5];
    row.machine = "WS-" + std::to_string(random() % 4);
    row.user = "user" + std::to_string(random() % 5);
    row.pages = 1 + random() % 20;
    log.Append(row);
  }
}

// Creates FOLDER/jobs_detail.dbf (and its index) as the program does and
// appends accounting records to it through the table file.
class TJobDetailWriter {
 public:
  explicit TJobDetailWriter(const std::filesystem::path& folder) : table_((folder / "jobs_detail.dbf").string()) {
    std::filesystem::create_directories(folder);
    CreateJobDetailTable((folder / "jobs_detail.dbf").string());
    table_.SetMode(dbf::pmExclusiveOpen);
    table_.Open();
    record_.resize(static_cast<size_t>(table_.RecordSize()));
  }
  ~TJobDetailWriter() { table_.Close(); }
  TJobDetailWriter(const TJobDetailWriter&) = delete;
  TJobDetailWriter& operator=(const TJobDetailWriter&) = delete;

  // Texts by field name (NUM_DATE, SUBMITTED, ...), numbers likewise.
  void Append(const std::vector<std::pair<std::string, std::string>>& texts,
              const std::vector<std::pair<std::string, int64_t>>& numbers) {
    table_.BlankRecord(record_);
    for (const auto& [name, text] : texts) {
      const std::string terminated = text + '\0';
      table_.EncodeField(Index(name), dataset::ftString, record_,
                         std::span(reinterpret_cast<const uint8_t*>(terminated.data()), terminated.size()));
    }
    for (const auto& [name, number] : numbers)
      table_.EncodeField(Index(name), dataset::ftLargeint, record_,
                         std::span(reinterpret_cast<const uint8_t*>(&number), sizeof number));
    table_.AppendRecord(record_);
  }

 private:
  int Index(const std::string& name) const {
    const dbf::TDbfFieldDefs& defs = table_.FieldDefs();
    for (int i = 0; i < defs.Count(); ++i)
      if (defs[i].FieldName() == name) return i;
    std::fprintf(stderr, "no field %s in jobs_detail.dbf\n", name.c_str());
    std::abort();
  }

  dbf::TDbfFile table_;
  std::vector<uint8_t> record_;
};


// The accounting records of BuildLog's jobs, one each, as capture writes them.
void BuildDetails(const fs::path& folder, int records) {
  TJobDetailWriter details(folder);
  std::mt19937 random(7);
  for (int n = 1; n <= records; ++n) {
    const int64_t copies = 1 + random() % 3;
    details.Append({{"NUM_DATE", std::to_string(1000000000LL + n)},
                    {"JOB_ID", std::to_string(n)},
                    {"OUTCOME", "completed"},
                    {"SUBMITTED", "2024-03-05T16:07:33+02:00"},
                    {"ENDED", "2024-03-05T16:07:40+02:00"},
                    {"SIDES", random() % 2 ? "one-sided" : "two-sided-long-edge"},
                    {"COLOR_MODE", "monochrome"},
                    {"MEDIA", "iso_a4_210x297mm"}},
                   {{"COPIES", copies}, {"DOC_PAGES", 2}, {"IMPRESSED", 2 * copies}, {"SHEETS", copies},
                    {"NUMBER_UP", 1}});
  }
}

struct Timing {
  double build_ms;
  double total_ms;
  int rows;
};

// Opens folder/main.dbf as the program declares it.
void OpenLog(dbf::TDbf& job_log, const fs::path& folder) {
  DeclareJobLog(job_log);
  job_log.SetFilePath(folder.string() + "/");
  job_log.SetTableName("main.dbf");
  job_log.Open();
}

Timing FullReport(const fs::path& folder) {
  dbf::TDbf job_log;
  OpenLog(job_log, folder);
  dbf::TDbf report;
  DeclareReport(report);
  report.SetFilePath(folder.string() + "/");
  report.SetTableName("report.dbf");
  TSilentProgress silent;
  TProgressBar progress(silent);

  Clock::time_point start = Clock::now();
  FillReport(job_log, report, std::nullopt, progress);
  Timing timing{MsSince(start), 0, report.RecordCount()};

  workbook::ApplicationOptions excel;
  excel.output_file = (folder / "full.xlsx").string();
  start = Clock::now();
  BuildReport(job_log, report, std::nullopt, excel, silent);
  timing.total_ms = MsSince(start);
  return timing;
}

struct SummaryTiming {
  double build_ms;
  double write_ms;
  double one_day_ms;
  int64_t jobs;
  size_t one_day_jobs;
  double one_day_write_ms = 0;
  long one_day_peak_kb = 0;
};

SummaryTiming Summary(const fs::path& folder) {
  dbf::TDbf job_log;
  OpenLog(job_log, folder);
  TSilentProgress silent;
  TProgressBar progress(silent);
  TSummaryRequest request;
  request.period = {45350, 45359};
  request.jobs = false;

  // The best of three builds: a short one is at the mercy of the machine's
  // other work.
  TSummary summary;
  double best_ms = 0;
  for (int run = 0; run < 3; ++run) {
    const Clock::time_point start = Clock::now();
    summary = BuildSummary(job_log, (folder / "jobs_detail.dbf").string(), request, progress);
    const double ms = MsSince(start);
    if (run == 0 || ms < best_ms) best_ms = ms;
  }
  SummaryTiming timing{best_ms, 0, 0, summary.jobs, 0};
  Clock::time_point start;
  workbook::ApplicationOptions excel;
  excel.output_file = (folder / "summary.xlsx").string();
  start = Clock::now();
  WriteSummaryWorkbook(summary, excel, silent);
  timing.write_ms = MsSince(start);

  request.period = {45355, 45355};
  request.jobs = true;
  start = Clock::now();
  const TSummary one_day = BuildSummary(job_log, (folder / "jobs_detail.dbf").string(), request, progress);
  timing.one_day_ms = MsSince(start);
  timing.one_day_jobs = static_cast<size_t>(one_day.jobs);
  excel.output_file = (folder / "one-day.xlsx").string();
  const long peak_before = PeakKb();
  start = Clock::now();
  WriteSummaryWorkbook(one_day, excel, silent);
  timing.one_day_write_ms = MsSince(start);
  timing.one_day_peak_kb = PeakKb() - peak_before;
  return timing;
}

void ExportBench(const fs::path& folder, int rows) {
  fs::create_directories(folder);
  dbf::TDbf report;
  DeclareReport(report);
  report.SetFilePath(folder.string() + "/");
  report.SetTableName("report.dbf");
  report.SetExclusive(true);
  report.Open();
  std::mt19937 random(1);
  for (int n = 0; n < rows; ++n) {
    report.Append();
    report.FieldByName("PRINTER").SetAsString(kPrinters[random() % 5]);
    report.FieldByName("DDATE").SetAsDateTime(45350 + static_cast<double>(n % 300));
    report.FieldByName("TTIME").SetAsString("14:07:33");
    report.FieldByName("COMPNAME").SetAsString("WS-" + std::to_string(random() % 40));
    report.FieldByName("USERNAME").SetAsString("user" + std::to_string(random() % 100));
    report.FieldByName("TOTALPGS").SetAsLargeInt(1 + random() % 500);
    report.Post();
  }
  workbook::ApplicationOptions excel;
  excel.output_file = (folder / "export.xlsx").string();
  TSilentProgress silent;
  const long peak_before = PeakKb();
  const Clock::time_point start = Clock::now();
  ExportToExcel(report, std::string(kReportSheetName), excel, silent);
  const double ms = MsSince(start);
  const long peak_after = PeakKb();
  std::printf("export %d rows: %.1f ms, peak memory +%.1f MiB (process peak %.1f MiB), file %.1f KiB\n", rows, ms,
              static_cast<double>(peak_after - peak_before) / 1024.0, static_cast<double>(peak_after) / 1024.0,
              static_cast<double>(fs::file_size(excel.output_file)) / 1024.0);
}

// The child's work: the summary of folder's whole log with everything in
// it, into folder/summary-jobs.xlsx.
int SummaryWithJobs(const fs::path& folder) {
  dbf::TDbf job_log;
  OpenLog(job_log, folder);
  TSilentProgress silent;
  TProgressBar progress(silent);
  TSummaryRequest request;
  request.period = {45000, 46000};
  const Clock::time_point start = Clock::now();
  const TSummary summary = BuildSummary(job_log, (folder / "jobs_detail.dbf").string(), request, progress);
  workbook::ApplicationOptions excel;
  excel.output_file = (folder / "summary-jobs.xlsx").string();
  WriteSummaryWorkbook(summary, excel, silent);
  std::printf("summary of %lld jobs with %zu accounting columns, listed and charted: %.0f ms, %.1f MiB written\n",
              static_cast<long long>(summary.jobs), summary.detail_columns.size(), MsSince(start),
              static_cast<double>(fs::file_size(excel.output_file)) / 1048576.0);
  std::fflush(stdout);
  return summary.jobs > 0 && summary.detail_columns.size() > 0 ? 0 : 1;
}

// Runs SummaryWithJobs in a fresh process of this program and returns its
// peak resident memory in MiB (-1 when it failed).
double ChildPeakMb(const fs::path& folder) {
  std::fflush(stdout);
  const pid_t child = ::fork();
  if (child == 0) {
    ::execl("/proc/self/exe", "report_bench", "--summary-with-jobs", folder.c_str(), static_cast<char*>(nullptr));
    std::_Exit(127);
  }
  int status = 0;
  rusage usage{};
  if (child < 0 || ::wait4(child, &status, 0, &usage) != child || !WIFEXITED(status) || WEXITSTATUS(status) != 0)
    return -1;
  return static_cast<double>(usage.ru_maxrss) / 1024.0;
}

int Run(int small, int large, int export_rows) {
  const bench::TTempFolder temp("pagorix-report-bench");
  const fs::path& root = temp.Path();
  ExportBench(root / "export", export_rows);

  Clock::time_point start = Clock::now();
  BuildLog(root / "small", small);
  BuildLog(root / "large", large);
  std::printf("logs of %d and %d records made in %.0f ms\n", small, large, MsSince(start));

  const Timing small_timing = FullReport(root / "small");
  std::printf("full report over %d records: %d rows, built in %.1f ms, %.1f ms with its export\n", small,
              small_timing.rows, small_timing.build_ms, small_timing.total_ms);
  const Timing large_timing = FullReport(root / "large");
  std::printf("full report over %d records: %d rows, built in %.1f ms, %.1f ms with its export\n", large,
              large_timing.rows, large_timing.build_ms, large_timing.total_ms);
  const double ratio = large_timing.build_ms / small_timing.build_ms;
  std::printf("ratio of the builds: %.2f for %.0fx the records\n", ratio, static_cast<double>(large) / small);
  std::printf("target full-report-1m-vs-100k %.2f\n", ratio);

  const SummaryTiming small_summary = Summary(root / "small");
  std::printf("summary over %d records (%lld jobs in its period): built in %.1f ms, workbook in %.1f ms\n", small,
              static_cast<long long>(small_summary.jobs), small_summary.build_ms, small_summary.write_ms);
  const SummaryTiming large_summary = Summary(root / "large");
  std::printf("summary over %d records (%lld jobs in its period): built in %.1f ms, workbook in %.1f ms\n", large,
              static_cast<long long>(large_summary.jobs), large_summary.build_ms, large_summary.write_ms);
  std::printf("summary of one day of the %d records with its %zu jobs listed: %.1f ms, its workbook %.1f ms "
              "(peak memory +%.1f MiB)\n",
              large, large_summary.one_day_jobs, large_summary.one_day_ms, large_summary.one_day_write_ms,
              static_cast<double>(large_summary.one_day_peak_kb) / 1024.0);
  const double summary_ratio = large_summary.build_ms / small_summary.build_ms;
  std::printf("target summary-1m-vs-100k %.2f\n", summary_ratio);
  std::printf("target summary-1m-ms %.1f\n", large_summary.build_ms + large_summary.write_ms);

  start = Clock::now();
  BuildDetails(root / "large", large);
  std::printf("jobs_detail.dbf of %d records made in %.0f ms\n", large, MsSince(start));
  const double peak_mb = ChildPeakMb(root / "large");
  if (peak_mb < 0) {
    std::printf("the summary with its jobs failed\n");
    return 1;
  }
  std::printf("target summary-1m-jobs-peak-mb %.1f\n", peak_mb);
  return 0;
}

}  // namespace
}  // namespace pagorix::app

int main(int argc, char** argv) {
  if (argc == 3 && std::string(argv[1]) == "--summary-with-jobs") return pagorix::app::SummaryWithJobs(argv[2]);
  const int small = argc > 1 ? std::atoi(argv[1]) : 100000;
  const int large = argc > 2 ? std::atoi(argv[2]) : 1000000;
  const int export_rows = argc > 3 ? std::atoi(argv[3]) : 10000;
  return pagorix::app::Run(small, large, export_rows);
}
