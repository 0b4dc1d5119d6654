// The index engine's costs on the program's road and around it, side by
// side with SQLite, which a user would pick instead:
//
//   append   200,000 job log records through the table file with the
//            NUM_DATE tag of main.mdx maintained, against the same appends
//            without an index, in the exclusive mode and in the shared mode
//            the program uses; and the same records inserted into SQLite
//            with an index on num_date, one transaction per insert, WAL,
//            synchronous=OFF (bench/sqlite_job_log.h)
//   seek     random keys of those 200,000 records, found through the index
//            cursor in both modes and through SQLite's index
//   rebuild  RebuildIndex of a tag of 1,000,000 keys, against std::sort of
//            the same keys
//   big seek a seek of a random key in that tag of 1,000,000 records, in
//            both modes, against a Locate that scans the dataset for it
//
// Measuring on a loaded machine: every measurement runs once untimed first
// (caches, the page cache and the allocator warm up), then in `runs` timed
// rounds in which the engine's runs and SQLite's alternate, so that a spell
// of load falls on both sides. A figure is the best of its rounds (load
// only ever adds time); the medians are printed beside them. Both sides get
// the same records and the same keys in the same order.
//
// Microseconds per record or per seek. The output ends with:
//
//   target indexed-exclusive-append MICROSECONDS
//   target indexed-shared-append MICROSECONDS
//   target seek-exclusive MICROSECONDS          (the tag of 1,000,000)
//   target seek-shared MICROSECONDS             (the tag of 1,000,000)
//   target rebuild-vs-sort RATIO
//   target indexed-exclusive-append-vs-sqlite RATIO    (ours / SQLite's)
//   target seek-exclusive-vs-sqlite RATIO
//   target indexed-shared-append-vs-sqlite RATIO
//   target seek-shared-vs-sqlite RATIO
//
// Arguments: [append records (200000)] [tag records (1000000)] [runs (3)].
//
//   index_bench --steps PHASE COUNT [RECORDS (200000)]
//
// fills a job log of RECORDS records (or SQLite's), warms up, and then
// runs only COUNT steps of one phase: exclusive-append, shared-append,
// sqlite-append, exclusive-seek, shared-seek or sqlite-seek. The system
// calls of a step are the difference between a run of COUNT steps and a
// run of none (bench/syscalls_per_step does that with strace).
#include <algorithm>
#include <array>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <functional>
#include <memory>
#include <random>
#include <string>
#include <string_view>
#include <vector>

#include "dbf/Dbf.h"
#include "dbf/Dbf_DbfFile.h"
#include "dbf/Dbf_IdxCur.h"
#include "job_log_builder.h"
#include "sqlite_job_log.h"
#include "support/job_log_table.h"

namespace pagorix::dbf {
namespace {

using namespace dataset;
using bench::TSqliteJobLog;
using bench::TTempFolder;
using Clock = std::chrono::steady_clock;
namespace fs = std::filesystem;

struct Settings {
  int append_records = 200000;
  int tag_records = 1000000;
  int runs = 3;
};

constexpr int kSeeks = 100000;

double Seconds(Clock::duration d) { return std::chrono::duration<double>(d).count(); }

double TimeOf(const std::function<void()>& body) {
  const Clock::time_point start = Clock::now();
  body();
  return Seconds(Clock::now() - start);
}

// The timed rounds of one measurement.
class TTimes {
 public:
  void Add(double seconds) { seconds_.push_back(seconds); }
  double Best() const { return seconds_.empty() ? 0 : *std::min_element(seconds_.begin(), seconds_.end()); }
  double Median() const {
    if (seconds_.empty()) return 0;
    std::vector<double> sorted = seconds_;
    std::sort(sorted.begin(), sorted.end());
    const size_t n = sorted.size();
    return n % 2 ? sorted[n / 2] : (sorted[n / 2 - 1] + sorted[n / 2]) / 2;
  }

