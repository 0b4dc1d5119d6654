// The summary report over a period: pages and jobs per user, printer,
// computer and day, the jobs themselves with the accounting columns of
// jobs_detail.dbf when that table exists, and what the workbook's charts
// show. The dialog ("Сводный отчет") and `pagorix report summary` both
// build it here and write it as a workbook (summary_workbook.h) or as CSV
// (summary_csv.h).
//
// A job counts when its record is not marked deleted, its date lies in the
// period, and its printer, user and computer equal the filters that are
// set (exactly, letter case included, as the selection report compares).
// Names are grouped exactly too: "ivanov" and "Ivanov" are two users.
//
// The job log is read once, in its physical order, with a record scan
// (a pass linear in the log's size, however many groups there are).
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "app/core/accounting/job_details.h"
#include "app/core/reports/report_progress.h"
#include "app/core/summary/summary_period.h"
#include "dbf/Dbf.h"

namespace pagorix::app {

struct TSummaryRequest {
  TSummaryPeriod period;
  // Filters (UTF-8); none: every printer, user, computer.
  std::optional<std::string> printer, user, computer;
  // What to produce. Charts show the totals, so they come with them.
  bool totals = true;
  bool jobs = true;
  bool charts = true;
};

// One group's jobs and pages.
struct TSummaryTotal {
  std::string name;           // UTF-8; empty for jobs without one
  platform::TDateTime day = 0;  // the days' totals: the day
  int64_t jobs = 0;
  int64_t pages = 0;
};

struct TSummaryJob {
  platform::TDateTime date = 0;
  std::string time, printer, computer, user;  // UTF-8
  int64_t pages = 0;
  std::vector<TDetailValue> details;  // one per TSummary::detail_columns
};

struct TSummary {
  TSummaryRequest request;
  // Users, printers and computers by pages, most first (then by jobs,
  // then by name); the days in calendar order, every day from the first
  // to the last day that has jobs (days between without jobs show 0).
  std::vector<TSummaryTotal> users, printers, computers, days;
  int64_t jobs = 0;
  int64_t pages = 0;
  // The jobs in the job log's order, when asked for.
  std::vector<TSummaryJob> job_list;
  std::vector<const TDetailColumn*> detail_columns;
  // Why the accounting columns are missing although jobs_detail.dbf is
  // there (UTF-8); empty otherwise.
  std::string details_problem;
};

// Builds the summary from `job_log` (open). `details_path` is the
// companion table's file (it need not exist). The progress bar steps once
// per job log record.
TSummary BuildSummary(dbf::TDbf& job_log, const std::string& details_path, const TSummaryRequest& request,
                      TProgressBar& progress);

// The printers, users and computers the job log names (UTF-8, each once,
// in order of first appearance; empty names left out), for the dialog's
// filter lists.
struct TSummaryChoices {
  std::vector<std::string> printers, users, computers;
};
TSummaryChoices ListSummaryChoices(dbf::TDbf& job_log);

}  // namespace pagorix::app
