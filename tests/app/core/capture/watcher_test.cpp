// The watcher thread and the main-thread hand-over: changes reach the job
// log, scan errors keep the watcher alive and are shown once, stopping is
// quick and cannot dead-lock, and termination signals become readable.
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <filesystem>
#include <stdexcept>
#include <thread>

#include "app/core/capture/main_thread_queue.h"
#include "app/core/core_test_support.h"
#include "app/core/main_core.h"
#include "app/core/tables/job_tables.h"
#include "app/core/termination_signals.h"

namespace pagorix::app {
namespace {

using testing::At;
using testing::CoreFixture;
using testing::Job;
using Clock = std::chrono::steady_clock;

bool Readable(int fd) {
  pollfd p{fd, POLLIN, 0};
  return ::poll(&p, 1, 0) == 1;
}

TEST(MainThreadQueue, RunSyncWaitsForTheMainThreadAndCarriesErrors) {
  TMainThreadQueue queue;
  EXPECT_FALSE(Readable(queue.NotifyDescriptor()));
  std::atomic<int> ran_on_main{0};
  std::atomic<bool> worker_done{false};
  std::string worker_error;
  std::thread worker([&] {
    queue.RunSync([&] { ran_on_main += queue.IsMainThread(); });
    try {
      queue.RunSync([] { throw std::runtime_error("from the main thread"); });
    } catch (const std::runtime_error& error) {
      worker_error = error.what();
    }
    worker_done = true;
  });
  EXPECT_TRUE(queue.ServeUntil([&] { return worker_done.load(); }, Clock::now() + std::chrono::seconds(5)));
  worker.join();
  EXPECT_EQ(ran_on_main, 1);
  EXPECT_EQ(worker_error, "from the main thread");
  EXPECT_FALSE(Readable(queue.NotifyDescriptor()));
}

TEST(MainThreadQueue, DescriptorIsReadableWhileWorkIsQueued) {
  TMainThreadQueue queue;
  int ran = 0;
  queue.Post([&] { ++ran; });
  EXPECT_TRUE(Readable(queue.NotifyDescriptor()));
  EXPECT_EQ(queue.RunPending(), 1);
  EXPECT_EQ(ran, 1);
  EXPECT_FALSE(Readable(queue.NotifyDescriptor()));
}

TEST(MainThreadQueue, NestedRunPendingDoesNotReenterWork) {
  TMainThreadQueue queue;
  std::vector<int> order;
  queue.Post([&] {
    order.push_back(1);
    queue.Post([&] { order.push_back(3); });
    // A modal box's nested event loop would call this.
    EXPECT_EQ(queue.RunPending(), 0);
    order.push_back(2);
  });
  EXPECT_EQ(queue.RunPending(), 2);
  EXPECT_EQ(order, (std::vector<int>{1, 2, 3}));
}

// Work that waits for the operator (a message box) lets the work queued
// meanwhile run from its nested event loop; other work never nests.
TEST(MainThreadQueue, YieldingWorkLetsQueuedWorkRunWhileItWaits) {
  TMainThreadQueue queue;
  std::vector<int> order;
  queue.PostYielding([&] {
    order.push_back(1);
    queue.Post([&] {
      order.push_back(2);
      queue.Post([&] { order.push_back(4); });
      EXPECT_EQ(queue.RunPending(), 0) << "plain work does not nest";
    });
    EXPECT_EQ(queue.RunPending(), 2) << "the box's loop runs what was queued";
    order.push_back(3);
  });
  EXPECT_EQ(queue.RunPending(), 1);
  EXPECT_EQ(order, (std::vector<int>{1, 2, 4, 3}));
}

TEST(MainThreadQueue, RunSyncOnTheMainThreadRunsAtOnce) {
  TMainThreadQueue queue;
  int ran = 0;
  queue.RunSync([&] { ++ran; });
  EXPECT_EQ(ran, 1);
}

using WatcherTest = CoreFixture;

TEST_F(WatcherTest, JobAddedLaterIsRecordedOnTheMainThread) {
  Start();
  ASSERT_EQ(core->Dbf_Main().RecordCount(), 0);
  spooler.AddJob("P1", Job(4, At(2024, 3, 5, 14, 7, 33), 2));
  ASSERT_TRUE(ServeUntilRecords(1));
  spooler.UpdateJob("P1", 4, [](spooler::JobEntry& job) { job.pages_printed = 9; });
  EXPECT_TRUE(ServeUntil([&] { return core->Dbf_Main().FieldByName("TOTALPGS").AsLargeInt() == 9; }));
  EXPECT_EQ(core->Dbf_Main().RecordCount(), 1);
  EXPECT_GE(core->NotifyThread()->ChangesHandedOver(), 2u);
}

TEST_F(WatcherTest, ScanErrorKeepsTheWatcherAliveAndIsShownOnce) {
  spooler.AddJob("P1", Job(4, At(2024, 3, 5, 14, 7, 33), 2));
  Start();
  ASSERT_EQ(core->Dbf_Main().RecordCount(), 1);

  // Another program holds the record's lock.
  dbf::TDbf other;
  DeclareJobLog(other);
  other.SetFilePath(dir.File("data/"));
  other.SetTableName("main.dbf");
  other.Open();
  other.Edit();

  for (int pages = 3; pages <= 4; ++pages) {
    const int listings = spooler.listing_count();
    spooler.UpdateJob("P1", 4, [&](spooler::JobEntry& job) { job.pages_printed = pages; });
    ASSERT_TRUE(ServeUntil([&] { return spooler.listing_count() > listings && !core->HandOvers().RunPending(); }));
  }
  // Let any further hand-over of these changes finish.
  ServeUntil([] { return false; }, 300);
  ASSERT_EQ(observer.errors.size(), 1u) << "shown once while the scans keep failing";
  // In the operator's words.
  EXPECT_EQ(observer.errors[0], "Запись заблокирована другой программой.");
  EXPECT_FALSE(core->NotifyThread()->Finished()) << "the watcher goes on";
  EXPECT_EQ(core->Dbf_Main().State(), dataset::dsBrowse);

  other.Cancel();
  other.Close();
  spooler.UpdateJob("P1", 4, [](spooler::JobEntry& job) { job.pages_printed = 5; });
  EXPECT_TRUE(ServeUntil([&] { return core->Dbf_Main().FieldByName("TOTALPGS").AsLargeInt() == 5; }))
      << "the next change scans again";
  EXPECT_EQ(observer.errors.size(), 1u);
}

// A stop asked for from a scan's error box (a termination signal served by
// the box's nested event loop) is put off: the watcher waits for that very
// scan, so stopping there would never end.
TEST_F(WatcherTest, StopFromInsideAScanErrorBoxIsPutOff) {
  struct StoppingObserver : testing::RecordingObserver {
    TMainCore* core = nullptr;
    void ShowErrorBox(std::string_view message) override {
      RecordingObserver::ShowErrorBox(message);
      core->Shutdown();
    }
  } stopping;
  spooler.AddJob("P1", Job(1, At(10000, 1, 5, 14, 7, 33)));  // its scan fails
  core = std::make_unique<TMainCore>(spooler, stopping, Executable());
  stopping.core = core.get();
  core->FormCreate();
  ASSERT_EQ(stopping.errors.size(), 1u);
  EXPECT_TRUE(core->ShutdownDeferred()) << "asked for during the start";
  EXPECT_TRUE(core->Dbf_Main().Active());

  // Now from the watcher's hand-over.
  spooler.AddJob("P1", Job(2, At(2024, 3, 5, 14, 7, 33)));
  spooler.UpdateJob("P1", 1, [](spooler::JobEntry& job) { job.submitted_at = At(10000, 2, 5, 14, 7, 33); });  // another error
  ASSERT_TRUE(ServeUntil([&] { return stopping.errors.size() == 2; }));
  EXPECT_EQ(core->Dbf_Main().RecordCount(), 1);
  EXPECT_NE(core->NotifyThread(), nullptr);

  const auto begin = Clock::now();
  core->Shutdown();  // back in the event loop: now it runs
  EXPECT_LT(Clock::now() - begin, std::chrono::milliseconds(3500));
  EXPECT_EQ(core->NotifyThread(), nullptr);
  EXPECT_FALSE(core->Dbf_Main().Active());
  EXPECT_EQ(spooler.open_printer_count(), 0);
}

TEST_F(WatcherTest, StoppingWhileTheWatcherWaitsIsQuick) {
  Start();
  ASSERT_TRUE(spooler.WaitUntilWaiting(1, 5000));
  const auto begin = Clock::now();
  core->StopMonitoring();
  const auto took = Clock::now() - begin;
  EXPECT_LT(took, std::chrono::milliseconds(3500));
  EXPECT_EQ(core->NotifyThread(), nullptr);
  EXPECT_EQ(spooler.open_change_count(), 0);
  EXPECT_EQ(spooler.open_printer_count(), 0);
  core->StopMonitoring();  // a second stop does nothing
}

// A spooler that passes everything to the simulated one and notes the
// timeout of every wait on a change object.
class WaitRecordingSpooler : public spooler::Spooler {
 public:
  explicit WaitRecordingSpooler(spooler::Spooler& inner) : inner_(inner) {}
  std::vector<spooler::PrinterInfo> ListPrinters() override { return inner_.ListPrinters(); }
  std::unique_ptr<spooler::Printer> OpenPrinter(const std::string& name, std::string* error) override {
    auto printer = inner_.OpenPrinter(name, error);
    return printer ? std::make_unique<PrinterWrapper>(std::move(printer), *this) : nullptr;
  }
  bool Answers() override { return inner_.Answers(); }
  std::atomic<int> longest_wait_ms{0};
  std::atomic<int> waits{0};

