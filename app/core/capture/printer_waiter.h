// TPrinterWaiter: keeps trying to open the printer to watch, on a thread
// of its own, while the spooler cannot give it: at start a local scheduler
// may not run yet (it starts after the desktop at boot), a print server may
// come up later, or the scheduler may have no printer of the watched name
// for a while (deleted and made again). Every kRetryMs it asks the spooler
// for the printer, and when it gets it, hands it to the main thread and
// ends. Meanwhile it tells the main thread what it sees: the spooler does
// not answer, or answers without the printer.
//
// The printer is named, or, for a program that has no printer stored yet,
// it is the one at a position of the spooler's list (the first) once the
// spooler lists printers.
//
// Everything it hands over is posted to the main thread (yielding work:
// the work may start watching, which waits for threads), so it never
// waits for the main thread; the owner drops what comes from a waiter it
// no longer has. Lifecycle: constructed, Resume starts it, Terminate asks
// it to stop (cutting its pause short), WaitFor joins it; an attempt under
// way finishes first (a print server that does not answer takes the
// connection's timeout, a few seconds). The destructor terminates and
// joins.
#pragma once

#include <atomic>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "app/core/capture/main_thread_queue.h"
#include "app/core/capture/notify_thread.h"
#include "spooler/spooler.h"

namespace pagorix::app {

class TPrinterWaiter {
 public:
  static constexpr int kRetryMs = 2000;

  struct TOpened {
    std::unique_ptr<spooler::Printer> printer;
    // The spooler's printer list as it was when the printer opened.
    std::vector<spooler::PrinterInfo> printers;
  };

  // `spooler` must outlive the waiter. An empty `name` waits for the
  // printer at `position` of the list.
  TPrinterWaiter(spooler::Spooler& spooler, std::string name, int position, TMainThreadQueue& main_thread);
  ~TPrinterWaiter();
  TPrinterWaiter(const TPrinterWaiter&) = delete;
  TPrinterWaiter& operator=(const TPrinterWaiter&) = delete;

  // Run on the main thread; set them before Resume.
  // The printer is open: the waiter has ended.
  std::function<void(TOpened opened)> OnOpened;
  // What it sees changed: kSpoolerSilent or kPrinterMissing.
  std::function<void(TWatchStatus status)> OnStatus;
  // Set before Resume (tests shorten it).
  int RetryMs = kRetryMs;

  void Resume();
  void Terminate();
  void WaitFor();

 private:
  void Execute();
  bool Pause(int ms);

  spooler::Spooler& spooler_;
  const std::string name_;
  const int position_;
  TMainThreadQueue& main_thread_;
  std::atomic<bool> terminated_{false};
  std::mutex mutex_;
  std::condition_variable stop_requested_;
  std::thread thread_;
};

}  // namespace pagorix::app
