// What the central log costs, against PostgreSQL doing the same work bare,
// on a private server of its own (scripts/postgres, flushing to disk as a
// real one does):
//
//   forward   a backlog of 100,000 records of one installation delivered
//             through the layer (TCentralLog::Deliver, batches of 5,000:
//             COPY into the session's table, then the upsert), against
//             psql's \copy of the same rows, in COPY's text form, straight
//             into pagorix.jobs. Both start from an empty job table whose
//             partitions exist; the layer's side includes connecting and
//             its schema check.
//   summary   the totals of a year of 10,000,000 rows (200 installations,
//             8,000 users, 300 printers, 4,000 computers, 12 monthly
//             partitions; made inside the server with generate_series)
//             through TCentralLog::Summarize, local days in Europe/Kyiv,
//             against psql running the bare GROUP BY GROUPING SETS of the
//             same groupings over the same range, its rows thrown away
//   month     one month's totals (March, in Europe/Kyiv) of that table
//             through the layer
//
// Every measurement runs once untimed first, then in `runs` rounds in which
// the layer's run and the bare one alternate; a figure is the best of its
// rounds. The output ends with:
//
//   target forward-100k-vs-copy RATIO           (the layer's time / COPY's)
//   target central-summary-10m-vs-groupby RATIO (the layer's time / psql's)
//   target central-month-of-year-ms MS
//
// Arguments: [backlog records (100000)] [summary rows (10000000)] [runs (3)].
// The server's folder is made under /tmp and removed afterwards.

#include <sys/wait.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <fstream>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "central/central_log.h"
#include "central/connection.h"
#include "central/copy_text.h"
#include "central/partitions.h"
#include "platform/temp_folder.h"

