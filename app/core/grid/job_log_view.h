// What the grid's search box and column titles do to the job log.
//
// Search: the next record after the current one, in the order the grid
// shows (wrapping round to the first, the current record looked at last),
// whose printer, computer or user contains the text, letter case ignored
// as the user's language folds it (Ё and ё alike, Ї and ї alike).
//
// Sorting: the job log in the order of one of its fields (the engine's
// record order, see dbf/Dbf_RecordSort.h) or back in its physical order;
// the current record stays current. The progress bar shows the reading
// of the log (a million records take well under a second).
#pragma once

#include <string_view>

#include "app/core/reports/report_progress.h"
#include "dbf/Dbf.h"

namespace pagorix::app {

// Moves the job log to the record found and returns true; false, with the
// log where it was, when no record matches (or the text is empty).
bool FindNextJob(dbf::TDbf& job_log, std::string_view utf8_text);

enum class TJobLogOrder { kPhysical, kAscending, kDescending };

// Sorts the job log by `field_name` (kPhysical: the order of its file).
void SortJobLog(dbf::TDbf& job_log, std::string_view field_name, TJobLogOrder order, TProgressObserver& observer);

}  // namespace pagorix::app
