// The start's check of the job log against its index: the newest records
// at once, the whole log while the program runs, and a rebuild with
// watching stopped meanwhile when an older record is out of step.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "app/core/core_test_support.h"
#include "app/core/main_core.h"
#include "app/core/tables/job_record.h"
#include "app/core/tables/job_tables.h"
#include "dbf/Dbf_TableCheck.h"
#include "platform/ini_file.h"

namespace pagorix::app {
namespace {

using testing::CoreFixture;

class JobLogIndexTest : public CoreFixture {
 protected:
  // A job log of `records` jobs (keys 1..records) made before the start.
  void MakeJobLog(int records) {
    std::filesystem::create_directories(dir.File("data"));
    dbf::TDbf log;
    DeclareJobLog(log);
    log.SetFilePath(dir.File("data/"));
    log.SetTableName("main.dbf");
    log.Open();
    for (int n = 1; n <= records; ++n) {
      log.Append();
      log.FieldByName("JOB_ID").SetAsString(std::to_string(n));
      log.FieldByName("NUM_DATE").SetAsString(std::to_string(n));
      log.FieldByName("USERNAME").SetAsString("user" + std::to_string(n));
      log.FieldByName("TOTALPGS").SetAsLargeInt(1);
      log.Post();
    }
    log.Close();
  }
  // Writes `key` into record `rec_no`'s NUM_DATE without the index.
  void ChangeKeyBehindTheIndex(int rec_no, const std::string& key) {
    std::vector<uint8_t> file = pagorix::testing::ReadFileBytes(DataFile("main.dbf"));
    const size_t header = file[8] | file[9] << 8;
    const size_t record = file[10] | file[11] << 8;
    const size_t num_date = header + static_cast<size_t>(rec_no - 1) * record + 1 + 20;  // after JOB_ID
    std::fill(file.begin() + static_cast<ptrdiff_t>(num_date), file.begin() + static_cast<ptrdiff_t>(num_date + 20),
              ' ');
    std::copy(key.begin(), key.end(), file.begin() + static_cast<ptrdiff_t>(num_date));
    pagorix::testing::WriteFileBytes(DataFile("main.dbf"), file);
  }
  TMainCore& StartCheckingAtOnce(int32_t newest) {
    core = MakeCore();
    core->SetNewestRecordsCheckedAtStart(newest);
    core->FormCreate();
    return *core;
  }
  int RebuiltNotices() const {
    int count = 0;
    for (const auto& box : observer.boxes)
      count += box.text.rfind("Индекс журнала заданий " + DataFile("main.mdx") + " перестроен заново", 0) == 0;
    return count;
  }
};

TEST_F(JobLogIndexTest, ASoundLogIsCheckedWholeWhileTheProgramRuns) {
  MakeJobLog(20);
  StartCheckingAtOnce(5);
  ASSERT_TRUE(ServeUntil([&] { return !core->IndexCheckRunning(); }));
  EXPECT_TRUE(observer.boxes.empty());
  EXPECT_EQ(core->MonitoredPrinter(), "P1");
}

// Record 3 of 20 holds another key than the index lists for it; the start
// checks the newest 5 at once and finds them sound, so it goes on without
// a word, and the whole check finds record 3 while the program runs: the
// index is rebuilt, the operator told why, and watching goes on.
TEST_F(JobLogIndexTest, AnOlderRecordOutOfStepIsFoundAfterTheStartAndTheIndexRebuilt) {
  MakeJobLog(20);
  ChangeKeyBehindTheIndex(3, "333");
  StartCheckingAtOnce(5);
  EXPECT_TRUE(observer.boxes.empty()) << "the start waited for the whole log: " << observer.boxes[0].text;
  EXPECT_EQ(core->MonitoredPrinter(), "P1");
  ASSERT_TRUE(ServeUntil([&] { return !core->IndexCheckRunning(); }));
  ASSERT_EQ(RebuiltNotices(), 1) << (observer.boxes.empty() ? "no box" : observer.boxes[0].text);
  EXPECT_NE(observer.boxes[0].text.find("record 3 is listed with key '3"), std::string::npos) << observer.boxes[0].text;
  EXPECT_EQ(dbf::CheckTableFile(DataFile("main.dbf")), "");
  EXPECT_TRUE(FindJob(core->Dbf_Main(), 333));
  // Watching goes on over the rebuilt index: a job is recorded once.
  EXPECT_EQ(core->MonitoredPrinter(), "P1");
  spooler.AddJob("P1", testing::Job(40, testing::At(2024, 3, 5, 9, 0)));
  ASSERT_TRUE(ServeUntilRecords(21));
  ServeUntil([] { return false; }, 200);
  EXPECT_EQ(core->Dbf_Main().RecordCount(), 21);
  EXPECT_TRUE(observer.errors.empty()) << observer.errors.at(0);
}

// What a killed append or an index from a backup leaves at the log's end is
// found before anything is looked up, and rebuilt at once.
TEST_F(JobLogIndexTest, ANewestRecordOutOfStepIsRebuiltBeforeWatchingBegins) {
  MakeJobLog(20);
  ChangeKeyBehindTheIndex(19, "1919");
  StartCheckingAtOnce(5);
  EXPECT_EQ(RebuiltNotices(), 1);
  EXPECT_FALSE(core->IndexCheckRunning()) << "an index just rebuilt needs no check";
  EXPECT_EQ(dbf::CheckTableFile(DataFile("main.dbf")), "");
}

// The watched printer cannot be opened yet (it is waited for) when the
// whole check finds the index out of step: after the rebuild it is still
// waited for, and watched once it comes.
// The index file is gone (deleted, or lost with a copy of the folder): the
// start rebuilds it and says why in the operator's words, not the engine's.
TEST_F(JobLogIndexTest, AMissingIndexFileIsToldInRussian) {
  MakeJobLog(3);
  std::filesystem::remove(DataFile("main.mdx"));
  StartCheckingAtOnce(5);
  ASSERT_EQ(RebuiltNotices(), 1);
  EXPECT_EQ(observer.boxes[0].text, "Индекс журнала заданий " + DataFile("main.mdx") +
                                        " перестроен заново по записям журнала. Причина: файла индекса не было.");
  EXPECT_TRUE(std::filesystem::exists(DataFile("main.mdx")));
  EXPECT_EQ(core->MonitoredPrinter(), "P1");
}

TEST_F(JobLogIndexTest, ThePrinterWaitedForIsStillWaitedForAfterTheRebuild) {
  MakeJobLog(20);
  ChangeKeyBehindTheIndex(3, "333");
  platform::TIniFile(SettingsPath()).WriteString("Main", "Printer name", "Later");
  core = MakeCore();
  core->SetNewestRecordsCheckedAtStart(5);
  core->SetRetryOpenMs(50);
  core->FormCreate();
  ASSERT_TRUE(ServeUntil([&] { return !core->IndexCheckRunning(); }));
  ASSERT_EQ(RebuiltNotices(), 1);
  EXPECT_EQ(core->WatchedPrinterName(), "Later");
  spooler.AddPrinter("Later");
  spooler.AddJob("Later", testing::Job(41, testing::At(2024, 3, 5, 9, 0)));
  EXPECT_TRUE(ServeUntilRecords(21)) << "watched once it came";
  EXPECT_EQ(core->MonitoredPrinter(), "Later");
}

}  // namespace
}  // namespace pagorix::app
