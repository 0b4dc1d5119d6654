#include "app/core/job_capture.h"

#include <array>
#include <cstdio>
#include <cstring>
#include <vector>
#include <exception>
#include <stdexcept>

#include "dataset/FormatSettings.h"
#include "dbf/Dbf_IdxCur.h"
#include "dbf/Dbf_IdxFile.h"
#include "platform/codepage.h"
#include "platform/datetime.h"

namespace pagorix::app {
namespace {

constexpr size_t kTimeTextWidth = 8;
// Two-digit hours, minutes and seconds with the locale's time separator.
constexpr const char* k24HourTimeFormat = "hh:nn:ss";

// The spooler's text in the program's code page; `lost` is set when the
// code page lacks some of its characters (they become '?').
std::string ProgramText(const std::string& utf8, bool& lost) {
  bool lost_here = false;
  std::string text = platform::FromUtf8(dbf::DbfGlobals().AnsiCodePage(), utf8, &lost_here);
  lost = lost || lost_here;
  return text;
}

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

std::string ProgramText(const std::string& utf8) {
  bool lost = false;
  return ProgramText(utf8, lost);
}

int32_t JobKey(const spooler::UtcDateTime& submitted, int32_t job_id) {
  // Unsigned arithmetic wraps modulo 2^32 by definition; the result is the
  // same bit pattern as wrapping signed arithmetic.
  const auto u = [](int value) { return static_cast<uint32_t>(value); };
  uint32_t days = u(submitted.year) * 365u + u(submitted.month) * 31u + u(submitted.day) - 730730u;
  uint32_t minutes = days * 1440u + u(submitted.hour) * 60u + u(submitted.minute);
  return static_cast<int32_t>(minutes * 1000u + u(job_id));
}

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

namespace {

// Restores the index file's selected tag when the lookup is done, so the
// lookup leaves the index as the table's key upkeep had it.
class SelectedTagGuard {
 public:
  explicit SelectedTagGuard(dbf::TIndexFile& index) : index_(index), saved_(index.SelectedTag()) {}
  ~SelectedTagGuard() {
    if (saved_ >= 0 && index_.SelectedTag() != saved_) {
      try {
        index_.SelectTag(saved_);
      } catch (...) {
      }
    }
  }
  SelectedTagGuard(const SelectedTagGuard&) = delete;
  SelectedTagGuard& operator=(const SelectedTagGuard&) = delete;

 private:
  dbf::TIndexFile& index_;
  int saved_;
};

// The physical number of the first active record whose NUM_DATE holds
// `text`, found through the NUM_DATE tag; 0 when there is none, -1 when
// the tag does not fit the field (the lookup then searches the table). The tag
// orders equal keys together; among them the lowest record number that is
// not marked deleted is the record a scan in physical order finds first.
int32_t FirstRecordByTag(dbf::TDbfFile& file, dbf::TIndexFile& index, const std::string& text) {
  const SelectedTagGuard guard(index);
  index.SelectTagByName("NUM_DATE");
  dbf::TIndexCursor cursor(index);
  std::array<uint8_t, 16> number{};
  std::vector<uint8_t> padded(static_cast<size_t>(index.KeyLength()) + 1);
  const uint8_t* key = cursor.KeyFromValue(dataset::Variant(text), number, padded);
  if (!key || !cursor.SeekKey(key, dbf::smAtOrAfter)) return 0;
  const size_t length = static_cast<size_t>(index.KeyLength());
  const dbf::TDbfFieldDef* field = file.FindField("NUM_DATE");
  if (!field || static_cast<size_t>(field->Size()) != length) return -1;
  const size_t offset = static_cast<size_t>(field->RecordOffset());
  std::vector<uint8_t> record(static_cast<size_t>(file.RecordSize()));
  if (offset + length > record.size()) return -1;
  int32_t first = 0;
  for (;;) {
    const uint8_t* current = cursor.CurrentKey();
    if (!current || index.CompareKeys(current, key) != 0) break;
    // A collation may rank different texts equal: only the same bytes count.
    const int32_t rec_no = cursor.GetRecordNumber();
    // The record itself must still hold the key (an index that another
    // program left behind is not trusted further than that).
    if (std::memcmp(current, key, length) == 0 && rec_no > 0 && (first == 0 || rec_no < first) &&
        file.ReadRecord(rec_no, record) == static_cast<int32_t>(record.size()) && record[0] != '*' &&
        std::memcmp(&record[offset], key, length) == 0)
      first = rec_no;
    if (!cursor.MoveNext()) break;
  }
  return first;
}

}  // namespace

bool FindJob(dbf::TDbf& job_log, int32_t key) {
  const std::string text = std::to_string(key);
  dbf::TDbfFile* file = job_log.DbfFile();
  dbf::TIndexFile* index = file ? file->FindIndex("NUM_DATE") : nullptr;
  if (!index || job_log.ShowDeleted() || job_log.Filtered())
    return job_log.Locate("NUM_DATE", dataset::Variant(text), 0);
  job_log.CheckBrowseMode();
  const int32_t rec_no = FirstRecordByTag(*file, *index, text);
  if (rec_no < 0) return job_log.Locate("NUM_DATE", dataset::Variant(text), 0);
  if (rec_no == 0) return false;
  dataset::TBookmark bookmark(sizeof rec_no);
  std::memcpy(bookmark.data(), &rec_no, sizeof rec_no);
  job_log.GotoBookmark(bookmark);
  return true;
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
