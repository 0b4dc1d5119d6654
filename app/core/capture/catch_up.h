// No job missed across restarts. At start, before the first scan, the
// jobs of the watched printer that the spooler still holds in its history
// are compared with the job log: a job the log holds gets its final counts
// (it may have printed while Pagorix was not running), and a job it lacks
// is recorded once when it came after the marks of data/capture.ini:
//
//   [Capture]
//   Recorded from=SECONDS    Unix seconds; jobs submitted before are never
//                            brought back: the first start's second, and
//                            after an archive-and-clear the second after it
//   Newest job=SECONDS       the submission of the newest job recorded
//
// The job key decides what the log holds, so nothing is recorded twice.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "app/core/tables/job_record.h"
#include "dbf/Dbf.h"
#include "spooler/spooler.h"

namespace pagorix::app {

inline constexpr const char* kCaptureStateFileName = "capture.ini";

class TCaptureState {
 public:
  TCaptureState() = default;
  explicit TCaptureState(std::string path) : path_(std::move(path)) {}

  // 0 when the file has none yet.
  int64_t RecordedFrom() const;
  int64_t NewestJob() const;
  // At the first start (no mark yet): nothing from before `now` comes back.
  void StartAt(int64_t now);
  // The log was archived and emptied at `now`.
  void ClearedAt(int64_t now);
  // A job submitted at `submitted` was recorded; kept when it is the newest.
  void NoteRecorded(int64_t submitted);

 private:
  std::string path_;
  mutable int64_t newest_cache_ = -1;
};

// The jobs of `history` to record at start: those the log holds already
// and those submitted after both marks. Sets *new_jobs to how many of them
// the log does not hold yet.
std::vector<TKeyedJob> JobsToCatchUp(const spooler::JobListing& history, const TCaptureState& state,
                                     dbf::TDbf& job_log, int* new_jobs);
// The same for a printer that a print server's service watches from the
// middle of a run on (a queue added meanwhile): every job of its history
// came while the service ran and watched other queues, so a job older than
// the newest job recorded (of another queue) is recorded too; only those
// from before the first start or the last archive-and-clear are not.
std::vector<TKeyedJob> JobsToCatchUpOfANewPrinter(const spooler::JobListing& history, const TCaptureState& state,
                                                  dbf::TDbf& job_log, int* new_jobs);

}  // namespace pagorix::app
