// Throughput of the table file's main road, through the table dataset:
// appending job log records and walking them with every field read, in the
// exclusive mode and in the shared mode the program uses, each against a
// floor measured in the same run on the same kind of file:
//
//   exclusive append   one pwrite of a record
//   shared append      the system calls of the shared-mode protocol alone:
//                      header lock, header read, size check, record lock,
//                      record write, header write, two unlocks
//   exclusive walk     one pread of a record
//   shared walk        one fstat and one pread of a record
//
// Microseconds per record, the best of several runs. The output ends with
// one line per target:
//
//   target NAME MICROSECONDS FLOOR_MICROSECONDS RATIO
//
// The job log is made without its index here. Arguments: [records
// (200000)] [runs (7)]. The Google Benchmark cases of
// the raw table file run first (their usual flags apply).
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "dbf/Dbf.h"
#include "dbf/Dbf_DbfFile.h"
#include "support/job_log_table.h"

namespace pagorix::dbf {
namespace {

using namespace dataset;
using Clock = std::chrono::steady_clock;

std::string BenchDir() { return std::filesystem::temp_directory_path().string(); }

// The job log's fields without its index: these figures are the table
// layer's own (the index benchmark measures appends with the tag).
void DeclareJobLogTable(TDbf& table) {
  testing::DeclareJobLog(table);
  table.Indexes().Clear();
}

void CreateJobLogAt(const std::string& path) {
  std::filesystem::remove(path.substr(0, path.size() - 4) + ".mdx");
  TDbf table;
  DeclareJobLogTable(table);
  table.SetTableName(path);
  table.CreateTableFile();
}

std::string CreateJobLog() {
  const std::string path = BenchDir() + "/pagorix-bench-main.dbf";
  CreateJobLogAt(path);
  return path;
}

// ---- raw table file cases ----------------------------------------------------

void FillRecord(TDbfFile& table, std::vector<uint8_t>& record, int64_t n) {
  table.BlankRecord(record);
  const std::string id = std::to_string(n) + '\0';
  table.EncodeField(0, ftString, record, std::span(reinterpret_cast<const uint8_t*>(id.data()), id.size()));
  const double date = 45356.0;
  table.EncodeField(2, ftDate, record, std::span(reinterpret_cast<const uint8_t*>(&date), 8));
  table.EncodeField(7, ftLargeint, record, std::span(reinterpret_cast<const uint8_t*>(&n), 8));
}

void BM_AppendShared(benchmark::State& state) {
  const std::string path = CreateJobLog();
  TDbfFile table(path);
  table.SetMode(pmReadWriteOpen);
  table.Open();
  std::vector<uint8_t> record(static_cast<size_t>(table.RecordSize()));
  int64_t n = 0;
  for (auto _ : state) {
    FillRecord(table, record, ++n);
    benchmark::DoNotOptimize(table.AppendRecord(record));
  }
  state.SetItemsProcessed(state.iterations());
  table.Close();
  std::filesystem::remove(path);
}
BENCHMARK(BM_AppendShared);

void BM_ReadAndDecode(benchmark::State& state) {
  const std::string path = CreateJobLog();
  {
    TDbfFile table(path);
    table.SetMode(pmExclusiveOpen);
    table.Open();
    std::vector<uint8_t> record(static_cast<size_t>(table.RecordSize()));
    for (int64_t n = 1; n <= 10000; ++n) {
      FillRecord(table, record, n);
      table.AppendRecord(record);
    }
  }
  TDbfFile table(path);
  table.SetMode(pmReadWriteOpen);
  table.Open();
  std::vector<uint8_t> record(static_cast<size_t>(table.RecordSize()));
  std::vector<uint8_t> text(256);
  int64_t pages = 0;
  int32_t n = 0;
  for (auto _ : state) {
    n = n % 10000 + 1;
    table.ReadRecord(n, record);
    table.DecodeField(0, ftString, record, text);
    table.DecodeField(7, ftLargeint, record, std::span(reinterpret_cast<uint8_t*>(&pages), 8));
    benchmark::DoNotOptimize(pages);
  }
  state.SetItemsProcessed(state.iterations());
  table.Close();
  std::filesystem::remove(path);
}
BENCHMARK(BM_ReadAndDecode);

// ---- targets through the dataset ---------------------------------------------------

struct Settings {
  int records = 200000;
  int runs = 7;
};

// Best time of `runs` runs of `body` (each given a fresh `prepare` first),
// in microseconds per record.
double BestMicroseconds(const Settings& settings, const std::function<void()>& prepare,
                        const std::function<void()>& body) {
  double best = 1e300;
  for (int run = 0; run < settings.runs; ++run) {
    prepare();
    const Clock::time_point start = Clock::now();
    body();
    const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
    best = std::min(best, seconds);
  }
  return best * 1e6 / settings.records;
}

const char* const kPrinters[] = {"HP LaserJet 4250 (office)", "Kyocera FS-1035", "Canon iR2520 (floor 2)"};
const char* const kUsers[] = {"anna.petrova", "boris", "vera.k", "administrator"};

void OpenJobLog(TDbf& table, bool exclusive) {
  DeclareJobLogTable(table);
  table.SetFilePath(BenchDir());
  table.SetTableName("pagorix-bench-main.dbf");
  table.SetExclusive(exclusive);
  table.Open();
}

void AppendJobs(bool exclusive, int count) {
  TDbf table;
  OpenJobLog(table, exclusive);
  TField& job_id = table.FieldByName("JOB_ID");
  TField& num_date = table.FieldByName("NUM_DATE");
  TField& date = table.FieldByName("DDATE");
  TField& time = table.FieldByName("TTIME");
  TField& printer = table.FieldByName("PRINTER");
  TField& computer = table.FieldByName("COMPNAME");
  TField& user = table.FieldByName("USERNAME");
  TField& pages = table.FieldByName("TOTALPGS");
  for (int n = 1; n <= count; ++n) {
    table.Append();
    job_id.SetAsString(std::to_string(n));
    num_date.SetAsString(std::to_string(7000000000LL + n));
    date.SetAsDateTime(46000 + n / 500);
    time.SetAsString("14:07:33");
    printer.SetAsString(kPrinters[n % 3]);
    computer.SetAsString("WS-" + std::to_string(n % 40));
    user.SetAsString(kUsers[n % 4]);
    pages.SetAsLargeInt(n % 17 + 1);
    table.Post();
  }
  table.Close();
}

size_t WalkJobs(bool exclusive) {
  TDbf table;
  OpenJobLog(table, exclusive);
  std::vector<TField*> fields;
  for (int i = 0; i < table.FieldCount(); ++i) fields.push_back(&table.Fields()[i]);
  size_t checksum = 0;
  for (table.First(); !table.Eof(); table.Next()) {
    for (TField* field : fields) {
      switch (field->DataType()) {
        case ftString: checksum += field->AsString().size(); break;
        case ftDate: checksum += static_cast<size_t>(field->AsDateTime()); break;
        default: checksum += static_cast<size_t>(field->AsLargeInt()); break;
      }
    }
  }
  table.Close();
  return checksum;
}

// The floors work on a file of the job log's shape with plain system calls.
struct RawFile {
  int fd = -1;
  int32_t header_size = 0, record_size = 0;
  explicit RawFile(const std::string& path) {
    fd = ::open(path.c_str(), O_RDWR | O_CLOEXEC | O_NOATIME);
    if (fd < 0) fd = ::open(path.c_str(), O_RDWR | O_CLOEXEC);
    uint8_t head[12] = {};
    if (::pread(fd, head, sizeof head, 0) != sizeof head) std::abort();
    header_size = LoadLE16(head + 8);
    record_size = LoadLE16(head + 10);
  }
  ~RawFile() { ::close(fd); }
  RawFile(const RawFile&) = delete;
  RawFile& operator=(const RawFile&) = delete;
};

bool Lock(int fd, short type, off_t at) {
  struct flock lock {};
  lock.l_type = type;
  lock.l_whence = SEEK_SET;
  lock.l_start = at;
  lock.l_len = 1;
  return ::fcntl(fd, F_OFD_SETLK, &lock) == 0;
}

void FloorExclusiveAppend(const std::string& path, int count) {
  RawFile file(path);
  std::vector<uint8_t> record(static_cast<size_t>(file.record_size), ' ');
  for (int n = 0; n < count; ++n)
    if (::pwrite(file.fd, record.data(), record.size(), file.header_size + static_cast<off_t>(n) * file.record_size) < 0)
      std::abort();
}

void FloorSharedAppend(const std::string& path, int count) {
  RawFile file(path);
  std::vector<uint8_t> record(static_cast<size_t>(file.record_size), ' ');
  std::vector<uint8_t> header(static_cast<size_t>(file.header_size));
  for (int n = 0; n < count; ++n) {
    Lock(file.fd, F_WRLCK, kTableLockBase);
    if (::pread(file.fd, header.data(), header.size(), 0) < 0) std::abort();
    struct stat info {};
    ::fstat(file.fd, &info);
    const int32_t rec_no = static_cast<int32_t>((info.st_size - file.header_size) / file.record_size) + 1;
    Lock(file.fd, F_WRLCK, kTableLockBase - rec_no);
    if (::pwrite(file.fd, record.data(), record.size(), file.header_size + static_cast<off_t>(rec_no - 1) * file.record_size) < 0)
      std::abort();
    if (::pwrite(file.fd, header.data(), header.size(), 0) < 0) std::abort();
    Lock(file.fd, F_UNLCK, kTableLockBase - rec_no);
    Lock(file.fd, F_UNLCK, kTableLockBase);
  }
}

size_t FloorWalk(const std::string& path, int count, bool check_size) {
  RawFile file(path);
  std::vector<uint8_t> record(static_cast<size_t>(file.record_size));
  size_t checksum = 0;
  for (int n = 0; n < count; ++n) {
    if (check_size) {
      struct stat info {};
      ::fstat(file.fd, &info);
      checksum += static_cast<size_t>(info.st_size & 1);
    }
    if (::pread(file.fd, record.data(), record.size(), file.header_size + static_cast<off_t>(n) * file.record_size) < 0)
      std::abort();
    checksum += record[1];
  }
  return checksum;
}

void Target(const char* name, double microseconds, double floor) {
  std::printf("target %s %.2f %.2f %.2f\n", name, microseconds, floor, microseconds / floor);
}

void RunTargets(const Settings& settings) {
  const std::string path = BenchDir() + "/pagorix-bench-main.dbf";
  const auto fresh = [&] { CreateJobLogAt(path); };
  const int count = settings.records;
  size_t checksum = 0;

  const double exclusive_append = BestMicroseconds(settings, fresh, [&] { AppendJobs(true, count); });
  const double exclusive_append_floor = BestMicroseconds(settings, fresh, [&] { FloorExclusiveAppend(path, count); });
  const double shared_append = BestMicroseconds(settings, fresh, [&] { AppendJobs(false, count); });
  const double shared_append_floor = BestMicroseconds(settings, fresh, [&] { FloorSharedAppend(path, count); });

  fresh();
  AppendJobs(true, count);
  const auto none = [] {};
  const double exclusive_walk = BestMicroseconds(settings, none, [&] { checksum += WalkJobs(true); });
  const double exclusive_walk_floor = BestMicroseconds(settings, none, [&] { checksum += FloorWalk(path, count, false); });
  const double shared_walk = BestMicroseconds(settings, none, [&] { checksum += WalkJobs(false); });
  const double shared_walk_floor = BestMicroseconds(settings, none, [&] { checksum += FloorWalk(path, count, true); });
  std::filesystem::remove(path);

  std::printf("%d job log records, best of %d runs, microseconds per record (checksum %zu)\n", count, settings.runs,
              checksum);
  Target("exclusive-append", exclusive_append, exclusive_append_floor);
  Target("shared-append", shared_append, shared_append_floor);
  Target("exclusive-walk", exclusive_walk, exclusive_walk_floor);
  Target("shared-walk", shared_walk, shared_walk_floor);
}

}  // namespace
}  // namespace pagorix::dbf

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  pagorix::dbf::Settings settings;
  if (argc > 1) settings.records = std::max(1, std::atoi(argv[1]));
  if (argc > 2) settings.runs = std::max(1, std::atoi(argv[2]));
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  pagorix::dbf::RunTargets(settings);
  return 0;
}
