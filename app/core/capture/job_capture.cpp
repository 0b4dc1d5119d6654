#include "app/core/capture/job_capture.h"

#include <cstdio>
#include <vector>
#include <exception>
#include <stdexcept>

#include "dataset/FormatSettings.h"
#include "platform/datetime.h"

namespace pagorix::app {
namespace {

constexpr size_t kTimeTextWidth = 8;
// Two-digit hours, minutes and seconds with the locale's time separator.
constexpr const char* k24HourTimeFormat = "hh:nn:ss";

platform::TDateTime SubmissionDate(const spooler::UtcDateTime& submitted) {
  platform::TDateTime date = 0;
  if (!platform::TryEncodeDate(submitted.year, submitted.month, submitted.day, date)) {
    char message[160];
    std::snprintf(message, sizeof message, "Invalid argument to date encode: %04d-%02d-%02d", submitted.year,
                  submitted.month, submitted.day);
    throw std::invalid_argument(message);
  }
  return date;
}

platform::TDateTime SubmissionTime(const spooler::UtcDateTime& submitted) {
  platform::TDateTime time = 0;
  if (!platform::TryEncodeTime(submitted.hour, submitted.minute, submitted.second, submitted.millisecond, time)) {
    char message[160];
    std::snprintf(message, sizeof message, "Invalid argument to time encode: %02d:%02d:%02d.%03d", submitted.hour,
                  submitted.minute, submitted.second, submitted.millisecond);
    throw std::invalid_argument(message);
  }
  return time;
}

// Returns whether a text lost characters to the code page.
bool AppendJob(dbf::TDbf& log, const spooler::JobEntry& job, int32_t key, int32_t pages) {
  // Every conversion is made before the record is begun.
  const platform::TDateTime date = SubmissionDate(job.Submitted);
  const std::string time_text = JobTimeText(job.Submitted);
  bool lost = false;
  const std::string printer = ProgramText(job.PrinterName, lost);
  const std::string user = ProgramText(job.UserName, lost);
  const std::string machine = ProgramText(job.MachineName, lost);
  log.Append();
  log.FieldByName("JOB_ID").SetAsInteger(job.JobId);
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
  for (const std::string* text : {&job.UserName, &job.MachineName, &job.PrinterName}) {
    bool lost = false;
    ProgramText(*text, lost);
    if (lost) return *text;
  }
  return {};
}

}  // namespace

bool JobPagesFinal(const spooler::JobEntry& job) { return job.Ended && job.PagesPrinted > 0; }

int32_t JobPages(const spooler::JobEntry& job) {
  if (JobPagesFinal(job)) return job.PagesPrinted;
  return job.PagesPrinted > job.TotalPages ? job.PagesPrinted : job.TotalPages;
}

std::string JobTimeText(const spooler::UtcDateTime& submitted) {
  const platform::TDateTime time = SubmissionTime(submitted);
  const std::string text = dataset::FormatDateTime(dataset::FormatSettings().long_time_format, time);
  if (text.size() <= kTimeTextWidth) return text;
  // Cut to the field, a 12-hour time would lose its AM/PM and 02:07:33
  // and 14:07:33 would read alike: a time that does not fit is written on
  // the 24-hour clock, which always does.
  return dataset::FormatDateTime(k24HourTimeFormat, time);
}

bool RecordJob(dbf::TDbf& job_log, const spooler::JobEntry& job) {
  try {
    const int32_t key = JobKey(job.Submitted, job.JobId);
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

TRecordResult RecordJobs(dbf::TDbf& job_log, std::span<const spooler::JobEntry> jobs, dbf::TDbf* detail,
                         const TJobDetailOptions& detail_options) {
  TRecordResult result;
  for (const spooler::JobEntry& job : jobs) {
    try {
      if (RecordJob(job_log, job) && result.substituted_text.empty())
        result.substituted_text = TextWithLostCharacters(job);
      if (detail) RecordJobDetail(*detail, job, JobKey(job.Submitted, job.JobId), detail_options);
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
