// Throughput of the table file's main road: appending job log records in
// the shared mode the program uses, reading them back, and the field codecs.
#include <benchmark/benchmark.h>

#include <filesystem>

#include "dbf/Dbf_DbfFile.h"
#include "app/core/job_tables.h"

namespace pagorix::dbf {
namespace {

using namespace dataset;

std::string CreateJobLog() {
  const std::string path = (std::filesystem::temp_directory_path() / "pagorix-bench-main.dbf").string();
  app::CreateJobLogTable(path);
  return path;
}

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
    table.WriteHeader();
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

}  // namespace
}  // namespace pagorix::dbf

BENCHMARK_MAIN();
