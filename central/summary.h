// Summaries of the central log, computed by the server: jobs and pages in
// all and per user, printer, computer, local day and installation, over a
// range of local days, in one pass over the rows (GROUP BY GROUPING SETS);
// only the totals come to the client. The range covers the days from
// `from` to `to`, both included, as local days of the IANA time zone given
// ("Europe/Kyiv"), so a job at 23:30 in Kyiv is on that day there and on
// the next in Vladivostok. The job table is partitioned by UTC month: a
// month's summary reads that month's partition, and the hours of the month
// before (or after) that the zone's days reach into, through the index on
// the submission time.
//
// The filters keep the jobs whose text equals the one given, letter case
// included ("ivanov" and "Ivanov" are two users), as the local summary
// compares; names are grouped exactly too.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "central/connection.h"

namespace pagorix::central {

struct TLocalDay {
  int year = 0, month = 0, day = 0;
  bool operator==(const TLocalDay&) const = default;
  auto operator<=>(const TLocalDay&) const = default;
};

struct TSummaryQuery {
  TLocalDay from, to;  // both included
  std::string time_zone = "UTC";
  // Exact-text filters (UTF-8); none: every one.
  std::optional<std::string> printer, user, computer, installation_id;
  // Only the jobs of these users (a department's); none: every user.
  std::optional<std::vector<std::string>> users_in;
};

// Costs in hundredths of the price list's currency; a job without one
// counts 0.
struct TTotal {
  std::string name;
  int64_t jobs = 0;
  int64_t pages = 0;
  int64_t cost = 0;
  bool operator==(const TTotal&) const = default;
};

struct TDayTotal {
  TLocalDay day;
  int64_t jobs = 0;
  int64_t pages = 0;
  int64_t cost = 0;
  bool operator==(const TDayTotal&) const = default;
};

struct TInstallationTotal {
  std::string installation_id;
  std::string host_name;  // as the installation last sent it
  int64_t jobs = 0;
  int64_t pages = 0;
  int64_t cost = 0;
  bool operator==(const TInstallationTotal&) const = default;
};

struct TSummaryTotals {
  int64_t jobs = 0;
  int64_t pages = 0;
  int64_t cost = 0;
  // By pages, most first, then by jobs, then by name (byte order), as the
  // local summary orders them.
  std::vector<TTotal> users, printers, computers;
  std::vector<TInstallationTotal> installations;
  // The days that have jobs, in calendar order (the caller adds the days
  // between them without jobs, if it shows them).
  std::vector<TDayTotal> days;
};

// A statement and its parameters.
struct TStatement {
  std::string sql;
  TParams params;
};

// The totals' statement for `query` (what Summarize runs; EXPLAIN shows
// what it reads).
TStatement SummaryStatement(const TSummaryQuery& query);

// The totals. Throws ECentralError (kServer for a time zone the server
// does not know, or an impossible day).
TSummaryTotals Summarize(TPgConnection& connection, const TSummaryQuery& query);

// The users that have jobs in the query's range and filters (its users_in
// left out), each once: a department filter is made of them.
std::vector<std::string> UsersInRange(TPgConnection& connection, const TSummaryQuery& query);

// The condition on pagorix.jobs (as "j") that the query's range and filters
// make, with its parameters appended to `params`: shared by the totals and
// the jobs' stream.
std::string RangeCondition(const TSummaryQuery& query, TParams& params);

}  // namespace pagorix::central
