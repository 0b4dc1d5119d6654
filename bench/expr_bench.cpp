// Key expressions over job log records: the single-field key NUM_DATE (a
// pointer into the record, nothing evaluated) and the computed key
// DTOS(DDATE)+UPPER(USERNAME). Each benchmark iteration evaluates 1,000,000
// record images, cycling through a pool of distinct ones. Heap allocations
// are counted by replacing the global operator new; once its buffers have
// grown, an evaluation must not allocate.
#include <benchmark/benchmark.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <new>

#include "dbf/Dbf_DbfFile.h"
#include "dbf/Dbf_Parser.h"
#include "support/job_log_table.h"

namespace {
// Counts for the whole process, whichever thread allocates. It is constant-initialized, so
// allocations made by static constructors before main find it ready.
std::atomic<uint64_t> g_allocations{0};
}  // namespace

// The replacements stay out of line: inlined, a new expression's malloc or
// a release's free would be taken for one that does not match its partner.
[[gnu::noinline]] void* operator new(std::size_t size) {
  g_allocations.fetch_add(1, std::memory_order_relaxed);
  if (void* p = std::malloc(size ? size : 1)) return p;
  throw std::bad_alloc();
}
[[gnu::noinline]] void* operator new[](std::size_t size) { return ::operator new(size); }
[[gnu::noinline]] void* operator new(std::size_t size, const std::nothrow_t&) noexcept {
  g_allocations.fetch_add(1, std::memory_order_relaxed);
  return std::malloc(size ? size : 1);
}
[[gnu::noinline]] void* operator new[](std::size_t size, const std::nothrow_t& tag) noexcept {
  return ::operator new(size, tag);
}
[[gnu::noinline]] void operator delete(void* p) noexcept { std::free(p); }
[[gnu::noinline]] void operator delete[](void* p) noexcept { std::free(p); }
[[gnu::noinline]] void operator delete(void* p, std::size_t) noexcept { std::free(p); }
[[gnu::noinline]] void operator delete[](void* p, std::size_t) noexcept { std::free(p); }

namespace pagorix::dbf {
namespace {

using namespace dataset;

constexpr int kRecordsPerIteration = 1000000;
// A million evaluations go through the pool 976 times and then take its first 576 images once
// more.
constexpr int kDistinctRecords = 1024;

// The job log's table file and a pool of filled record images.
class JobLog {
 public:
  JobLog() : path_((std::filesystem::temp_directory_path() / "pagorix-bench-expr.dbf").string()) {
    testing::CreateJobLogTable(path_);
    table_ = std::make_unique<TDbfFile>(path_);
    table_->SetMode(pmReadOnly);
    table_->Open();
    const size_t size = static_cast<size_t>(table_->RecordSize());
    images_.resize(size * kDistinctRecords);
    for (int n = 0; n < kDistinctRecords; ++n) {
      const std::span<uint8_t> record(images_.data() + size * static_cast<size_t>(n), size);
      table_->BlankRecord(record);
      const std::string key = std::to_string(n) + "_20240305";
      const std::string user = "user" + std::to_string(n % 37) + " \xC8\xE2\xE0\xED";
      Put(0, ftString, std::to_string(n) + '\0', record);
      Put(1, ftString, key + '\0', record);
      const double date = 45356.0 + n % 30;
      Put(2, ftDate, std::string(reinterpret_cast<const char*>(&date), sizeof date), record);
      Put(6, ftString, user + '\0', record);
    }
  }
  ~JobLog() {
    table_.reset();
    std::filesystem::remove(path_);
  }

  TDbfFile& Table() { return *table_; }
  // The index wraps, so 1024 yields image 0 again. The span points into the pool and is valid only
  // while this JobLog lives.
  std::span<const uint8_t> Record(int n) const {
    const size_t size = static_cast<size_t>(table_->RecordSize());
    return {images_.data() + size * static_cast<size_t>(n % kDistinctRecords), size};
  }

 private:
  void Put(int field, TFieldType type, const std::string& value, std::span<uint8_t> record) {
    table_->EncodeField(field, type, record, std::span(reinterpret_cast<const uint8_t*>(value.data()), value.size()));
  }

  std::string path_;
  std::unique_ptr<TDbfFile> table_;
  std::vector<uint8_t> images_;
};

void EvaluateKeys(benchmark::State& state, const char* expression) {
  JobLog log;
  const uint64_t allocations_at_start = g_allocations.load();
  // The parser is given a pointer to the table's field definitions, so log is declared before it
  // and outlives it.
  TDbfParser parser(&log.Table().FieldDefs(), log.Table().DateTimeHandling());
  parser.Compile(expression);
  // One pass over every distinct record shows the parser each value it will meet later, so no
  // longer one can turn up in the timed loop.
  for (int n = 0; n < kDistinctRecords; ++n) parser.ValueFromRecord(log.Record(n));  // buffers grow here
  const uint64_t setup_allocations = g_allocations.load() - allocations_at_start;

  const uint64_t allocations_before = g_allocations.load();
  uint64_t evaluations = 0;
  uint64_t checksum = 0;
  for (auto _ : state) {
    for (int n = 0; n < kRecordsPerIteration; ++n) {
      const uint8_t* key = parser.ValueFromRecord(log.Record(n));
      checksum += key[0];
    }
    evaluations += kRecordsPerIteration;
  }
  benchmark::DoNotOptimize(checksum);
  // Read before the counters are filled in, because adding them to the state can itself allocate.
  const uint64_t allocations = g_allocations.load() - allocations_before;
  state.SetItemsProcessed(static_cast<int64_t>(evaluations));
  state.counters["evals_per_s"] = benchmark::Counter(static_cast<double>(evaluations), benchmark::Counter::kIsRate);
  state.counters["allocations"] = static_cast<double>(allocations);
  // The library may call this function several times with growing iteration counts. Each call
  // builds a new log and parser, and prints its own line.
  std::printf("%s: %llu heap allocations to compile and grow the buffers, %llu while evaluating %llu records\n",
              expression, static_cast<unsigned long long>(setup_allocations),
              static_cast<unsigned long long>(allocations), static_cast<unsigned long long>(evaluations));
}

void BM_SingleFieldKey(benchmark::State& state) { EvaluateKeys(state, "NUM_DATE"); }
// One iteration is a million evaluations, so a reported time of 5 ms means 5 ns per key.
BENCHMARK(BM_SingleFieldKey)->Unit(benchmark::kMillisecond);

void BM_ComputedKey(benchmark::State& state) { EvaluateKeys(state, "DTOS(DDATE)+UPPER(USERNAME)"); }
BENCHMARK(BM_ComputedKey)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace pagorix::dbf

BENCHMARK_MAIN();
