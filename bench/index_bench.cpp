// The index engine's costs on the program's road and around it:
//
//   append   200,000 job log records through the table file with the
//            NUM_DATE tag of main.mdx maintained, against the same appends
//            without an index, in the exclusive mode and in the shared mode
//            the program uses
//   rebuild  RebuildIndex of a tag of 1,000,000 keys, against std::sort of
//            the same keys
//   seek     a seek of a random key in a tag of 1,000,000 records, in both
//            modes, against a Locate that scans the dataset for it
//
// Microseconds per record or per seek, the best of several runs. The
// output ends with one line per target:
//
//   target indexed-exclusive-append MICROSECONDS
//   target indexed-shared-append MICROSECONDS
//   target seek-exclusive MICROSECONDS
//   target seek-shared MICROSECONDS
//   target rebuild-vs-sort RATIO
//
// Arguments: [append records (200000)] [tag records (1000000)] [runs (3)].
#include <algorithm>
#include <array>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <functional>
#include <random>
#include <string>
#include <vector>

#include "app/core/job_tables.h"
#include "dbf/Dbf.h"
#include "dbf/Dbf_DbfFile.h"
#include "dbf/Dbf_IdxCur.h"

namespace pagorix::dbf {
namespace {

using namespace dataset;
using Clock = std::chrono::steady_clock;

struct Settings {
  int append_records = 200000;
  int tag_records = 1000000;
  int runs = 3;
};

std::string BenchDir() { return std::filesystem::temp_directory_path().string() + "/pagorix-index-bench"; }

double Seconds(Clock::duration d) { return std::chrono::duration<double>(d).count(); }

// Best of `runs` timings of `body` (seconds).
double Best(int runs, const std::function<void()>& prepare, const std::function<void()>& body) {
  double best = 1e100;
  for (int run = 0; run < runs; ++run) {
    if (prepare) prepare();
    const Clock::time_point start = Clock::now();
    body();
    best = std::min(best, Seconds(Clock::now() - start));
  }
  return best;
}

// The job key of record n, 20 characters as the program forms it: the
// spooler's job number, which wraps, and the submission time. Job numbers
// cycle, so new keys land all over the tree, not only at its end.
void JobKey(int64_t n, char (&key)[21]) {
  std::snprintf(key, sizeof key, "%05lld_%014lld", static_cast<long long>((n * 7919) % 65536),
                static_cast<long long>(20240305080000LL + n));
}

// ---------------------------------------------------------------- appends

void FillJobRecord(TDbfFile& table, std::vector<uint8_t>& record, int64_t n) {
  table.BlankRecord(record);
  char key[21];
  JobKey(n, key);
  const std::string id = std::to_string(n % 65536);
  const auto text = [&](int field, std::string_view value) {
    std::string z(value);
    z.push_back('\0');
    table.EncodeField(field, ftString, record, std::span(reinterpret_cast<const uint8_t*>(z.data()), z.size()));
  };
  text(0, id);
  text(1, key);
  const double date = 45356.0;
  table.EncodeField(2, ftDate, record, std::span(reinterpret_cast<const uint8_t*>(&date), 8));
  text(3, "08:00:00");
  text(4, "Pagorix-Virtual");
  text(5, "desk-07");
  text(6, "ivanov");
  table.EncodeField(7, ftLargeint, record, std::span(reinterpret_cast<const uint8_t*>(&n), 8));
}

// Microseconds per append of `count` job log records to a new job log.
double AppendRun(const Settings& s, bool indexed, bool shared) {
  const std::string path = BenchDir() + "/main.dbf";
  std::vector<uint8_t> record;
  std::unique_ptr<TDbfFile> table;
  const auto prepare = [&] {
    table.reset();
    std::filesystem::remove(path);
    std::filesystem::remove(BenchDir() + "/main.mdx");
    {
      TDbf dbf;
      app::DeclareJobLog(dbf);
      if (!indexed) dbf.Indexes().Clear();
      dbf.SetTableName(path);
      dbf.CreateTableFile();
    }
    table = std::make_unique<TDbfFile>(path);
    table->SetMode(shared ? pmReadWriteOpen : pmExclusiveOpen);
    table->Open();
    if (indexed && !table->MdxFile()) std::abort();
    record.assign(static_cast<size_t>(table->RecordSize()), 0);
  };
  const double seconds = Best(s.runs, prepare, [&] {
    for (int64_t n = 1; n <= s.append_records; ++n) {
      FillJobRecord(*table, record, n);
      table->AppendRecord(record);
    }
    table->Close();
  });
  table.reset();
  return seconds * 1e6 / s.append_records;
}

// ---------------------------------------------------------------- the big tag

// A narrow table of `count` records keyed like the job log, with the tag
// NUM_DATE built once.
std::string CreateKeyTable(int count) {
  const std::string path = BenchDir() + "/keys.dbf";
  std::filesystem::remove(path);
  std::filesystem::remove(BenchDir() + "/keys.mdx");
  {
    TDbfFieldDefs defs;
    TDbfFieldDef& key = defs.Add();
    key.SetFieldName("NUM_DATE");
    key.SetFieldType(ftString);
    key.SetSize(20);
    TDbfFieldDef& pages = defs.Add();
    pages.SetFieldName("TOTALPGS");
    pages.SetFieldType(ftInteger);
    pages.SetSize(9);
    CreateTableFile(path, dlBase4, defs);
  }
  TDbfFile table(path);
  table.SetMode(pmExclusiveOpen);
  table.Open();
  std::vector<uint8_t> record(static_cast<size_t>(table.RecordSize()));
  for (int64_t n = 1; n <= count; ++n) {
    table.BlankRecord(record);
    char key[21];
    JobKey(n, key);
    std::memcpy(record.data() + 1, key, 20);
    const int32_t pages = static_cast<int32_t>(n % 100);
    table.EncodeField(1, ftInteger, record, std::span(reinterpret_cast<const uint8_t*>(&pages), 4));
    table.AppendRecord(record);
  }
  table.OpenIndex("NUM_DATE", "NUM_DATE", 0, true);
  table.Close();
  return path;
}

// RebuildIndex of the tag against std::sort of the same keys.
void RebuildAgainstSort(const Settings& s, const std::string& path, double& rebuild_seconds, double& sort_seconds) {
  std::vector<std::array<char, 20>> keys(static_cast<size_t>(s.tag_records));
  std::vector<std::array<char, 20>> work;
  sort_seconds = Best(
      s.runs,
      [&] {
        for (int64_t n = 1; n <= s.tag_records; ++n) {
          char key[21];
          JobKey(n, key);
          std::memcpy(keys[static_cast<size_t>(n - 1)].data(), key, 20);
        }
        work = keys;
      },
      [&] { std::sort(work.begin(), work.end()); });
  TDbfFile table(path);
  table.SetMode(pmExclusiveOpen);
  table.Open();
  rebuild_seconds = Best(s.runs, nullptr, [&] { table.RebuildIndex(*table.MdxFile(), "NUM_DATE"); });
  table.Close();
}

// Microseconds per seek of a random present key through the index cursor.
double SeekRun(const Settings& s, const std::string& path, bool shared, int seeks) {
  TDbfFile table(path);
  table.SetMode(shared ? pmReadWriteOpen : pmExclusiveOpen);
  table.Open();
  TIndexFile& mdx = *table.MdxFile();
  mdx.SelectTagByName("NUM_DATE");
  TIndexCursor cursor(mdx);
  std::mt19937 random(5);
  std::vector<std::array<char, 21>> keys(static_cast<size_t>(seeks));
  for (auto& key : keys) {
    char text[21];
    JobKey(static_cast<int64_t>(random() % static_cast<uint32_t>(s.tag_records)) + 1, text);
    std::memcpy(key.data(), text, 21);
  }
  int misses = 0;
  const double seconds = Best(s.runs, nullptr, [&] {
    for (const auto& key : keys)
      if (!cursor.SeekKey(reinterpret_cast<const uint8_t*>(key.data()), smExact)) ++misses;
  });
  if (misses) std::printf("warning: %d seeks missed\n", misses);
  return seconds * 1e6 / seeks;
}

// Locate through the dataset: with the tag active (a seek) and without it
// (a scan of every record up to the one found), microseconds per Locate.
void LocateRuns(const Settings& s, const std::string& path, double& seek_us, double& scan_us) {
  TDbf dbf;
  dbf.SetTableName(path);
  dbf.SetExclusive(true);
  dbf.Open();
  std::mt19937 random(9);
  const auto key_of = [&] {
    char text[21];
    JobKey(static_cast<int64_t>(random() % static_cast<uint32_t>(s.tag_records)) + 1, text);
    return std::string(text);
  };
  const int seeks = 20000;
  dbf.SetIndexName("NUM_DATE");
  seek_us = Best(s.runs, nullptr, [&] {
                for (int i = 0; i < seeks; ++i) dbf.Locate("NUM_DATE", Variant(key_of()), 0);
              }) *
            1e6 / seeks;
  dbf.SetIndexName("");
  const int scans = 3;
  scan_us = Best(1, nullptr, [&] {
              for (int i = 0; i < scans; ++i) dbf.Locate("NUM_DATE", Variant(key_of()), 0);
            }) *
            1e6 / scans;
  dbf.Close();
}

int Main(int argc, char** argv) {
  Settings s;
  if (argc > 1) s.append_records = std::max(1, std::atoi(argv[1]));
  if (argc > 2) s.tag_records = std::max(1, std::atoi(argv[2]));
  if (argc > 3) s.runs = std::max(1, std::atoi(argv[3]));
  std::filesystem::create_directories(BenchDir());

  std::printf("appending %d job log records, best of %d runs, microseconds per record\n", s.append_records, s.runs);
  const double plain_exclusive = AppendRun(s, false, false);
  const double indexed_exclusive = AppendRun(s, true, false);
  const double plain_shared = AppendRun(s, false, true);
  const double indexed_shared = AppendRun(s, true, true);
  std::printf("  exclusive: without index %.2f, with NUM_DATE %.2f, ratio %.2f\n", plain_exclusive, indexed_exclusive,
              indexed_exclusive / plain_exclusive);
  std::printf("  shared:    without index %.2f, with NUM_DATE %.2f, ratio %.2f\n", plain_shared, indexed_shared,
              indexed_shared / plain_shared);

  std::printf("a tag of %d keys\n", s.tag_records);
  const std::string keys = CreateKeyTable(s.tag_records);
  double rebuild = 0, sort = 0;
  RebuildAgainstSort(s, keys, rebuild, sort);
  std::printf("  RebuildIndex %.3f s, std::sort %.3f s, ratio %.2f\n", rebuild, sort, rebuild / sort);
  const double seek_exclusive = SeekRun(s, keys, false, 200000);
  const double seek_shared = SeekRun(s, keys, true, 100000);
  double locate_seek = 0, locate_scan = 0;
  LocateRuns(s, keys, locate_seek, locate_scan);
  std::printf("  seek (microseconds): exclusive %.2f, shared %.2f; Locate with the tag %.2f, scanning %.0f, ratio %.0f\n",
              seek_exclusive, seek_shared, locate_seek, locate_scan, locate_scan / locate_seek);

  std::filesystem::remove_all(BenchDir());
  std::printf("target indexed-exclusive-append %.2f\n", indexed_exclusive);
  std::printf("target indexed-shared-append %.2f\n", indexed_shared);
  std::printf("target seek-exclusive %.2f\n", seek_exclusive);
  std::printf("target seek-shared %.2f\n", seek_shared);
  std::printf("target rebuild-vs-sort %.2f\n", rebuild / sort);
  return 0;
}

}  // namespace
}  // namespace pagorix::dbf

int main(int argc, char** argv) { return pagorix::dbf::Main(argc, argv); }
