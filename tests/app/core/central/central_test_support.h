// Shared pieces of the central log's tests: a job the scheduler has
// printed with every accounting value set, and the records a job log holds
// as the central log takes them.
#pragma once

#include <string>
#include <vector>

#include "app/core/central/job_log_reader.h"
#include "app/core/core_test_support.h"
#include "support/time_zone.h"

namespace pagorix::app::testing {

// Job `id`, submitted at `submitted`, printed in full: `pages` pages.
inline spooler::JobEntry PrintedJob(int32_t id, int64_t submitted, int32_t pages = 6, std::string user = "Коваленко") {
  spooler::JobEntry job = Job(id, submitted, 0, pages, std::move(user), "бухгалтерия-3");
  job.ended = true;
  job.state = spooler::JobState::kCompleted;
  job.ended_at = submitted + 65;
  job.copies = 2;
  job.document_pages = pages / 2;
  job.impressions_completed = pages;
  job.sheets_completed = pages / 2;
  job.sides = "two-sided-long-edge";
  job.color_mode = "monochrome";
  job.media = "iso_a4_210x297mm";
  job.number_up = 1;
  return job;
}

// Every record of the job log in `data_path`, as the central log takes it.
inline std::vector<TLoggedJob> LoggedJobs(const std::string& data_path) {
  TJobLogReader reader(data_path + "/main.dbf", data_path + "/jobs_detail.dbf");
  std::vector<TLoggedJob> jobs;
  reader.ReadRange(1, reader.RecordCount(), jobs);
  return jobs;
}

}  // namespace pagorix::app::testing
