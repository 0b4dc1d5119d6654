// The main window's report and archive commands over the program's core:
// what "Отчет по выделенному", "Полный отчет", "Сводный отчет" and
// "Архивация и очистка" do. Status texts and the progress bar go to the core's observer; errors
// are thrown for the window's standard error box, after the clean-up.
#pragma once

#include <string>

#include "app/core/main_core.h"
#include "app/core/summary/summary.h"
#include "workbook/desktop_opener.h"

namespace pagorix::app {

// The desktop's default spreadsheet application (xdg-mime, xdg-open).
workbook::DesktopOpener& DesktopSpreadsheetOpener();

// The selection report on `field` (the grid's current column, a field of
// core.Dbf_Main()) with its value in the current record as text; the
// workbook goes to core.ReportsPath() and is opened with `opener`. Returns
// the workbook's file.
std::string RunCustomReport(TMainCore& core, const dataset::TField& field,
                            workbook::DesktopOpener& opener = DesktopSpreadsheetOpener());
// The full report, likewise.
std::string RunFullReport(TMainCore& core, workbook::DesktopOpener& opener = DesktopSpreadsheetOpener());
// What the summary dialog offers: the job log's printers, users and
// computers, the departments of departments.ini and the price list's
// currency (both beside the installation settings).
TSummaryChoices SummaryChoices(TMainCore& core);
// The summary of `request` over core.Dbf_Main (summary.h), written as a
// workbook into core.ReportsPath() and opened, with the status texts and the
// progress bar of the other reports; its costs in the price list's currency
// and its departments by departments.ini. Returns the workbook's file.
std::string RunSummaryReport(TMainCore& core, const TSummaryRequest& request,
                             workbook::DesktopOpener& opener = DesktopSpreadsheetOpener());
// Archives the job log to core.ReportsPath() and empties it. Returns the
// archive file; empty when the log held nothing to archive (nothing is
// written then, and the log and its accounting table stay as they are).
std::string RunArchiveAndClear(TMainCore& core);
// The box's text after RunArchiveAndClear returned `archive` (UTF-8).
std::string ArchiveNotice(const std::string& archive);

}  // namespace pagorix::app
