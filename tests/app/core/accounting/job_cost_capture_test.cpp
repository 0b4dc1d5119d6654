// A job's cost as the running program keeps it: empty while the job is not
// final, computed once when it ends by the price list of its day, kept when
// the list is edited later (also for past days), the next job priced by the
// edited list; an older accounting table gains COST at the next start, its
// earlier jobs priced then, and the events file says so; a price list that
// cannot be used is said, and prices nothing.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "app/core/accounting/job_detail.h"
#include "app/core/core_test_support.h"
#include "app/core/summary_test_support.h"
#include "app/core/tables/job_tables.h"
#include "platform/clock.h"

namespace pagorix::app {
namespace {

using testing::At;
using testing::CoreFixture;
using testing::Job;

class JobCostCaptureTest : public CoreFixture {
 protected:
  void WritePrices(const std::string& monochrome) {
    std::ofstream(dir.File("prices.ini"), std::ios::trunc)
        << "[Prices]\nCurrency=UAH\n[2026-12-01]\nMonochrome=" << monochrome << "\nSheet=0.10\n";
  }
  // 6 monochrome sides on 3 sheets, submitted 19 December 2026.
  spooler::JobEntry PrintedJob(int32_t id, spooler::JobState state = spooler::JobState::kCompleted) {
    spooler::JobEntry job = Job(id, At(2026, 12, 19, 6, 13, 5), 0, 6, "Коваленко");
    job.state = state;
    if (state == spooler::JobState::kCompleted) job.ended_at = At(2026, 12, 19, 6, 14, 0);
    job.impressions_completed = 6;
    job.sheets_completed = 3;
    job.sides = "two-sided-long-edge";
    job.color_mode = "monochrome";
    job.media = "iso_a4_210x297mm";
    return job;
  }
  // COST of the job's record as the table stores it ("" while empty).
  std::string Cost(int32_t id) {
    dbf::TDbf& detail = core->Dbf_Detail();
    for (detail.First(); !detail.Eof(); detail.Next())
      if (detail.FieldByName("JOB_ID").AsInteger() == id) {
        const std::optional<TMinorUnits> cost = StoredCost(detail.FieldByName(kCostField));
        return cost ? MoneyText(*cost) : "";
      }
    return "no record";
  }
  std::string EventsText() const {
    std::ifstream in(DataFile("events.log"));
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
  }

  testing::ProgramCodePageScope code_page_{1251, 866, 0};
  pagorix::testing::ScopedTimeZone zone_{"Europe/Kyiv"};
};

TEST_F(JobCostCaptureTest, AJobIsPricedOnceWhenItEndsAndKeepsItsPriceWhenTheListChanges) {
  WritePrices("0.50");
  spooler.AddJob("P1", PrintedJob(9, spooler::JobState::kProcessing));
  Start();
  EXPECT_EQ(Cost(9), "") << "not final yet";
  spooler.UpdateJob("P1", 9, [](spooler::JobEntry& job) {
    job.state = spooler::JobState::kCompleted;
    job.ended_at = At(2026, 12, 19, 6, 14, 0);
  });
  ASSERT_TRUE(ServeUntil([&] { return Cost(9) == "3.30"; })) << Cost(9);  // 6 × 0.50 + 3 × 0.10

  // The list edited for the same past days: the next job takes it, the
  // job priced before keeps its price, also when listed again.
  WritePrices("1");
  spooler.AddJob("P1", PrintedJob(10));
  ASSERT_TRUE(ServeUntil([&] { return Cost(10) == "6.30"; })) << Cost(10);  // 6 × 1 + 3 × 0.10
  spooler.UpdateJob("P1", 9, [](spooler::JobEntry& job) { job.user_name = "Коваленко"; });
  core->ScanJobs(*core->PrinterHandle());
  EXPECT_EQ(Cost(9), "3.30");

  // And at the next start.
  core->Shutdown();
  Start();
  EXPECT_EQ(Cost(9), "3.30");
  EXPECT_EQ(Cost(10), "6.30");
  EXPECT_TRUE(observer.errors.empty()) << observer.errors.front();
}

// A final record's values may still be written again (the computer's zone
// changed, so its submission reads with another offset; a late count):
// the cost it was given when it ended stays, whatever the list says now.
TEST_F(JobCostCaptureTest, AFinalJobsCostStaysWhenItsRecordIsWrittenAgain) {
  WritePrices("0.50");
  spooler.AddJob("P1", PrintedJob(12));
  Start();
  ASSERT_EQ(Cost(12), "3.30");
  WritePrices("1");
  {
    const pagorix::testing::ScopedTimeZone moscow("Europe/Moscow");
    spooler.UpdateJob("P1", 12, [](spooler::JobEntry& job) { job.impressions_completed = 7; });
    core->ScanJobs(*core->PrinterHandle());
  }
  dbf::TDbf& detail = core->Dbf_Detail();
  detail.First();
  EXPECT_EQ(detail.FieldByName("SUBMITTED").AsString(), "2026-12-19T09:13:05+03:00") << "the record was written again";
  EXPECT_EQ(detail.FieldByName("IMPRESSED").AsString(), "7");
  EXPECT_EQ(Cost(12), "3.30");
}

TEST_F(JobCostCaptureTest, AListThatCannotBeUsedIsSaidAndTheJobsArePricedOnceItIsRight) {
  std::ofstream(dir.File("prices.ini")) << "[Prices]\nCurrency=UAH\n[2026-12-01]\nMonochrome=half\n";
  spooler.AddJob("P1", PrintedJob(11));
  Start();
  EXPECT_EQ(Cost(11), "");
  EXPECT_NE(EventsText().find("prices-unusable"), std::string::npos) << EventsText();
  EXPECT_NE(EventsText().find("Monochrome wants a number"), std::string::npos) << EventsText();
  core->Shutdown();
  WritePrices("0.50");
  Start();
  EXPECT_EQ(Cost(11), "3.30") << "priced at the start once the list is right";
}

// A table of the version before COST: the start copies it with the new
// field, prices its ended jobs by the list of their day and says so.
TEST_F(JobCostCaptureTest, AnOlderTableGainsTheCostAtTheStart) {
  WritePrices("0.50");
  std::filesystem::create_directories(dir.File("data"));
  CreateJobLogTable(DataFile("main.dbf"));
  testing::DetailRecord ended;
  ended.num_date = "1000001";
  ended.outcome = "completed";
  ended.sheets = 2;
  ended.impressions = 4;
  ended.submitted = "2026-12-20T10:00:00+02:00";
  ended.color_mode = "monochrome";
  testing::DetailRecord queued = ended;
  queued.num_date = "1000002";
  queued.outcome = "pending";
  testing::CreateJobDetails(dir.File("data"), {ended, queued}, kCostField);
  Start();
  ASSERT_NE(core->Dbf_Detail().FindField(kCostField), nullptr);
  ASSERT_EQ(core->Dbf_Detail().RecordCount(), 2);
  core->Dbf_Detail().First();
  EXPECT_EQ(MoneyText(StoredCost(core->Dbf_Detail().FieldByName(kCostField)).value_or(-1)), "2.20");
  core->Dbf_Detail().Next();
  EXPECT_FALSE(StoredCost(core->Dbf_Detail().FieldByName(kCostField)));
  EXPECT_NE(EventsText().find("accounting-upgraded"), std::string::npos) << EventsText();
  EXPECT_NE(EventsText().find("2 записи перенесено"), std::string::npos) << EventsText();
  EXPECT_FALSE(std::filesystem::exists(DataFile("jobs_detail.upgrade")));
}

}  // namespace
}  // namespace pagorix::app
