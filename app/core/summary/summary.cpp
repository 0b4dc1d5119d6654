#include "app/core/summary/summary.h"

#include <algorithm>
#include <cmath>
#include <map>

#include "app/core/tables/stored_text.h"
#include "dbf/Dbf_RecordScan.h"
#include "platform/text_map.h"

namespace pagorix::app {
namespace {

using platform::TextMap;

struct Group {
  int64_t jobs = 0;
  int64_t pages = 0;
};

// Groups keyed by the name as the table stores it.
class Groups {
 public:
  void Add(std::string_view stored, int64_t pages) {
    auto found = groups_.find(stored);
    if (found == groups_.end()) found = groups_.emplace(std::string(stored), Group{}).first;
    ++found->second.jobs;
    found->second.pages += pages;
  }
  // Most pages first, then most jobs, then by name.
  std::vector<TSummaryTotal> Totals(dbf::TDbf& table) const {
    std::vector<TSummaryTotal> totals;
    totals.reserve(groups_.size());
    for (const auto& [stored, group] : groups_)
      totals.push_back({StoredTextToUtf8(table, stored), 0, group.jobs, group.pages});
    std::sort(totals.begin(), totals.end(), [](const TSummaryTotal& a, const TSummaryTotal& b) {
      if (a.pages != b.pages) return a.pages > b.pages;
      if (a.jobs != b.jobs) return a.jobs > b.jobs;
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

// The job log's fields a summary reads.
struct LogFields {
  explicit LogFields(dbf::TDbfFile& file)
      : key(file, "NUM_DATE"),
        date(file, "DDATE"),
        time(file, "TTIME"),
        printer(file, "PRINTER"),
        computer(file, "COMPNAME"),
        user(file, "USERNAME"),
        pages(file, "TOTALPGS") {}
  dbf::TScanField key, date, time, printer, computer, user, pages;
};

std::optional<std::string> StoredFilter(dbf::TDbf& table, const std::optional<std::string>& utf8) {
  if (!utf8) return std::nullopt;
  return Utf8ToStoredText(table, *utf8);
}

bool Passes(const std::optional<std::string>& filter, std::string_view value) { return !filter || *filter == value; }

}  // namespace

TSummary BuildSummary(dbf::TDbf& job_log, const std::string& details_path, const TSummaryRequest& request,
                      TProgressBar& progress) {
  TSummary summary;
  summary.request = request;
  // An edit in progress (in the grid) is part of the log it reports on.
  job_log.CheckBrowseMode();
  dbf::TDbfFile& file = *job_log.DbfFile();
  LogFields fields(file);
  const std::optional<std::string> printer_filter = StoredFilter(job_log, request.printer);
  const std::optional<std::string> user_filter = StoredFilter(job_log, request.user);
  const std::optional<std::string> computer_filter = StoredFilter(job_log, request.computer);

  Groups users, printers, computers;
  std::map<int64_t, Group> days;
  Utf8Cache utf8(job_log);
  std::vector<std::string> keys;
  dbf::TRecordScan scan(file);
  while (scan.Next()) {
    progress.Step();
    const std::span<const uint8_t> image = scan.Image();
    double date = 0;
    if (scan.Deleted() || !fields.date.Date(image, date)) continue;
    const double day = std::floor(date);
    if (!request.period.Contains(day)) continue;
    const std::string_view printer = fields.printer.Text(image);
    const std::string_view computer = fields.computer.Text(image);
    const std::string_view user = fields.user.Text(image);
    if (!Passes(printer_filter, printer) || !Passes(user_filter, user) || !Passes(computer_filter, computer)) continue;
    int64_t pages = 0;
    fields.pages.Integer(image, pages);

    ++summary.jobs;
    summary.pages += pages;
    users.Add(user, pages);
    printers.Add(printer, pages);
    computers.Add(computer, pages);
    Group& of_day = days[static_cast<int64_t>(day)];
    ++of_day.jobs;
    of_day.pages += pages;
    if (request.jobs) {
      summary.job_list.push_back({day, utf8.Of(fields.time.Text(image)), utf8.Of(printer), utf8.Of(computer),
                                  utf8.Of(user), pages, {}});
      keys.emplace_back(fields.key.Text(image));
    }
  }

  summary.users = users.Totals(job_log);
  summary.printers = printers.Totals(job_log);
  summary.computers = computers.Totals(job_log);
  if (!days.empty()) {
    for (int64_t day = days.begin()->first; day <= days.rbegin()->first; ++day) {
      const auto found = days.find(day);
      const Group group = found == days.end() ? Group{} : found->second;
      summary.days.push_back({{}, static_cast<platform::TDateTime>(day), group.jobs, group.pages});
    }
  }

  if (request.jobs) {
    TJobDetails details = ReadJobDetails(details_path, keys);
    summary.detail_columns = details.columns;
    summary.details_problem = details.problem;
    if (!details.columns.empty())
      for (size_t i = 0; i < summary.job_list.size(); ++i) summary.job_list[i].details = std::move(details.values[i]);
  }
  return summary;
}

TSummaryChoices ListSummaryChoices(dbf::TDbf& job_log) {
  TSummaryChoices choices;
  job_log.CheckBrowseMode();
  dbf::TDbfFile& file = *job_log.DbfFile();
  LogFields fields(file);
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
    printers.Add(job_log, fields.printer.Text(scan.Image()));
    users.Add(job_log, fields.user.Text(scan.Image()));
    computers.Add(job_log, fields.computer.Text(scan.Image()));
  }
  return choices;
}

}  // namespace pagorix::app
