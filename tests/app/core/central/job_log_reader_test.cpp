// The job log's records as the central log takes them: the job log's
// fields with the accounting record of the job, texts in UTF-8 whatever
// the tables' code page, read beside the program's own handles.
#include "app/core/central/job_log_reader.h"

#include <gtest/gtest.h>

#include <fstream>
#include <optional>

#include "app/core/central/central_test_support.h"
#include "app/core/tables/job_record.h"

namespace pagorix::app {
namespace {

using testing::At;
using testing::CoreFixture;
using testing::Job;
using testing::PrintedJob;

class JobLogReaderTest : public CoreFixture {
 protected:
  testing::ProgramCodePageScope code_page_{1251, 866, 0};
  pagorix::testing::ScopedTimeZone zone_{"Europe/Kyiv"};
};

TEST_F(JobLogReaderTest, TheJobLogsFieldsWithTheAccountingRecord) {
  // 6 monochrome sides and 3 sheets: 3.30.
  std::ofstream(dir.File("prices.ini")) << "[Prices]\nCurrency=UAH\n[2026-12-01]\nMonochrome=0.50\nSheet=0.10\n";
  const int64_t submitted = At(2026, 12, 19, 6, 13, 5);
  spooler::JobEntry printed = PrintedJob(7, submitted, 6);
  printed.printer_name = "Бухгалтерия";
  spooler.AddJob("P1", printed);
  spooler.AddJob("P1", Job(8, submitted + 30, 4, 1, "ivanov"));  // still printing, no accounting values
  Start();
  ASSERT_EQ(core->Dbf_Main().RecordCount(), 2);

  const std::vector<TLoggedJob> read = testing::LoggedJobs(dir.File("data"));
  ASSERT_EQ(read.size(), 2u);
  ASSERT_TRUE(read[0].job);
  const central::TCentralJob& job = *read[0].job;
  EXPECT_EQ(read[0].rec_no, 1);
  EXPECT_EQ(job.job_key, JobKey(submitted, 7));
  EXPECT_EQ(read[0].key_text, std::to_string(job.job_key));
  EXPECT_EQ(job.job_id, 7);
  EXPECT_EQ(job.submitted, submitted);
  EXPECT_EQ(job.printer, "Бухгалтерия");
  EXPECT_EQ(job.computer, "бухгалтерия-3");
  EXPECT_EQ(job.user, "Коваленко");
  EXPECT_EQ(job.pages, 6);
  EXPECT_TRUE(read[0].has_detail);
  EXPECT_TRUE(read[0].ended);
  EXPECT_EQ(job.outcome, "completed");
  EXPECT_EQ(job.ended, submitted + 65);
  EXPECT_EQ(job.copies, 2);
  EXPECT_EQ(job.doc_pages, 3);
  EXPECT_EQ(job.impressions, 6);
  EXPECT_EQ(job.sheets, 3);
  EXPECT_EQ(job.sides, "two-sided-long-edge");
  EXPECT_EQ(job.color_mode, "monochrome");
  EXPECT_EQ(job.media, "iso_a4_210x297mm");
  EXPECT_EQ(job.number_up, 1);
  EXPECT_EQ(job.document_name, "");
  EXPECT_EQ(job.cost, std::optional<int64_t>(330));

  ASSERT_TRUE(read[1].job);
  EXPECT_EQ(read[1].job->cost, std::nullopt) << "not ended: not priced";
  EXPECT_EQ(read[1].job->submitted, submitted + 30);
  EXPECT_EQ(read[1].job->pages, 4);
  EXPECT_FALSE(read[1].ended);
}

// A row the operator added in the grid names no job; a record marked
// deleted is read as it stands; an accounting record of another number
// than its job's record is found by its key.
TEST_F(JobLogReaderTest, RowsWithoutAJobDeletedRecordsAndAccountingRecordsElsewhere) {
  spooler.AddJob("P1", PrintedJob(1, At(2026, 3, 1, 9, 0, 0)));
  Start();
  dbf::TDbf& log = core->Dbf_Main();
  ASSERT_EQ(log.RecordCount(), 1);
  log.Append();
  log.FieldByName("USERNAME").SetAsString(ProgramText("вручную"));
  log.Post();
  spooler.AddJob("P1", PrintedJob(2, At(2026, 3, 1, 9, 5, 0)));
  ASSERT_TRUE(ServeUntilRecords(3));
  ASSERT_EQ(core->Dbf_Detail().RecordCount(), 2);
  log.First();
  log.Delete();

  TJobLogReader reader(dir.File("data/main.dbf"), dir.File("data/jobs_detail.dbf"));
  ASSERT_EQ(reader.RecordCount(), 3);
  std::vector<TLoggedJob> read;
  reader.ReadRange(2, 3, read);
  reader.ReadRange(1, 1, read);
  ASSERT_EQ(read.size(), 3u);
  EXPECT_FALSE(read[0].job) << "the operator's row names no job";
  ASSERT_TRUE(read[1].job);
  EXPECT_EQ(read[1].job->job_id, 2);
  EXPECT_TRUE(read[1].has_detail) << "job 2's accounting record is record 2 of its table";
  EXPECT_EQ(read[1].job->outcome, "completed");
  ASSERT_TRUE(read[2].job) << "a deleted record is read as it stands";
  EXPECT_EQ(read[2].job->job_id, 1);
  EXPECT_EQ(reader.FindJob(read[1].job->job_key), 3);
  EXPECT_FALSE(reader.FindJob(read[2].job->job_key)) << "the deleted record is not found by its key";
  EXPECT_EQ(reader.KeyText(3), read[1].key_text);
}

}  // namespace
}  // namespace pagorix::app
