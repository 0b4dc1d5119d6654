// Each user's use of a quota period: the jobs submitted in it (by the job
// log's UTC date and time of submission), their pages as the job log
// counts them (TOTALPGS) and their cost (COST of jobs_detail.dbf; a job
// not priced yet counts 0), records marked deleted left out, as the
// summary counts them; a user's jobs before the user's reset in that
// period left out too.
//
// TLocalQuotaUse keeps the jobs of the periods it was asked for (from the
// earliest period's start on), read once from the tables at the start and
// read again job by job as the capture step records them.
#pragma once

#include <cstdint>
#include <map>
#include <span>
#include <string>
#include <unordered_map>

#include "app/core/costs/money.h"
#include "app/core/quota/quota_marks.h"
#include "app/core/quota/quota_period.h"
#include "app/core/tables/job_record.h"
#include "dbf/Dbf.h"

namespace pagorix::app {

struct TQuotaUse {
  int64_t jobs = 0;
  int64_t pages = 0;
  TMinorUnits cost = 0;
  bool operator==(const TQuotaUse&) const = default;
};
using TUseByUser = std::map<std::string, TQuotaUse, std::less<>>;

class TLocalQuotaUse {
 public:
  // Reads the jobs submitted from `from` (Unix seconds) on from the open
  // job log and the accounting table at `detail_path` (which need not
  // exist).
  void Load(dbf::TDbf& job_log, const std::string& detail_path, int64_t from);
  // The job of `key` as the tables hold it now (moves both tables to its
  // records; `detail` may be closed).
  void Update(dbf::TDbf& job_log, dbf::TDbf& detail, int32_t key);
  // The use of every user in `period`.
  TUseByUser UseIn(const TQuotaPeriod& period, const TQuotaMarks& marks) const;
  int64_t From() const { return from_; }

  struct TJob {
    std::string user;  // UTF-8
    int64_t moment = 0;
    int64_t pages = 0;
    TMinorUnits cost = 0;
  };
  // The job of `key` as counted; null when it is not.
  const TJob* Job(int32_t key) const {
    const auto found = jobs_.find(key);
    return found == jobs_.end() ? nullptr : &found->second;
  }

 private:
  std::unordered_map<int32_t, TJob> jobs_;
  int64_t from_ = 0;
};

// The Unix seconds of a job log record's DDATE (a day) and TTIME
// (hh:mm:ss), both UTC; nothing when TTIME is no time.
std::optional<int64_t> JobLogMoment(double utc_day, std::string_view time_text);

}  // namespace pagorix::app
