// What capture costs.
//
// 1. How a scan of the queue scales with the size of the job log: ScanJobs
//    with 16 queued jobs, all already recorded (the common case: a change
//    to jobs the log holds), against a log of 1,000 and one of 1,000,000
//    records. The queued jobs' records are the last ones of the log, where
//    the newest jobs are. Each scan looks up all 16 jobs and writes
//    nothing. A lookup through the NUM_DATE tag keeps the ratio near log(n)
//    growth; a sequential search makes it grow like n.
//
// 2. What capture costs the program's process under load: a private CUPS
//    scheduler (scripts/cupsd) whose watched printer holds 500 finished
//    jobs in its history; the program watches it while 200 jobs are sent
//    with lp, one after the other, until every one is recorded. The CPU
//    time of the program's process (all its threads) per job; a listing
//    that read the scheduler's whole history at every change made it grow
//    with the history. Skipped, with a note, when CUPS is not installed.
//
// Output: the figures, and
//
//   target scan-1m-vs-1k RATIO
//   target capture-cpu-ms-per-job MS
//
// Arguments: [large log records (1000000)] [small log records (1000)].
// The logs and the scheduler's folder are made in a temporary folder and
// removed afterwards.

#include <cups/cups.h>
#include <stdlib.h>
#include <sys/resource.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "app/core/capture/job_capture.h"
#include "app/core/main_core.h"
#include "app/core/tables/job_record.h"
#include "app/core/tables/job_tables.h"
#include "dataset/FormatSettings.h"
#include "job_log_builder.h"
#include "platform/datetime.h"
#include "platform/ini_file.h"
#include "spooler/cups_spooler.h"
#include "spooler/simulated_spooler.h"

namespace pagorix::app {
namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

constexpr int kQueuedJobs = 16;
constexpr const char* kPrinter = "HP LaserJet 4250 (office)";
const int64_t kFillerTime = platform::UnixSecondsFromUtc({2020, 1, 1, 9, 0, 0});
const int64_t kQueuedTime = platform::UnixSecondsFromUtc({2024, 3, 5, 14, 7, 33});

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
  job.job_id = id;
  job.printer_name = kPrinter;
  job.machine_name = "workstation-" + std::to_string(id % 7);
  job.user_name = "user" + std::to_string(id % 5);
  job.total_pages = 3;
  job.submitted_at = kQueuedTime;
  return job;
}

bench::TJobRow Row(const spooler::JobEntry& job) {
  bench::TJobRow row;
  row.id = std::to_string(job.job_id);
  row.key = std::to_string(JobKey(job.submitted_at, job.job_id));
  const platform::UtcDateTime submitted = platform::UtcFromUnixSeconds(job.submitted_at);
  platform::TryEncodeDate(submitted.year, submitted.month, submitted.day, row.date);
  row.time = JobTimeText(job.submitted_at);
  row.printer = job.printer_name;
  row.machine = job.machine_name;
  row.user = job.user_name;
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
    job.submitted_at = kFillerTime;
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
  const Clock::time_point start = Clock::now();
  core.FormCreate();  // the first scan finds every queued job recorded
  std::printf("start on a log of %d records (its index checked against them): %.2f s\n", records,
              std::chrono::duration<double>(Clock::now() - start).count());
  if (core.Dbf_Main().RecordCount() != records) {
    std::fprintf(stderr, "the log holds %d records, not %d\n", core.Dbf_Main().RecordCount(), records);
    std::exit(1);
  }
  double best = 1e300;
  for (int run = 0; run < runs; ++run) {
    const Clock::time_point scan_start = Clock::now();
    core.ScanJobs(*core.PrinterHandle());
    best = std::min(best, std::chrono::duration<double, std::milli>(Clock::now() - scan_start).count());
  }
  if (core.Dbf_Main().RecordCount() != records) {
    std::fprintf(stderr, "a scan of recorded jobs appended records\n");
    std::exit(1);
  }
  core.Shutdown();
  return best;
}

// The CPU time this process has used so far, all its threads, in ms.
double ProcessCpuMs() {
  rusage usage{};
  ::getrusage(RUSAGE_SELF, &usage);
  const auto ms = [](const timeval& t) {
    return static_cast<double>(t.tv_sec) * 1000.0 + static_cast<double>(t.tv_usec) / 1000.0;
  };
  return ms(usage.ru_utime) + ms(usage.ru_stime);
}

constexpr const char* kBurstQueue = "Pagorix-Raw";
constexpr int kHistoryJobs = 500;
constexpr int kBurstJobs = 200;

