// The summary's source over the program's own tables: the job log
// main.dbf, read with record scans in its physical order, and the
// accounting table jobs_detail.dbf beside it (detail_index.h). A job's day
// is the local day of its submission (submission_time.h). The jobs are the
// job log's records that the totals were added up from (a record appended
// meanwhile is in neither).
#pragma once

#include <memory>
#include <string>

#include "app/core/summary/summary_source.h"
#include "dbf/Dbf.h"

namespace pagorix::app {

class TDetailIndex;

class TLocalSummarySource final : public TSummarySource {
 public:
  // `job_log` is open and stays open while the source is used.
  TLocalSummarySource(dbf::TDbf& job_log, std::string details_path);
  ~TLocalSummarySource() override;

  TSummaryTotals Totals(const TSummaryRequest& request, TProgressBar& progress) override;
  std::unique_ptr<TSummaryJobStream> Jobs(const TSummaryRequest& request) override;

 private:
  dbf::TDbf& job_log_;
  std::string details_path_;
  std::shared_ptr<TDetailIndex> details_;
  int32_t records_ = 0;  // of the job log, when the totals were added up
};

}  // namespace pagorix::app
