// Catching up at start with the jobs that ended while Pagorix was not
// running, against the simulated spooler: marked on the scheduler's job
// ids whatever the desktop's clock and the scheduler's clock say, never
// bringing back a job the log holds as a deleted record, counting in its
// message only what it wrote, and naming the jobs the scheduler's history
// lost.
#include <gtest/gtest.h>

#include <algorithm>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "app/core/core_test_support.h"
#include "app/core/tables/job_record.h"
#include "platform/clock.h"
#include "platform/ini_file.h"
#include "support/file_size_limit.h"

namespace pagorix::app {
namespace {

using testing::At;
using testing::CoreFixture;
using testing::Job;

namespace fs = std::filesystem;

// The lines of events.log, split into their four fields.
std::vector<std::vector<std::string>> EventLines(const std::string& path) {
  std::vector<std::vector<std::string>> lines;
  std::ifstream in(path);
  for (std::string line; std::getline(in, line);) {
    std::vector<std::string> fields;
    size_t start = 0;
    for (size_t tab; (tab = line.find('\t', start)) != std::string::npos; start = tab + 1)
      fields.push_back(line.substr(start, tab - start));
    fields.push_back(line.substr(start));
    lines.push_back(fields);
  }
  return lines;
}

// The texts of the events of one kind.
std::vector<std::string> TextsOf(const std::string& path, const std::string& event) {
  std::vector<std::string> texts;
  for (const auto& fields : EventLines(path))
    if (fields.size() == 4 && fields[1] == event) texts.push_back(fields[3]);
  return texts;
}

// The desktop's clock, fixed for a test.
class DesktopClock {
 public:
  explicit DesktopClock(int64_t unix_seconds) {
    platform::LocalDateTime local;
    platform::LocalFromUnixSeconds(unix_seconds, local);
    const platform::LocalTime fixed{local.year, local.month, local.day, local.hour, local.minute, local.second, 0};
    platform::SetClockForTesting([fixed] { return fixed; });
  }
  ~DesktopClock() { platform::SetClockForTesting({}); }
  DesktopClock(const DesktopClock&) = delete;
  DesktopClock& operator=(const DesktopClock&) = delete;
};

class CatchUpTest : public CoreFixture {
 protected:
  // A job that printed and left the queue (kept in the history).
  void Ended(const std::string& printer, int32_t id, int64_t submitted) {
    spooler::JobEntry job = Job(id, submitted, 0, 3);
    job.ended = true;
    job.state = spooler::JobState::kCompleted;
    job.ended_at = submitted + 5;
    spooler.AddJob(printer, job);
    ASSERT_TRUE(spooler.EndJob(printer, id));
  }
  void Watch(const std::string& printer) {
    platform::TIniFile(SettingsPath()).WriteString("Main", "Printer name", printer);
  }
  void Stop() {
    core->Shutdown();
    core.reset();
  }
  std::vector<int32_t> RecordedIds() {
    std::vector<int32_t> ids;
    dbf::TDbf& log = core->Dbf_Main();
    for (log.First(); !log.Eof(); log.Next()) ids.push_back(log.FieldByName("JOB_ID").AsInteger());
    return ids;
  }
  std::string Events() const { return DataFile("events.log"); }
};

// The scheduler's clock and the desktop's disagree by hours (in either
// direction, and at a night hour as at noon): what ended while Pagorix
// was not running is recorded, and nothing of before its first start.
TEST_F(CatchUpTest, JobsThatEndedWhileStoppedAreRecordedWhateverTheTwoClocksSay) {
  constexpr int64_t kHours = 3600;
  const struct Case {
    const char* name;
    int64_t scheduler, desktop;  // each clock's offset from the true time
  } cases[] = {
      {"scheduler 2 h behind", -2 * kHours, 0},
      {"desktop 2 h ahead", 0, 2 * kHours},
      {"scheduler behind, desktop ahead", -2 * kHours, 2 * kHours},
      {"scheduler ahead, desktop behind", 2 * kHours, -2 * kHours},
      {"both right", 0, 0},
  };
  int32_t id = 0;
  for (const int64_t now : {At(2026, 2, 28, 22, 30), At(2026, 3, 1, 10, 0)}) {  // 00:30 and 12:00 in Kyiv
    for (const Case& c : cases) {
      SCOPED_TRACE(std::string(c.name) + " at " + std::to_string(now));
      fs::remove_all(dir.File("data"));
      const std::string printer = "C" + std::to_string(id);
      spooler.AddPrinter(printer);
      Watch(printer);
      const DesktopClock desktop(now + c.desktop);
      const int32_t before = ++id;
      Ended(printer, before, now + c.scheduler - kHours);
      Start();
      EXPECT_TRUE(RecordedIds().empty()) << "a job of before the first start stays out";
      Stop();
      std::vector<int32_t> printed;
      for (int i = 0; i < 3; ++i) {
        printed.push_back(++id);
        Ended(printer, id, now + c.scheduler + 60 * (i + 1));
      }
      Start();
      EXPECT_EQ(RecordedIds(), printed);
      EXPECT_EQ(TextsOf(Events(), "recovered"),
                std::vector<std::string>{"в журнал записано 3 задания из тех, что завершились, пока Pagorix не работал"});
      Stop();
    }
  }
}

// A start whose scheduler does not answer yet waits for the printer: the
// jobs that end before it opens are caught up once it does, on a first
// start too (a new data folder, nothing marked yet), also when Pagorix was
// stopped and started again meanwhile; a job of before the first start
// stays out.
TEST_F(CatchUpTest, JobsThatEndBeforeTheWaitedPrinterOpensAreRecordedOnce) {
  const struct Case {
    const char* name;
    bool earlier_run;            // the data folder holds an earlier run's mark
    bool restart_before_answer;  // stopped and started again while it is away
  } cases[] = {
      {"a new data folder", false, false},
      {"a new data folder, restarted while the scheduler is away", false, true},
      {"a data folder of an earlier run", true, false},
      {"a data folder of an earlier run, restarted while the scheduler is away", true, true},
  };
  int32_t id = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove_all(dir.File("data"));
    const std::string printer = "W" + std::to_string(id);
    spooler.AddPrinter(printer);
    Watch(printer);
    const int64_t now = std::time(nullptr);
    const int32_t before = ++id;
    Ended(printer, before, now - 100);
    if (c.earlier_run) {
      Start();
      Stop();
    }
    const auto start_away = [&] {
      spooler.SetAnswering(false);
      core = MakeCore();
      core->SetRetryOpenMs(50);
      core->FormCreate();
      EXPECT_FALSE(core->Recording());
    };
    start_away();
    // Printed and ended before the waiter's next try opens the printer.
    const int32_t while_away = ++id;
    Ended(printer, while_away, now + 5);
    if (c.restart_before_answer) {
      Stop();
      start_away();
    }
    spooler.SetAnswering(true);
    ASSERT_TRUE(ServeUntil([&] { return core->Recording(); }));
    EXPECT_EQ(RecordedIds(), std::vector<int32_t>{while_away});
    const int32_t watched = ++id;
    spooler.AddJob(printer, Job(watched, now + 6));
    ASSERT_TRUE(ServeUntil([&] {
      const std::vector<int32_t> ids = RecordedIds();
      return std::find(ids.begin(), ids.end(), watched) != ids.end();
    }));
    Stop();
    Start();
    EXPECT_EQ(RecordedIds(), (std::vector<int32_t>{while_away, watched})) << "once each, also at the next start";
    Stop();
  }
}

// A job the log holds only as a record the operator deleted is never
// caught up again, and is not counted as caught up.
TEST_F(CatchUpTest, AJobWhoseRecordWasDeletedIsNotCaughtUpAgain) {
  const int64_t soon = std::time(nullptr) + 60;
  Start();
  spooler.AddJob("P1", Job(5, soon));
  ASSERT_TRUE(ServeUntilRecords(1));
  core->Dbf_Main().First();
  core->Dbf_Main().Delete();
  Stop();
  ASSERT_TRUE(spooler.EndJob("P1", 5));
  Ended("P1", 6, soon);
  Start();
  EXPECT_EQ(core->Dbf_Main().RecordCount(), 2) << "the deleted record and job 6";
  EXPECT_EQ(RecordedIds(), std::vector<int32_t>{6});
  EXPECT_EQ(TextsOf(Events(), "recovered"),
            std::vector<std::string>{"в журнал записано 1 задание из тех, что завершились, пока Pagorix не работал"});
  Stop();
  Start();
  EXPECT_EQ(core->Dbf_Main().RecordCount(), 2) << "and not at a later start either";
}

// The notice of what was caught up counts what it wrote of the jobs that
// ended: not a job whose write failed (a full disk), nor one still held.
TEST_F(CatchUpTest, TheNoticeCountsOnlyTheEndedJobsItWrote) {
  const int64_t soon = std::time(nullptr) + 60;
  Start();
  // Filler records, so that the job log's file is the largest of the data
  // folder and a limit of its size stops only its appends.
  dbf::TDbf& log = core->Dbf_Main();
  for (int n = 0; fs::file_size(DataFile("main.dbf")) <= fs::file_size(DataFile("main.mdx")) + 4096; ++n) {
    log.Append();
    log.FieldByName("JOB_ID").SetAsString("0");
    log.FieldByName("NUM_DATE").SetAsString("filler-" + std::to_string(n));
    log.Post();
  }
  const int32_t fillers = log.RecordCount();
  Stop();
  Ended("P1", 10, soon);
  spooler.AddJob("P1", Job(11, soon + 1));  // held in the queue
  Ended("P1", 12, soon + 2);
  {
    const pagorix::testing::FileSizeLimit full(fs::file_size(DataFile("main.dbf")));
    Start();
    EXPECT_EQ(core->Dbf_Main().RecordCount(), fillers) << "nothing could be written";
    EXPECT_TRUE(TextsOf(Events(), "recovered").empty());
    Stop();
  }
  Start();
  EXPECT_EQ(core->Dbf_Main().RecordCount(), fillers + 3);
  EXPECT_EQ(TextsOf(Events(), "recovered"),
            std::vector<std::string>{"в журнал записано 2 задания из тех, что завершились, пока Pagorix не работал"})
      << "the held job is recorded, but it has not ended";
}

// The scheduler keeps a limited history: jobs that ended while Pagorix was
// not running and that it has dropped since are named, by their ids, and
// the operator is told; those it still holds are recorded.
TEST_F(CatchUpTest, JobsGoneFromTheSchedulersHistoryAreNamed) {
  const int64_t soon = std::time(nullptr) + 60;
  Ended("P1", 1, soon - 3600);
  Start();
  Stop();
  for (int32_t id = 2; id <= 12; ++id) Ended("P1", id, soon + id);
  spooler.ForgetHistoryBelow(8);
  Start();
  EXPECT_EQ(RecordedIds(), (std::vector<int32_t>{8, 9, 10, 11, 12}));
  const std::string notice = LostJobsNotice("P1", 2, 7);
  EXPECT_NE(notice.find("2–7 (6 заданий)"), std::string::npos) << notice;
  EXPECT_EQ(observer.BoxesWithText(notice), 1);
  EXPECT_EQ(TextsOf(Events(), "lost"), std::vector<std::string>{notice});
  Stop();
  Start();
  EXPECT_EQ(observer.BoxesWithText(notice), 1) << "told once";
}

// Another scheduler, or one whose state was wiped, numbers its jobs from 1
// again, below the mark: its jobs submitted after the newest job recorded
// (its clock) are caught up, and the mark follows its numbering.
TEST_F(CatchUpTest, ASchedulerThatNumbersItsJobsAnewIsCaughtUpByTheirTimes) {
  for (int32_t id = 100; id <= 102; ++id) Ended("P1", id, At(2026, 3, 1, 9, id - 100));
  Start();
  spooler.AddJob("P1", Job(103, At(2026, 3, 1, 9, 5)));
  ASSERT_TRUE(ServeUntilRecords(1));
  Stop();
  spooler::SimulatedSpooler renumbered;
  renumbered.AddPrinter("P1");
  const auto add = [&](int32_t id, int64_t at) {
    spooler::JobEntry job = Job(id, at, 0, 2);
    job.ended = true;
    renumbered.AddJob("P1", job);
    ASSERT_TRUE(renumbered.EndJob("P1", id));
  };
  add(1, At(2026, 3, 1, 9, 4));   // before the newest job recorded
  add(2, At(2026, 3, 1, 9, 10));  // after it
  core = std::make_unique<TMainCore>(renumbered, observer, Executable());
  core->FormCreate();
  EXPECT_EQ(RecordedIds(), (std::vector<int32_t>{103, 2}));
  EXPECT_EQ(TextsOf(Events(), "renumbered").size(), 1u);
  Stop();
  add(3, At(2026, 3, 1, 9, 11));
  core = std::make_unique<TMainCore>(renumbered, observer, Executable());
  core->FormCreate();
  EXPECT_EQ(RecordedIds(), (std::vector<int32_t>{103, 2, 3})) << "by its ids again";
  EXPECT_EQ(TextsOf(Events(), "renumbered").size(), 1u);
  Stop();
}

// capture.ini of an older version: the scheduler's second of its newest
// job divides old from new once; the desktop's "Recorded from" is not
// compared with the scheduler's times. Afterwards the mark is the
// scheduler's job id.
TEST_F(CatchUpTest, AnOlderVersionsMarksDivideOldFromNewOnce) {
  fs::create_directories(dir.File("data"));
  std::ofstream(DataFile("capture.ini")) << "[Capture]\nRecorded from=" << At(2030, 1, 1, 0, 0)
                                         << "\nNewest job=" << At(2026, 3, 1, 9, 0) << "\n";
  Ended("P1", 1, At(2026, 3, 1, 9, 0));
  Ended("P1", 2, At(2026, 3, 1, 9, 1));
  Start();
  EXPECT_EQ(RecordedIds(), std::vector<int32_t>{2});
  EXPECT_EQ(platform::TIniFile(DataFile("capture.ini")).ReadString("Capture", "Newest job id", ""), "2");
}

}  // namespace
}  // namespace pagorix::app
