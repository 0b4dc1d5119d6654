// The summary report over a period: pages and jobs per user, printer,
// computer and day, the jobs themselves with the accounting columns of
// jobs_detail.dbf when that table exists, and what the workbook's charts
// show. The dialog ("Сводный отчет") and `pagorix report summary` both
// build it here and write it as a workbook (summary_workbook.h) or as CSV
// (summary_csv.h).
//
// A job counts when its record is not marked deleted, the local day of its
// submission lies in the period, and its printer, user and computer equal
// the filters that are set (exactly, letter case included, as the
// selection report compares; a filter the log's code page cannot hold
// matches nothing). Names are grouped exactly too: "ivanov" and "Ivanov"
// are two users.
//
// The totals are added up first; the jobs are read again, one at a time,
// while they are written, so a summary holds its totals and one job.
#pragma once

#include <map>
#include <memory>
#include <string>
#include <vector>

#include "app/core/summary/summary_source.h"
#include "dbf/Dbf.h"

namespace pagorix::app {

struct TSummary : TSummaryTotals {
  TSummaryRequest request;
  // The request's jobs, from the start (none when none were asked for).
  std::unique_ptr<TSummaryJobStream> Jobs() const;

  std::shared_ptr<TSummarySource> source;
  // Where the quotas are in force: what the users' and the departments'
  // totals say of each one's quota now (its period's use and limit, and
  // whether it is over), by name; empty: no quota.
  std::map<std::string, std::string, std::less<>> user_quotas, department_quotas;
};

// Whether a job of `user` (UTF-8) passes the request's department filter.
bool DepartmentPasses(const TSummaryRequest& request, const std::string& user);

// Adds up the totals of `request` from `source`, and the departments'
// from the users'.
TSummary BuildSummary(std::shared_ptr<TSummarySource> source, const TSummaryRequest& request, TProgressBar& progress);
// From the job log `job_log` (open; it must stay open while the summary
// is written) and the accounting table at `details_path` (which need not
// exist). The progress bar steps once per job log record.
TSummary BuildSummary(dbf::TDbf& job_log, const std::string& details_path, const TSummaryRequest& request,
                      TProgressBar& progress);

// The printers, users and computers the job log names (UTF-8, each once,
// in order of first appearance; empty names left out), for the dialog's
// filter lists.
struct TSummaryChoices {
  std::vector<std::string> printers, users, computers;
  // The departments the filter offers and the price list's currency (empty:
  // none), from the costs' settings (summary_costs.h).
  std::vector<std::string> departments;
  std::string currency;
};
TSummaryChoices ListSummaryChoices(dbf::TDbf& job_log);

}  // namespace pagorix::app
