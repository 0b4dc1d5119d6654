/*
 * Builds a summary in two stages: the source adds up the totals at once, and the jobs are streamed
 * later through the same source, which the summary keeps alive by shared ownership. Department
 * totals are not read from the source but folded from the users' totals. The local form only wraps
 * a job log in a source and takes the same path. The filter choices come from a separate scan of
 * the job log.
 */
#include "app/core/summary/summary.h"

#include <algorithm>

#include "app/core/summary/local_summary_source.h"
#include "app/core/tables/stored_text.h"
#include "dbf/Dbf_DbfFile.h"
#include "dbf/Dbf_RecordScan.h"
#include "platform/text_map.h"

namespace pagorix::app {
namespace {

// A stream of no jobs, for a summary without them.
class NoJobs final : public TSummaryJobStream {
 public:
  bool Next(TSummaryJob&) override { return false; }
};

}  // namespace

// Callers always get a stream, so their reading loop needs no null test.
std::unique_ptr<TSummaryJobStream> TSummary::Jobs() const {
  if (!source || !request.jobs) return std::make_unique<NoJobs>();
  return source->Jobs(request);
}

bool DepartmentPasses(const TSummaryRequest& request, const std::string& user) {
  if (!request.department) return true;
  // Without a department list each user counts as having no department, the same rule
  // DepartmentTotals follows.
  if (!request.departments) return *request.department == kNoDepartment;
  return request.departments->Of(user) == *request.department;
}

namespace {

// The users' totals added up per department, most pages first.
std::vector<TSummaryTotal> DepartmentTotals(const TSummaryRequest& request, const std::vector<TSummaryTotal>& users) {
  std::map<std::string, TSummaryTotal> by_name;
  for (const TSummaryTotal& user : users) {
    const std::string name = request.departments ? request.departments->Of(user.name) : std::string(kNoDepartment);
    TSummaryTotal& total = by_name[name];
    total.name = name;
    total.jobs += user.jobs;
    total.pages += user.pages;
    total.cost += user.cost;
  }
  std::vector<TSummaryTotal> totals;
  for (auto& [name, total] : by_name) totals.push_back(std::move(total));
  std::sort(totals.begin(), totals.end(), [](const TSummaryTotal& a, const TSummaryTotal& b) {
    // Names are unique here, being map keys, so the last comparison settles every tie and the
    // order is the same on each run.
    if (a.pages != b.pages) return a.pages > b.pages;
    if (a.jobs != b.jobs) return a.jobs > b.jobs;
    return a.name < b.name;
  });
  return totals;
}

}  // namespace

TSummary BuildSummary(std::shared_ptr<TSummarySource> source, const TSummaryRequest& request, TProgressBar& progress) {
  TSummary summary;
  // Fills only the base part of the summary; the department totals below read `summary.users`, so
  // this has to come first.
  static_cast<TSummaryTotals&>(summary) = source->Totals(request, progress);
  summary.departments = DepartmentTotals(request, summary.users);
  // Without the jobs there are no accounting columns to show or miss.
  if (!request.jobs) {
    summary.detail_columns.clear();
    summary.details_problem.clear();
  }
  summary.request = request;
  summary.source = std::move(source);
  return summary;
}

TSummary BuildSummary(dbf::TDbf& job_log, const std::string& details_path, const TSummaryRequest& request,
                      TProgressBar& progress) {
  return BuildSummary(std::make_shared<TLocalSummarySource>(job_log, details_path), request, progress);
}

TSummaryChoices ListSummaryChoices(dbf::TDbf& job_log) {
  TSummaryChoices choices;
  job_log.CheckBrowseMode();
  dbf::TDbfFile& file = *job_log.DbfFile();
  dbf::TScanField printer(file, "PRINTER"), user(file, "USERNAME"), computer(file, "COMPNAME");
  // Each instance points at a list inside `choices`, which must stay in place during the scan. The
  // set holds names as stored, so the conversion to UTF-8 runs only for a name not met before.
  struct Seen {
    platform::TextSet names;
    std::vector<std::string>* list;
    void Add(dbf::TDbf& table, std::string_view stored) {
      if (stored.empty() || names.find(stored) != names.end()) return;
      names.emplace(stored);
      list->push_back(StoredTextToUtf8(table, stored));
    }
  } printers{{}, &choices.printers}, users{{}, &choices.users}, computers{{}, &choices.computers};
  dbf::TRecordScan scan(file);
  while (scan.Next()) {
    if (scan.Deleted()) continue;
    printers.Add(job_log, printer.Text(scan.Image()));
    users.Add(job_log, user.Text(scan.Image()));
    computers.Add(job_log, computer.Text(scan.Image()));
  }
  return choices;
}

}  // namespace pagorix::app
