// The print server's service over the simulated spooler: every queue
// watched with one change object for the whole spooler, each job recorded
// once with its printer, queues that come and go while it runs, records
// that wait, a scheduler away, and a stop in order.
#include "app/core/service/service_core.h"

#include <gtest/gtest.h>

#include <chrono>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "app/core/core_test_support.h"
#include "app/core/settings/data_folder_lock.h"
#include "app/core/tables/job_log_index.h"
#include "app/core/tables/job_record.h"
#include "app/core/tables/job_tables.h"
#include "spooler/simulated_spooler.h"
#include "support/temp_dir.h"
#include "support/write_faults.h"

namespace pagorix::app {
namespace {

using Clock = std::chrono::steady_clock;
using testing::Job;

class ServiceCoreTest : public ::testing::Test {
 protected:
  ServiceCoreTest() {
    spooler.AddPrinter("P1");
    spooler.AddPrinter("P2");
    spooler.AddPrinter("P3");
    spooler.AddPrinter("Remote", /*is_connection=*/true);
  }
  ~ServiceCoreTest() override {
    if (core) core->Stop();
  }

  TServiceCore& Start(std::vector<std::string> queues = {}) {
    TServiceOptions options;
    options.data_path = dir.path() + "/data/";
    options.queues = std::move(queues);
    options.scheduler = "sim";
    options.job_log_capacity = capacity;
    options.prices_path = dir.path() + "/prices.ini";
    options.quota_tick_interval = std::chrono::hours(1);  // the tests beat themselves
    core = std::make_unique<TServiceCore>(spooler, options, journal);
    core->SetBlindAfterMs(200);
    core->Start();
    return *core;
  }
  void Stop() {
    core->Stop();
    core.reset();
  }

  bool ServeUntil(const std::function<bool()>& done, int timeout_ms = 5000) {
    return core->HandOvers().ServeUntil(done, Clock::now() + std::chrono::milliseconds(timeout_ms));
  }

  // The job log's records: printer and pages per job id, and how many
  // records each job has.
  struct Recorded {
    std::string printer;
    int64_t pages = 0;
    int records = 0;
  };
  std::map<int, Recorded> Records() {
    std::map<int, Recorded> records;
    dbf::TDbf& log = core->Dbf_Main();
    for (log.First(); !log.Eof(); log.Next()) {
      Recorded& record = records[log.FieldByName("JOB_ID").AsInteger()];
      record.printer = log.FieldByName("PRINTER").AsString();
      record.pages = log.FieldByName("TOTALPGS").AsLargeInt();
      ++record.records;
    }
    return records;
  }
  bool Has(int job_id) { return Records().count(job_id) != 0; }

  std::string Events() {
    std::ifstream in(dir.path() + "/data/events.log");
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
  }
  int Said(const std::string& words) const {
    const std::string text = journal_text.str();
    int count = 0;
    for (size_t at = text.find(words); at != std::string::npos; at = text.find(words, at + 1)) ++count;
    return count;
  }

