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
#include <limits>
#include <stdexcept>
#include <span>
#include <string>
#include <vector>

#include "app/core/accounting/job_detail.h"
#include "app/core/tables/job_record.h"
#include "dbf/Dbf.h"
#include "spooler/spooler.h"

namespace pagorix::app {

// The job's page count: once it has ended, cancelled, aborted or completed,
// the count the scheduler printed, nothing included (a count the client
// declared is no fact); before, the larger of the printed and the declared
// count.
int32_t JobPages(const spooler::JobEntry& job);
// Whether JobPages is the job's final count, which replaces the stored one
// even when that is larger (an inflated declaration stored while queued).
bool JobPagesFinal(const spooler::JobEntry& job);

// The submission time of day (UTC, from Unix seconds) as TTIME holds it:
// on the 24-hour clock with two-digit hours, minutes and seconds and
// colons (14:07:33), whatever the locale, so that every reader of the log
// (the summary, other programs) reads the same time from it.
std::string JobTimeText(int64_t submitted_at);

// A job cannot be appended: the job log holds as many records as it can
// (job_log_capacity.h). Its message is the program's Russian notice.
class EJobLogFull : public std::runtime_error {
 public:
  explicit EJobLogFull(const std::string& message) : std::runtime_error(message) {}
};

// What recording one job did.
struct TRecordedJob {
  bool appended = false;  // the job got its record now
  // The log holds the job only as a record the operator deleted: it is
  // left so, never appended again.
  bool deleted = false;
  // A spooler text had characters the program's code page lacks (they
  // are stored as '?').
  bool text_lost = false;
};

// Records one job in the open job log: appends it when the log does not
// hold it yet, else brings its page count up to date; a job the log holds
// only as a deleted record is left alone. Spooler texts (UTF-8) are stored
// in the program's code page. A job that would be appended to a log of
// `capacity` records or more is not: EJobLogFull. Throws what stopped the
// record (a locked record, a full disk, an invalid submission date), with
// the log's edit cancelled.
TRecordedJob RecordJob(dbf::TDbf& job_log, const TKeyedJob& job,
                       int32_t capacity = std::numeric_limits<int32_t>::max());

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
  // The positions in `jobs` of the jobs that got their job log record now.
  std::vector<size_t> appended;
  // A job could not be appended because the log is full (it is among the
  // unrecorded; first_error is not set for it).
  bool log_full = false;
};

// Records every job, in the given order. A job that cannot be recorded
// does not stop the others. Afterwards the log's current record is the last
// one found or appended. With `detail` (jobs_detail.dbf, open), each job's
// accounting record is kept in step in the same step, right after its job
// log record; a job whose accounting record could not be written is among
// the unrecorded too. A job whose job log record was deleted keeps its
// accounting record as it is.
TRecordResult RecordJobs(dbf::TDbf& job_log, std::span<const TKeyedJob> jobs, dbf::TDbf* detail = nullptr,
                         const TJobDetailOptions& detail_options = {},
                         int32_t capacity = std::numeric_limits<int32_t>::max());

}  // namespace pagorix::app
