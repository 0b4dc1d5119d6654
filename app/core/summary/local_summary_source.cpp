/*
 * Summarises the job log of the local tables, as totals and as a list of single jobs. Totals makes
 * one pass that sums jobs, pages and cost by user, printer, computer and day; the stream made by
 * Jobs delivers the chosen records one at a time. Both choose with the same Selection, which joins
 * a log record to the accounting record of its key, so list and totals follow the same rules.
 * Totals also renews the detail index and notes the record count, and Jobs takes both over, so it
 * belongs after Totals if the list is to match.
 */
#include "app/core/summary/local_summary_source.h"

#include <algorithm>
#include <cmath>
#include <map>

#include "app/core/summary/detail_index.h"
#include "app/core/summary/summary.h"
#include "app/core/tables/stored_text.h"
#include "dbf/Dbf_DbfFile.h"
#include "dbf/Dbf_RecordScan.h"
#include "platform/text_map.h"

namespace pagorix::app {
namespace {

using platform::TextMap;

// Running sums of one name or one day. A fresh Group is all zeros, which also serves as the row of
// a day without jobs.
struct Group {
  int64_t jobs = 0;
  int64_t pages = 0;
  TMinorUnits cost = 0;
  void Add(int64_t job_pages, TMinorUnits job_cost) {
    ++jobs;
    pages += job_pages;
    cost += job_cost;
  }
};

// Groups keyed by the name as the table stores it.
class Groups {
 public:
  void Add(std::string_view stored, int64_t pages, TMinorUnits cost) {
    auto found = groups_.find(stored);
    // A string is made only for a name not met before; this runs three times for each selected
    // record.
    if (found == groups_.end()) found = groups_.emplace(std::string(stored), Group{}).first;
    found->second.Add(pages, cost);
  }
  // Most pages first, then most jobs, then by name.
  std::vector<TSummaryTotal> Totals(dbf::TDbf& table) const {
    std::vector<TSummaryTotal> totals;
    totals.reserve(groups_.size());
    // Names are converted after the grouping, once per group instead of once per job.
    for (const auto& [stored, group] : groups_)
      totals.push_back({StoredTextToUtf8(table, stored), 0, group.jobs, group.pages, group.cost});
    std::sort(totals.begin(), totals.end(), [](const TSummaryTotal& a, const TSummaryTotal& b) {
      if (a.pages != b.pages) return a.pages > b.pages;
      if (a.jobs != b.jobs) return a.jobs > b.jobs;
      // The name settles equal sums, because std::sort promises no order among equal elements.
      return a.name < b.name;
    });
    return totals;
  }

 private:
  TextMap<Group> groups_;
};

// Stored texts of the job list, converted once each.
class Utf8Cache {
 public:
  explicit Utf8Cache(dbf::TDbf& table) : table_(table) {}
  const std::string& Of(std::string_view stored) {
    auto found = texts_.find(stored);
    if (found == texts_.end()) found = texts_.emplace(std::string(stored), StoredTextToUtf8(table_, stored)).first;
    return found->second;
  }

 private:
  dbf::TDbf& table_;
  TextMap<std::string> texts_;
};

// A filter as the table stores its text. One the table's code page cannot
// hold matches nothing: its '?' in place of a character would match the
// names stored so.
class StoredFilter {
 public:
  StoredFilter(dbf::TDbf& table, const std::optional<std::string>& utf8) : set_(utf8.has_value()) {
    if (utf8) stored_ = Utf8ToStoredTextExactly(table, *utf8);
  }
  // There are three cases: no filter passes every value, a filter with a stored form passes only
  // an identical text, and a filter that could not be converted passes none. The last one is why
  // set_ is kept apart from stored_.
  bool Passes(std::string_view value) const { return !set_ || (stored_ && *stored_ == value); }