 private:
  std::vector<double> seconds_;
};

// Best of `runs` timings of `body` after one untimed run (seconds).
double Best(int runs, const std::function<void()>& prepare, const std::function<void()>& body) {
  TTimes times;
  for (int run = 0; run <= runs; ++run) {
    if (prepare) prepare();
    const double seconds = TimeOf(body);
    if (run > 0) times.Add(seconds);
  }
  return times.Best();
}

// ---------------------------------------------------------------- records

// The job key of record n, 20 characters as the program forms it: the
// spooler's job number, which wraps, and the submission time. Job numbers
// cycle, so new keys land all over the tree, not only at its end.
void JobKey(int64_t n, char (&key)[21]) {
  // n counts from 1: a job number of 5 digits and a time of 14.
  const auto job = static_cast<unsigned>(static_cast<uint64_t>(n) * 7919 % 65536);
  const auto time = static_cast<unsigned long long>(20240305080000LL + n) % 100000000000000ULL;
  std::snprintf(key, sizeof key, "%05u_%014llu", job, time);
}

// Record n of the job log, the same for the engine and for SQLite.
struct TBenchJob {
  explicit TBenchJob(int64_t n) : id(std::to_string(n % 65536)), pages(n) { JobKey(n, key); }
  std::string id;
  char key[21];
  int64_t pages;
  static constexpr double kDate = 45356.0;  // 2024-03-05
  static constexpr std::string_view kDateText = "2024-03-05";
  static constexpr std::string_view kTime = "08:00:00";
  static constexpr std::string_view kPrinter = "Pagorix-Virtual";
  static constexpr std::string_view kMachine = "desk-07";
  static constexpr std::string_view kUser = "ivanov";
};

void FillJobRecord(TDbfFile& table, std::vector<uint8_t>& record, const TBenchJob& job) {
  table.BlankRecord(record);
  const auto text = [&](int field, std::string_view value) {
    std::array<char, 32> z{};
    std::memcpy(z.data(), value.data(), std::min(value.size(), z.size() - 1));
    const size_t used = std::min(value.size(), z.size() - 1) + 1;  // the text and its NUL
    table.EncodeField(field, ftString, record, std::span(reinterpret_cast<const uint8_t*>(z.data()), used));
  };
  text(0, job.id);
  text(1, job.key);
  table.EncodeField(2, ftDate, record, std::span(reinterpret_cast<const uint8_t*>(&TBenchJob::kDate), 8));
  text(3, TBenchJob::kTime);
  text(4, TBenchJob::kPrinter);
  text(5, TBenchJob::kMachine);
  text(6, TBenchJob::kUser);
  table.EncodeField(7, ftLargeint, record, std::span(reinterpret_cast<const uint8_t*>(&job.pages), 8));
}

void AppendToSqlite(TSqliteJobLog& log, const TBenchJob& job) {
  log.Append({job.id, std::string_view(job.key, 20), TBenchJob::kDateText, TBenchJob::kTime, TBenchJob::kPrinter,
              TBenchJob::kMachine, TBenchJob::kUser, job.pages});
}

// A new job log (main.dbf, with main.mdx when `indexed`) in `folder`.
std::string CreateJobLog(const fs::path& folder, bool indexed) {
  fs::create_directories(folder);
  const std::string path = (folder / "main.dbf").string();
  fs::remove(path);
  fs::remove(folder / "main.mdx");
  TDbf dbf;
  testing::DeclareJobLog(dbf);
  if (!indexed) dbf.Indexes().Clear();
  dbf.SetTableName(path);
  dbf.CreateTableFile();
  return path;
}

std::unique_ptr<TDbfFile> OpenJobLog(const std::string& path, bool shared, bool indexed) {
  auto table = std::make_unique<TDbfFile>(path);
  table->SetMode(shared ? pmReadWriteOpen : pmExclusiveOpen);
  table->Open();
  if (indexed && !table->MdxFile()) {
    std::fprintf(stderr, "%s: the job log has no main.mdx\n", path.c_str());
    std::exit(1);
  }
  return table;
}

// Appends records first..last to an open job log.
void AppendJobs(TDbfFile& table, int64_t first, int64_t last) {
  std::vector<uint8_t> record(static_cast<size_t>(table.RecordSize()));
  for (int64_t n = first; n <= last; ++n) {
    FillJobRecord(table, record, TBenchJob(n));
    table.AppendRecord(record);
  }
}

void AppendJobsToSqlite(TSqliteJobLog& log, int64_t first, int64_t last) {
  for (int64_t n = first; n <= last; ++n) AppendToSqlite(log, TBenchJob(n));
}

// Seconds for appending `count` records to a new job log in `folder`.
double TimeEngineAppends(const fs::path& folder, int count, bool indexed, bool shared) {
  const std::string path = CreateJobLog(folder, indexed);
  auto table = OpenJobLog(path, shared, indexed);
  return TimeOf([&] {
    AppendJobs(*table, 1, count);
    table->Close();
  });
}

double TimeSqliteAppends(const std::string& path, int count) {
  TSqliteJobLog log(path, true);
  return TimeOf([&] { AppendJobsToSqlite(log, 1, count); });
}

// ---------------------------------------------------------------- seeks

// `count` keys of records drawn at random from 1..records, with the
// record number each belongs to.
struct TSeekKeys {
  std::vector<std::array<char, 21>> keys;
  std::vector<int32_t> rec_nos;
};

TSeekKeys DrawKeys(int records, int count, uint32_t seed) {
  TSeekKeys set;
  std::mt19937 random(seed);
  for (int i = 0; i < count; ++i) {
    const int32_t n = static_cast<int32_t>(random() % static_cast<uint32_t>(records)) + 1;
    std::array<char, 21> key;
    char text[21];
    JobKey(n, text);
    std::memcpy(key.data(), text, sizeof text);
    set.keys.push_back(key);
    set.rec_nos.push_back(n);
  }
  return set;
}

// An index cursor on NUM_DATE of a job log opened in one mode.
class TEngineSeeker {
 public:
  TEngineSeeker(const std::string& path, bool shared) : table_(OpenJobLog(path, shared, true)) {
    table_->MdxFile()->SelectTagByName("NUM_DATE");
    cursor_ = std::make_unique<TIndexCursor>(*table_->MdxFile());
  }
  int32_t Seek(const std::array<char, 21>& key) {
    return cursor_->SeekKey(reinterpret_cast<const uint8_t*>(key.data()), smExact) ? cursor_->GetRecordNumber() : 0;
  }

