// No job missed across restarts. At start, before the first scan, the
// jobs of the watched printer that the spooler still holds in its history
// are compared with the job log: a job the log holds gets its final counts
// (it may have printed while Pagorix was not running), a job the log holds
// only as a deleted record is left alone, and a job it lacks is recorded
// once when it came after the mark of data/capture.ini.
//
// The mark is on the scheduler's own clock, its job ids (one numbering
// across its printers, growing with every job), never on the desktop's:
//
//   [Capture]
//   Newest job id=ID     every job of the scheduler up to this id was
//                        recorded or is never brought back (those of
//                        before the first start and of an archive-and-
//                        clear); jobs above it are caught up
//   Newest job=SECONDS   the submission of that job as the scheduler
//                        stamped it (Unix seconds): what still tells old
//                        jobs from new ones when the scheduler numbers its
//                        jobs anew (its state was wiped, or it is another
//                        scheduler: its newest id lies below the mark)
//   Job log fill told=N  how full the operator was last told the job log
//                        is: 0, 80, 95 or 100 (%), so each warning is
//                        given once (job_log_capacity.h)
//
// A file of an older version holds "Newest job" (the scheduler's seconds)
// and "Recorded from" (the desktop's seconds) without an id: its newest
// job still divides old from new once, and "Recorded from" is not compared
// with the scheduler's times. After every catch-up the mark is the
// scheduler's newest id, held below the oldest job still waiting for its
// record (so that job is caught up at the next start).
//
// The scheduler keeps a limited history (MaxJobs): when its oldest job lies
// above the mark + 1, the jobs between are gone and cannot be recorded;
// the plan names them. The job key decides what the log holds, so nothing
// is recorded twice.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "app/core/tables/job_record.h"
#include "dbf/Dbf.h"
#include "spooler/spooler.h"

namespace pagorix::app {

inline constexpr const char* kCaptureStateFileName = "capture.ini";

struct TCaptureMark {
  int32_t job_id = 0;        // the scheduler's job id
  int64_t submitted_at = 0;  // that job's submission, the scheduler's clock
};

class TCaptureState {
 public:
  TCaptureState() = default;
  explicit TCaptureState(std::string path) : path_(std::move(path)) {}

  // The mark; none in a new data folder or a file of an older version.
  std::optional<TCaptureMark> Mark() const;
  // An older version's mark: the newest job's submission (0: none).
  int64_t OlderNewestJob() const;
  // Writes the mark as it is given. Throws platform::EIniFileException.
  void SetMark(const TCaptureMark& mark);
  // Writes the mark when it lies above the stored one (or none is stored).
  void Advance(const TCaptureMark& mark);
  // A first start that cannot ask the scheduler yet (it does not answer,
  // or the desktop's printer cannot be opened yet):
  // when nothing is stored, keeps the start's time (Unix seconds) as the
  // newest job's submission without an id, so that the jobs submitted from
  // then on are caught up once it answers, also after a restart
  // meanwhile. The scheduler's clock is taken to be this computer's (it
  // is, for a scheduler on this computer). Throws
  // platform::EIniFileException.
  void KeepFirstStart(int64_t started_at);

  // The fill level (%) the operator was told of last; 0 when none.
  int FillTold() const;
  void SetFillTold(int percent);

 private:
  std::string path_;
  mutable std::optional<std::optional<TCaptureMark>> cache_;
};

// What a catch-up does with the history.
struct TCatchUpPlan {
  // To record: the jobs the log holds (their final counts) and the new
  // ones, in the history's order.
  std::vector<TKeyedJob> jobs;
  // The jobs of `jobs` that the log does not hold yet.
  std::vector<bool> is_new;
  // The scheduler numbers its jobs anew (its newest id lies below the
  // mark): old and new were told apart by the submission times.
  bool renumbered = false;
  // The ids gone from the scheduler's history that came after the mark
  // (first..last; none when first is 0).
  int32_t lost_first = 0;
  int32_t lost_last = 0;
};

TCatchUpPlan PlanCatchUp(const spooler::JobListing& history, const TCaptureState& state, dbf::TDbf& job_log);
// The same against `mark` and `older_newest` given instead of the stored
// ones: a print server's service plans a queue it first watches in the
// middle of a run against the mark its start left, since the queue's jobs
// all came while it watched the others (their ids may lie below the mark
// that the other queues' jobs have moved on since).
TCatchUpPlan PlanCatchUpFrom(const spooler::JobListing& history, const std::optional<TCaptureMark>& mark,
                             int64_t older_newest, dbf::TDbf& job_log);

// The mark once the plan's jobs were recorded, `unrecorded` being the jobs
// still waiting for their record: the scheduler's newest id (or the mark's,
// when the scheduler does not say and does not number anew), held below
// the oldest waiting job.
TCaptureMark MarkAfterCatchUp(const spooler::JobListing& history, const TCatchUpPlan& plan,
                              const std::optional<TCaptureMark>& mark, std::span<const TKeyedJob> unrecorded);

// The mark after a scan recorded `jobs`: the newest of them, held below
// the oldest job still waiting; none when there is nothing to mark.
std::optional<TCaptureMark> MarkAfterScan(std::span<const TKeyedJob> jobs, std::span<const TKeyedJob> unrecorded);

}  // namespace pagorix::app