 private:
  bool set_;
  std::optional<std::string> stored_;
};

// One job log record as the summary selects it.
struct SelectedJob {
  // These views borrow the text of the scan's current record, so they must be used or copied
  // before the scan moves on.
  std::string_view key, time, printer, computer, user;
  int64_t pages = 0;
  std::optional<TMinorUnits> cost;
  int64_t day = 0;  // the local day of its submission
  const TDetailIndex::Entry* detail = nullptr;
  std::optional<TLocalMoment> from_utc;  // its UTC date and time on the local clock
};

// What decides whether a job log record counts: its deletion flag, the
// local day of its submission and the filters.
class Selection {
 public:
  Selection(dbf::TDbf& job_log, const TSummaryRequest& request, const TDetailIndex& details)
      : file_(*job_log.DbfFile()),
        key_(file_, "NUM_DATE"),
        date_(file_, "DDATE"),
        time_(file_, "TTIME"),
        printer_(file_, "PRINTER"),
        computer_(file_, "COMPNAME"),
        user_(file_, "USERNAME"),
        pages_(file_, "TOTALPGS"),
        period_(request.period),
        printer_filter_(job_log, request.printer),
        user_filter_(job_log, request.user),
        computer_filter_(job_log, request.computer),
        request_(request),
        job_log_(job_log),
        details_(details) {}

  // Sets or resets every member of `job` before returning true, so a caller can reuse one object
  // for the whole scan. After false its contents are a mixture of records and must not be used.
  bool Select(const dbf::TRecordScan& scan, SelectedJob& job) {
    const std::span<const uint8_t> image = scan.Image();
    double utc_date = 0;
    // A record without a readable date has no day to count on and is left out.
    if (scan.Deleted() || !date_.Date(image, utc_date)) return false;
    job.printer = printer_.Text(image);
    job.computer = computer_.Text(image);
    job.user = user_.Text(image);
    // The filters come before the key search and the time conversion, which rejected records then
    // do not need. The department is asked last, as its first answer for a user needs a text
    // conversion.
    if (!printer_filter_.Passes(job.printer) || !user_filter_.Passes(job.user) ||
        !computer_filter_.Passes(job.computer) || !DepartmentOf(job.user))
      return false;
    job.key = key_.Text(image);
    job.time = time_.Text(image);
    job.detail = details_.Find(job.key);
    job.from_utc.reset();
    // The accounting record's submission day takes precedence. Without one, the log's UTC date and
    // time are moved to the local clock: where that is three hours ahead, a job of 22:30 UTC
    // counts on the next day, at 01:30.
    if (job.detail && job.detail->submitted_day != TDetailIndex::kNoDay) {
      job.day = job.detail->submitted_day;
    } else {
      const auto utc_day = static_cast<int64_t>(std::floor(utc_date));
      job.from_utc = LocalMomentFromUtc(utc_day, job.time);
      // A time of day that is no time leaves the UTC day.
      job.day = job.from_utc ? job.from_utc->day : utc_day;
    }
    // The period is tested only now because it is compared with the local day, which can differ
    // from DDATE.
    if (!period_.Contains(static_cast<platform::TDateTime>(job.day))) return false;
    // Reset first, so that a field without a number does not leave the pages of the record before.
    job.pages = 0;
    pages_.Integer(image, job.pages);
    // An unknown cost stays empty here, so the job list can tell it from 0; Totals adds it as 0.
    job.cost.reset();
    if (job.detail && job.detail->cost != TDetailIndex::kNoCost) job.cost = job.detail->cost;
    return true;
  }

 private:
  // Whether the user (as stored) passes the department filter; asked once
  // per user.
  bool DepartmentOf(std::string_view stored_user) {
    if (!request_.department) return true;
    auto found = department_passes_.find(stored_user);
    if (found == department_passes_.end())
      found = department_passes_
                  .emplace(std::string(stored_user),
                           DepartmentPasses(request_, StoredTextToUtf8(job_log_, stored_user)))
                  .first;
    return found->second;
  }

  // Must stay the first member: members are initialised in the order of declaration, and the
  // fields below are bound to it.
  dbf::TDbfFile& file_;
  dbf::TScanField key_, date_, time_, printer_, computer_, user_, pages_;
  TSummaryPeriod period_;
  StoredFilter printer_filter_, user_filter_, computer_filter_;
  // A copy, because a stream outlives the call of Jobs that passed the request.
  const TSummaryRequest request_;
  dbf::TDbf& job_log_;
  TextMap<bool> department_passes_;
  const TDetailIndex& details_;
};

// Pulls one selected job per call of Next, so the list is never held whole. The job log is only
// referred to and must outlive the stream.
class LocalJobStream final : public TSummaryJobStream {
 public:
  LocalJobStream(dbf::TDbf& job_log, const TSummaryRequest& request, std::shared_ptr<TDetailIndex> details,
                 int32_t records)
      : job_log_(job_log),
        details_(std::move(details)),
        selection_(job_log, request, *details_),
        scan_(*job_log.DbfFile(), 1, records),
        utf8_(job_log) {}

