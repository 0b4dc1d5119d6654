// The grid's search, sorting and status panel over the job log: the next
// record whose printer, computer or user contains a text (any letter case,
// Cyrillic too), in the order shown and round to the start; sorting by a
// column and back to the log's physical order with the progress bar
// shown; and the count of records and pages shown, kept current through
// appends, edits, deletions and reopening.
#include "app/core/grid/job_log_view.h"

#include <gtest/gtest.h>

#include "app/core/grid/job_log_totals.h"
#include "app/core/report_test_support.h"

namespace pagorix::app {
namespace {

class JobLogViewTest : public testing::ReportFixture {
 protected:
  void SetUp() override {
    Add({"Kyocera", "2024-03-05", "BUH-01", "Иванов", 3}, 1);
    Add({"HP LaserJet", "2024-03-05", "SEC-PC", "petrova", 5}, 2);
    Add({"Canon (склад)", "2024-03-06", "BUH-02", "Ёлкина", 2}, 3);
    Add({"Kyocera", "2024-03-06", "DIR-NB", "ivanov", 7}, 4);
    Add({"HP LaserJet", "2024-03-07", "BUH-01", "admin", 1}, 5);
  }
  int32_t Current() { return job_log.PhysicalRecNo(); }
  bool Find(const std::string& text) { return FindNextJob(job_log, text); }
};

TEST_F(JobLogViewTest, SearchFindsTheNextRecordContainingTheTextInAnyCase) {
  job_log.GotoRecordNumber(1);
  ASSERT_TRUE(Find("ivan"));  // a user, letter case ignored
  EXPECT_EQ(Current(), 4);
  ASSERT_TRUE(Find("ИВАН"));  // Cyrillic, from record 4 round to record 1
  EXPECT_EQ(Current(), 1);
  ASSERT_TRUE(Find("ёлк"));  // Ё folds as ё
  EXPECT_EQ(Current(), 3);
  ASSERT_TRUE(Find("buh"));  // a computer
  EXPECT_EQ(Current(), 5);
  ASSERT_TRUE(Find("СКЛАД"));  // a printer
  EXPECT_EQ(Current(), 3);
  ASSERT_TRUE(Find("Склад"));  // the current record is looked at last
  EXPECT_EQ(Current(), 3);
  EXPECT_FALSE(Find("xerox"));
  EXPECT_EQ(Current(), 3);
  EXPECT_FALSE(Find(""));
}

TEST_F(JobLogViewTest, SearchSkipsDeletedRecordsAndFollowsTheOrderShown) {
  job_log.GotoRecordNumber(4);
  job_log.Delete();
  job_log.GotoRecordNumber(1);
  EXPECT_FALSE(Find("ivan"));  // only the deleted record 4 has it
  EXPECT_EQ(Current(), 1);
  ASSERT_TRUE(Find("kyocera"));  // records 1 and 4: only the current one is left
  EXPECT_EQ(Current(), 1);

  // Sorted by user, the HP jobs (records 2 and 5) are met in the order
  // the grid shows, going round from its first row.
  SortJobLog(job_log, "USERNAME", TJobLogOrder::kAscending, progress);
  std::vector<int32_t> shown;
  for (job_log.First(); !job_log.Eof(); job_log.Next()) shown.push_back(Current());
  ASSERT_EQ(shown.size(), 4u);
  std::vector<int32_t> expected;
  for (size_t i = 1; i <= shown.size(); ++i)
    if (shown[i % shown.size()] == 2 || shown[i % shown.size()] == 5) expected.push_back(shown[i % shown.size()]);
  job_log.GotoRecordNumber(shown[0]);
  std::vector<int32_t> found;
  for (int i = 0; i < 2; ++i) {
    ASSERT_TRUE(Find("HP"));
    found.push_back(Current());
  }
  EXPECT_EQ(found, expected);
  EXPECT_NE(shown, (std::vector<int32_t>{1, 2, 3, 5}));  // really another order
}

TEST_F(JobLogViewTest, SearchInAnIndexOrderWalksTheDataset) {
  job_log.SetIndexName("NUM_DATE");
  ASSERT_TRUE(job_log.IndexActive());
  job_log.GotoRecordNumber(2);
  ASSERT_TRUE(Find("kyocera"));
  EXPECT_EQ(Current(), 4);
  ASSERT_TRUE(Find("kyocera"));
  EXPECT_EQ(Current(), 1);
  EXPECT_FALSE(Find("xerox"));
  EXPECT_EQ(Current(), 1);
}

TEST_F(JobLogViewTest, SortingByAColumnAndBackKeepsTheCurrentRecordAndShowsProgress) {
  job_log.GotoRecordNumber(2);
  SortJobLog(job_log, "TOTALPGS", TJobLogOrder::kDescending, progress);
  EXPECT_EQ(Current(), 2);
  EXPECT_NE(job_log.RecordOrder(), nullptr);
  std::vector<int32_t> order;
  for (job_log.First(); !job_log.Eof(); job_log.Next()) order.push_back(Current());
  EXPECT_EQ(order, (std::vector<int32_t>{4, 2, 1, 3, 5}));
  EXPECT_GE(progress.visibility_changes, 2);
  EXPECT_FALSE(progress.visible);
  EXPECT_EQ(progress.position, progress.maximum);

  job_log.GotoRecordNumber(3);
  SortJobLog(job_log, "TOTALPGS", TJobLogOrder::kPhysical, progress);
  EXPECT_EQ(job_log.RecordOrder(), nullptr);
  EXPECT_EQ(Current(), 3);
  EXPECT_THROW(SortJobLog(job_log, "COLOUR", TJobLogOrder::kAscending, progress), dbf::EDbfError);
  EXPECT_FALSE(progress.visible);
}

TEST_F(JobLogViewTest, TotalsCountTheRecordsShownAndTheirPagesAsTheyChange) {
  int changes = 0;
  int earlier_posts = 0;
  job_log.AfterPost = [&](dataset::TDataSet&) { ++earlier_posts; };
  {
    TJobLogTotals totals(job_log);
    totals.OnChange = [&] { ++changes; };
    EXPECT_EQ(totals.Records(), 5);
    EXPECT_EQ(totals.Pages(), 18);

    Add({"P9", "2024-03-08", "X", "new", 4}, 6);  // an append
    EXPECT_EQ(totals.Records(), 6);
    EXPECT_EQ(totals.Pages(), 22);
    job_log.GotoRecordNumber(2);  // an edit
    job_log.Edit();
    job_log.FieldByName("TOTALPGS").SetAsLargeInt(50);
    job_log.Post();
    EXPECT_EQ(totals.Pages(), 67);
    job_log.Delete();  // record 2 goes
    EXPECT_EQ(totals.Records(), 5);
    EXPECT_EQ(totals.Pages(), 17);
    job_log.Append();  // given up: nothing counts
    job_log.FieldByName("TOTALPGS").SetAsLargeInt(1000);
    job_log.Cancel();
    EXPECT_EQ(totals.Pages(), 17);
    EXPECT_GE(changes, 3);
    EXPECT_EQ(earlier_posts, 3);  // the handler set before still runs

    job_log.Close();
    EXPECT_EQ(totals.Records(), 0);
    job_log.Open();  // counted again from the file
    EXPECT_EQ(totals.Records(), 5);
    EXPECT_EQ(totals.Pages(), 17);
  }
  // Gone: the earlier handlers are back.
  ASSERT_TRUE(static_cast<bool>(job_log.AfterPost));
  EXPECT_FALSE(static_cast<bool>(job_log.BeforePost));
  Add({"P9", "2024-03-08", "X", "new", 4}, 7);
  EXPECT_EQ(earlier_posts, 4);
}

TEST_F(JobLogViewTest, ACountPutOffRunsWhenItsOwnerSaysAndOnlyTheLastOne) {
  std::vector<std::function<void()>> later;
  TJobLogTotals totals(job_log, [&](std::function<void()> count) { later.push_back(std::move(count)); });
  ASSERT_EQ(later.size(), 1u);
  EXPECT_FALSE(totals.Known());
  EXPECT_EQ(totals.Records(), 0);
  Add({"P9", "2024-03-08", "X", "new", 4}, 6);  // posted meanwhile: in the count to come
  job_log.Close();
  job_log.Open();
  ASSERT_EQ(later.size(), 2u);
  later[0]();  // put off by a later one: nothing
  EXPECT_FALSE(totals.Known());
  later[1]();
  EXPECT_TRUE(totals.Known());
  EXPECT_EQ(totals.Records(), 6);
  EXPECT_EQ(totals.Pages(), 22);
}

// A count in steps of two records over records 3, 5, 2, 7 and 1 pages: a
// record posted that the count has yet to reach counts once, as it then
// stands; one it has counted counts anew; one appended meanwhile counts by
// its post; one marked deleted before the count reaches it counts nothing.
TEST_F(JobLogViewTest, ACountInStepsCountsWhatIsPostedMeanwhileOnce) {
  std::vector<std::function<void()>> steps;
  TJobLogTotals totals(job_log, [&](std::function<void()> step) { steps.push_back(std::move(step)); }, 2);
  const auto run_next_step = [&] {
    ASSERT_FALSE(steps.empty());
    std::function<void()> step = std::move(steps.back());
    steps.pop_back();
    step();
  };
  const auto set_pages = [&](int32_t rec_no, int64_t pages) {
    job_log.GotoRecordNumber(rec_no);
    job_log.Edit();
    job_log.FieldByName("TOTALPGS").SetAsLargeInt(pages);
    job_log.Post();
  };
  run_next_step();  // records 1 and 2
  EXPECT_FALSE(totals.Known());
  EXPECT_EQ(totals.Pages(), 8);
  set_pages(1, 10);  // counted already: 3 -> 10
  set_pages(4, 20);  // not yet: counted as 20 when the count gets there
  job_log.GotoRecordNumber(5);
  job_log.Delete();  // not yet: counts nothing
  Add({"P9", "2024-03-08", "X", "new", 4}, 6);  // appended: counted now
  EXPECT_EQ(totals.Records(), 3);
  EXPECT_EQ(totals.Pages(), 19);
  run_next_step();  // records 3 and 4
  run_next_step();  // record 5
  EXPECT_TRUE(steps.empty());
  EXPECT_TRUE(totals.Known());
  EXPECT_EQ(totals.Records(), 5);
  EXPECT_EQ(totals.Pages(), 10 + 5 + 2 + 20 + 4);
  set_pages(4, 1);
  EXPECT_EQ(totals.Pages(), 10 + 5 + 2 + 1 + 4);
}

}  // namespace
}  // namespace pagorix::app