  const int64_t now = std::time(nullptr);
  int32_t capacity = 0;  // the job log's own
  pagorix::testing::TempDir dir;
  testing::FixedTimeFormat time_format;
  spooler::SimulatedSpooler spooler;
  std::ostringstream journal_text;
  TServiceJournal journal{journal_text, false};
  std::unique_ptr<TServiceCore> core;
};

TEST_F(ServiceCoreTest, EveryQueueButConnectionsIsWatchedAndEachJobRecordedOnceWithItsPrinter) {
  Start();
  EXPECT_EQ(core->WatchedQueues(), (std::vector<std::string>{"P1", "P2", "P3"}));
  EXPECT_EQ(spooler.open_change_count(), 1) << "one change object for the whole spooler";
  spooler.AddJob("P1", Job(1, now + 1, 2));
  spooler.AddJob("P2", Job(2, now + 2, 1));
  spooler.AddJob("P3", Job(3, now + 3, 5));
  spooler.AddJob("Remote", Job(4, now + 4, 1));
  ASSERT_TRUE(ServeUntil([&] { return Records().size() == 3; }));
  spooler.UpdateJob("P2", 2, [](spooler::JobEntry& job) { job.pages_printed = 7; });
  ASSERT_TRUE(ServeUntil([&] { return Records()[2].pages == 7; }));
  const std::map<int, Recorded> records = Records();
  ASSERT_EQ(records.size(), 3u);
  EXPECT_EQ(records.at(1).printer, "P1");
  EXPECT_EQ(records.at(2).printer, "P2");
  EXPECT_EQ(records.at(3).printer, "P3");
  for (const auto& [id, record] : records) EXPECT_EQ(record.records, 1) << "job " << id;
  for (const char* queue : {"«P1»", "«P2»", "«P3»"}) EXPECT_EQ(Said("Очередь " + std::string(queue) + " отслеживается"), 1);
  EXPECT_EQ(Said("Remote"), 0);
}

// A queue added while the service runs holds jobs that ended before it was
// seen; their ids lie below the newest job another queue recorded since
// (the mark), yet they are recorded.
TEST_F(ServiceCoreTest, AQueueAddedWhileRunningIsCaughtUpFromItsHistoryAndWatched) {
  Start();
  spooler.AddPrinter("P4");
  spooler.AddJob("P4", Job(5, now + 50, 3));
  ASSERT_TRUE(spooler.EndJob("P4", 5));
  spooler.AddJob("P1", Job(10, now + 100));
  // The job of P1 is listed and marked before the new queue is looked at.
  ASSERT_TRUE(ServeUntil([&] { return Has(10); }));
  ASSERT_TRUE(ServeUntil([&] { return core->WatchedQueues().size() == 4; }));
  EXPECT_TRUE(Has(5)) << "the new queue's job from before it was watched";
  spooler.AddJob("P4", Job(12, now + 120));
  ASSERT_TRUE(ServeUntil([&] { return Has(12); }));
  EXPECT_EQ(Records()[5].printer, "P4");
  EXPECT_EQ(Records()[5].records, 1);
  EXPECT_EQ(Said("Очередь «P4» появилась на сервере печати и отслеживается"), 1);
  EXPECT_NE(Events().find("\tqueue-added\tP4\t"), std::string::npos) << Events();
}

TEST_F(ServiceCoreTest, AQueueDeletedIsNoLongerWatchedAndOneAddedAgainUnderItsNameIsWatchedAnew) {
  Start();
  spooler.RemovePrinter("P2");
  ASSERT_TRUE(ServeUntil([&] { return core->WatchedQueues() == std::vector<std::string>{"P1", "P3"}; }));
  EXPECT_NE(Events().find("\tqueue-removed\tP2\t"), std::string::npos) << Events();
  EXPECT_EQ(Said("Очередь «P2» удалена с сервера печати и больше не отслеживается"), 1);
  spooler.AddPrinter("P2");
  ASSERT_TRUE(ServeUntil([&] { return core->WatchedQueues().size() == 3; }));
  spooler.AddJob("P2", Job(1, now + 1));
  ASSERT_TRUE(ServeUntil([&] { return Has(1); }));
  EXPECT_EQ(Records()[1].printer, "P2");
}

TEST_F(ServiceCoreTest, OnlyTheQueuesTheSettingsNameAreWatched) {
  Start({"P2", "Later"});
  EXPECT_EQ(core->WatchedQueues(), std::vector<std::string>{"P2"});
  EXPECT_EQ(Said("Очереди «Later», указанной в настройках (Queues=), нет на сервере печати"), 1);
  spooler.AddJob("P1", Job(1, now + 1));
  spooler.AddJob("P2", Job(2, now + 2));
  ASSERT_TRUE(ServeUntil([&] { return Has(2); }));
  EXPECT_FALSE(Has(1));
  spooler.AddPrinter("Later");
  ASSERT_TRUE(ServeUntil([&] { return core->WatchedQueues().size() == 2; }));
  EXPECT_EQ(Said("Очереди «Later»"), 1) << "told once";
}

// A job of one queue whose record cannot be written waits, and is tried
// with the next step of any queue; while it waits the mark of the newest
// job stays below it, so that a stop before it is written leaves it to the
// next start's catch-up.
TEST_F(ServiceCoreTest, AJobWaitingForItsRecordAtAStopIsRecordedAtTheNextStartWhateverOtherQueuesRecorded) {
  Start();
  {
    pagorix::testing::WriteFault fault(1);
    spooler.AddJob("P1", Job(1, now + 2));
    ASSERT_TRUE(ServeUntil([&] { return core->WaitingJobs() == 1; }));
    ASSERT_TRUE(fault.Struck());
  }
  EXPECT_EQ(Said("Задания не удалось записать в журнал заданий"), 1);
  {
    pagorix::testing::WriteFault fault(1);  // the waiting job's, tried first
    spooler.AddJob("P2", Job(2, now + 3));
    ASSERT_TRUE(ServeUntil([&] { return Has(2); }));
    ASSERT_TRUE(fault.Struck());
  }
  ASSERT_EQ(core->WaitingJobs(), 1u);
  ASSERT_FALSE(Has(1));
  {
    pagorix::testing::WriteFault fault(1);  // the stop's last try
    Stop();
    ASSERT_TRUE(fault.Struck());
  }
  EXPECT_EQ(Said("они будут записаны при следующем запуске службы"), 1);
  ASSERT_TRUE(spooler.EndJob("P1", 1));
  ASSERT_TRUE(spooler.EndJob("P2", 2));
  Start();
  const std::map<int, Recorded> records = Records();
  ASSERT_EQ(records.size(), 2u);
  EXPECT_EQ(records.at(1).printer, "P1");
  EXPECT_EQ(records.at(1).records, 1);
  EXPECT_EQ(records.at(2).records, 1);
}

// A job that ended while its record waited is written by a later step that
// no longer lists it: it counts for its user's quota all the same.
TEST_F(ServiceCoreTest, AJobWrittenAfterItsRecordWaitedCountsForTheQuota) {
  std::ofstream(dir.path() + "/prices.ini") << "[Quotas]\nUser ivanov=2 pages\n";
  Start();
  ASSERT_NE(core->Quotas(), nullptr);
  {
    pagorix::testing::WriteFault fault(1);
    spooler.AddJob("P1", Job(1, now + 2, 2, 0, "ivanov"));
    ASSERT_TRUE(ServeUntil([&] { return core->WaitingJobs() == 1; }));
    ASSERT_TRUE(fault.Struck());
  }
  ASSERT_TRUE(spooler.EndJob("P1", 1));
  ASSERT_TRUE(ServeUntil([&] { return Has(1) && core->WaitingJobs() == 0; }, 10000));
  core->QuotaTick();
  EXPECT_TRUE(core->Quotas()->UserOver("ivanov")) << journal_text.str();
  EXPECT_EQ(Said("Квота пользователя ivanov исчерпана"), 1) << journal_text.str();
}

TEST_F(ServiceCoreTest, ASchedulerThatDoesNotAnswerAtStartIsTriedAgainAndItsQueuesCaughtUp) {
  Start();  // an earlier run
  Stop();
  spooler.AddJob("P1", Job(1, now + 1, 2));
  ASSERT_TRUE(spooler.EndJob("P1", 1));
  spooler.FailPrinterListings(-1);
  spooler.FailFindFirstChange(-1);
  Start();
  EXPECT_TRUE(core->WatchedQueues().empty());
  EXPECT_EQ(Said("Нет связи с сервером печати sim"), 1);
  EXPECT_NE(Events().find("\tspooler-silent\t\t"), std::string::npos) << Events();
  spooler.FailPrinterListings(0);
  spooler.FailFindFirstChange(0);
  ASSERT_TRUE(ServeUntil([&] { return core->WatchedQueues().size() == 3; }, 10000));
  EXPECT_TRUE(Has(1)) << "caught up once the scheduler answers";
  EXPECT_EQ(Said("Связь с сервером печати sim восстановлена"), 1);
  spooler.AddJob("P3", Job(2, now + 2));
  ASSERT_TRUE(ServeUntil([&] { return Has(2); }, 10000));
}

// A first start whose scheduler does not answer yet: the jobs printed from
// the start on are this run's, recorded once it answers, also when the
// service was stopped meanwhile; those of before the first start are not.
TEST_F(ServiceCoreTest, AFirstStartWhoseSchedulerIsAwayRecordsTheJobsPrintedFromItsStartOn) {
  spooler.AddJob("P1", Job(1, now - 100));
  ASSERT_TRUE(spooler.EndJob("P1", 1));
  spooler.FailPrinterListings(-1);
  spooler.FailFindFirstChange(-1);
  Start();
  spooler.AddJob("P2", Job(2, now + 5, 3));
  ASSERT_TRUE(spooler.EndJob("P2", 2));
  Stop();
  Start();
  spooler.FailPrinterListings(0);
  spooler.FailFindFirstChange(0);
  ASSERT_TRUE(ServeUntil([&] { return core->WatchedQueues().size() == 3; }, 10000));
  EXPECT_TRUE(Has(2)) << "printed after the first start";
  EXPECT_FALSE(Has(1)) << "printed before the first start";
}

TEST_F(ServiceCoreTest, ASchedulerSilentWhileRunningIsToldOnceAndAgainWhenItAnswers) {
  Start();
  spooler.FailWaits(-1);
  ASSERT_TRUE(ServeUntil([&] { return Said("Нет связи с сервером печати sim") == 1; }));
  spooler.FailWaits(0);
  ASSERT_TRUE(ServeUntil([&] { return Said("Связь с сервером печати sim восстановлена") == 1; }));
  EXPECT_EQ(Said("Нет связи с сервером печати sim"), 1);
  spooler.AddJob("P1", Job(1, now + 1));
  ASSERT_TRUE(ServeUntil([&] { return Has(1); }));
}

TEST_F(ServiceCoreTest, AStopEndsInOrderAndTheNextStartCatchesUpWhatEndedMeanwhile) {
  Start();
  spooler.AddJob("P1", Job(1, now + 1));
  ASSERT_TRUE(ServeUntil([&] { return Has(1); }));
  dbf::TDbf& log = core->Dbf_Main();
  core->Stop();
  EXPECT_FALSE(log.Active());
  EXPECT_EQ(spooler.open_change_count(), 0);
  EXPECT_EQ(spooler.open_printer_count(), 0);
  EXPECT_NE(Events().find("\tstopped\t\t"), std::string::npos) << Events();
  EXPECT_EQ(Said("Служба Pagorix остановлена"), 1);
  core.reset();
  spooler.AddJob("P3", Job(2, now + 5, 4));
  ASSERT_TRUE(spooler.EndJob("P3", 2));
  ASSERT_TRUE(spooler.EndJob("P1", 1));
  Start();
  const std::map<int, Recorded> records = Records();
  ASSERT_EQ(records.size(), 2u);
  EXPECT_EQ(records.at(2).printer, "P3");
  EXPECT_EQ(records.at(1).records, 1);
  EXPECT_EQ(records.at(2).records, 1);
  EXPECT_NE(Events().find("\trecovered\tP3\t"), std::string::npos) << Events();
}

// Every queue is caught up at start, whichever ended its jobs last: the
// jobs that one queue catches up (or lists) never keep another queue's
// older jobs out.
TEST_F(ServiceCoreTest, AtStartEveryQueueIsCaughtUpWhateverTheOthersRecordedFirst) {
  Start();
  Stop();
  spooler.AddJob("P1", Job(1, now + 30));  // ended last, on the queue caught up first
  spooler.AddJob("P2", Job(2, now + 10));
  spooler.AddJob("P3", Job(3, now + 20));
  for (const char* queue : {"P1", "P2"}) ASSERT_TRUE(spooler.EndJob(queue, queue[1] - '0'));
  spooler.AddJob("P1", Job(4, now + 40));  // still queued: listed at once
  Start();
  const std::map<int, Recorded> records = Records();
  EXPECT_EQ(records.size(), 4u);
  for (int id : {1, 2, 3, 4}) EXPECT_EQ(records.count(id), 1u) << "job " << id;
}

// One program per data folder: a folder another program holds (a desktop,
// another service) stops the start before anything is written there; while
// the service runs, no other program can take the folder; after its stop
// one can.
TEST_F(ServiceCoreTest, ADataFolderAnotherProgramHoldsStopsTheStartAndTheRunningServiceHoldsItsOwn) {
  const std::string data = dir.path() + "/data/";
  std::filesystem::create_directories(data);
  {
    TDataFolderLock desktop;
    desktop.Take(data);
    EXPECT_THROW(Start(), EDataFolderInUse);
    EXPECT_FALSE(std::filesystem::exists(data + "main.dbf"));
    EXPECT_FALSE(std::filesystem::exists(data + "events.log"));
    EXPECT_TRUE(core->WatchedQueues().empty());
    Stop();
  }
  Start();
  spooler.AddJob("P1", Job(1, now + 1));
  ASSERT_TRUE(ServeUntil([&] { return Has(1); }));
  TDataFolderLock other;
  EXPECT_THROW(other.Take(data), EDataFolderInUse);
  Stop();
  EXPECT_NO_THROW(other.Take(data));
}

// The job log at start: one whose index is missing gets it and the journal
// says so; one that is no table stops the start with a message naming it.
TEST_F(ServiceCoreTest, TheJobLogsIndexIsMadeAtStartAndADamagedLogStopsTheStart) {
  std::filesystem::create_directories(dir.File("data"));
  {
    dbf::TDbf table;
    DeclareJobLog(table);
    table.Indexes().Clear();
    table.SetTableName(dir.File("data/main.dbf"));
    table.CreateTableFile();
  }
  Start();
  EXPECT_NE(core->Dbf_Main().DbfFile()->FindIndex("NUM_DATE"), nullptr);
  EXPECT_EQ(Said(JobLogIndexRebuiltNotice(dir.File("data/main.mdx"), "the job log has no index NUM_DATE")), 1)
      << journal_text.str();
  Stop();

  std::filesystem::remove(dir.File("data/main.mdx"));
  std::ofstream(dir.File("data/main.dbf"), std::ios::trunc) << "no table";
  dir.SkipIndexCheck("the job log is damaged on purpose");
  TServiceOptions options;
  options.data_path = dir.path() + "/data/";
  options.scheduler = "sim";
  core = std::make_unique<TServiceCore>(spooler, options, journal);
  try {
    core->Start();
    ADD_FAILURE() << "a damaged job log was opened";
  } catch (const std::exception& error) {
    EXPECT_NE(std::string(error.what()).find(dir.File("data/main.dbf")), std::string::npos) << error.what();
  }
  EXPECT_TRUE(core->WatchedQueues().empty());
}

// A job log near its largest size: the journal and the events file warn
// once at 80 % and at 95 %, with the service's remedy; at the wall nothing
// more is appended, which is said once, and the job waits.
TEST_F(ServiceCoreTest, AJobLogNearItsLargestSizeIsWarnedOfOnceAndAtTheWallTheJobsWait) {
  capacity = 20;
  Start();
  const auto print = [&](int first, int last) {
    for (int id = first; id <= last; ++id) spooler.AddJob(id % 2 ? "P1" : "P2", Job(id, now + id));
    return ServeUntil([&] { return core->Dbf_Main().RecordCount() + static_cast<int64_t>(core->WaitingJobs()) >= last; });
  };
  ASSERT_TRUE(print(1, 15));
  EXPECT_EQ(Said("Журнал заданий службы заполнен"), 0);
  ASSERT_TRUE(print(16, 17));
  EXPECT_EQ(Said("Журнал заданий службы заполнен на 80 % (16 записей из 20 возможных"), 1) << journal_text.str();
  EXPECT_EQ(Said("перенесите файлы main.dbf, main.mdx, jobs_detail.dbf и jobs_detail.mdx из папки " +
                 dir.path() + "/data в архив"),
            1)
      << journal_text.str();
  ASSERT_TRUE(print(18, 19));
  EXPECT_EQ(Said("заполнен на 95 %"), 1);
  ASSERT_TRUE(print(20, 22));
  EXPECT_EQ(core->Dbf_Main().RecordCount(), 20);
  EXPECT_EQ(core->WaitingJobs(), 2u);
  EXPECT_EQ(Said("Журнал заданий службы заполнен (20 записей из 20 возможных"), 1) << journal_text.str();
  EXPECT_NE(Events().find("\tlog-full\t"), std::string::npos);
  EXPECT_EQ(Said("заполнен на 80 %"), 1) << "each level once";
  Stop();
  Start();
  EXPECT_EQ(Said("Журнал заданий службы заполнен ("), 1) << "also across starts";
}

}  // namespace
}  // namespace pagorix::app
