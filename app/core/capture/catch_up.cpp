/*
 * Compares the scheduler's history with the job log after a restart and works out which jobs to
 * record, then how far the stored mark may move. TCaptureState keeps the mark in an ini file.
 * Planning reads that mark and the log but writes neither; MarkAfterCatchUp and MarkAfterScan
 * likewise only compute a mark, which has to be stored through SetMark or Advance. A mark is held
 * below jobs still waiting, so that the next plan picks them up again.
 */
#include "app/core/capture/catch_up.h"

#include <algorithm>
#include <limits>
#include <utility>

#include "app/core/tables/job_record.h"
#include "platform/ini_file.h"
#include "platform/number.h"

namespace pagorix::app {
namespace {

constexpr std::string_view kSection = "Capture";
constexpr std::string_view kNewestJobIdKey = "Newest job id";
constexpr std::string_view kNewestJobKey = "Newest job";
constexpr std::string_view kFillToldKey = "Job log fill told";

// A missing, unparsable or negative value reads as none, so a damaged entry is treated as if it
// had not been written.
std::optional<int64_t> ReadNumber(const platform::TIniFile& file, std::string_view key) {
  const std::string text = file.ReadString(kSection, key, "");
  int64_t value = 0;
  if (text.empty() || !platform::ParseInt64(text, value) || value < 0) return std::nullopt;
  return value;
}

}  // namespace

std::optional<TCaptureMark> TCaptureState::Mark() const {
  // The outer optional tells whether the file was read, the inner one whether it held a mark; "no
  // mark" is thus remembered too and the file is not read again.
  if (cache_) return *cache_;
  std::optional<TCaptureMark> mark;
  if (!path_.empty()) {
    const platform::TIniFile file(path_);
    const std::optional<int64_t> id = ReadNumber(file, kNewestJobIdKey);
    // An id beyond int32_t counts as no mark instead of being cut down by the cast. A mark without
    // a readable time gets 0.
    if (id && *id <= std::numeric_limits<int32_t>::max())
      mark = TCaptureMark{static_cast<int32_t>(*id), ReadNumber(file, kNewestJobKey).value_or(0)};
  }
  cache_ = mark;
  return mark;
}

int64_t TCaptureState::OlderNewestJob() const {
  // The time key is shared with the full mark. Once an id is stored the time belongs to that mark,
  // so it is no longer reported here.
  if (path_.empty() || Mark()) return 0;
  return ReadNumber(platform::TIniFile(path_), kNewestJobKey).value_or(0);
}

void TCaptureState::SetMark(const TCaptureMark& mark) {
  if (path_.empty()) return;
  if (const std::optional<TCaptureMark> stored = Mark();
      stored && stored->job_id == mark.job_id && stored->submitted_at == mark.submitted_at)
    return;
  platform::TIniFile file(path_);
  file.WriteString(kSection, kNewestJobIdKey, std::to_string(mark.job_id));
  file.WriteString(kSection, kNewestJobKey, std::to_string(mark.submitted_at));
  // Reached only after both writes; if one throws, Mark() goes on giving the earlier value.
  cache_ = std::optional<TCaptureMark>(mark);
}

void TCaptureState::Advance(const TCaptureMark& mark) {
  const std::optional<TCaptureMark> stored = Mark();
  // Only ids are compared, so after the scheduler renumbers its jobs a lower mark is refused here
  // and has to go through SetMark.
  if (stored && mark.job_id <= stored->job_id) return;
  SetMark(mark);
}

// Writes the time without an id, so Mark() stays empty and its cached answer remains right. With a
// start at 1000, 999 is stored, and a job submitted at 1000 passes the strict comparison in
// PlanCatchUpFrom.
void TCaptureState::KeepFirstStart(int64_t started_at) {
  if (path_.empty() || Mark() || OlderNewestJob() > 0) return;
  // A job submitted in the start's own second is new.
  platform::TIniFile(path_).WriteString(kSection, kNewestJobKey, std::to_string(started_at - 1));
}

int TCaptureState::FillTold() const {
  if (path_.empty()) return 0;
  // The limit of 100 is applied in 64 bits, before the cast to int could cut a large number.
  return static_cast<int>(std::min<int64_t>(ReadNumber(platform::TIniFile(path_), kFillToldKey).value_or(0), 100));
}

void TCaptureState::SetFillTold(int percent) {
  if (path_.empty() || FillTold() == percent) return;
  platform::TIniFile(path_).WriteString(kSection, kFillToldKey, std::to_string(percent));
}

TCatchUpPlan PlanCatchUp(const spooler::JobListing& history, const TCaptureState& state, dbf::TDbf& job_log) {
  return PlanCatchUpFrom(history, state.Mark(), state.OlderNewestJob(), job_log);
}

TCatchUpPlan PlanCatchUpFrom(const spooler::JobListing& history, const std::optional<TCaptureMark>& mark,
                             int64_t older_newest, dbf::TDbf& job_log) {
  TCatchUpPlan plan;
  // A newest id of 0 proves nothing and is not taken as renumbering. With the mark at 500, a
  // newest id of 20 is.
  plan.renumbered = mark && history.newest_job_id > 0 && history.newest_job_id < mark->job_id;
  for (const spooler::JobEntry& entry : history.jobs) {
    TKeyedJob job = WithKey(entry);
    // Jobs the log holds are planned whatever the mark says, since their page counts may have
    // changed.
    if (FindJob(job_log, job.key)) {
      plan.jobs.push_back(std::move(job));
      plan.is_new.push_back(false);
      continue;
    }
    // A record the operator deleted is the job's too: it does not come back.
    if (job_log.AnyRecordHoldsKey("NUM_DATE", dataset::Variant(std::to_string(job.key)))) continue;
    // Ids decide while the numbering holds, times once it restarted. The >= then takes in jobs of
    // the mark's own second; those already logged were caught by key above.
    bool wanted = false;
    if (mark)
      wanted = plan.renumbered ? entry.submitted_at >= mark->submitted_at : entry.job_id > mark->job_id;
    else
      wanted = older_newest > 0 && entry.submitted_at > older_newest;
    if (!wanted) continue;
    plan.jobs.push_back(std::move(job));
    plan.is_new.push_back(true);
  }
  // With the mark at 100 and the oldest job at 105, ids 101 to 104 are lost; an oldest id of 101
  // leaves no gap.
  if (mark && !plan.renumbered && history.oldest_job_id > mark->job_id + 1) {
    plan.lost_first = mark->job_id + 1;
    plan.lost_last = history.oldest_job_id - 1;
  }
  return plan;
}

TCaptureMark MarkAfterCatchUp(const spooler::JobListing& history, const TCatchUpPlan& plan,
                              const std::optional<TCaptureMark>& mark, std::span<const TKeyedJob> unrecorded) {
  int32_t newest = history.newest_job_id;
  for (const spooler::JobEntry& job : history.jobs) newest = std::max(newest, job.job_id);
  const bool keep_mark = mark && !plan.renumbered;
  if (keep_mark) newest = std::max(newest, mark->job_id);
  int64_t oldest_waiting = std::numeric_limits<int64_t>::max();
  for (const TKeyedJob& job : unrecorded) {
    // Each waiting job at or below the candidate pulls it down: from 50, waiting jobs 47 and 44
    // give 46, then 43.
    if (job.entry.job_id <= newest) {
      newest = job.entry.job_id - 1;
      oldest_waiting = std::min(oldest_waiting, job.entry.submitted_at);
    }
  }
  // The old mark's time is carried over only if its id still lies within the new mark and the
  // numbering did not restart.
  TCaptureMark after{std::max(newest, 0), keep_mark && mark->job_id <= newest ? mark->submitted_at : 0};
  for (const spooler::JobEntry& job : history.jobs)
    if (job.job_id <= after.job_id) after.submitted_at = std::max(after.submitted_at, job.submitted_at);
  // The time stays below the oldest waiting job as well, so that job still counts as new if the
  // numbering restarts before it is recorded.
  if (oldest_waiting != std::numeric_limits<int64_t>::max())
    after.submitted_at = std::min(after.submitted_at, oldest_waiting - 1);
  return after;
}

// Starts from the highest id scanned and steps below each waiting job: 10, 11 and 12 with 11
// waiting give 10. When nothing above 0 remains, no mark is returned.
std::optional<TCaptureMark> MarkAfterScan(std::span<const TKeyedJob> jobs, std::span<const TKeyedJob> unrecorded) {
  std::optional<TCaptureMark> mark;
  for (const TKeyedJob& job : jobs)
    if (!mark || job.entry.job_id > mark->job_id) mark = TCaptureMark{job.entry.job_id, job.entry.submitted_at};
  if (!mark) return mark;
  for (const TKeyedJob& job : unrecorded) {
    if (job.entry.job_id <= mark->job_id) {
      mark->job_id = job.entry.job_id - 1;
      mark->submitted_at = std::min(mark->submitted_at, job.entry.submitted_at - 1);
    }
  }
  if (mark->job_id <= 0) return std::nullopt;
  return mark;
}

}  // namespace pagorix::app
