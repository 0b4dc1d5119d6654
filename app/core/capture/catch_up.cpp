#include "app/core/capture/catch_up.h"

#include <algorithm>
#include <utility>

#include "app/core/tables/job_record.h"
#include "platform/ini_file.h"

namespace pagorix::app {
namespace {

constexpr std::string_view kSection = "Capture";
constexpr std::string_view kRecordedFromKey = "Recorded from";
constexpr std::string_view kNewestJobKey = "Newest job";

int64_t ReadSeconds(const std::string& path, std::string_view key) {
  const std::string text = platform::TIniFile(path).ReadString(kSection, key, "");
  try {
    return text.empty() ? 0 : std::stoll(text);
  } catch (...) {
    return 0;
  }
}

void WriteSeconds(const std::string& path, std::string_view key, int64_t seconds) {
  platform::TIniFile(path).WriteString(kSection, key, std::to_string(seconds));
}

}  // namespace

int64_t TCaptureState::RecordedFrom() const { return path_.empty() ? 0 : ReadSeconds(path_, kRecordedFromKey); }

int64_t TCaptureState::NewestJob() const {
  if (newest_cache_ < 0) newest_cache_ = path_.empty() ? 0 : ReadSeconds(path_, kNewestJobKey);
  return newest_cache_;
}

void TCaptureState::StartAt(int64_t now) {
  if (!path_.empty() && !platform::TIniFile(path_).ValueExists(kSection, kRecordedFromKey))
    WriteSeconds(path_, kRecordedFromKey, now);
}

void TCaptureState::ClearedAt(int64_t now) {
  // The archived jobs include those of this very second.
  if (!path_.empty()) WriteSeconds(path_, kRecordedFromKey, now + 1);
}

void TCaptureState::NoteRecorded(int64_t submitted) {
  if (path_.empty() || submitted <= NewestJob()) return;
  WriteSeconds(path_, kNewestJobKey, submitted);
  newest_cache_ = submitted;
}

namespace {

// The jobs of `history` the log holds, and those it lacks submitted at
// `from` or later.
std::vector<TKeyedJob> JobsToCatchUpFrom(const spooler::JobListing& history, int64_t from, dbf::TDbf& job_log,
                                         int* new_jobs) {
  std::vector<TKeyedJob> wanted;
  *new_jobs = 0;
  for (const spooler::JobEntry& entry : history.jobs) {
    TKeyedJob job = WithKey(entry);
    if (FindJob(job_log, job.key)) {
      wanted.push_back(std::move(job));
      continue;
    }
    if (entry.submitted_at < from) continue;
    wanted.push_back(std::move(job));
    ++*new_jobs;
  }
  return wanted;
}

}  // namespace

std::vector<TKeyedJob> JobsToCatchUp(const spooler::JobListing& history, const TCaptureState& state,
                                     dbf::TDbf& job_log, int* new_jobs) {
  return JobsToCatchUpFrom(history, std::max(state.RecordedFrom(), state.NewestJob()), job_log, new_jobs);
}

std::vector<TKeyedJob> JobsToCatchUpOfANewPrinter(const spooler::JobListing& history, const TCaptureState& state,
                                                  dbf::TDbf& job_log, int* new_jobs) {
  return JobsToCatchUpFrom(history, state.RecordedFrom(), job_log, new_jobs);
}

}  // namespace pagorix::app
