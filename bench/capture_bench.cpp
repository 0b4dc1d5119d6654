// How a scan of the queue scales with the size of the job log: ScanJobs
// with 16 queued jobs, all already recorded (the common case: a change to
// jobs the log holds), against a log of 1,000 and one of 1,000,000 records.
// The queued jobs' records are the last ones of the log, where the newest
// jobs are. Each scan looks up all 16 jobs and writes nothing.
//
// Output: the best time of several scans for each log, their ratio, and
//
//   target scan-1m-vs-1k RATIO
//
// A lookup through the NUM_DATE tag keeps the ratio near log(n) growth; a
// sequential search makes it grow like n.
//
// Arguments: [large log records (1000000)] [small log records (1000)].
// The logs are built in a temporary folder and removed afterwards.

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "app/core/job_capture.h"
#include "app/core/job_tables.h"
#include "app/core/main_core.h"
#include "dataset/FormatSettings.h"
#include "bench/job_log_builder.h"
#include "spooler/simulated_spooler.h"

namespace pagorix::app {
namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

constexpr int kQueuedJobs = 16;
constexpr const char* kPrinter = "HP LaserJet 4250 (office)";
const spooler::UtcDateTime kFillerTime{2020, 1, 1, 9, 0, 0, 0};
const spooler::UtcDateTime kQueuedTime{2024, 3, 5, 14, 7, 33, 0};

struct NullObserver : TMainCoreObserver {
  void ShowMessageBox(std::string_view caption, std::string_view text, TMessageIcon) override {
    std::fprintf(stderr, "message box: %.*s: %.*s\n", static_cast<int>(caption.size()), caption.data(),
                 static_cast<int>(text.size()), text.data());
  }
  void ShowErrorBox(std::string_view message) override {
    std::fprintf(stderr, "error box: %.*s\n", static_cast<int>(message.size()), message.data());
  }
};

spooler::JobEntry QueuedJob(int32_t id) {
  spooler::JobEntry job;
  job.JobId = id;
  job.PrinterName = kPrinter;
  job.MachineName = "workstation-" + std::to_string(id % 7);
  job.UserName = "user" + std::to_string(id % 5);
  job.TotalPages = 3;
  job.Submitted = kQueuedTime;
  return job;
}

bench::TJobRow Row(const spooler::JobEntry& job) {
  bench::TJobRow row;
  row.id = std::to_string(job.JobId);
  row.key = std::to_string(JobKey(job.Submitted, job.JobId));
  platform::TryEncodeDate(job.Submitted.year, job.Submitted.month, job.Submitted.day, row.date);
  row.time = JobTimeText(job.Submitted);
  row.printer = job.PrinterName;
  row.machine = job.MachineName;
  row.user = job.UserName;
  row.pages = JobPages(job);
  return row;
}

// A job log of `records` records in folder/data/main.dbf, made as the
// program makes it; the last kQueuedJobs records are the queued jobs.
void BuildLog(const fs::path& folder, int records) {
  bench::TJobLogWriter log(folder / "data");
  const int fillers = records - kQueuedJobs;
  for (int n = 1; n <= fillers; ++n) {
    spooler::JobEntry job = QueuedJob(n);
    job.Submitted = kFillerTime;
    log.Append(Row(job));
  }
  for (int id = 1; id <= kQueuedJobs; ++id) log.Append(Row(QueuedJob(id)));
}

// The best of `runs` scans, in milliseconds.
double TimeScans(const fs::path& folder, int records, int runs) {
  spooler::SimulatedSpooler spooler;
  spooler.AddPrinter(kPrinter);
  for (int id = 1; id <= kQueuedJobs; ++id) spooler.AddJob(kPrinter, QueuedJob(id));
  NullObserver observer;
  TMainCore core(spooler, observer, (folder / "pagorix").string());
  core.FormCreate();  // the first scan finds every queued job recorded
  if (core.Dbf_Main.RecordCount() != records) {
    std::fprintf(stderr, "the log holds %d records, not %d\n", core.Dbf_Main.RecordCount(), records);
    std::exit(1);
  }
  double best = 1e300;
  for (int run = 0; run < runs; ++run) {
    const Clock::time_point start = Clock::now();
    core.ScanJobs(*core.PrinterHandle);
    best = std::min(best, std::chrono::duration<double, std::milli>(Clock::now() - start).count());
  }
  if (core.Dbf_Main.RecordCount() != records) {
    std::fprintf(stderr, "a scan of recorded jobs appended records\n");
    std::exit(1);
  }
  core.Shutdown();
  return best;
}

int Main(int argc, char** argv) {
  const int large = argc > 1 ? std::atoi(argv[1]) : 1000000;
  const int small = argc > 2 ? std::atoi(argv[2]) : 1000;
  if (small < kQueuedJobs || large < small) {
    std::fprintf(stderr, "usage: capture_bench [large records >= small] [small records >= %d]\n", kQueuedJobs);
    return 2;
  }
  dataset::TFormatSettings settings = dataset::FormatSettings();
  settings.long_time_format = "hh:nn:ss";
  dataset::SetFormatSettings(settings);

  const bench::TTempFolder temp("pagorix-capture-bench");
  const fs::path& root = temp.Path();

  const Clock::time_point build_start = Clock::now();
  BuildLog(root / "small", small);
  BuildLog(root / "large", large);
  std::printf("built logs of %d and %d records in %.1f s\n", small, large,
              std::chrono::duration<double>(Clock::now() - build_start).count());

  const double small_ms = TimeScans(root / "small", small, 20);
  const double large_ms = TimeScans(root / "large", large, 3);
  const double ratio = large_ms / small_ms;
  std::printf("scan of %d recorded jobs, log of %d records: %.3f ms\n", kQueuedJobs, small, small_ms);
  std::printf("scan of %d recorded jobs, log of %d records: %.3f ms\n", kQueuedJobs, large, large_ms);
  std::printf("ratio %.2f\n", ratio);
  std::printf("target scan-1m-vs-1k %.2f\n", ratio);
  return 0;
}

}  // namespace
}  // namespace pagorix::app

int main(int argc, char** argv) { return pagorix::app::Main(argc, argv); }
