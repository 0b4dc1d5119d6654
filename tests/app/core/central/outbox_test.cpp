// data/central_outbox.dbf: what is kept for the central log reads back as
// it was written, Cyrillic included, and goes when it is done.
#include "app/core/central/outbox.h"

#include <gtest/gtest.h>

#include <filesystem>

#include "app/core/core_test_support.h"
#include "support/temp_dir.h"

namespace pagorix::app {
namespace {

// Key, id, times, computer name and page count all vary with n, so a record read from the wrong
// row fails the comparison.
central::TCentralJob SomeJob(int32_t n) {
  central::TCentralJob job;
  // Negative for the small n used here, so the sign has to survive the file.
  job.job_key = -1179734876 + n;
  job.job_id = n;
  job.submitted = 1797661822 + n;
  job.printer = "Бухгалтерия";
  job.computer = "ПК-" + std::to_string(n);
  job.user = "Коваленко";
  // One past the largest signed 32-bit number even before n is added, so a 32-bit step on the way
  // would lose it.
  job.pages = 2147483648LL + n;
  job.outcome = "completed";
  job.ended = 1797661900 + n;
  job.copies = 2;
  job.doc_pages = 3;
  job.impressions = 6;
  job.sheets = 3;
  job.sides = "two-sided-long-edge";
  job.color_mode = "monochrome";
  job.media = "iso_a4_210x297mm";
  job.number_up = 4;
  job.document_name = "Отчёт.pdf";
  return job;
}

TEST(CentralOutbox, ReadsBackWhatWasKept) {
  testing::ProgramCodePageScope code_page{1251, 866, 0};
  pagorix::testing::TempDir dir;
  const std::string path = dir.File(kCentralOutboxFileName);
  // A file that does not exist yet counts as empty: no rows, and a read gives nothing instead of
  // failing.
  EXPECT_EQ(OutboxRows(path), 0);
  EXPECT_TRUE(ReadOutbox(path, 1, 10).empty());
  std::vector<central::TCentralJob> jobs = {SomeJob(1), SomeJob(2)};
  AppendToOutbox(path, jobs);
  AppendToOutbox(path, std::vector<central::TCentralJob>{SomeJob(3)});
  jobs.push_back(SomeJob(3));
  EXPECT_EQ(OutboxRows(path), 3);
  EXPECT_EQ(ReadOutbox(path, 1, 3), jobs);
  // Reading starts at record 2, and asking beyond the end gives just what is there: jobs 2 and 3.
  EXPECT_EQ(ReadOutbox(path, 2, 99), std::vector<central::TCentralJob>(jobs.begin() + 1, jobs.end()));
  EXPECT_TRUE(RemoveOutbox(path));
  EXPECT_FALSE(std::filesystem::exists(path));
}

}  // namespace
}  // namespace pagorix::app
