// Reports over the job log, built into the report table and exported to a
// new workbook:
//   - the full report: one row per printer, date, computer and user (exact,
//     case-sensitive), with the pages of all their jobs added up and an
//     empty time;
//   - the selection report: a copy of every job log record whose printer,
//     date, computer or user (the column selected in the grid) equals the
//     selected value exactly; any other column gives an empty report.
// Rows appear in the order in which their combination, or their record,
// first occurs in the job log's physical order. The report table is
// re-created empty each time, so it holds the last report only.
#pragma once

#include <optional>
#include <string>

#include "app/core/reports/report_progress.h"
#include "dbf/Dbf.h"
#include "workbook/application.h"

namespace pagorix::app {

struct TReportSelection {
  // A field of the job log (the grid's current column) ...
  const dataset::TField* field = nullptr;
  // ... and its value in the current record as text (ANSI, as the field
  // gives it; a date in the short date format).
  std::string value;
};

// The job log fields a selection report can select on.
bool SelectableReportField(const std::string& field_name);

// Builds the report (the full report when `selection` is empty) and
// exports it with ExportToExcel to a sheet "Отчет", showing the status
// texts "Формирование отчета", "Запись в Excel" and "Готово" and the
// progress bar (one step per job log record). `job_log` is closed, opened
// again in physical order and walked to its end, so afterwards it stands
// on its last record; its controls are disabled meanwhile and enabled
// again whatever happens. Returns the workbook's file. Errors are thrown
// after the clean-up, with the status text of the step that failed left
// in place and the progress bar hidden; a workbook written but not opened
// (workbook::ESpreadsheetUnreachable, naming the file) is done: "Готово".
std::string BuildReport(dbf::TDbf& job_log, dbf::TDbf& report, const std::optional<TReportSelection>& selection,
                        const workbook::ApplicationOptions& excel, TProgressObserver& observer);

// Steps of BuildReport before the export: re-reads the job log, re-creates
// the report table empty and fills it. The progress bar advances one step
// per job log record.
void FillReport(dbf::TDbf& job_log, dbf::TDbf& report, const std::optional<TReportSelection>& selection,
                TProgressBar& progress);

}  // namespace pagorix::app
