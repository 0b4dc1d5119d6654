/*
 * Writes spooler jobs into the job log, one record per job key. RecordJobs takes the jobs in turn
 * and keeps one job's failure from stopping the rest; RecordJob decides whether a job is appended,
 * has its page count updated or is left alone. The type of an exception decides what follows: a
 * full log or a table error puts the job among the unrecorded for a later try, while
 * std::invalid_argument drops it.
 */
#include "app/core/capture/job_capture.h"

#include <cstdio>
#include <exception>
#include <stdexcept>
#include <vector>

#include "platform/datetime.h"

namespace pagorix::app {
namespace {

// The exception type matters: RecordJobs takes std::invalid_argument as an error that no retry can
// cure.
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
  // The flag starts afresh for each text, so it speaks for that text alone. If several lost
  // characters, the user name is reported before the machine and the printer.
  for (const std::string* text : {&job.user_name, &job.machine_name, &job.printer_name}) {
    bool lost = false;
    ProgramText(*text, lost);
    if (lost) return *text;
  }
  return {};
}

}  // namespace

bool JobPagesFinal(const spooler::JobEntry& job) { return job.ended; }

// A job declared with 10 pages of which 3 are printed counts as 10 while it is under way and as 3
// once it has ended.
int32_t JobPages(const spooler::JobEntry& job) {
  if (JobPagesFinal(job)) return job.pages_printed;
  return job.pages_printed > job.total_pages ? job.pages_printed : job.total_pages;
}

std::string JobTimeText(int64_t submitted_at) {
  const platform::UtcDateTime submitted = platform::UtcFromUnixSeconds(submitted_at);
  char text[16];
  std::snprintf(text, sizeof text, "%02d:%02d:%02d", submitted.hour, submitted.minute, submitted.second);
  return text;
}

TRecordedJob RecordJob(dbf::TDbf& job_log, const TKeyedJob& keyed, int32_t capacity) {
  const spooler::JobEntry& job = keyed.entry;
  const int32_t key = keyed.key;
  TRecordedJob recorded;
  try {
    const int32_t pages = JobPages(job);
    // FindJob also makes the found record current, and the Edit further down relies on that.
    if (!FindJob(job_log, key)) {
      // Tested before the capacity, so a deleted job is not reported as a full log and left
      // waiting.
      if (job_log.AnyRecordHoldsKey("NUM_DATE", dataset::Variant(std::to_string(key)))) {
        recorded.deleted = true;
        return recorded;
      }
      // Only appending needs room; a full log still takes page count updates for the jobs it
      // holds.
      if (job_log.RecordCount() >= capacity) throw EJobLogFull("Журнал заданий заполнен");
      recorded.text_lost = AppendJob(job_log, job, key, pages);
      recorded.appended = true;
      return recorded;
    }
    dataset::TField& total = job_log.FieldByName("TOTALPGS");
    const int64_t stored = total.AsLargeInt();
    // With 10 stored, an ended job that printed 3 sets 3, while a running job at 8 leaves 10. An
    // unchanged count causes no write.
    if (JobPagesFinal(job) ? pages != stored : pages > stored) {
      job_log.Edit();
      total.SetAsLargeInt(pages);
      job_log.Post();
    }
    return recorded;
  } catch (...) {
    // Leave no half-made record behind: the next Locate would post it.
    const dataset::TDataSetState state = job_log.State();
    if (state == dataset::dsEdit || state == dataset::dsInsert) {
      try {
        // A failure of Cancel is swallowed so that the rethrow below still carries the original
        // error.
        job_log.Cancel();
      } catch (...) {
      }
    }
    throw;
  }
}

TRecordResult RecordJobs(dbf::TDbf& job_log, std::span<const TKeyedJob> jobs, dbf::TDbf* detail,
                         const TJobDetailOptions& detail_options, int32_t capacity) {
  TRecordResult result;
  for (size_t i = 0; i < jobs.size(); ++i) {
    const TKeyedJob& job = jobs[i];
    try {
      const TRecordedJob recorded = RecordJob(job_log, job, capacity);
      // Noted before the accounting step, so a job whose accounting record then fails is listed
      // both as appended and as unrecorded.
      if (recorded.appended) result.appended.push_back(i);
      if (recorded.text_lost && result.substituted_text.empty())
        result.substituted_text = TextWithLostCharacters(job.entry);
      // An error here makes the job wait although its log record is already posted. The next try
      // finds that record by key, so no second one is appended.
      if (detail && !recorded.deleted) RecordJobDetail(*detail, job.entry, job.key, detail_options);
    } catch (const EJobLogFull&) {
      // Kept for the time after the log was archived and emptied.
      result.log_full = true;
      result.unrecorded.push_back(job);
    } catch (const std::invalid_argument&) {
      // The job's own data (its submission time): no later try mends it.
      if (!result.first_error) result.first_error = std::current_exception();
    } catch (...) {
      // Only the first error is kept, but each job that fails this way is queued for another try.
      if (!result.first_error) result.first_error = std::current_exception();
      result.unrecorded.push_back(job);
    }
  }
  return result;
}

}  // namespace pagorix::app
