// Recording the spooler's jobs in the job log (main.dbf).
//
// Each job is identified across scans by its job key, computed from the
// submission minute and the job identifier in 32-bit arithmetic that wraps
// around (two's complement); the key's decimal text is stored in NUM_DATE.
// A job seen for the first time is appended; a job already in the log only
// has TOTALPGS raised when the spooler reports more pages than stored, or
// set to the printed count once the job has ended (see JobPages). The
// scan never removes a record, so the log keeps every job that passed
// through the queue while the program watched it.
#pragma once

#include <cstdint>
#include <exception>
#include <string>

#include "app/core/job_detail.h"
#include "dbf/Dbf.h"
#include "spooler/spooler.h"

namespace pagorix::app {

// ((Y*365 + M*31 + D - 730730) * 1440 + h*60 + m) * 1000 + J, every step
// wrapping modulo 2^32. Seconds do not count.
int32_t JobKey(const spooler::UtcDateTime& submitted, int32_t job_id);

// The job's page count: once it has ended with pages printed, the printed
// count (a count the client declared is no fact); before, the larger of the
// printed and the declared count.
int32_t JobPages(const spooler::JobEntry& job);
// Whether JobPages is the job's final count, which replaces the stored one
// even when that is larger (an inflated declaration stored while queued).
bool JobPagesFinal(const spooler::JobEntry& job);

// The submission time of day in the user's long time format when it fits
// the 8 characters that TTIME holds, else on the 24-hour clock (hh:nn:ss),
// so that a 12-hour time never loses its AM/PM to the cut.
std::string JobTimeText(const spooler::UtcDateTime& submitted);

// Spooler text (UTF-8) in the program's ANSI code page.
std::string ProgramText(const std::string& utf8);

// Moves the job log to the first active record (in physical order) whose
// NUM_DATE holds the key's text; false when there is none.
bool FindJob(dbf::TDbf& job_log, int32_t key);

// Records one job in the open job log: appends it when the log does not
// hold it yet, else brings its page count up to date. Spooler texts (UTF-8)
// are stored in the program's code page; returns true when one of them had
// characters that code page lacks (stored as '?'). Throws what stopped the
// record (a locked record, a full disk, an invalid submission date), with
// the log's edit cancelled.
bool RecordJob(dbf::TDbf& job_log, const spooler::JobEntry& job);

// What recording a listing did.
struct TRecordResult {
  // The first error of a job that could not be recorded.
  std::exception_ptr first_error;
  // The text of a job that lost characters to the code page (UTF-8, as
  // the spooler gave it); empty when none did.
  std::string substituted_text;
};

// Records every job of the listing, in the listing's order. A job that
// cannot be recorded does not stop the others. Afterwards the log's
// current record is the last one found or appended. With `detail`
// (jobs_detail.dbf, open), each job's accounting record is kept in step in
// the same step, right after its job log record.
TRecordResult RecordJobs(dbf::TDbf& job_log, const spooler::JobListing& listing, dbf::TDbf* detail = nullptr,
                         const TJobDetailOptions& detail_options = {});

}  // namespace pagorix::app
