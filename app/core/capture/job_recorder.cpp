/*
 * Carries jobs that could not be written from one recording step to the next. Listings and
 * catch-up plans both end in RecordAll, which merges them with the waiting jobs, records the lot
 * and keeps what failed again. BelowWaiting then limits a mark to what has been settled.
 */
#include "app/core/capture/job_recorder.h"

#include <algorithm>
#include <iterator>
#include <utility>

namespace pagorix::app {

TJobRecorder::TJobRecorder(dbf::TDbf& job_log, dbf::TDbf& detail) : job_log_(job_log), detail_(detail) {}

TRecorderStep TJobRecorder::Record(const spooler::JobListing& listing) {
  // A failed listing counts as empty, so the waiting jobs are still tried.
  return RecordAll(listing.ok ? WithKeys(listing.jobs) : std::vector<TKeyedJob>{});
}

TRecorderStep TJobRecorder::CatchUp(std::vector<TKeyedJob> planned) { return RecordAll(std::move(planned)); }

TRecorderStep TJobRecorder::RecordAll(std::vector<TKeyedJob> jobs) {
  // A waiting job that comes again is recorded as it comes now.
  std::unordered_set<int32_t> keys;
  for (const TKeyedJob& job : jobs) keys.insert(job.key);
  std::vector<TKeyedJob> all = std::move(waiting_);
  waiting_.clear();
  // The fresh entry replaces the waiting one with the same key, so its newer page counts are used
  // and the job is tried once.
  std::erase_if(all, [&](const TKeyedJob& kept) { return keys.contains(kept.key); });
  all.insert(all.end(), std::make_move_iterator(jobs.begin()), std::make_move_iterator(jobs.end()));
  // Jobs with equal ids keep their order, waiting ones first.
  std::stable_sort(all.begin(), all.end(),
                   [](const TKeyedJob& a, const TKeyedJob& b) { return a.entry.job_id < b.entry.job_id; });
  TRecorderStep step;
  step.jobs = all.size();
  if (all.empty()) return step;
  TRecordResult recorded =
      RecordJobs(job_log_, all, detail_.Active() ? &detail_ : nullptr, detail_options_, capacity_);
  waiting_ = std::move(recorded.unrecorded);
  step.first_error = recorded.first_error;
  step.substituted_text = std::move(recorded.substituted_text);
  step.log_full = recorded.log_full;
  // The positions refer to the merged and sorted list, not to the caller's, hence the translation
  // to keys.
  for (const size_t position : recorded.appended) step.appended.insert(all[position].key);
  return step;
}

TCaptureMark TJobRecorder::BelowWaiting(TCaptureMark mark) const {
  for (const TKeyedJob& job : waiting_) {
    // A mark at 20 with job 15 waiting becomes 14.
    if (job.entry.job_id <= mark.job_id) {
      mark.job_id = job.entry.job_id - 1;
      mark.submitted_at = std::min(mark.submitted_at, job.entry.submitted_at - 1);
    }
  }
  mark.job_id = std::max(mark.job_id, 0);
  return mark;
}

}  // namespace pagorix::app