 private:
  class ChangeWrapper : public spooler::ChangeNotification {
   public:
    ChangeWrapper(std::unique_ptr<spooler::ChangeNotification> inner, WaitRecordingSpooler& owner)
        : inner_(std::move(inner)), owner_(owner) {}
    spooler::WaitResult Wait(int timeout_ms) override {
      ++owner_.waits;
      owner_.longest_wait_ms = std::max(owner_.longest_wait_ms.load(), timeout_ms);
      return inner_->Wait(timeout_ms);
    }
    bool FindNext(uint32_t* flags) override { return inner_->FindNext(flags); }
    void Interrupt() override { inner_->Interrupt(); }

   private:
    std::unique_ptr<spooler::ChangeNotification> inner_;
    WaitRecordingSpooler& owner_;
  };
  class PrinterWrapper : public spooler::Printer {
   public:
    PrinterWrapper(std::unique_ptr<spooler::Printer> inner, WaitRecordingSpooler& owner)
        : inner_(std::move(inner)), owner_(owner) {}
    const std::string& name() const override { return inner_->name(); }
    spooler::JobListing ListJobs() override { return inner_->ListJobs(); }
    spooler::JobListing ListHistory() override { return inner_->ListHistory(); }
    std::unique_ptr<spooler::ChangeNotification> FindFirstChange(uint32_t filter, std::string* error) override {
      auto change = inner_->FindFirstChange(filter, error);
      return change ? std::make_unique<ChangeWrapper>(std::move(change), owner_) : nullptr;
    }

