// TNotifyThread: the watcher. It only waits on the spooler's change object
// for the watched printer (or, for a print server's service, the one of the
// whole spooler), at most kWaitIntervalMs at a time, and hands every change
// synchronously to the main thread (through TMainThreadQueue), where
// OnChange scans the printer's jobs. It never touches a table.
//
// When the spooler refuses the change object, the watcher says so once
// (OnCreateFailed) and goes on: it hands over a scan every kWaitIntervalMs
// (watching by listing) and asks for the change object again each time,
// until it gets one. While the owner wants a scan tried again (a record
// that could not be written, RetryWanted), a wait that times out hands over
// a scan too.
//
// It also tells what it can see: when the spooler has not answered, or has
// had no printer of the watched name, for BlindAfterMs, OnWatchStatus hears
// so once; when the spooler answers with the printer again, it hears that
// watching is back. While the spooler fails, waits are shortened to
// kFailingWaitMs, so that the time to tell stays near BlindAfterMs.
//
// Lifecycle: constructed suspended (the main thread sets OnChange and
// OnCreateFailed), Resume starts it, Terminate asks it to stop (and cuts a
// running wait short), WaitFor waits for it while serving its hand-over, so
// stopping cannot dead-lock. The destructor terminates and waits.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include "app/core/capture/main_thread_queue.h"
#include "spooler/spooler.h"

namespace pagorix::app {

// What the watcher can see (the first three), and what the program's
// watching comes to: only kWatching records jobs.
enum class TWatchStatus {
  kWatching,        // the spooler answers and has the printer
  kSpoolerSilent,   // the spooler does not answer
  kPrinterMissing,  // the spooler answers but has no printer of that name
  kListingFails,    // the spooler has the printer but gives no list of its jobs
  kNotWatching,     // no printer is open (none chosen, or not yet opened)
};

class TNotifyThread {
 public:
  static constexpr int kWaitIntervalMs = 3000;
  // Pause after the spooler failed to wait or to report a change.
  static constexpr int kRetryPauseMs = 250;
  // How long the spooler may fail before the watcher says it cannot see.
  static constexpr int kBlindAfterMs = 5000;
  static constexpr int kFailingWaitMs = 1000;
  // The spooler's job-change group: job added, set, deleted, written.
  static constexpr uint32_t kJobChangeFilter = spooler::kPrinterChangeJob;

  // Makes the change object, or returns null and sets *error when the
  // spooler refuses it.
  using TChangeSource =
      std::function<std::unique_ptr<spooler::ChangeNotification>(uint32_t filter, std::string* error)>;

  // `printer` must outlive the thread; the thread never closes it.
  TNotifyThread(spooler::Printer& printer, uint32_t filter, TMainThreadQueue& main_thread);
  // Watches the change objects `source` makes (what it refers to must
  // outlive the thread).
  TNotifyThread(TChangeSource source, uint32_t filter, TMainThreadQueue& main_thread);
  ~TNotifyThread();
  TNotifyThread(const TNotifyThread&) = delete;
  TNotifyThread& operator=(const TNotifyThread&) = delete;

  // Run on the main thread. Set them before Resume.
  // Every change: scans the jobs. An exception it throws does not end the
  // watcher (the owner reports scan errors itself).
  std::function<void()> OnChange;
  // The change object could not be created: called once, the first time;
  // the watcher goes on by listing (see above). It must not wait for the
  // operator: the watcher waits for it.
  std::function<void(const std::string& error)> OnCreateFailed;
  // What the watcher can see changed (see above); the first call is a
  // status other than kWatching.
  std::function<void(TWatchStatus status)> OnWatchStatus;
  // Set before Resume (tests shorten it).
  int BlindAfterMs = kBlindAfterMs;

  // Any thread: whether a wait that times out hands over a scan.
  void SetRetryWanted(bool wanted) { retry_wanted_.store(wanted); }

  // Main thread, before Resume: creates the change object now, so that a
  // change between the owner's first scan and the watcher's start is not
  // lost. Returns false when the spooler refuses it (the watcher then
  // reports that through OnCreateFailed and watches by listing).
  bool Prepare();
  void Resume();
  void Terminate();
  bool Terminated() const { return terminated_.load(); }
  bool Finished() const { return finished_.load(); }
  // Main thread: waits until Execute has returned, serving hand-overs.
  void WaitFor();

  // How many changes were handed over (for tests and diagnostics).
  uint64_t ChangesHandedOver() const { return changes_.load(); }

 private:
  void Execute();
  void DoChange();
  void HandOver();
  // Waits `ms` or until Terminate; false when terminated.
  bool Pause(int ms);
  // Watches by listing until the spooler gives a change object (returned)
  // or the watcher is terminated (null).
  std::unique_ptr<spooler::ChangeNotification> ListUntilAChangeObject(std::string error);
  void ReportWatchStatus(TWatchStatus status);

  const TChangeSource source_;
  const uint32_t filter_;
  TMainThreadQueue& main_thread_;
  std::atomic<bool> terminated_{false};
  std::atomic<bool> finished_{false};
  std::atomic<uint64_t> changes_{0};
  std::atomic<bool> retry_wanted_{false};
  // The change object while Execute holds it, so Terminate can interrupt
  // a running wait.
  std::mutex change_mutex_;
  spooler::ChangeNotification* change_ = nullptr;
  // Made by Prepare; Execute takes it over.
  std::unique_ptr<spooler::ChangeNotification> prepared_change_;
  bool prepared_ = false;
  std::string prepare_error_;
  std::condition_variable stop_requested_;
  std::thread thread_;
};

}  // namespace pagorix::app
