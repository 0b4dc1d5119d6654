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
#include <unistd.h>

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
#include "dbf/Dbf_DbfFile.h"
#include "spooler/simulated_spooler.h"

namespace pagorix::app {
namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;
using dataset::ftDate;
using dataset::ftLargeint;
using dataset::ftString;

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

void PutText(const dbf::TDbfFile& table, int field, std::vector<uint8_t>& record, const std::string& text) {
  const std::string terminated = text + '\0';
  table.EncodeField(field, ftString, record,
                    std::span(reinterpret_cast<const uint8_t*>(terminated.data()), terminated.size()));
}

void PutRecord(const dbf::TDbfFile& table, std::vector<uint8_t>& record, const spooler::JobEntry& job) {
  table.BlankRecord(record);
  PutText(table, 0, record, std::to_string(job.JobId));
  PutText(table, 1, record, std::to_string(JobKey(job.Submitted, job.JobId)));
  platform::TDateTime date = 0;
  platform::TryEncodeDate(job.Submitted.year, job.Submitted.month, job.Submitted.day, date);
  table.EncodeField(2, ftDate, record, std::span(reinterpret_cast<const uint8_t*>(&date), sizeof date));
  PutText(table, 3, record, JobTimeText(job.Submitted));
  PutText(table, 4, record, job.PrinterName);
  PutText(table, 5, record, job.MachineName);
  PutText(table, 6, record, job.UserName);
  const int64_t pages = JobPages(job);
  table.EncodeField(7, ftLargeint, record, std::span(reinterpret_cast<const uint8_t*>(&pages), sizeof pages));
}

// A job log of `records` records in folder/data/main.dbf, made as the
// program makes it; the last kQueuedJobs records are the queued jobs.
void BuildLog(const fs::path& folder, int records) {
  fs::create_directories(folder / "data");
  {
    dbf::TDbf table;
    DeclareJobLog(table);
    table.SetFilePath((folder / "data").string() + "/");
    table.SetTableName("main.dbf");
    table.Open();  // creates the table (and its index) as the program does
    table.Close();
  }
  dbf::TDbfFile table((folder / "data" / "main.dbf").string());
  table.SetMode(dbf::pmExclusiveOpen);
  table.Open();
  std::vector<uint8_t> record(static_cast<size_t>(table.RecordSize()));
  const int fillers = records - kQueuedJobs;
  for (int n = 1; n <= fillers; ++n) {
    spooler::JobEntry job = QueuedJob(n);
    job.Submitted = kFillerTime;
    PutRecord(table, record, job);
    table.AppendRecord(record);
  }
  for (int id = 1; id <= kQueuedJobs; ++id) {
    PutRecord(table, record, QueuedJob(id));
    table.AppendRecord(record);
  }
  table.Close();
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

  std::string pattern = (fs::temp_directory_path() / "pagorix-capture-bench-XXXXXX").string();
  if (!::mkdtemp(pattern.data())) {
    std::perror("mkdtemp");
    return 1;
  }
  const fs::path root = pattern;
  struct Cleanup {
    fs::path root;
    ~Cleanup() {
      std::error_code ignored;
      fs::remove_all(root, ignored);
    }
  } cleanup{root};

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
