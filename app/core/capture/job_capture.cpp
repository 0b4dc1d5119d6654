#include "app/core/capture/job_capture.h"

#include <cstdio>
#include <exception>
#include <stdexcept>
#include <vector>

#include "dataset/FormatSettings.h"
#include "platform/datetime.h"

namespace pagorix::app {
namespace {

constexpr size_t kTimeTextWidth = 8;
// Two-digit hours, minutes and seconds with the locale's time separator.
constexpr const char* k24HourTimeFormat = "hh:nn:ss";

platform::TDateTime SubmissionDate(const platform::UtcDateTime& submitted) {
  platform::TDateTime date = 0;
  if (!platform::TryEncodeDate(submitted.year, submitted.month, submitted.day, date)) {
    char message[160];
    std::snprintf(message, sizeof message, "Invalid argument to date encode: %04d-%02d-%02d", submitted.year,
                  submitted.month, submitted.day);
    throw std::invalid_argument(message);
  }
  return date;
}

platform::TDateTime SubmissionTime(const platform::UtcDateTime& submitted) {
  platform::TDateTime time = 0;
  if (!platform::TryEncodeTime(submitted.hour, submitted.minute, submitted.second, 0, time)) {
    char message[160];
    std::snprintf(message, sizeof message, "Invalid argument to time encode: %02d:%02d:%02d", submitted.hour,
                  submitted.minute, submitted.second);
    throw std::invalid_argument(message);
  }
  return time;
}

// Returns whether a text lost characters to the code page.
bool AppendJob(dbf::TDbf& log, const spooler::JobEntry& job, int32_t key, int32_t pages) {
  // Every conversion is made before the record is begun.
  const platform::TDateTime date = SubmissionDate(platform::UtcFromUnixSeconds(job.submitted_at));
  const std::string time_text = JobTimeText(job.submitted_at);
  bool lost = false;
  const std::string printer = ProgramText(job.printer_name, lost);
  const std::string user = ProgramText(job.user_name, lost);
  const std::string machine = ProgramText(job.machine_name, lost);
  log.Append();
  log.FieldByName("JOB_ID").SetAsInteger(job.job_id);
  log.FieldByName("NUM_DATE").SetAsInteger(key);
  log.FieldByName("DDATE").SetAsDateTime(date);
  log.FieldByName("TTIME").SetAsString(time_text);
  log.FieldByName("PRINTER").SetAsString(printer);
  log.FieldByName("USERNAME").SetAsString(user);
  log.FieldByName("COMPNAME").SetAsString(machine);
  log.FieldByName("TOTALPGS").SetAsLargeInt(pages);
  log.Post();
  return lost;
}

// The first of the job's texts that the code page cannot hold whole.
std::string TextWithLostCharacters(const spooler::JobEntry& job) {
  for (const std::string* text : {&job.user_name, &job.machine_name, &job.printer_name}) {
    bool lost = false;
    ProgramText(*text, lost);
    if (lost) return *text;
  }
  return {};
}

}  // namespace

bool JobPagesFinal(const spooler::JobEntry& job) { return job.ended && job.pages_printed > 0; }

int32_t JobPages(const spooler::JobEntry& job) {
  if (JobPagesFinal(job)) return job.pages_printed;
  return job.pages_printed > job.total_pages ? job.pages_printed : job.total_pages;
}

std::string JobTimeText(int64_t submitted_at) {
  const platform::TDateTime time = SubmissionTime(platform::UtcFromUnixSeconds(submitted_at));
  const std::string text = dataset::FormatDateTime(dataset::FormatSettings().long_time_format, time);
  if (text.size() <= kTimeTextWidth) return text;
  // Cut to the field, a 12-hour time would lose its AM/PM and 02:07:33
  // and 14:07:33 would read alike: a time that does not fit is written on
  // the 24-hour clock, which always does.
  return dataset::FormatDateTime(k24HourTimeFormat, time);
}

bool RecordJob(dbf::TDbf& job_log, const TKeyedJob& keyed) {
  const spooler::JobEntry& job = keyed.entry;
  const int32_t key = keyed.key;
  try {
    const int32_t pages = JobPages(job);
    if (!FindJob(job_log, key)) return AppendJob(job_log, job, key, pages);
    dataset::TField& total = job_log.FieldByName("TOTALPGS");
    const int64_t stored = total.AsLargeInt();
    if (JobPagesFinal(job) ? pages != stored : pages > stored) {
      job_log.Edit();
      total.SetAsLargeInt(pages);
      job_log.Post();
    }
    return false;
  } catch (...) {
    // Leave no half-made record behind: the next Locate would post it.
    const dataset::TDataSetState state = job_log.State();
    if (state == dataset::dsEdit || state == dataset::dsInsert) {
      try {
        job_log.Cancel();
      } catch (...) {
      }
    }
    throw;
  }
}

TRecordResult RecordJobs(dbf::TDbf& job_log, std::span<const TKeyedJob> jobs, dbf::TDbf* detail,
                         const TJobDetailOptions& detail_options) {
  TRecordResult result;
  for (const TKeyedJob& job : jobs) {
    try {
      if (RecordJob(job_log, job) && result.substituted_text.empty())
        result.substituted_text = TextWithLostCharacters(job.entry);
      if (detail) RecordJobDetail(*detail, job.entry, job.key, detail_options);
    } catch (const std::invalid_argument&) {
      // The job's own data (its submission time): no later try mends it.
      if (!result.first_error) result.first_error = std::current_exception();
    } catch (...) {
      if (!result.first_error) result.first_error = std::current_exception();
      result.unrecorded.push_back(job);
    }
  }
  return result;
}

}  // namespace pagorix::app
