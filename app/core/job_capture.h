// Recording the spooler's jobs in the job log (main.dbf).
//
// Each job is identified across scans by its job key, computed from the
// submission minute and the job identifier in 32-bit arithmetic that wraps
// around (two's complement); the key's decimal text is stored in NUM_DATE.
// A job seen for the first time is appended; a job already in the log only
// has TOTALPGS raised when the spooler reports more pages than stored. The
// scan never removes a record, so the log keeps every job that passed
// through the queue while the program watched it.
#pragma once

#include <cstdint>
#include <string>

#include "app/core/job_detail.h"
#include "dbf/Dbf.h"
#include "spooler/spooler.h"

namespace pagorix::app {

// ((Y*365 + M*31 + D - 730730) * 1440 + h*60 + m) * 1000 + J, every step
// wrapping modulo 2^32. Seconds do not count.
int32_t JobKey(const spooler::UtcDateTime& submitted, int32_t job_id);

// The larger of the printed and the total page count.
int32_t JobPages(const spooler::JobEntry& job);

// The submission time of day in the user's long time format, cut to the
// 8 characters that TTIME holds.
std::string JobTimeText(const spooler::UtcDateTime& submitted);

// Spooler text (UTF-8) in the program's ANSI code page.
std::string ProgramText(const std::string& utf8);

// Moves the job log to the first active record (in physical order) whose
// NUM_DATE holds the key's text; false when there is none.
bool FindJob(dbf::TDbf& job_log, int32_t key);

// Records every job of the listing in the open job log, in the listing's
// order. Spooler texts (UTF-8) are stored in the program's ANSI code page.
// A job that cannot be recorded (a locked record, a full disk, an invalid
// submission date) does not stop the others: its edit is cancelled, the
// scan goes on, and the first such error is thrown when the scan ends.
// Afterwards the log's current record is the last one found or appended.
// With `detail` (jobs_detail.dbf, open), each job's accounting record is
// kept in step in the same step, right after its job log record.
void RecordJobs(dbf::TDbf& job_log, const spooler::JobListing& listing, dbf::TDbf* detail = nullptr,
                const TJobDetailOptions& detail_options = {});

}  // namespace pagorix::app
