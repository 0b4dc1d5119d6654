#include "app/core/capture/notify_thread.h"

#include <cassert>
#include <chrono>
#include <utility>

namespace pagorix::app {

TNotifyThread::TNotifyThread(spooler::Printer& printer, uint32_t filter, TMainThreadQueue& main_thread)
    : TNotifyThread([&printer](uint32_t wanted, std::string* error) { return printer.FindFirstChange(wanted, error); },
                    filter, main_thread) {}

TNotifyThread::TNotifyThread(TChangeSource source, uint32_t filter, TMainThreadQueue& main_thread)
    : source_(std::move(source)), filter_(filter), main_thread_(main_thread) {}

TNotifyThread::~TNotifyThread() {
  Terminate();
  WaitFor();
}

bool TNotifyThread::Prepare() {
  assert(!thread_.joinable() && "the change object is made before the watcher runs");
  prepared_ = true;
  prepared_change_ = source_(filter_, &prepare_error_);
  return prepared_change_ != nullptr;
}

void TNotifyThread::Resume() {
  assert(!thread_.joinable() && "a watcher is resumed once");
  thread_ = std::thread([this] { Execute(); });
}

void TNotifyThread::Terminate() {
  terminated_.store(true);
  std::lock_guard lock(change_mutex_);
  if (change_) change_->Interrupt();
  stop_requested_.notify_all();
}

bool TNotifyThread::Pause(int ms) {
  std::unique_lock lock(change_mutex_);
  stop_requested_.wait_for(lock, std::chrono::milliseconds(ms), [this] { return Terminated(); });
  return !Terminated();
}

void TNotifyThread::WaitFor() {
  if (!thread_.joinable()) return;
  if (main_thread_.IsMainThread()) {
    // Serve the watcher's hand-over while it runs, so that a change that
    // arrives now is scanned and the watcher can reach its end.
    while (!main_thread_.ServeUntil([this] { return Finished(); },
                                    std::chrono::steady_clock::now() + std::chrono::seconds(1))) {
    }
  }
  thread_.join();
}

void TNotifyThread::ReportWatchStatus(TWatchStatus status) {
  if (!OnWatchStatus || Terminated()) return;
  try {
    main_thread_.RunSync([this, status] { OnWatchStatus(status); });
  } catch (...) {
    // Telling failed; watching goes on.
  }
}

void TNotifyThread::DoChange() {
  if (OnChange) OnChange();
}

void TNotifyThread::HandOver() {
  changes_.fetch_add(1);
  try {
    main_thread_.RunSync([this] { DoChange(); });
  } catch (...) {
    // OnChange reports its own errors; whatever still escapes must not
    // end the recording of jobs.
  }
}

std::unique_ptr<spooler::ChangeNotification> TNotifyThread::ListUntilAChangeObject(std::string error) {
  if (OnCreateFailed && !Terminated()) {
    try {
      main_thread_.RunSync([this, &error] { OnCreateFailed(error); });
    } catch (...) {
      // The message could not be given; watching goes on either way.
    }
  }
  while (Pause(kWaitIntervalMs)) {
    std::unique_ptr<spooler::ChangeNotification> change = source_(filter_, &error);
    // What happened while nothing signalled, and since the change object
    // exists, before its first signal.
    HandOver();
    if (change) return change;
  }
  return nullptr;
}

void TNotifyThread::Execute() {
  std::string error = prepare_error_;
  std::unique_ptr<spooler::ChangeNotification> change =
      prepared_ ? std::move(prepared_change_) : source_(filter_, &error);
  if (!change) change = ListUntilAChangeObject(error);
  if (change) {
    std::lock_guard lock(change_mutex_);
    change_ = change.get();
  }
  using Clock = std::chrono::steady_clock;
  Clock::time_point last_seen = Clock::now();
  TWatchStatus reported = TWatchStatus::kWatching;
  bool failing = false;
  while (change && !Terminated()) {
    const spooler::WaitResult result = change->Wait(failing ? kFailingWaitMs : kWaitIntervalMs);
    if (result == spooler::WaitResult::kFailed || result == spooler::WaitResult::kPrinterMissing) {
      failing = true;
      const TWatchStatus status = result == spooler::WaitResult::kFailed ? TWatchStatus::kSpoolerSilent
                                                                          : TWatchStatus::kPrinterMissing;
      if (status != reported && Clock::now() - last_seen >= std::chrono::milliseconds(BlindAfterMs)) {
        reported = status;
        ReportWatchStatus(status);
      }
      // A missing printer took the wait's time already.
      if (result == spooler::WaitResult::kFailed) Pause(kRetryPauseMs);
      continue;
    }
    failing = false;
    last_seen = Clock::now();
    if (reported != TWatchStatus::kWatching) {
      reported = TWatchStatus::kWatching;
      ReportWatchStatus(reported);
    }
    if (result == spooler::WaitResult::kTimeout) {
      if (retry_wanted_.load() && !Terminated()) HandOver();
      continue;
    }
    uint32_t flags = 0;
    if (!change->FindNext(&flags)) {
      // The spooler does not answer (or keeps its change pending): ask
      // again after a pause rather than at once, which would spin.
      Pause(kRetryPauseMs);
      continue;
    }
    HandOver();
  }
  {
    std::lock_guard lock(change_mutex_);
    change_ = nullptr;
  }
  change.reset();  // closes the change object before Execute ends
  finished_.store(true);
  main_thread_.Wake();
}

}  // namespace pagorix::app
