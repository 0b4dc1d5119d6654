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

}  // namespace pagorix::ui
