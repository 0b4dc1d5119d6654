// The capture step of one job log, over one printer or many: the jobs a
// listing or a catch-up gives are recorded (job_capture.h) together with the
// jobs that earlier steps could not write (a full disk, a record another
// program holds locked). Those wait here and are tried again at every step,
// whichever printer's listing it is. The catch-up marks (catch_up.h) follow
// what was written: the mark of the newest job recorded stays below the
// oldest job still waiting, so that a start after a stop catches that one
// up; with many printers the one mark stays below every printer's waiting
// jobs, not only those of the printer just listed. While many printers are
// caught up one after the other (a print server's start), the mark is held
// until all are: a printer caught up first never keeps the older jobs of
// the next one out.
#pragma once

#include <cstddef>
#include <exception>
#include <string>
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
};

class TJobRecorder {
 public:
  // The tables and the marks must outlive the recorder. The accounting
  // table is kept in step while it is open.
  TJobRecorder(dbf::TDbf& job_log, dbf::TDbf& detail, TCaptureState& marks);

  void SetDetailOptions(const TJobDetailOptions& options) { detail_options_ = options; }

  // Records the listing's jobs (none when it failed) with the waiting ones,
  // in the order of their job ids; a job listed again is recorded as the
  // listing has it now.
  TRecorderStep Record(const spooler::JobListing& listing);
  // Records the jobs a catch-up chose (catch_up.h), with the waiting ones.
  TRecorderStep CatchUp(std::vector<TKeyedJob> missed);

  // Jobs not recorded yet because their record could not be written.
  size_t Waiting() const { return waiting_.size(); }

  // While one lives, the marks do not move; when it ends they take what
  // the steps meanwhile recorded.
  class TMarkHold {
   public:
    explicit TMarkHold(TJobRecorder& recorder);
    ~TMarkHold();
    TMarkHold(const TMarkHold&) = delete;
    TMarkHold& operator=(const TMarkHold&) = delete;

   private:
    TJobRecorder& recorder_;
  };

 private:
  TRecorderStep RecordAll(std::vector<TKeyedJob> jobs);
  // Moves the marks up to `newest`, below every waiting job.
  void Mark(int64_t newest);

  dbf::TDbf& job_log_;
  dbf::TDbf& detail_;
  TCaptureState& marks_;
  TJobDetailOptions detail_options_;
  std::vector<TKeyedJob> waiting_;
  int holds_ = 0;
  int64_t held_newest_ = 0;  // the newest job tried while held
};

}  // namespace pagorix::app
