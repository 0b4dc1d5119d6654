// Records for the central log's tests: made by hand or at random from a
// seed, and the server's rows read back for comparison.
#pragma once

#include <cstdint>
#include <map>
#include <random>
#include <string>
#include <tuple>
#include <vector>

#include "central/central_log.h"

namespace pagorix::central::testing {

// 2024-01-01 00:00:00 UTC.
inline constexpr int64_t k2024 = 1704067200;
inline constexpr int64_t kDay = 86400;

inline TCentralJob Job(int32_t key, int64_t submitted, std::string printer, std::string computer, std::string user,
                       int64_t pages) {
  TCentralJob job;
  job.job_key = key;
  job.job_id = key % 1000 + 1;
  job.submitted = submitted;
  job.printer = std::move(printer);
  job.computer = std::move(computer);
  job.user = std::move(user);
  job.pages = pages;
  job.outcome = "completed";
  job.ended = submitted + 30;
  job.copies = 1;
  job.doc_pages = pages;
  job.impressions = pages;
  job.sheets = (pages + 1) / 2;
  job.sides = "two-sided-long-edge";
  job.color_mode = "monochrome";
  job.media = "iso_a4_210x297mm";
  job.number_up = 1;
  return job;
}

// `count` jobs with distinct keys from `first_key`, submitted over `days`
// days from `start`, with a few users, printers and computers.
inline std::vector<TCentralJob> RandomJobs(uint32_t seed, int count, int64_t start, int days, int32_t first_key = 1) {
  static const char* const kUsers[] = {"ivanov", "Ivanov", "Коваленко", "petrenko", "o'brien"};
  static const char* const kPrinters[] = {"Kyocera FS-1035", "HP LaserJet 4250", "Принтер-Бухгалтерия"};
  static const char* const kComputers[] = {"buh-01", "buh-02", "kadry", "sklad"};
  std::mt19937 random(seed);
  std::vector<TCentralJob> jobs;
  jobs.reserve(count);
  for (int i = 0; i < count; ++i) {
    const int64_t submitted = start + static_cast<int64_t>(random() % (static_cast<uint32_t>(days) * kDay));
    jobs.push_back(Job(first_key + i, submitted, kPrinters[random() % 3], kComputers[random() % 4],
                       kUsers[random() % 5], 1 + random() % 40));
    // A cost from the key (the random sequence stays as it was): up to
    // 999.99, every seventh job not priced.
    const int32_t key = first_key + i;
    if (key % 7 != 0) jobs.back().cost = (static_cast<int64_t>(key) * 7919) % 100000;
  }
  return jobs;
}

// Every row of the database, keyed by installation, job key and
// submission time, read back through the layer's own stream over all days.
using TRowKey = std::tuple<std::string, int32_t, int64_t>;
inline std::map<TRowKey, TCentralJob> AllRows(TCentralLog& log) {
  TSummaryQuery everything;
  everything.from = {1, 1, 1};
  everything.to = {9999, 12, 30};
  std::map<TRowKey, TCentralJob> rows;
  log.StreamJobs(everything, [&](const TStreamedJob& row) {
    rows[{row.installation_id, row.job.job_key, row.job.submitted}] = row.job;
  });
  return rows;
}

}  // namespace pagorix::central::testing
