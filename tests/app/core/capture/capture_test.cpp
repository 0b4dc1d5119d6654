// Recording the spooler's jobs in the job log: the job key, the fields of a
// new record, the page rule, long queues, errors inside a scan.
#include <gtest/gtest.h>

#include <ctime>
#include <filesystem>

#include "app/core/capture/job_capture.h"
#include "app/core/core_test_support.h"
#include "app/core/main_core.h"
#include "app/core/tables/job_record.h"
#include "app/core/tables/job_tables.h"
#include "support/write_faults.h"

namespace pagorix::app {
namespace {

using testing::At;
using testing::CoreFixture;
using testing::Job;

TEST(JobKey, WrapsIn32Bits) {
  struct Case {
    int64_t submitted;
    int32_t job_id;
    int32_t key;
  };
  const Case cases[] = {
      {At(2024, 3, 5, 14, 7, 33), 12, -1179734876},
      {At(2003, 1, 2, 10, 30), 5, 573750005},
      // Seconds do not count.
      {At(2003, 1, 2, 10, 30, 59), 5, 573750005},
      // The last minute whose exact key still fits, and the first that wraps.
      {At(2005, 12, 24, 7, 23), 0, 2147483000},
      {At(2005, 12, 24, 7, 24), 0, -2147483296},
      // The month weighs 31 days whatever its length: 31 January and
      // 0 February would meet, so 1 February is one day later.
      {At(2003, 2, 1, 0, 0), 1, static_cast<int32_t>(((2003 * 365 + 2 * 31 + 1 - 730730) * 1440) * 1000LL + 1)},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(JobKey(c.submitted, c.job_id), c.key) << "submitted at " << c.submitted << ", job " << c.job_id;
  }
}

// TTIME holds one form whatever the locale's long time format says
// (a 12-hour clock, one-digit hours, another separator): the 24-hour clock
// with two digits each and colons, which every reader of the log reads.
TEST(JobTimeText, OneFormWhateverTheLocale) {
  struct Case {
    const char* long_time_format;
    char separator;
    int hour;
    const char* text;
  };
  const Case cases[] = {
      {"h:nn:ss", ':', 9, "09:07:33"},        {"h:nn ampm", ':', 14, "14:07:33"},
      {"h:nn:ss ampm", ':', 14, "14:07:33"},  {"hh:nn:ss ampm", ':', 2, "02:07:33"},
      {"h.nn.ss", '.', 9, "09:07:33"},        {"hh:nn:ss", ':', 0, "00:07:33"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.long_time_format);
    dataset::TFormatSettings settings = dataset::FormatSettings();
    const dataset::TFormatSettings saved = settings;
    settings.long_time_format = c.long_time_format;
    settings.time_separator = c.separator;
    dataset::SetFormatSettings(settings);
    EXPECT_EQ(JobTimeText(At(2024, 3, 5, c.hour, 7, 33)), c.text);
    dataset::SetFormatSettings(saved);
  }
  for (const char* locale : {"en_US.UTF-8", "ru_RU.UTF-8", "uk_UA.UTF-8", "fi_FI.UTF-8", "C.UTF-8"}) {
    SCOPED_TRACE(locale);
    const dataset::TFormatSettings saved = dataset::FormatSettings();
    dataset::SetFormatSettings(dataset::FormatSettingsForLocale(locale));
    EXPECT_EQ(JobTimeText(At(2024, 3, 5, 2, 7, 33)), "02:07:33");
    dataset::SetFormatSettings(saved);
  }
}

using CaptureTest = CoreFixture;

TEST_F(CaptureTest, NewJobGetsEveryField) {
  auto job = Job(12, At(2024, 3, 5, 14, 7, 33), 3, 0, "alice", "host-a");
  spooler.AddJob("P1", job);
  Start();
  dbf::TDbf& log = core->Dbf_Main();
  ASSERT_EQ(log.RecordCount(), 1);
  EXPECT_EQ(log.FieldByName("JOB_ID").AsString(), "12");
  EXPECT_EQ(log.FieldByName("NUM_DATE").AsString(), "-1179734876");
  const auto date = platform::DecodeDateTime(log.FieldByName("DDATE").AsDateTime());
  EXPECT_EQ(date.year, 2024);
  EXPECT_EQ(date.month, 3);
  EXPECT_EQ(date.day, 5);
  EXPECT_EQ(log.FieldByName("TTIME").AsString(), "14:07:33");
  EXPECT_EQ(log.FieldByName("PRINTER").AsString(), "P1");
  EXPECT_EQ(log.FieldByName("COMPNAME").AsString(), "host-a");
  EXPECT_EQ(log.FieldByName("USERNAME").AsString(), "alice");
  EXPECT_EQ(log.FieldByName("TOTALPGS").AsLargeInt(), 3);
}

TEST_F(CaptureTest, PagesOnlyGrow) {
  spooler.AddJob("P1", Job(7, At(2024, 3, 5, 14, 7, 33), 3, 0));
  Start();
  dbf::TDbf& log = core->Dbf_Main();
  EXPECT_EQ(log.FieldByName("TOTALPGS").AsLargeInt(), 3);
  struct Step {
    int32_t total, printed, expected;
  };
  const Step steps[] = {{3, 5, 5}, {3, 4, 5}, {0, 0, 5}, {6, 2, 6}};
  for (const Step& step : steps) {
    spooler.UpdateJob("P1", 7, [&](spooler::JobEntry& job) {
      job.total_pages = step.total;
      job.pages_printed = step.printed;
    });
    core->ScanJobs(*core->PrinterHandle());
    EXPECT_EQ(log.RecordCount(), 1);
    EXPECT_EQ(log.FieldByName("TOTALPGS").AsLargeInt(), step.expected) << step.total << "/" << step.printed;
  }
}

// A count the client declares is not taken as fact: while the job is
// queued the larger count stands, but once it has ended, whatever its
// outcome, the count the scheduler printed is the job's, also when that is
// smaller or nothing (a held job cancelled, a job aborted before a page).
TEST_F(CaptureTest, TheCountPrintedIsTheJobsOnceItHasEnded) {
  struct Step {
    int32_t declared, printed;
    bool ended;
    int64_t expected;
  };
  const std::vector<std::vector<Step>> jobs = {
      {{2147483647, 0, false, 2147483647}, {2147483647, 1, false, 2147483647}, {2147483647, 1, true, 1}},
      {{3, 0, false, 3}, {3, 5, false, 5}, {3, 5, true, 5}},
      {{9, 0, false, 9}, {9, 0, true, 0}},
      {{2147483647, 0, false, 2147483647}, {2147483647, 0, true, 0}},
      {{0, 4, true, 4}, {0, 4, true, 4}},
  };
  Start();
  int32_t id = 0;
  for (const std::vector<Step>& steps : jobs) {
    ++id;
    for (const Step& step : steps) {
      SCOPED_TRACE("job " + std::to_string(id) + ": " + std::to_string(step.declared) + " declared, " +
                   std::to_string(step.printed) + " printed" + (step.ended ? ", ended" : ""));
      spooler::JobEntry job = Job(id, At(2024, 3, 5, 14, 7, 33), step.declared, step.printed);
      job.ended = step.ended;
      if (!spooler.UpdateJob("P1", id, [&](spooler::JobEntry& queued) { queued = job; }))
        spooler.AddJob("P1", job);
      core->ScanJobs(*core->PrinterHandle());
      ASSERT_TRUE(FindJob(core->Dbf_Main(), JobKey(job.submitted_at, id)));
      EXPECT_EQ(core->Dbf_Main().FieldByName("TOTALPGS").AsLargeInt(), step.expected);
    }
  }
  EXPECT_EQ(core->Dbf_Main().RecordCount(), 5);
}

TEST_F(CaptureTest, TwentyJobsWithLongNamesAreAllRecorded) {
  for (int32_t id = 1; id <= 20; ++id) {
    const std::string user = "user-" + std::to_string(id) + std::string(200, 'u');
    const std::string host = "host-" + std::to_string(id) + std::string(200, 'h');
    spooler.AddJob("P1", Job(id, At(2024, 3, 5, 14, 7, 33), id, 0, user, host));
  }
  Start();
  dbf::TDbf& log = core->Dbf_Main();
  ASSERT_EQ(log.RecordCount(), 20);
  log.First();
  for (int32_t id = 1; id <= 20; ++id, log.Next()) {
    EXPECT_EQ(log.FieldByName("JOB_ID").AsInteger(), id);
    EXPECT_EQ(log.FieldByName("USERNAME").AsString(), "user-" + std::to_string(id) + std::string(200, 'u'));
    EXPECT_EQ(log.FieldByName("TOTALPGS").AsLargeInt(), id);
  }
}

TEST_F(CaptureTest, EmptyQueueChangesNothing) {
  Start();
  core->Shutdown();
  const auto before = pagorix::testing::ReadFileBytes(DataFile("main.dbf"));
  Start();
  core->ScanJobs(*core->PrinterHandle());
  EXPECT_EQ(core->Dbf_Main().RecordCount(), 0);
  core->Shutdown();
  EXPECT_EQ(pagorix::testing::ReadFileBytes(DataFile("main.dbf")), before);
}

TEST_F(CaptureTest, JobThatLeftTheQueueStays) {
  spooler.AddJob("P1", Job(1, At(2024, 3, 5, 14, 7, 33), 2));
  spooler.AddJob("P1", Job(2, At(2024, 3, 5, 14, 8, 0), 4));
  Start();
  ASSERT_EQ(core->Dbf_Main().RecordCount(), 2);
  spooler.RemoveJob("P1", 1);
  spooler.RemoveJob("P1", 2);
  core->ScanJobs(*core->PrinterHandle());
  EXPECT_EQ(core->Dbf_Main().RecordCount(), 2);
  core->Dbf_Main().First();
  EXPECT_EQ(core->Dbf_Main().FieldByName("TOTALPGS").AsLargeInt(), 2);
}

TEST_F(CaptureTest, SameMinuteAndIdentifierIsTheSameJob) {
  spooler.AddJob("P1", Job(3, At(2024, 3, 5, 14, 7, 1), 1));
  Start();
  spooler.RemoveJob("P1", 3);
  // After a spooler restart: another job, same number, same minute.
  spooler.AddJob("P1", Job(3, At(2024, 3, 5, 14, 7, 50), 2));
  core->ScanJobs(*core->PrinterHandle());
  EXPECT_EQ(core->Dbf_Main().RecordCount(), 1);
  EXPECT_EQ(core->Dbf_Main().FieldByName("TOTALPGS").AsLargeInt(), 2);
}

TEST_F(CaptureTest, CurrentRecordIsTheLastFoundOrAppended) {
  spooler.AddJob("P1", Job(1, At(2024, 3, 5, 14, 7, 0)));
  spooler.AddJob("P1", Job(2, At(2024, 3, 5, 14, 8, 0)));
  spooler.AddJob("P1", Job(3, At(2024, 3, 5, 14, 9, 0)));
  Start();
  EXPECT_EQ(core->Dbf_Main().FieldByName("JOB_ID").AsString(), "3");
  spooler.RemoveJob("P1", 3);
  core->Dbf_Main().First();
  core->ScanJobs(*core->PrinterHandle());
  EXPECT_EQ(core->Dbf_Main().FieldByName("JOB_ID").AsString(), "2") << "the last job found";
  EXPECT_EQ(core->Dbf_Main().RecNo(), 2);
}

// A job whose record the operator deleted while it is still queued is not
// recorded again by the scans that list it, and its deleted record stays
// as it was (its pages are not raised either).
TEST_F(CaptureTest, AJobWhoseRecordWasDeletedIsNotRecordedAgain) {
  spooler.AddJob("P1", Job(1, At(2024, 3, 5, 14, 7, 0), 2));
  Start();
  core->Dbf_Main().Delete();
  spooler.UpdateJob("P1", 1, [](spooler::JobEntry& job) { job.pages_printed = 5; });
  core->ScanJobs(*core->PrinterHandle());
  EXPECT_EQ(core->Dbf_Main().RecordCount(), 1) << "no new record";
  core->Dbf_Main().SetShowDeleted(true);
  core->Dbf_Main().First();
  EXPECT_TRUE(core->Dbf_Main().RecordDeleted());
  EXPECT_EQ(core->Dbf_Main().FieldByName("TOTALPGS").AsLargeInt(), 2);
}

// The lookup finds what a search in physical order finds: the first record
// that is not marked deleted, among several with the same key.
TEST_F(CaptureTest, LookupTakesTheFirstActiveRecordInPhysicalOrder) {
  Start();
  dbf::TDbf& log = core->Dbf_Main();
  const auto add = [&](const char* id, int32_t key) {
    log.Append();
    log.FieldByName("JOB_ID").SetAsString(id);
    log.FieldByName("NUM_DATE").SetAsInteger(key);
    log.Post();
  };
  add("a", 42);
  add("b", 7);
  add("c", 42);
  add("d", 42);
  add("e", -42);
  log.First();
  log.Delete();  // "a"
  EXPECT_TRUE(FindJob(log, 42));
  EXPECT_EQ(log.FieldByName("JOB_ID").AsString(), "c");
  EXPECT_EQ(log.PhysicalRecNo(), 3);
  EXPECT_TRUE(FindJob(log, -42));
  EXPECT_EQ(log.FieldByName("JOB_ID").AsString(), "e");
  EXPECT_TRUE(FindJob(log, 7));
  EXPECT_EQ(log.FieldByName("JOB_ID").AsString(), "b");
  EXPECT_FALSE(FindJob(log, 4));
  EXPECT_FALSE(FindJob(log, 420));
  // The grid's order stays physical.
  EXPECT_EQ(log.IndexName(), "");
  log.First();
  EXPECT_EQ(log.FieldByName("JOB_ID").AsString(), "b");
}

// A job log made without its index (by another tool) gets it at start,
// and the operator is told; the lookups find what a search in order finds.
TEST_F(CaptureTest, LogWithoutIndexGetsItAtStart) {
  std::filesystem::create_directories(dir.File("data"));
  {
    dbf::TDbf table;
    DeclareJobLog(table);
    table.Indexes().Clear();
    table.SetTableName(DataFile("main.dbf"));
    table.CreateTableFile();
  }
  ASSERT_FALSE(std::filesystem::exists(DataFile("main.mdx")));
  spooler.AddJob("P1", Job(1, At(2024, 3, 5, 14, 7, 0), 2));
  spooler.AddJob("P1", Job(2, At(2024, 3, 5, 14, 8, 0), 1));
  Start();
  ASSERT_NE(core->Dbf_Main().DbfFile()->FindIndex("NUM_DATE"), nullptr);
  EXPECT_TRUE(std::filesystem::exists(DataFile("main.mdx")));
  ASSERT_EQ(observer.boxes.size(), 1u);
  EXPECT_EQ(observer.boxes[0].text, JobLogIndexRebuiltNotice(DataFile("main.mdx"), "the job log has no index NUM_DATE"));
  spooler.UpdateJob("P1", 1, [](spooler::JobEntry& job) { job.pages_printed = 4; });
  core->ScanJobs(*core->PrinterHandle());
  EXPECT_EQ(core->Dbf_Main().RecordCount(), 2);
  EXPECT_TRUE(FindJob(core->Dbf_Main(), JobKey(At(2024, 3, 5, 14, 7, 0), 1)));
  EXPECT_EQ(core->Dbf_Main().FieldByName("TOTALPGS").AsLargeInt(), 4);
}

// A job whose record could not be written, still waiting for another try
// when the program stops while a later job was recorded, is caught up at
// the next start from the spooler's history (the mark of the newest job
// recorded stays below it), once.
TEST_F(CaptureTest, AJobWaitingForItsRecordAtAStopIsRecordedAtTheNextStart) {
  Start();
  const int64_t now = std::time(nullptr);
  const int64_t first = now + 2, second = now + 3;
  {
    pagorix::testing::WriteFault fault(1);  // the first job's record
    spooler.AddJob("P1", Job(1, first));
    spooler.AddJob("P1", Job(2, second));
    ASSERT_TRUE(ServeUntilRecords(1));
    ASSERT_TRUE(fault.Struck());
  }
  ASSERT_FALSE(FindJob(core->Dbf_Main(), JobKey(first, 1)));
  ASSERT_EQ(core->UnrecordedJobs(), 1u);
  core->Shutdown();
  core.reset();
  // Both printed while the program was not running.
  ASSERT_TRUE(spooler.EndJob("P1", 1));
  ASSERT_TRUE(spooler.EndJob("P1", 2));

  Start();
  EXPECT_TRUE(FindJob(core->Dbf_Main(), JobKey(first, 1)));
  EXPECT_EQ(core->Dbf_Main().RecordCount(), 2);
}

TEST_F(CaptureTest, FailedListingWritesNothing) {
  spooler.AddJob("P1", Job(1, At(2024, 3, 5, 14, 7, 0)));
  spooler.FailListings(1);
  Start();
  EXPECT_EQ(core->Dbf_Main().RecordCount(), 0);
  EXPECT_TRUE(observer.errors.empty()) << "a listing that fails is not an error of the scan";
  core->ScanJobs(*core->PrinterHandle());
  EXPECT_EQ(core->Dbf_Main().RecordCount(), 1);
}

TEST_F(CaptureTest, InvalidDateStopsOnlyItsJob) {
  spooler.AddJob("P1", Job(1, At(2024, 3, 5, 14, 7, 0)));
  spooler.AddJob("P1", Job(2, At(10000, 1, 5, 14, 7, 0)));  // past the last day a date holds
  spooler.AddJob("P1", Job(3, At(2024, 3, 5, 14, 9, 0)));
  Start();
  EXPECT_EQ(core->Dbf_Main().RecordCount(), 2);
  ASSERT_EQ(observer.errors.size(), 1u);
  EXPECT_NE(observer.errors[0].find("Invalid argument to date encode"), std::string::npos) << observer.errors[0];
  EXPECT_EQ(core->Dbf_Main().State(), dataset::dsBrowse);
  EXPECT_THROW(core->ScanJobs(*core->PrinterHandle()), std::invalid_argument);
  EXPECT_EQ(core->Dbf_Main().RecordCount(), 2);
}

TEST_F(CaptureTest, HiddenAttributesAreNoticedOnceAndTheRestIsRecorded) {
  auto hidden = Job(1, At(2024, 3, 5, 14, 7, 0), 2, 0, "", "");
  hidden.user_name_hidden = true;
  hidden.machine_name_hidden = true;
  spooler.AddJob("P1", hidden);
  Start();
  ASSERT_EQ(core->Dbf_Main().RecordCount(), 1);
  EXPECT_EQ(core->Dbf_Main().FieldByName("USERNAME").AsString(), "");
  EXPECT_EQ(core->Dbf_Main().FieldByName("PRINTER").AsString(), "P1");
  EXPECT_EQ(core->Dbf_Main().FieldByName("TOTALPGS").AsLargeInt(), 2);
  EXPECT_EQ(observer.BoxesWithText(kHiddenAttributesNotice), 1);
  hidden.job_id = 2;
  spooler.AddJob("P1", hidden);
  core->ScanJobs(*core->PrinterHandle());
  EXPECT_EQ(core->Dbf_Main().RecordCount(), 2);
  EXPECT_EQ(observer.BoxesWithText(kHiddenAttributesNotice), 1) << "said once";
}

TEST_F(CaptureTest, SpoolerTextIsStoredInTheProgramsCodePage) {
  const testing::ProgramCodePageScope code_page(1251, 866, 0);
  spooler.AddJob("P1", Job(1, At(2024, 3, 5, 14, 7, 0), 1, 0, "Иван", "бухгалтерия"));
  Start();
  EXPECT_EQ(core->Dbf_Main().FieldByName("USERNAME").AsString(), "\xC8\xE2\xE0\xED");  // "Иван" in 1251
  core->Shutdown();
}

}  // namespace
}  // namespace pagorix::app