namespace pagorix::central {
namespace {

using Clock = std::chrono::steady_clock;

constexpr size_t kBatch = 5000;
constexpr int64_t k2025 = 1735689600;  // 2025-01-01 00:00:00 UTC

int Shell(const std::string& command, std::string* output = nullptr) {
  FILE* pipe = ::popen(("export LC_ALL=C; " + command + " 2>&1").c_str(), "r");
  if (!pipe) return -1;
  std::string text;
  char buffer[4096];
  size_t got;
  while ((got = std::fread(buffer, 1, sizeof buffer, pipe)) > 0) text.append(buffer, got);
  const int status = ::pclose(pipe);
  if (output) *output = text;
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

std::string Quoted(const std::string& text) {
  std::string quoted = "'";
  for (char c : text) quoted += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return quoted + "'";
}

void Psql(const std::string& conninfo, const std::string& command) {
  std::string output;
  if (Shell("psql -X -q -v ON_ERROR_STOP=1 -o /dev/null " + Quoted(conninfo) + " -c " + Quoted(command), &output) !=
      0) {
    std::fprintf(stderr, "central_bench: psql failed: %s\n%s\n", command.c_str(), output.c_str());
    std::exit(1);
  }
}

double Seconds(const std::function<void()>& work) {
  const auto start = Clock::now();
  work();
  return std::chrono::duration<double>(Clock::now() - start).count();
}

struct TFigure {
  std::vector<double> rounds;
  double Best() const { return *std::min_element(rounds.begin(), rounds.end()); }
  double Median() const {
    std::vector<double> sorted = rounds;
    std::sort(sorted.begin(), sorted.end());
    return sorted[sorted.size() / 2];
  }
};

// A busy room's backlog: 2,740 jobs a day, from 2025-01-01.
std::vector<TCentralJob> Backlog(int count) {
  static const char* const kUsers[] = {"ivanov", "Коваленко", "petrenko", "Сидоренко Ольга", "admin"};
  std::vector<TCentralJob> jobs(count);
  for (int i = 0; i < count; ++i) {
    TCentralJob& job = jobs[i];
    job.job_key = i + 1;
    job.job_id = i % 100000 + 1;
    job.submitted = k2025 + int64_t{i} * 86400 / 2740;
    job.printer = "Kyocera FS-1035 (кабинет " + std::to_string(i % 12) + ")";
    job.computer = "buh-" + std::to_string(i % 40);
    job.user = kUsers[i % 5];
    job.pages = 1 + i % 30;
    job.outcome = "completed";
    job.ended = job.submitted + 20;
    job.copies = 1;
    job.doc_pages = job.impressions = job.pages;
    job.sheets = (job.pages + 1) / 2;
    job.sides = "two-sided-long-edge";
    job.color_mode = "monochrome";
    job.media = "iso_a4_210x297mm";
    job.number_up = 1;
  }
  return jobs;
}

std::string UtcText(int64_t seconds) {
  const time_t moment = static_cast<time_t>(seconds);
  struct tm parts {};
  gmtime_r(&moment, &parts);
  char text[40];
  std::strftime(text, sizeof text, "%Y-%m-%d %H:%M:%S+00", &parts);
  return text;
}

// The same rows as pagorix.jobs holds them, in COPY's text form.
std::string CopyFile(const std::vector<TCentralJob>& jobs, const std::string& installation) {
  std::string data;
  for (const TCentralJob& job : jobs) {
    TCopyRow row(data);
    row.Text(installation).Int(job.job_key).Text(UtcText(job.submitted)).Int(job.job_id);
    row.Text(job.printer).Text(job.computer).Text(job.user).Int(job.pages).Text(job.outcome);
    row.Text(UtcText(job.ended)).Int(job.copies).Int(job.doc_pages).Int(job.impressions).Int(job.sheets);
    row.Text(job.sides).Text(job.color_mode).Text(job.media).Int(job.number_up).Text(job.document_name);
    row.End();
  }
  return data;
}

void Forward(const std::string& conninfo, const std::string& folder, int records, int runs, double& ratio) {
  const std::vector<TCentralJob> jobs = Backlog(records);
  const TInstallation installation{"desk-1", "buh-01"};
  const std::string file = folder + "/backlog.copy";
  std::ofstream(file, std::ios::binary) << CopyFile(jobs, installation.id);
  TConnectionOptions options;
  options.conninfo = conninfo;
  options.statement_timeout_ms = 600000;
  {
    TCentralLog log(options);
    log.Connect();
    std::set<TMonth> months;
    for (const TCentralJob& job : jobs) months.insert(MonthOf(job.submitted));
    TPartitionCache partitions;
    partitions.Ensure(log.Connection(), months);
  }
  const auto empty = [&] { Psql(conninfo, "TRUNCATE pagorix.jobs, pagorix.installations"); };
  const auto layer = [&] {
    TCentralLog log(options);
    int64_t inserted = 0;
    for (size_t at = 0; at < jobs.size(); at += kBatch)
      inserted += log.Deliver(installation, std::span(jobs).subspan(at, std::min(kBatch, jobs.size() - at))).inserted;
    if (inserted != records) {
      std::fprintf(stderr, "central_bench: %lld of %d records inserted\n", static_cast<long long>(inserted), records);
      std::exit(1);
    }
  };
  const auto copy = [&] { Psql(conninfo, "\\copy pagorix.jobs FROM " + Quoted(file)); };
  TFigure ours, bare;
  empty();
  layer();
  empty();
  copy();
  for (int round = 0; round < runs; ++round) {
    empty();
    ours.rounds.push_back(Seconds(layer));
    empty();
    bare.rounds.push_back(Seconds(copy));
  }
  ratio = ours.Best() / bare.Best();
  std::printf("forward %d records: layer %.3f s (median %.3f), psql \\copy %.3f s (median %.3f): %.2f\n", records,
              ours.Best(), ours.Median(), bare.Best(), bare.Median(), ratio);
  // For the record, not a target: the same backlog sent again (the
  // upsert, changing nothing), and once more with every page count grown.
  empty();
  layer();
  const double replay = Seconds([&] {
    TCentralLog log(options);
    for (size_t at = 0; at < jobs.size(); at += kBatch)
      log.Deliver(installation, std::span(jobs).subspan(at, std::min(kBatch, jobs.size() - at)));
  });
  std::vector<TCentralJob> grown = jobs;
  for (TCentralJob& job : grown) ++job.pages;
  const double update = Seconds([&] {
    TCentralLog log(options);
    for (size_t at = 0; at < grown.size(); at += kBatch)
      log.Deliver(installation, std::span(grown).subspan(at, std::min(kBatch, grown.size() - at)));
  });
  std::printf("the same %d records again: %.3f s unchanged, %.3f s with every page count grown\n", records, replay,
              update);
  empty();
}

// For the record, not a target: the load an organisation puts on the
// server, many installations each sending a few records a batch (a job
// queued, printing, completed), each batch committed on its own.
void SmallBatches(const std::string& conninfo, int sessions, int batches) {
  constexpr int kRecords = 3;
  const std::vector<TCentralJob> jobs = Backlog(sessions * batches * kRecords);
  TConnectionOptions options;
  options.conninfo = conninfo;
  {
    TCentralLog log(options);
    log.Connect();
    std::set<TMonth> months;
    for (const TCentralJob& job : jobs) months.insert(MonthOf(job.submitted));
    TPartitionCache partitions;
    partitions.Ensure(log.Connection(), months);
  }
  const auto start = Clock::now();
  std::vector<std::thread> threads;
  for (int session = 0; session < sessions; ++session) {
    threads.emplace_back([&, session] {
      TCentralLog log(options);
      const TInstallation installation{"desk-" + std::to_string(session), "pc-" + std::to_string(session)};
      for (int batch = 0; batch < batches; ++batch) {
        const size_t first = static_cast<size_t>((session * batches + batch) * kRecords);
        log.Deliver(installation, std::span(jobs).subspan(first, static_cast<size_t>(kRecords)));
      }
    });
  }
  for (std::thread& thread : threads) thread.join();
  const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
  const double sent = static_cast<double>(sessions) * batches;
  std::printf("small batches: %d sessions, %d batches of %d records each: %.0f batches/s, %.0f records/s\n", sessions,
              batches, kRecords, sent / seconds, sent * kRecords / seconds);
}

void MakeYear(const std::string& conninfo, long long rows) {
  TConnectionOptions options;
  options.conninfo = conninfo;
  TCentralLog log(options);
  log.Connect();
  std::set<TMonth> months;
  for (int month = 0; month < 12; ++month) months.insert(2025 * 12 + month);
  TPartitionCache partitions;
  partitions.Ensure(log.Connection(), months);
  const std::string n = std::to_string(rows);
  const auto start = Clock::now();
  Psql(conninfo,
       "INSERT INTO pagorix.jobs SELECT 'office-' || (g % 200), g, "
       "timestamptz '2025-01-01 00:00:00+00' + (g::float8 * 31535999 / " + n + ") * interval '1 second', "
       "g % 100000 + 1, 'printer-' || (g % 300), 'pc-' || (g % 4000), 'user-' || (g % 8000), 1 + g % 25, "
       "'completed', timestamptz '2025-01-01 00:00:20+00' + (g::float8 * 31535999 / " + n + ") * interval '1 second', "
       "1, 1 + g % 25, 1 + g % 25, 1 + g % 13, 'one-sided', 'monochrome', 'iso_a4_210x297mm', 1, '' "
       "FROM generate_series(1, " + n + ") g");
  Psql(conninfo, "VACUUM (ANALYZE) pagorix.jobs");
  std::printf("made %lld rows in %.0f s\n", rows, std::chrono::duration<double>(Clock::now() - start).count());
  // For the record, not a target: what a row takes on the disk, in the
  // monthly partitions alone and with their indexes (the primary key and
  // the submission time's).
  std::string sizes;
  Shell("psql -X -Atq " + Quoted(conninfo) + " -c " +
            Quoted("SELECT sum(pg_relation_size(inhrelid)), sum(pg_total_relation_size(inhrelid)) FROM pg_inherits "
                   "WHERE inhparent = 'pagorix.jobs'::regclass"),
        &sizes);
  const long long table = std::atoll(sizes.c_str());
  const size_t bar = sizes.find('|');
  const long long total = bar == std::string::npos ? 0 : std::atoll(sizes.c_str() + bar + 1);
  const double count = static_cast<double>(rows);
  std::printf("bytes a row: %.0f in the table, %.0f with its indexes\n", static_cast<double>(table) / count,
              static_cast<double>(total) / count);
}

// The bare grouping, as the layer's statement groups, with the range
// written out.
std::string BareGroupBy(const std::string& from, const std::string& to_exclusive) {
  const std::string day = "(submitted AT TIME ZONE 'Europe/Kyiv')::date";
  return "SELECT GROUPING(user_name, printer, computer, " + day + ", installation_id), user_name, printer, computer, " +
         day + ", installation_id, count(*), sum(pages) FROM pagorix.jobs WHERE submitted >= timestamp '" + from +
         "' AT TIME ZONE 'Europe/Kyiv' AND submitted < timestamp '" + to_exclusive +
         "' AT TIME ZONE 'Europe/Kyiv' GROUP BY GROUPING SETS ((user_name), (printer), (computer), (" + day +
         "), (installation_id), ())";
}

void Summaries(const std::string& conninfo, long long rows, int runs, double& ratio, double& month_ms) {
  MakeYear(conninfo, rows);
  TConnectionOptions options;
  options.conninfo = conninfo;
  options.statement_timeout_ms = 600000;
  TCentralLog log(options);
  TSummaryQuery year;
  year.time_zone = "Europe/Kyiv";
  year.from = {2025, 1, 1};
  year.to = {2025, 12, 31};
  TSummaryQuery march = year;
  march.from = {2025, 3, 1};
  march.to = {2025, 3, 31};
  int64_t jobs = 0;
  const auto layer = [&] { jobs = log.Summarize(year).jobs; };
  const auto bare = [&] { Psql(conninfo, BareGroupBy("2025-01-01", "2026-01-01")); };
  TFigure ours, groupby, month;
  layer();
  bare();
  for (int round = 0; round < runs; ++round) {
    ours.rounds.push_back(Seconds(layer));
    groupby.rounds.push_back(Seconds(bare));
  }
  ratio = ours.Best() / groupby.Best();
  std::printf("summary of %lld rows (%lld in the Kyiv year): layer %.3f s (median %.3f), psql GROUP BY %.3f s "
              "(median %.3f): %.2f\n",
              rows, static_cast<long long>(jobs), ours.Best(), ours.Median(), groupby.Best(), groupby.Median(),
              ratio);
  int64_t march_jobs = 0;
  log.Summarize(march);
  for (int round = 0; round < runs; ++round)
    month.rounds.push_back(Seconds([&] { march_jobs = log.Summarize(march).jobs; }));
  month_ms = month.Best() * 1000;
  std::printf("March of that year (%lld jobs): %.1f ms (median %.1f)\n", static_cast<long long>(march_jobs), month_ms,
              month.Median() * 1000);
}

}  // namespace
}  // namespace pagorix::central

int main(int argc, char** argv) {
  using namespace pagorix::central;
  const int records = argc > 1 ? std::atoi(argv[1]) : 100000;
  const long long rows = argc > 2 ? std::atoll(argv[2]) : 10000000;
  const int runs = argc > 3 ? std::max(1, std::atoi(argv[3])) : 3;

  pagorix::platform::TTempFolder folder("/tmp", "pagorix-pg-bench-");
  const std::string script = std::string(PAGORIX_SOURCE_DIR) + "/scripts/postgres";
  std::string output;
  if (Shell(script + " start " + folder.Path().string(), &output) != 0) {
    std::fprintf(stderr, "central_bench: the server did not start:\n%s", output.c_str());
    return 1;
  }
  const std::string admin = output.substr(0, output.find('\n'));
  const std::string base = admin.substr(0, admin.rfind("dbname="));
  // Room for the year's rows without a checkpoint every few seconds.
  Psql(admin, "ALTER SYSTEM SET max_wal_size = '8GB'");
  Psql(admin, "ALTER SYSTEM SET maintenance_work_mem = '512MB'");
  Psql(admin, "SELECT pg_reload_conf()");
  Psql(admin, "CREATE DATABASE forward");
  Psql(admin, "CREATE DATABASE small");
  Psql(admin, "CREATE DATABASE summary");

  double forward_ratio = 0, summary_ratio = 0, month_ms = 0;
  int status = 0;
  try {
    Forward(base + "dbname=forward", folder.Path().string(), records, runs, forward_ratio);
    SmallBatches(base + "dbname=small", 32, 200);
    Summaries(base + "dbname=summary", rows, runs, summary_ratio, month_ms);
  } catch (const std::exception& error) {
    std::fprintf(stderr, "central_bench: %s\n", error.what());
    status = 1;
  }
  Shell(script + " stop " + folder.Path().string());
  if (status != 0) return status;
  std::printf("target forward-100k-vs-copy %.2f\n", forward_ratio);
  std::printf("target central-summary-10m-vs-groupby %.2f\n", summary_ratio);
  std::printf("target central-month-of-year-ms %.1f\n", month_ms);
  return 0;
}
