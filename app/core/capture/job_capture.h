// Recording the spooler's jobs in the job log (main.dbf).
//
// Each job is identified across scans by its job key (job_record.h), whose
// decimal text is stored in NUM_DATE. A job seen for the first time is
// appended; a job already in the log only has TOTALPGS raised when the
// spooler reports more pages than stored, or set to the printed count once
// the job has ended (see JobPages). The
// scan never removes a record, so the log keeps every job that passed
// through the queue while the program watched it.
#pragma once

#include <cstdint>
#include <exception>
#include <span>
#include <string>
#include <vector>

#include "app/core/accounting/job_detail.h"
#include "app/core/tables/job_record.h"
#include "dbf/Dbf.h"
#include "spooler/spooler.h"

namespace pagorix::app {

// The job's page count: once it has ended with pages printed, the printed
// count (a count the client declared is no fact); before, the larger of the
// printed and the declared count.
int32_t JobPages(const spooler::JobEntry& job);
// Whether JobPages is the job's final count, which replaces the stored one
// even when that is larger (an inflated declaration stored while queued).
bool JobPagesFinal(const spooler::JobEntry& job);

// The submission time of day (UTC, from Unix seconds) in the user's long
// time format when it fits the 8 characters that TTIME holds, else on the
// 24-hour clock (hh:nn:ss), so that a 12-hour time never loses its AM/PM to
// the cut.
std::string JobTimeText(int64_t submitted_at);

// Records one job in the open job log: appends it when the log does not
// hold it yet, else brings its page count up to date. Spooler texts (UTF-8)
// are stored in the program's code page; returns true when one of them had
// characters that code page lacks (stored as '?'). Throws what stopped the
// record (a locked record, a full disk, an invalid submission date), with
// the log's edit cancelled.
bool RecordJob(dbf::TDbf& job_log, const TKeyedJob& job);

// What recording jobs did.
struct TRecordResult {
  // The first error of a job that could not be recorded.
  std::exception_ptr first_error;
  // The jobs whose record could not be written (a table error: a full
  // disk, a locked record), which a later try may write. A job the log
  // cannot take at all (an invalid submission date) is not among them.
  std::vector<TKeyedJob> unrecorded;
  // The text of a job that lost characters to the code page (UTF-8, as
  // the spooler gave it); empty when none did.
  std::string substituted_text;
};

// Records every job, in the given order. A job that cannot be recorded
// does not stop the others. Afterwards the log's current record is the last
// one found or appended. With `detail` (jobs_detail.dbf, open), each job's
// accounting record is kept in step in the same step, right after its job
// log record; a job whose accounting record could not be written is among
// the unrecorded too.
TRecordResult RecordJobs(dbf::TDbf& job_log, std::span<const TKeyedJob> jobs, dbf::TDbf* detail = nullptr,
                         const TJobDetailOptions& detail_options = {});

}  // namespace pagorix::app