// The CPU time per job of recording a burst (see the top); -1 when no
// scheduler could be started.
double BurstCpuMsPerJob(const fs::path& folder) {
  const std::string script = std::string(PAGORIX_SOURCE_DIR) + "/scripts/cupsd";
  // A folder of its own: the scheduler's filters run as another user and
  // must reach it (scripts/cupsd opens it to them).
  const bench::TTempFolder scheduler_folder("pagorix-capture-cupsd");
  const std::string state = scheduler_folder.Path().string();
  if (std::system("command -v cupsd >/dev/null 2>&1 || test -x /usr/sbin/cupsd") != 0) {
    std::printf("capture under load: skipped, CUPS is not installed (scripts/setup installs it)\n");
    return -1;
  }
  if (std::system((script + " start " + state + " --raw " + kBurstQueue + " >/dev/null").c_str()) != 0) {
    std::fprintf(stderr, "capture under load: the private scheduler did not start\n");
    return -1;
  }
  struct Stop {
    std::string command;
    ~Stop() { [[maybe_unused]] const int ignored = std::system(command.c_str()); }
  } stop{script + " stop " + state + " >/dev/null"};
  const std::string socket = state + "/cups.sock";
  ::setenv("CUPS_SERVER", socket.c_str(), 1);
  cupsSetServer(socket.c_str());
  fs::create_directories(folder);
  const std::string document = (folder / "page.ps").string();
  std::ofstream(document) << "%!PS\nshowpage\n";

  // The history: finished jobs of the watched printer.
  for (int i = 0; i < kHistoryJobs; ++i) {
    if (cupsPrintFile(kBurstQueue, document.c_str(), "history", 0, nullptr) <= 0) {
      std::fprintf(stderr, "capture under load: cannot send a job: %s\n", cupsLastErrorString());
      return -1;
    }
  }
  for (int waited = 0;; ++waited) {
    cups_job_t* jobs = nullptr;
    const int active = cupsGetJobs(&jobs, kBurstQueue, 0, CUPS_WHICHJOBS_ACTIVE);
    cupsFreeJobs(active, jobs);
    if (active == 0) break;
    if (waited > 600) {
      std::fprintf(stderr, "capture under load: the history's jobs do not finish\n");
      return -1;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }

  platform::TIniFile((folder / "pagorix.ini").string()).WriteString("Main", "Printer name", kBurstQueue);
  spooler::CupsSpoolerOptions options;
  options.server = socket;
  const std::unique_ptr<spooler::Spooler> spooler = spooler::MakeCupsSpooler(options);
  NullObserver observer;
  TMainCore core(*spooler, observer, (folder / "pagorix").string());
  core.FormCreate();
  if (core.MonitoredPrinter() != kBurstQueue) {
    std::fprintf(stderr, "capture under load: the program does not watch %s\n", kBurstQueue);
    return -1;
  }
  const int before = core.Dbf_Main().RecordCount();  // 0, as no job of the history is recorded

  const double cpu_before = ProcessCpuMs();
  const Clock::time_point start = Clock::now();
  std::atomic<bool> sent{false};
  std::thread sender([&] {
    const std::string burst = "for i in $(seq " + std::to_string(kBurstJobs) + "); do lp -d " + kBurstQueue +
                              " -U burst " + document + " >/dev/null || exit 1; done";
    if (std::system(burst.c_str()) != 0) std::fprintf(stderr, "capture under load: lp failed\n");
    sent = true;
  });
  const bool recorded = core.HandOvers().ServeUntil(
      [&] { return sent.load() && core.Dbf_Main().RecordCount() >= before + kBurstJobs; },
      Clock::now() + std::chrono::minutes(3));
  sender.join();
  const double cpu_ms = ProcessCpuMs() - cpu_before;
  const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
  const int records = core.Dbf_Main().RecordCount() - before;
  core.Shutdown();
  if (!recorded) {
    std::fprintf(stderr, "capture under load: %d of %d jobs recorded\n", records, kBurstJobs);
    return -1;
  }
  std::printf("capture of %d jobs sent with lp to a printer with %d finished jobs: %.1f s, %.0f ms of CPU\n",
              kBurstJobs, kHistoryJobs, seconds, cpu_ms);
  return cpu_ms / kBurstJobs;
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
  const double burst_ms = BurstCpuMsPerJob(root / "burst");
  std::printf("target scan-1m-vs-1k %.2f\n", ratio);
  if (burst_ms >= 0) std::printf("target capture-cpu-ms-per-job %.2f\n", burst_ms);
  return 0;
}

}  // namespace
}  // namespace pagorix::app

int main(int argc, char** argv) { return pagorix::app::Main(argc, argv); }
