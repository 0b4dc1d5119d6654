/*
 * Tries on its own thread to open one printer and posts what it finds to the main thread's queue.
 * Execute makes an attempt and sleeps in Pause between attempts, until a printer opens or
 * Terminate is called. The posted closures hold copies of the callbacks and not the waiter itself,
 * so they can still run after it is destroyed.
 */
#include "app/core/capture/printer_waiter.h"

#include <cassert>
#include <chrono>
#include <optional>
#include <utility>

namespace pagorix::app {

TPrinterWaiter::TPrinterWaiter(spooler::Spooler& spooler, std::string name, int position,
                               TMainThreadQueue& main_thread)
    : spooler_(spooler), name_(std::move(name)), position_(position), main_thread_(main_thread) {}

TPrinterWaiter::~TPrinterWaiter() {
  Terminate();
  WaitFor();
}

void TPrinterWaiter::Resume() {
  assert(!thread_.joinable() && "a waiter is resumed once");
  thread_ = std::thread([this] { Execute(); });
}

void TPrinterWaiter::Terminate() {
  terminated_.store(true);
  // Taking the mutex after the store means Pause either sees the flag before it sleeps or is
  // already waiting and gets the notification.
  std::lock_guard lock(mutex_);
  stop_requested_.notify_all();
}

void TPrinterWaiter::WaitFor() {
  // A plain join is enough even on the main thread, as Execute posts its results and does not wait
  // for them to run.
  if (thread_.joinable()) thread_.join();
}

bool TPrinterWaiter::Pause(int ms) {
  std::unique_lock lock(mutex_);
  stop_requested_.wait_for(lock, std::chrono::milliseconds(ms), [this] { return terminated_.load(); });
  return !terminated_.load();
}

void TPrinterWaiter::Execute() {
  // Empty at first, so the first failed attempt is reported whatever its status; later ones only
  // when the status differs.
  std::optional<TWatchStatus> told;
  do {
    std::vector<spooler::PrinterInfo> printers;
    std::string name = name_;
    if (name.empty()) {
      printers = spooler_.ListPrinters();
      if (position_ >= 0 && static_cast<size_t>(position_) < printers.size())
        name = printers[static_cast<size_t>(position_)].name;
    }
    std::unique_ptr<spooler::Printer> printer;
    if (!name.empty()) printer = spooler_.OpenPrinter(name, nullptr);
    // The calls above can take long; if Terminate came meanwhile, a printer just opened is dropped
    // here and not posted.
    if (terminated_.load()) return;
    if (printer) {
      // The list is already there when the printer was chosen by position; with a given name it is
      // fetched now.
      if (printers.empty()) printers = spooler_.ListPrinters();
      // std::function wants a copyable callable: the printer travels in a
      // shared box.
      auto opened = std::make_shared<TOpened>(TOpened{std::move(printer), std::move(printers)});
      main_thread_.PostYielding([on_opened = OnOpened, opened] {
        if (on_opened) on_opened(std::move(*opened));
      });
      return;
    }
    const TWatchStatus status = spooler_.Answers() ? TWatchStatus::kPrinterMissing : TWatchStatus::kSpoolerSilent;
    if (status != told && !terminated_.load()) {
      told = status;
      main_thread_.Post([on_status = OnStatus, status] {
        if (on_status) on_status(status);
      });
    }
  } while (Pause(RetryMs));
}

}  // namespace pagorix::app