 private:
  std::unique_ptr<TDbfFile> table_;
  std::unique_ptr<TIndexCursor> cursor_;
};

// Seeks every key; counts the keys not found at their record.
template <typename Seeker>
int SeekAll(Seeker& seeker, const TSeekKeys& set) {
  int wrong = 0;
  for (size_t i = 0; i < set.keys.size(); ++i)
    if (seeker.Seek(set.keys[i]) != set.rec_nos[i]) ++wrong;
  return wrong;
}

class TSqliteSeeker {
 public:
  explicit TSqliteSeeker(const std::string& path) : log_(path, false) {}
  int32_t Seek(const std::array<char, 21>& key) {
    return static_cast<int32_t>(log_.Seek(std::string_view(key.data(), 20)));
  }

 private:
  TSqliteJobLog log_;
};

// ---------------------------------------------------------------- the big tag

// A narrow table of `count` records keyed like the job log, with the tag
// NUM_DATE built once.
std::string CreateKeyTable(const fs::path& folder, int count) {
  const std::string path = (folder / "keys.dbf").string();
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
  TEngineSeeker seeker(path, shared);
  const TSeekKeys set = DrawKeys(s.tag_records, seeks, 5);
  int wrong = 0;
  const double seconds = Best(s.runs, nullptr, [&] { wrong = SeekAll(seeker, set); });
  if (wrong) std::printf("warning: %d seeks missed\n", wrong);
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
  scan_us = TimeOf([&] {
              for (int i = 0; i < scans; ++i) dbf.Locate("NUM_DATE", Variant(key_of()), 0);
            }) *
            1e6 / scans;
  dbf.Close();
}

// ---------------------------------------------------------------- side by side

struct TSideBySide {
  double exclusive_append = 0, shared_append = 0, plain_exclusive_append = 0, plain_shared_append = 0,
         sqlite_append = 0;
  double exclusive_seek = 0, shared_seek = 0, sqlite_seek = 0;
};

void PrintLine(const char* name, const TTimes& times, double per) {
  std::printf("  %-28s best %8.2f  median %8.2f\n", name, times.Best() * 1e6 / per, times.Median() * 1e6 / per);
}

TSideBySide AppendsAndSeeksBesideSqlite(const Settings& s, const fs::path& folder) {
  const int count = s.append_records;
  const std::string sqlite_path = (folder / "jobs.db").string();
  struct TAppendKind {
    const char* name;
    std::function<double(int)> run;
    TTimes times;
  };
  std::vector<TAppendKind> kinds;
  kinds.push_back({"engine exclusive, no index", [&](int n) { return TimeEngineAppends(folder / "ep", n, false, false); }, {}});
  kinds.push_back({"engine exclusive, NUM_DATE", [&](int n) { return TimeEngineAppends(folder / "ei", n, true, false); }, {}});
  kinds.push_back({"engine shared, no index", [&](int n) { return TimeEngineAppends(folder / "sp", n, false, true); }, {}});
  kinds.push_back({"engine shared, NUM_DATE", [&](int n) { return TimeEngineAppends(folder / "si", n, true, true); }, {}});
  kinds.push_back({"SQLite, index on num_date", [&](int n) { return TimeSqliteAppends(sqlite_path, n); }, {}});
  std::printf("appending %d job log records, %d rounds, microseconds per record\n", count, s.runs);
  for (int round = 0; round <= s.runs; ++round) {
    // The untimed first round is a tenth of the size: it only warms up.
    for (TAppendKind& kind : kinds) {
      const double seconds = kind.run(round == 0 ? std::max(1, count / 10) : count);
      if (round > 0) kind.times.Add(seconds);
    }
  }
  for (const TAppendKind& kind : kinds) PrintLine(kind.name, kind.times, count);

  TSideBySide result;
  result.plain_exclusive_append = kinds[0].times.Best() * 1e6 / count;
  result.exclusive_append = kinds[1].times.Best() * 1e6 / count;
  result.plain_shared_append = kinds[2].times.Best() * 1e6 / count;
  result.shared_append = kinds[3].times.Best() * 1e6 / count;
  result.sqlite_append = kinds[4].times.Best() * 1e6 / count;

  // The seeks go to the logs the last round left: the same 200,000 records
  // for both sides. Each pass over the keys follows an untimed one on the
  // same handle, so every pass seeks in a warm tree.
  const std::string engine_path = (folder / "ei" / "main.dbf").string();
  const TSeekKeys set = DrawKeys(count, kSeeks, 5);
  std::printf("seeking %d random keys of those records, %d rounds, microseconds per seek\n", kSeeks, s.runs);
  TTimes exclusive_times, shared_times, sqlite_times;
  int wrong = 0;
  const auto time_warm = [&](auto& seeker) {
    wrong += SeekAll(seeker, set);
    return TimeOf([&] { wrong += SeekAll(seeker, set); });
  };
  for (int round = 1; round <= s.runs; ++round) {
    {
      TEngineSeeker seeker(engine_path, false);
      exclusive_times.Add(time_warm(seeker));
    }
    {
      TEngineSeeker seeker(engine_path, true);
      shared_times.Add(time_warm(seeker));
    }
    TSqliteSeeker seeker(sqlite_path);
    sqlite_times.Add(time_warm(seeker));
  }
  if (wrong) std::printf("warning: %d seeks did not find their record\n", wrong);
  PrintLine("engine exclusive", exclusive_times, kSeeks);
  PrintLine("engine shared", shared_times, kSeeks);
  PrintLine("SQLite", sqlite_times, kSeeks);
  result.exclusive_seek = exclusive_times.Best() * 1e6 / kSeeks;
  result.shared_seek = shared_times.Best() * 1e6 / kSeeks;
  result.sqlite_seek = sqlite_times.Best() * 1e6 / kSeeks;
  return result;
}

// ---------------------------------------------------------------- steps

// Fills a log of `records` records, warms up, and runs `count` steps of
// `phase`; see the head of this file.
int Steps(const std::string& phase, int count, int records) {
  TTempFolder folder("pagorix-index-steps");
  const std::string sqlite_path = (folder.Path() / "jobs.db").string();
  const bool sqlite = phase.rfind("sqlite-", 0) == 0;
  const bool shared = phase.rfind("shared-", 0) == 0;
  const bool appends = phase.ends_with("-append");
  const bool seeks = phase.ends_with("-seek");
  if (!appends && !seeks) {
    std::fprintf(stderr, "index_bench: unknown phase %s\n", phase.c_str());
    return 2;
  }
  // The same keys whatever the count: the first 1,000 warm up, the steps
  // take them from the start again.
  const TSeekKeys set = DrawKeys(records, kSeeks, 5);
  const TSeekKeys warm_up = DrawKeys(records, 1000, 5);
  const auto seek_steps = [&](auto& seeker) {
    SeekAll(seeker, warm_up);
    for (int i = 0; i < count; ++i) seeker.Seek(set.keys[static_cast<size_t>(i) % set.keys.size()]);
  };
  if (sqlite) {
    {
      TSqliteJobLog log(sqlite_path, true);
      log.Exec("BEGIN");
      AppendJobsToSqlite(log, 1, records);
      log.Exec("COMMIT");
    }
    if (appends) {
      TSqliteJobLog log(sqlite_path, false);
      AppendJobsToSqlite(log, records + 1, records + count);
    } else {
      TSqliteSeeker seeker(sqlite_path);
      seek_steps(seeker);
    }
    return 0;
  }
  const std::string path = CreateJobLog(folder.Path(), true);
  {
    auto table = OpenJobLog(path, false, true);
    AppendJobs(*table, 1, records);
  }
  if (appends) {
    auto table = OpenJobLog(path, shared, true);
    AppendJobs(*table, records + 1, records + 1000);  // warm-up
    AppendJobs(*table, records + 1001, records + 1000 + count);
  } else {
    TEngineSeeker seeker(path, shared);
    seek_steps(seeker);
  }
  return 0;
}

// ---------------------------------------------------------------- main

int Main(int argc, char** argv) {
  if (argc > 1 && std::string_view(argv[1]) == "--steps") {
    if (argc < 4) {
      std::fprintf(stderr, "usage: index_bench --steps PHASE COUNT [RECORDS]\n");
      return 2;
    }
    return Steps(argv[2], std::max(0, std::atoi(argv[3])), argc > 4 ? std::max(1, std::atoi(argv[4])) : 200000);
  }
  Settings s;
  if (argc > 1) s.append_records = std::max(1, std::atoi(argv[1]));
  if (argc > 2) s.tag_records = std::max(1, std::atoi(argv[2]));
  if (argc > 3) s.runs = std::max(1, std::atoi(argv[3]));
  TTempFolder folder("pagorix-index-bench");

  const TSideBySide side = AppendsAndSeeksBesideSqlite(s, folder.Path());
  std::printf("  exclusive: without index %.2f, with NUM_DATE %.2f, ratio %.2f\n", side.plain_exclusive_append,
              side.exclusive_append, side.exclusive_append / side.plain_exclusive_append);
  std::printf("  shared:    without index %.2f, with NUM_DATE %.2f, ratio %.2f\n", side.plain_shared_append,
              side.shared_append, side.shared_append / side.plain_shared_append);

  std::printf("a tag of %d keys\n", s.tag_records);
  const std::string keys = CreateKeyTable(folder.Path(), s.tag_records);
  double rebuild = 0, sort = 0;
  RebuildAgainstSort(s, keys, rebuild, sort);
  std::printf("  RebuildIndex %.3f s, std::sort %.3f s, ratio %.2f\n", rebuild, sort, rebuild / sort);
  const double seek_exclusive = SeekRun(s, keys, false, 200000);
  const double seek_shared = SeekRun(s, keys, true, 100000);
  double locate_seek = 0, locate_scan = 0;
  LocateRuns(s, keys, locate_seek, locate_scan);
  std::printf("  seek (microseconds): exclusive %.2f, shared %.2f; Locate with the tag %.2f, scanning %.0f, ratio %.0f\n",
              seek_exclusive, seek_shared, locate_seek, locate_scan, locate_scan / locate_seek);

  std::printf("target indexed-exclusive-append %.2f\n", side.exclusive_append);
  std::printf("target indexed-shared-append %.2f\n", side.shared_append);
  std::printf("target seek-exclusive %.2f\n", seek_exclusive);
  std::printf("target seek-shared %.2f\n", seek_shared);
  std::printf("target rebuild-vs-sort %.2f\n", rebuild / sort);
  std::printf("target indexed-exclusive-append-vs-sqlite %.2f\n", side.exclusive_append / side.sqlite_append);
  std::printf("target seek-exclusive-vs-sqlite %.2f\n", side.exclusive_seek / side.sqlite_seek);
  std::printf("target indexed-shared-append-vs-sqlite %.2f\n", side.shared_append / side.sqlite_append);
  std::printf("target seek-shared-vs-sqlite %.2f\n", side.shared_seek / side.sqlite_seek);
  return 0;
}

}  // namespace
}  // namespace pagorix::dbf

int main(int argc, char** argv) { return pagorix::dbf::Main(argc, argv); }