  bool Next(TSummaryJob& job) override {
    SelectedJob selected;
    while (scan_.Next()) {
      if (!selection_.Select(scan_, selected)) continue;
      std::optional<TLocalMoment> submitted;
      job.details.clear();
      // Either way `details` gets one value per column, so a job without an accounting record
      // still fills a row of full width.
      if (selected.detail) details_->Read(*selected.detail, job.details, submitted);
      else job.details.assign(details_->Columns().size(), TDetailValue{});
      // Date and time are taken from the same moment, the recorded submission before the converted
      // UTC one. With neither, the selected day is shown with the time text as the log stores it.
      const std::optional<TLocalMoment> moment = submitted ? submitted : selected.from_utc;
      job.date = static_cast<platform::TDateTime>(moment ? moment->day : selected.day);
      job.time = moment ? TimeOfDayText(moment->second_of_day) : utf8_.Of(selected.time);
      job.printer = utf8_.Of(selected.printer);
      job.computer = utf8_.Of(selected.computer);
      job.user = utf8_.Of(selected.user);
      job.pages = selected.pages;
      job.cost = selected.cost;
      return true;
    }
    return false;
  }

 private:
  dbf::TDbf& job_log_;
  // Shared, so the index lives on when a later Totals gives the source a new one. It must be
  // declared before selection_, which keeps a reference to it.
  std::shared_ptr<TDetailIndex> details_;
  Selection selection_;
  dbf::TRecordScan scan_;
  Utf8Cache utf8_;
};

}  // namespace

TLocalSummarySource::TLocalSummarySource(dbf::TDbf& job_log, std::string details_path)
    : job_log_(job_log), details_path_(std::move(details_path)) {}

TLocalSummarySource::~TLocalSummarySource() = default;

TSummaryTotals TLocalSummarySource::Totals(const TSummaryRequest& request, TProgressBar& progress) {
  // An edit in progress (in the grid) is part of the log it reports on.
  job_log_.CheckBrowseMode();
  // Made anew for each summary, so that accounting records written since the last one count.
  details_ = std::make_shared<TDetailIndex>(details_path_);
  TSummaryTotals totals;
  totals.detail_columns = details_->Columns();
  totals.details_problem = details_->Problem();

  Selection selection(job_log_, request, *details_);
  Groups users, printers, computers;
  std::map<int64_t, Group> days;
  dbf::TRecordScan scan(*job_log_.DbfFile());
  records_ = scan.Count();
  SelectedJob job;
  while (scan.Next()) {
    // Steps before the selection, so the bar follows the records read and not only those that
    // count.
    progress.Step();
    if (!selection.Select(scan, job)) continue;
    const TMinorUnits cost = job.cost.value_or(0);
    ++totals.jobs;
    totals.pages += job.pages;
    totals.cost += cost;
    users.Add(job.user, job.pages, cost);
    printers.Add(job.printer, job.pages, cost);
    computers.Add(job.computer, job.pages, cost);
    days[job.day].Add(job.pages, cost);
  }
  totals.users = users.Totals(job_log_);
  totals.printers = printers.Totals(job_log_);
  totals.computers = computers.Totals(job_log_);
  // Days without jobs get a row of zeros, so the series has no gaps: jobs on days 100 and 103
  // alone give four rows. The map is ordered, so its ends are the first and last day; an empty map
  // has no such ends, hence the test.
  if (!days.empty()) {
    for (int64_t day = days.begin()->first; day <= days.rbegin()->first; ++day) {
      const auto found = days.find(day);
      const Group group = found == days.end() ? Group{} : found->second;
      totals.days.push_back({{}, static_cast<platform::TDateTime>(day), group.jobs, group.pages, group.cost});
    }
  }
  return totals;
}

std::unique_ptr<TSummaryJobStream> TLocalSummarySource::Jobs(const TSummaryRequest& request) {
  // The index of the last Totals is reused, so the values match the columns announced there; one
  // is made here only when there is none yet.
  if (!details_) details_ = std::make_shared<TDetailIndex>(details_path_);
  job_log_.CheckBrowseMode();
  return std::make_unique<LocalJobStream>(job_log_, request, details_, records_);
}

}  // namespace pagorix::app
