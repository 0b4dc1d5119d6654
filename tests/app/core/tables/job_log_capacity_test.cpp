// The job log's largest size and how full it is: the capacity is where the
// engine stops (a sparse file stands in for 2 GiB), the warnings at 80 %
// and 95 % and the wall, each told once in Russian, capture stopping at
// the wall without an error box and going on after an archive-and-clear
// with what waited meanwhile (a small capacity stands in for the real one).
#include "app/core/tables/job_log_capacity.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <fstream>
#include <string>
#include <tuple>
#include <vector>

#include "app/core/core_test_support.h"
#include "app/core/report_menu.h"
#include "app/core/tables/job_tables.h"
#include "dbf/Dbf_PgFile.h"

namespace pagorix::app {
namespace {

using testing::At;
using testing::CoreFixture;
using testing::Job;

TEST(JobLogCapacity, IsWhereTheEngineStopsAppending) {
  pagorix::testing::TempDir dir;
  const std::string path = dir.File("main.dbf");
  CreateJobLogTable(path);
  dbf::TDbf probe;
  DeclareJobLog(probe);
  probe.SetTableName(path);
  probe.Open();
  const int32_t capacity = TableCapacity(probe);
  probe.Close();
  EXPECT_EQ(capacity, 2565690);
  // A table one record short of it, its records a hole in the file.
  {
    const int fd = ::open(path.c_str(), O_RDWR);
    ASSERT_GE(fd, 0);
    const int64_t size = 289 + int64_t{capacity - 1} * 837 + 1;
    ASSERT_EQ(::ftruncate(fd, size), 0);
    const uint8_t end = 0x1A;
    ASSERT_EQ(::pwrite(fd, &end, 1, size - 1), 1);
    const uint32_t count = static_cast<uint32_t>(capacity - 1);
    const uint8_t le[4] = {uint8_t(count), uint8_t(count >> 8), uint8_t(count >> 16), uint8_t(count >> 24)};
    ASSERT_EQ(::pwrite(fd, le, 4, 4), 4);
    ::close(fd);
  }
  dbf::TDbf table;
  DeclareJobLog(table);
  table.SetTableName(path);
  table.Open();
  const auto append = [&](const char* key) {
    table.Append();
    table.FieldByName("JOB_ID").SetAsString("1");
    table.FieldByName("NUM_DATE").SetAsString(key);
    table.Post();
  };
  EXPECT_NO_THROW(append("last"));
  EXPECT_EQ(table.RecordCount(), capacity);
  EXPECT_THROW(append("beyond"), std::exception);
  table.Cancel();
  table.Close();
  dir.SkipIndexCheck("the records before the last two are a hole, without keys");
}

TEST(JobLogFill, LevelsAndWords) {
  const struct {
    int64_t records;
    TJobLogFill fill;
  } cases[] = {{0, TJobLogFill::kRoomy},   {79, TJobLogFill::kRoomy},  {80, TJobLogFill::kPast80},
               {94, TJobLogFill::kPast80}, {95, TJobLogFill::kPast95}, {99, TJobLogFill::kPast95},
               {100, TJobLogFill::kFull},  {101, TJobLogFill::kFull}};
  for (const auto& c : cases) EXPECT_EQ(JobLogFillOf(c.records, 100), c.fill) << c.records;
  EXPECT_EQ(JobLogFillNotice(TJobLogFill::kPast80, 2052552, 2565690),
            "Журнал заданий заполнен на 80 % (2 052 552 записи из 2 565 690 возможных: файл main.dbf не может "
            "превысить 2 ГиБ). Когда он заполнится, задания перестанут записываться. Сохраните журнал в архив и "
            "очистите его: «Сервис» → «Архивация и очистка».");
  EXPECT_EQ(JobLogFillStatus(TJobLogFill::kRoomy), "");
  EXPECT_EQ(JobLogFillStatus(TJobLogFill::kFull), "Журнал заполнен: задания не записываются");
}

struct FillObserver : testing::RecordingObserver {
  std::vector<std::tuple<TJobLogFill, std::string, std::string>> fills;
  void SetJobLogFill(TJobLogFill fill, std::string_view status, std::string_view notice) override {
    fills.emplace_back(fill, std::string(status), std::string(notice));
  }
};

class JobLogFillTest : public CoreFixture {
 protected:
  void StartWithCapacity(int32_t records) {
    core = std::make_unique<TMainCore>(spooler, watched, Executable());
    core->SetJobLogCapacityForTesting(records);
    core->FormCreate();
  }
  // A job recorded, then printed and gone from the queue.
  void Print(int32_t id) {
    spooler.AddJob("P1", Job(id, At(2026, 3, 1, 9, 0) + id));
    ASSERT_TRUE(core->HandOvers().ServeUntil([&] { return core->Dbf_Main().RecordCount() >= id; },
                                             std::chrono::steady_clock::now() + std::chrono::seconds(5)));
    ASSERT_TRUE(spooler.EndJob("P1", id));
  }
  std::vector<std::string> Events() {
    std::vector<std::string> names;
    std::ifstream in(DataFile("events.log"));
    for (std::string line; std::getline(in, line);) {
      const size_t tab = line.find('\t');
      names.push_back(line.substr(tab + 1, line.find('\t', tab + 1) - tab - 1));
    }
    return names;
  }
  FillObserver watched;
};

TEST_F(JobLogFillTest, WarnedAt80And95PercentAndStoppedAtTheWallOnceEach) {
  StartWithCapacity(20);
  EXPECT_EQ(core->JobLogCapacity(), 20);
  for (int32_t id = 1; id <= 15; ++id) Print(id);
  EXPECT_TRUE(watched.fills.empty()) << "roomy below 80 %";
  Print(16);
  ASSERT_EQ(watched.fills.size(), 1u);
  EXPECT_EQ(std::get<0>(watched.fills[0]), TJobLogFill::kPast80);
  EXPECT_EQ(std::get<1>(watched.fills[0]), "Журнал заполнен на 80 %");
  EXPECT_EQ(std::get<2>(watched.fills[0]), JobLogFillNotice(TJobLogFill::kPast80, 16, 20));
  for (int32_t id = 17; id <= 18; ++id) Print(id);
  EXPECT_EQ(watched.fills.size(), 1u) << "told once";
  Print(19);
  ASSERT_EQ(watched.fills.size(), 2u);
  EXPECT_EQ(std::get<0>(watched.fills[1]), TJobLogFill::kPast95);
  Print(20);
  ASSERT_EQ(watched.fills.size(), 3u);
  EXPECT_EQ(std::get<0>(watched.fills[2]), TJobLogFill::kFull);
  EXPECT_FALSE(core->Recording());
  const std::string full = JobLogFillNotice(TJobLogFill::kFull, 20, 20);
  EXPECT_EQ(std::get<2>(watched.fills[2]), full);
  ASSERT_TRUE(ServeUntil([&] { return watched.BoxesWithText(full) == 1; }));

  // Past the wall: not appended, kept, and no error box.
  spooler.AddJob("P1", Job(21, At(2026, 3, 1, 9, 0) + 21));
  ServeUntil([] { return false; }, 300);
  EXPECT_EQ(core->Dbf_Main().RecordCount(), 20);
  EXPECT_EQ(core->UnrecordedJobs(), 1u);
  EXPECT_TRUE(watched.errors.empty()) << watched.errors.front();
  ASSERT_TRUE(spooler.EndJob("P1", 21));

  // A start with the log full says so in the status, without a box again.
  core->Shutdown();
  watched.fills.clear();
  watched.boxes.clear();
  StartWithCapacity(20);
  ASSERT_FALSE(watched.fills.empty());
  EXPECT_EQ(watched.fills.back(), std::make_tuple(TJobLogFill::kFull, JobLogFillStatus(TJobLogFill::kFull), std::string()));
  EXPECT_TRUE(watched.boxes.empty());
  EXPECT_TRUE(watched.errors.empty()) << watched.errors.front();
  const std::vector<std::string> events = Events();
  EXPECT_EQ(std::count(events.begin(), events.end(), "log-filling"), 2);
  EXPECT_EQ(std::count(events.begin(), events.end(), "log-full"), 1);

  // The remedy: once archived and emptied, the job that waited is written.
  ASSERT_FALSE(RunArchiveAndClear(*core).empty());
  EXPECT_EQ(std::get<0>(watched.fills.back()), TJobLogFill::kRoomy);
  EXPECT_EQ(std::get<1>(watched.fills.back()), "");
  EXPECT_TRUE(ServeUntilRecords(1));
  EXPECT_TRUE(FindJob(core->Dbf_Main(), JobKey(At(2026, 3, 1, 9, 0) + 21, 21)));
  EXPECT_TRUE(core->Recording());
}

// Archived at the wall and stopped at once, before a scan wrote the job
// that waited: the next start catches it up (the archive's mark stays
// below it).
TEST_F(JobLogFillTest, AJobThatWaitedAtTheWallIsCaughtUpAfterAnArchiveAndAStop) {
  StartWithCapacity(3);
  for (int32_t id = 1; id <= 3; ++id) Print(id);
  spooler.AddJob("P1", Job(4, At(2026, 3, 1, 9, 0) + 4));
  ServeUntil([] { return false; }, 300);
  ASSERT_EQ(core->UnrecordedJobs(), 1u);
  ASSERT_TRUE(spooler.EndJob("P1", 4));
  core->Shutdown();
  StartWithCapacity(3);  // catches it up, but the log is full
  ASSERT_EQ(core->UnrecordedJobs(), 1u);
  ASSERT_FALSE(RunArchiveAndClear(*core).empty());
  core->Shutdown();
  StartWithCapacity(3);
  EXPECT_EQ(core->Dbf_Main().RecordCount(), 1);
  EXPECT_TRUE(FindJob(core->Dbf_Main(), JobKey(At(2026, 3, 1, 9, 0) + 4, 4)));
}

}  // namespace
}  // namespace pagorix::app
