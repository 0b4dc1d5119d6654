// Where a summary's numbers come from: a source gives the totals of the
// jobs a request selects and, afterwards, those jobs one at a time, so
// that a summary of millions of jobs never holds them all. The program's
// own tables are one source (local_summary_source.h); a source over other
// stores gives the same two things.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "app/core/accounting/job_details.h"
#include "app/core/costs/departments.h"
#include "app/core/costs/money.h"
#include "app/core/reports/report_progress.h"
#include "app/core/summary/summary_period.h"

namespace pagorix::app {

struct TSummaryRequest {
  // Days of the local clock, both included.
  TSummaryPeriod period;
  // Filters (UTF-8); none: every printer, user, computer.
  std::optional<std::string> printer, user, computer;
  // Only the jobs of the users of this department (kNoDepartment: of no
  // department), by `departments`; none: every department.
  std::optional<std::string> department;
  // Who belongs where: the department filter and the totals per
  // department. Null: nobody belongs anywhere.
  std::shared_ptr<const TDepartments> departments;
  // The currency the costs are in (the price list's), for the titles;
  // empty: none named.
  std::string currency;
  // What to produce. Charts show the totals, so they come with them.
  bool totals = true;
  bool jobs = true;
  bool charts = true;
  // The whole organisation's jobs (the central log), with the totals per
  // installation besides; else this computer's job log.
  bool organisation = false;
};

// One group's jobs, pages and cost (the sum of its jobs' costs; a job
// without one counts 0).
struct TSummaryTotal {
  std::string name;             // UTF-8; empty for jobs without one
  platform::TDateTime day = 0;  // the days' totals: the day
  int64_t jobs = 0;
  int64_t pages = 0;
  TMinorUnits cost = 0;
};

// One installation's jobs and pages (a source over several: the central
// log of an organisation).
struct TInstallationTotal {
  std::string id;         // the installation's id
  std::string host_name;  // its computer, as it last named itself
  int64_t jobs = 0;
  int64_t pages = 0;
  TMinorUnits cost = 0;
};

// What a source adds up over the request's jobs.
struct TSummaryTotals {
  // Users, printers and computers by pages, most first (then by jobs,
  // then by name); the days in calendar order, every day from the first
  // to the last day that has jobs (days between without jobs show 0).
  std::vector<TSummaryTotal> users, printers, computers, days;
  // Per department, by pages, most first: the users' totals added up by
  // the request's departments (BuildSummary).
  std::vector<TSummaryTotal> departments;
  // Per installation, by pages, most first (an organisation's summary).
  std::vector<TInstallationTotal> installations;
  int64_t jobs = 0;
  int64_t pages = 0;
  TMinorUnits cost = 0;
  // The accounting columns the jobs carry, and why they are missing
  // although the source has accounting records (UTF-8; empty otherwise).
  std::vector<const TDetailColumn*> detail_columns;
  std::string details_problem;
};

// One job as a summary lists it. Its date and time are those of the local
// clock at its submission, the clock its day counts by.
struct TSummaryJob {
  platform::TDateTime date = 0;  // the local day
  std::string time;              // the local time of day, hh:mm:ss
  std::string printer, computer, user;  // UTF-8
  int64_t pages = 0;
  std::vector<TDetailValue> details;  // one per detail column
  std::optional<TMinorUnits> cost;    // none: not priced
};

class TSummaryJobStream {
 public:
  virtual ~TSummaryJobStream() = default;
  // The next job, in the source's order; false after the last.
  virtual bool Next(TSummaryJob& job) = 0;
};

class TSummarySource {
 public:
  virtual ~TSummarySource() = default;
  // The totals of the jobs `request` selects. The progress bar steps as
  // the source is read.
  virtual TSummaryTotals Totals(const TSummaryRequest& request, TProgressBar& progress) = 0;
  // Those jobs, with the detail columns Totals named; after Totals, and
  // the same jobs it counted.
  virtual std::unique_ptr<TSummaryJobStream> Jobs(const TSummaryRequest& request) = 0;
};

}  // namespace pagorix::app
