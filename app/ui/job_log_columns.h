// The job log grid's columns: date, time, printer, computer, user and the
// page count, the last in maroon bold. JOB_ID and NUM_DATE are not shown.
#pragma once

#include <QFont>
#include <vector>

#include "app/ui/grid_model.h"

namespace pagorix::ui {

// The window's font: "MS Sans Serif" 8 point, or the nearest font the
// system has (fontconfig substitutes it).
QFont WindowFont();
std::vector<TGridColumn> JobLogColumns();

// The accounting columns the operator can switch on (fields of
// jobs_detail.dbf), in the table's order: outcome, submitted and ended in
// local time, copies, document pages, impressions, sheets, sides, colour
// mode, paper, pages per side, document name and the job's cost (with the
// locale's decimal separator). Keywords are shown in Russian.
std::vector<TGridColumn> JobDetailColumns();
// A cost as the accounting table stores it, as the grid shows it: 1 234,50.
QString CostText(const QString& stored);
// The columns shown: the job log's six, then the accounting columns whose
// fields `shown_detail_fields` names, in the table's order.
std::vector<TGridColumn> GridColumns(const std::vector<std::string>& shown_detail_fields);

}  // namespace pagorix::ui
