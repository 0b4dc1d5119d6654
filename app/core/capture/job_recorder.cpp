#include "app/core/capture/job_recorder.h"

#include <algorithm>
#include <iterator>
#include <span>
#include <unordered_set>
#include <utility>

namespace pagorix::app {
namespace {

int64_t NewestOf(std::span<const TKeyedJob> jobs) {
  int64_t newest = 0;
  for (const TKeyedJob& job : jobs) newest = std::max(newest, job.entry.submitted_at);
  return newest;
}

}  // namespace

TJobRecorder::TJobRecorder(dbf::TDbf& job_log, dbf::TDbf& detail, TCaptureState& marks)
    : job_log_(job_log), detail_(detail), marks_(marks) {}

TRecorderStep TJobRecorder::Record(const spooler::JobListing& listing) {
  return RecordAll(listing.ok ? WithKeys(listing.jobs) : std::vector<TKeyedJob>{});
}

TRecorderStep TJobRecorder::CatchUp(std::vector<TKeyedJob> missed) { return RecordAll(std::move(missed)); }

TRecorderStep TJobRecorder::RecordAll(std::vector<TKeyedJob> jobs) {
  // A waiting job that comes again is recorded as it comes now.
  std::unordered_set<int32_t> keys;
  for (const TKeyedJob& job : jobs) keys.insert(job.key);
  std::vector<TKeyedJob> all = std::move(waiting_);
  waiting_.clear();
  std::erase_if(all, [&](const TKeyedJob& kept) { return keys.contains(kept.key); });
  all.insert(all.end(), std::make_move_iterator(jobs.begin()), std::make_move_iterator(jobs.end()));
  std::stable_sort(all.begin(), all.end(),
                   [](const TKeyedJob& a, const TKeyedJob& b) { return a.entry.job_id < b.entry.job_id; });
  TRecorderStep step;
  step.jobs = all.size();
  if (all.empty()) return step;
  TRecordResult recorded = RecordJobs(job_log_, all, detail_.Active() ? &detail_ : nullptr, detail_options_);
  waiting_ = std::move(recorded.unrecorded);
  step.first_error = recorded.first_error;
  step.substituted_text = std::move(recorded.substituted_text);
  try {
    Mark(NewestOf(all));
  } catch (...) {
    // The mark could not be written (the data folder's disk is full): the
    // next start catches up a little more, and the key keeps it once.
    if (!step.first_error) step.first_error = std::current_exception();
  }
  return step;
}

void TJobRecorder::Mark(int64_t newest) {
  if (holds_ > 0) {
    held_newest_ = std::max(held_newest_, newest);
    return;
  }
  // Below the oldest job still waiting for its record.
  for (const TKeyedJob& job : waiting_) newest = std::min(newest, job.entry.submitted_at - 1);
  marks_.NoteRecorded(newest);
}

TJobRecorder::TMarkHold::TMarkHold(TJobRecorder& recorder) : recorder_(recorder) { ++recorder_.holds_; }

TJobRecorder::TMarkHold::~TMarkHold() {
  if (--recorder_.holds_ > 0) return;
  const int64_t newest = std::exchange(recorder_.held_newest_, 0);
  try {
    recorder_.Mark(newest);
  } catch (...) {
    // As above: the next start catches up a little more.
  }
}

}  // namespace pagorix::app
