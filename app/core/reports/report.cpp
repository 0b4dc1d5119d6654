#include "app/core/reports/report.h"

#include <array>
#include <cmath>
#include <exception>
#include <functional>
#include <string_view>
#include <unordered_map>

#include "app/core/reports/export.h"

namespace pagorix::app {
namespace {

using dataset::TField;

constexpr std::array<std::string_view, 4> kSelectableFields = {"PRINTER", "DDATE", "COMPNAME", "USERNAME"};

// A full report row's identity: printer, date, computer and user, compared
// exactly (text byte for byte, the date by value, no date only with no date).
struct ComboKey {
  std::string printer;
  std::string computer;
  std::string user;
  bool has_date = false;
  double date = 0;
  friend bool operator==(const ComboKey&, const ComboKey&) = default;
};

struct ComboKeyHash {
  size_t operator()(const ComboKey& key) const {
    size_t hash = std::hash<std::string>()(key.printer);
    auto mix = [&hash](size_t value) { hash ^= value + 0x9e3779b97f4a7c15ULL + (hash << 6) + (hash >> 2); };
    mix(std::hash<std::string>()(key.computer));
    mix(std::hash<std::string>()(key.user));
    mix(key.has_date ? std::hash<double>()(key.date) : 0);
    return hash;
  }
};

// A full report row and the pages added up so far; rows that get more
// than their first record are written once more when the walk ends.
struct ComboRow {
  dataset::TBookmark bookmark;
  int64_t pages = 0;
  bool summed = false;
};

// The job log's fields and the report table's, by the names both share.
struct ReportFields {
  explicit ReportFields(dbf::TDbf& job_log, dbf::TDbf& report)
      : log_printer(job_log.FieldByName("PRINTER")),
        log_date(job_log.FieldByName("DDATE")),
        log_time(job_log.FieldByName("TTIME")),
        log_computer(job_log.FieldByName("COMPNAME")),
        log_user(job_log.FieldByName("USERNAME")),
        log_pages(job_log.FieldByName("TOTALPGS")),
        printer(report.FieldByName("PRINTER")),
        date(report.FieldByName("DDATE")),
        time(report.FieldByName("TTIME")),
        computer(report.FieldByName("COMPNAME")),
        user(report.FieldByName("USERNAME")),
        pages(report.FieldByName("TOTALPGS")) {}
  TField &log_printer, &log_date, &log_time, &log_computer, &log_user, &log_pages;
  TField &printer, &date, &time, &computer, &user, &pages;
};

void CopyDate(const TField& from, TField& to) {
  if (from.IsNull())
    to.Clear();
  else
    to.SetAsDateTime(from.AsDateTime());
}

// Appends the report row of the job log's current record, in the field
// order the report has always been written in.
void AppendRow(dbf::TDbf& report, const ReportFields& f, bool with_time) {
  report.Append();
  if (with_time) f.time.SetAsString(f.log_time.AsString());
  CopyDate(f.log_date, f.date);
  f.printer.SetAsString(f.log_printer.AsString());
  f.user.SetAsString(f.log_user.AsString());
  f.computer.SetAsString(f.log_computer.AsString());
  f.pages.SetAsLargeInt(f.log_pages.AsLargeInt());
  report.Post();
}

void ReReadTables(dbf::TDbf& job_log, dbf::TDbf& report) {
  job_log.Close();
  job_log.Open();
  job_log.First();
  report.Close();
  report.CreateTableFile();
  report.Open();
}

void FillSelection(dbf::TDbf& job_log, dbf::TDbf& report, const TReportSelection& selection, TProgressBar& progress) {
  const ReportFields fields(job_log, report);
  const TField* key = nullptr;
  if (selection.field && SelectableReportField(selection.field->FieldName()))
    key = &job_log.FieldByName(selection.field->FieldName());
  while (!job_log.Eof()) {
    if (key && key->AsString() == selection.value) AppendRow(report, fields, true);
    job_log.Next();
    progress.Step();
  }
}

// Each record either starts the row of its combination or adds its pages
// to it. The rows are found by hash, so the walk is linear in the log.
void FillFull(dbf::TDbf& job_log, dbf::TDbf& report, TProgressBar& progress) {
  const ReportFields fields(job_log, report);
  std::unordered_map<ComboKey, ComboRow, ComboKeyHash> rows;
  std::vector<ComboRow*> order;
  ComboKey key;
  while (!job_log.Eof()) {
    key.printer = fields.log_printer.AsString();
    key.computer = fields.log_computer.AsString();
    key.user = fields.log_user.AsString();
    key.has_date = !fields.log_date.IsNull();
    key.date = key.has_date ? fields.log_date.AsDateTime() : 0;
    const int64_t pages = fields.log_pages.AsLargeInt();
    const auto found = rows.find(key);
    if (found == rows.end()) {
      AppendRow(report, fields, false);
      ComboRow& row = rows[key];
      row.bookmark = report.GetBookmark();
      row.pages = pages;
      order.push_back(&row);
    } else {
      found->second.pages += pages;
      found->second.summed = true;
    }
    job_log.Next();
    progress.Step();
  }
  for (ComboRow* row : order) {
    if (!row->summed) continue;
    report.GotoBookmark(row->bookmark);
    report.Edit();
    fields.pages.SetAsLargeInt(row->pages);
    report.Post();
  }
}

void FillRows(dbf::TDbf& job_log, dbf::TDbf& report, const std::optional<TReportSelection>& selection,
              TProgressBar& progress) {
  if (selection)
    FillSelection(job_log, report, *selection, progress);
  else
    FillFull(job_log, report, progress);
}

}  // namespace

bool SelectableReportField(const std::string& field_name) {
  for (const std::string_view name : kSelectableFields)
    if (field_name == name) return true;
  return false;
}

void FillReport(dbf::TDbf& job_log, dbf::TDbf& report, const std::optional<TReportSelection>& selection,
                TProgressBar& progress) {
  ReReadTables(job_log, report);
  job_log.DisableControls();
  try {
    FillRows(job_log, report, selection, progress);
  } catch (...) {
    job_log.EnableControls();
    throw;
  }
  job_log.EnableControls();
}

std::string BuildReport(dbf::TDbf& job_log, dbf::TDbf& report, const std::optional<TReportSelection>& selection,
                        const workbook::ApplicationOptions& excel, TProgressObserver& observer) {
  TProgressBar progress(observer);
  progress.Start(job_log.Active() ? job_log.RecordCount() + 1 : 1);
  observer.SetStatusText(kStatusBuildingReport);
  bool controls_disabled = false;
  std::string written;
  try {
    ReReadTables(job_log, report);
    job_log.DisableControls();
    controls_disabled = true;
    FillRows(job_log, report, selection, progress);
    observer.SetStatusText(kStatusWritingExcel);
    try {
      written = ExportToExcel(report, std::string(kReportSheetName), excel, observer);
    } catch (const workbook::ESpreadsheetUnreachable&) {
      // The workbook is written; only its hand-over failed, and the error
      // names the file. The writing is not still going on.
      observer.SetStatusText(kStatusDone);
      throw;
    }
    observer.SetStatusText(kStatusDone);
  } catch (...) {
    if (controls_disabled) job_log.EnableControls();
    // A failed walk leaves no half-full progress bar behind (the export
    // hides it itself).
    progress.Hide();
    throw;
  }
  job_log.EnableControls();
  return written;
}

}  // namespace pagorix::app
