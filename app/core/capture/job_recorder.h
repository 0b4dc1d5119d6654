// The capture step of one job log, over one printer or many: the jobs a
// listing or a catch-up gives are recorded (job_capture.h) together with the
// jobs that earlier steps could not write (a full disk, a record another
// program holds locked, a full log). Those wait here and are tried again at
// every step, whichever printer's listing it is; the caller keeps its
// catch-up mark below them (catch_up.h), so that a start after a stop
// catches them up.
#pragma once

#include <cstddef>
#include <cstdint>
#include <exception>
#include <limits>
#include <string>
#include <unordered_set>
#include <vector>

#include "app/core/accounting/job_detail.h"
#include "app/core/capture/catch_up.h"
#include "app/core/capture/job_capture.h"
#include "app/core/tables/job_record.h"
#include "dbf/Dbf.h"
#include "spooler/spooler.h"

namespace pagorix::app {

// What one step did.
struct TRecorderStep {
  // Jobs tried: those listed and those that waited. 0: nothing was written.
  size_t jobs = 0;
  // The first error of a job that could not be recorded (it waits, unless
  // no later try can mend it: an invalid submission date).
  std::exception_ptr first_error;
  // The text of a job that lost characters to the code page (UTF-8); empty
  // when none did.
  std::string substituted_text;
  // The keys of the jobs that got their job log record in this step.
  std::unordered_set<int32_t> appended;
  // A job could not be appended because the log is full (it waits).
  bool log_full = false;
};

class TJobRecorder {
 public:
  // The tables must outlive the recorder. The accounting table is kept in
  // step while it is open.
  TJobRecorder(dbf::TDbf& job_log, dbf::TDbf& detail);

  void SetDetailOptions(const TJobDetailOptions& options) { detail_options_ = options; }
  // The records the job log can hold (job_log_capacity.h).
  void SetCapacity(int32_t records) { capacity_ = records; }

  // Records the listing's jobs (none when it failed) with the waiting ones,
  // in the order of their job ids; a job listed again is recorded as the
  // listing has it now.
  TRecorderStep Record(const spooler::JobListing& listing);
  // Records the jobs a catch-up planned (catch_up.h), with the waiting ones.
  TRecorderStep CatchUp(std::vector<TKeyedJob> planned);

  // Jobs not recorded yet because their record could not be written.
  size_t Waiting() const { return waiting_.size(); }
  const std::vector<TKeyedJob>& WaitingJobs() const { return waiting_; }
  // `mark` held below every waiting job (down to 0: every job is after it).
  TCaptureMark BelowWaiting(TCaptureMark mark) const;

 private:
  TRecorderStep RecordAll(std::vector<TKeyedJob> jobs);

  dbf::TDbf& job_log_;
  dbf::TDbf& detail_;
  TJobDetailOptions detail_options_;
  int32_t capacity_ = std::numeric_limits<int32_t>::max();
  std::vector<TKeyedJob> waiting_;
};

}  // namespace pagorix::app