   private:
    std::unique_ptr<spooler::Printer> inner_;
    WaitRecordingSpooler& owner_;
  };
  spooler::Spooler& inner_;
};

TEST_F(WatcherTest, EachWaitIsAtMostThreeSeconds) {
  WaitRecordingSpooler recording(spooler);
  core = std::make_unique<TMainCore>(recording, observer, Executable());
  core->FormCreate();
  ASSERT_TRUE(spooler.WaitUntilWaiting(1, 5000));
  core->StopMonitoring();
  EXPECT_GE(recording.waits.load(), 1);
  EXPECT_EQ(recording.longest_wait_ms.load(), 3000);
}

TEST_F(WatcherTest, ChangeDuringStopIsScannedAndCannotDeadLock) {
  Start();
  ASSERT_TRUE(spooler.WaitUntilWaiting(1, 5000));
  spooler.AddJob("P1", Job(8, At(2024, 3, 5, 14, 7, 33), 1));
  // The watcher now blocks in its hand-over until the main thread serves it.
  const auto deadline = Clock::now() + std::chrono::seconds(5);
  while (!Readable(core->HandOvers().NotifyDescriptor()) && Clock::now() < deadline)
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  ASSERT_TRUE(Readable(core->HandOvers().NotifyDescriptor()));
  core->StopMonitoring();
  EXPECT_EQ(core->Dbf_Main().RecordCount(), 1) << "the pending change was scanned during the stop";
}

// The spooler refuses the change object (under CUPS: the scheduler takes
// no more subscriptions): the operator is told once, jobs are still
// recorded by listing every few seconds, and the watcher asks again until
// it gets one.
TEST_F(WatcherTest, ChangeObjectRefusedIsToldOnceAndJobsAreListedUntilItComes) {
  spooler.AddJob("P1", Job(1, At(2024, 3, 5, 14, 7, 33)));
  spooler.FailFindFirstChange(-1);
  Start();
  EXPECT_EQ(core->Dbf_Main().RecordCount(), 1);
  ASSERT_TRUE(ServeUntil([&] { return observer.BoxesWithText(kMonitoringByListingNotice) == 1; }));
  EXPECT_EQ(observer.boxes.at(0).caption, kErrorCaption);
  spooler.AddJob("P1", Job(2, At(2024, 3, 5, 14, 8, 0)));
  EXPECT_TRUE(ServeUntil([&] { return core->Dbf_Main().RecordCount() == 2; }, 2 * TNotifyThread::kWaitIntervalMs))
      << "recorded by listing";
  EXPECT_FALSE(core->NotifyThread()->Finished());
  spooler.FailFindFirstChange(0);
  ASSERT_TRUE(ServeUntil([&] { return spooler.open_change_count() == 1; }, 2 * TNotifyThread::kWaitIntervalMs))
      << "asked for again";
  spooler.AddJob("P1", Job(3, At(2024, 3, 5, 14, 9, 0)));
  EXPECT_TRUE(ServeUntil([&] { return core->Dbf_Main().RecordCount() == 3; }, 1000)) << "signalled again";
  EXPECT_EQ(observer.BoxesWithText(kMonitoringByListingNotice), 1) << "told once";
  core->StopMonitoring();
}

TEST_F(WatcherTest, FailingSpoolerDoesNotStopTheWatcher) {
  Start();
  spooler.FailWaits(3);
  spooler.FailFindNext(1);
  spooler.AddJob("P1", Job(1, At(2024, 3, 5, 14, 7, 33)));
  EXPECT_TRUE(ServeUntilRecords(1));
  EXPECT_FALSE(core->NotifyThread()->Finished());
}

// A printer the spooler does not have is waited for (it may be made
// later); the window is told that nothing is recorded meanwhile, and an
// empty name (nothing to watch) shows the open-printer box.
TEST_F(WatcherTest, UnknownPrinterIsWaitedForAndAnEmptyNameShowsTheOpenPrinterBox) {
  Start();
  core->StartMonitoring("no such printer");
  EXPECT_TRUE(observer.boxes.empty());
  EXPECT_EQ(core->PrinterHandle(), nullptr);
  EXPECT_EQ(core->NotifyThread(), nullptr);
  EXPECT_EQ(spooler.open_printer_count(), 0) << "the old printer was closed first";
  EXPECT_EQ(core->WatchedPrinterName(), "no such printer");
  EXPECT_FALSE(core->Recording());
  ASSERT_TRUE(ServeUntil([&] { return core->WatchStatus() == TWatchStatus::kPrinterMissing; }));
  EXPECT_EQ(observer.watch_statuses.back(), TWatchStatus::kPrinterMissing);

  core->StartMonitoring("");
  EXPECT_EQ(observer.BoxesWithText(kOpenPrinterError), 1);
  EXPECT_EQ(core->WatchedPrinterName(), "");
  EXPECT_EQ(core->WatchStatus(), TWatchStatus::kNotWatching);
}

TEST(TerminationSignals, SignalBecomesReadable) {
  TTerminationSignals signals;
  EXPECT_EQ(signals.TakeSignal(), 0);
  ASSERT_EQ(::raise(SIGTERM), 0);
  EXPECT_TRUE(Readable(signals.Descriptor()));
  EXPECT_EQ(signals.TakeSignal(), SIGTERM);
  ASSERT_EQ(::raise(SIGHUP), 0);
  ASSERT_EQ(::raise(SIGINT), 0);
  EXPECT_EQ(signals.TakeSignal(), SIGHUP);
  EXPECT_EQ(signals.TakeSignal(), SIGINT);
  EXPECT_EQ(signals.TakeSignal(), 0);
}

}  // namespace
}  // namespace pagorix::app
