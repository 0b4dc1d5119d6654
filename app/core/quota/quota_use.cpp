/*
 * Keeps a copy in memory of the jobs from a given moment on and adds them up per user on request.
 * Load fills it in one scan over the raw record images, taking costs from an index of the
 * accounting table; Update then replaces or drops a single job, moving the open tables to its
 * records. The lower bound stored by Load also decides in Update what is kept, so Load comes
 * first. UseIn works from the kept jobs and the marks without touching the tables.
 */
#include "app/core/quota/quota_use.h"

#include <cmath>
#include <cstdio>
#include <cstdlib>

#include "app/core/accounting/job_detail.h"
#include "app/core/summary/detail_index.h"
#include "app/core/tables/program_code_page.h"
#include "app/core/tables/stored_text.h"
#include "dbf/Dbf_DbfFile.h"
#include "dbf/Dbf_RecordScan.h"
#include "platform/codepage.h"
#include "platform/datetime.h"
#include "platform/number.h"

namespace pagorix::app {

std::optional<int64_t> JobLogMoment(double utc_day, std::string_view time_text) {
  int hour = 0, minute = 0, second = 0;
  const std::string text(time_text);
  // Two converted numbers are enough, so the seconds are optional: "9:05" passes with second still
  // 0, while "9" converts one number and gives no moment.
  if (std::sscanf(text.c_str(), "%d:%d:%d", &hour, &minute, &second) < 2 || hour < 0 || hour > 23 || minute < 0 ||
      minute > 59 || second < 0 || second > 59)
    return std::nullopt;
  int year = 0, month = 0, day = 0;
  platform::CivilFromDays(static_cast<int64_t>(std::floor(utc_day)), year, month, day);
  return platform::UnixSecondsFromUtc({year, month, day, hour, minute, second});
}

void TLocalQuotaUse::Load(dbf::TDbf& job_log, const std::string& detail_path, int64_t from) {
  jobs_.clear();
  from_ = from;
  job_log.CheckBrowseMode();
  TDetailIndex details(detail_path);
  dbf::TDbfFile& file = *job_log.DbfFile();
  dbf::TScanField key(file, "NUM_DATE"), date(file, "DDATE"), time(file, "TTIME"), user(file, "USERNAME"),
      pages(file, "TOTALPGS");
  dbf::TRecordScan scan(file);
  while (scan.Next()) {
    if (scan.Deleted()) continue;
    double day = 0;
    // Parsed wide and range-checked before the cast to the map's int32_t key: 4294967297 is
    // skipped here instead of wrapping to job 1.
    int64_t number = 0;
    // NUM_DATE holds the key as text.
    if (!date.Date(scan.Image(), day) || !platform::ParseInt64(std::string(key.Text(scan.Image())), number) ||
        number < INT32_MIN || number > INT32_MAX)
      continue;
    const std::optional<int64_t> moment = JobLogMoment(day, time.Text(scan.Image()));
    if (!moment || *moment < from) continue;
    TJob job;
    job.user = StoredTextToUtf8(job_log, user.Text(scan.Image()));
    job.moment = *moment;
    pages.Integer(scan.Image(), job.pages);
    if (const TDetailIndex::Entry* entry = details.Find(key.Text(scan.Image()));
        entry && entry->cost != TDetailIndex::kNoCost)
      job.cost = entry->cost;
    // A later record with the same number replaces the earlier one, so a job number is counted
    // once.
    jobs_[static_cast<int32_t>(number)] = std::move(job);
  }
}

void TLocalQuotaUse::Update(dbf::TDbf& job_log, dbf::TDbf& detail, int32_t key) {
  if (!job_log.Active() || !FindJob(job_log, key)) {
    jobs_.erase(key);
    return;
  }
  const std::optional<int64_t> moment =
      JobLogMoment(job_log.FieldByName("DDATE").AsDateTime(), job_log.FieldByName("TTIME").AsString());
  // A job whose time is no longer readable or now lies before the bound is dropped, the same test
  // Load applies.
  if (!moment || *moment < from_) {
    jobs_.erase(key);
    return;
  }
  TJob job;
  job.user = platform::ToUtf8(ProgramCodePage(), job_log.FieldByName("USERNAME").AsString());
  job.moment = *moment;
  job.pages = job_log.FieldByName("TOTALPGS").AsLargeInt();
  if (detail.Active() && FindJob(detail, key))
    if (const dataset::TField* cost = detail.FindField(kCostField))
      job.cost = StoredCost(*cost).value_or(0);
  jobs_[key] = std::move(job);
}

TUseByUser TLocalQuotaUse::UseIn(const TQuotaPeriod& period, const TQuotaMarks& marks) const {
  TUseByUser use;
  for (const auto& [key, job] : jobs_) {
    if (job.moment < period.begins || job.moment >= period.ends) continue;
    const int64_t reset = marks.ResetIn(job.user, period.begins, period.ends);
    // A reset of 0 means there is none in this period; a job in the very second of the reset still
    // counts.
    if (reset && job.moment < reset) continue;
    TQuotaUse& of_user = use[job.user];
    ++of_user.jobs;
    of_user.pages += job.pages;
    of_user.cost += job.cost;
  }
  return use;
}

}  // namespace pagorix::app
