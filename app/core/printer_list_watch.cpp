/*
 * Polls the spooler on a background thread and reports a changed list of printer names through a
 * callback. Each round waits, reads the names and compares them with the last list, which the
 * thread alone holds. Destruction cuts the wait short and joins the thread.
 */
#include "app/core/printer_list_watch.h"

#include <condition_variable>
#include <mutex>
#include <stop_token>
#include <utility>

namespace pagorix::app {

std::vector<std::string> TPrinterListWatch::PrinterNames(spooler::Spooler& spooler) {
  std::vector<std::string> names;
  for (const spooler::PrinterInfo& printer : spooler.ListPrinters()) names.push_back(printer.name);
  return names;
}

TPrinterListWatch::TPrinterListWatch(spooler::Spooler& spooler, std::vector<std::string> known,
                                     std::chrono::milliseconds interval,
                                     std::function<void(std::vector<std::string>)> changed)
    : thread_([&spooler, known = std::move(known), interval, changed = std::move(changed)](
                  std::stop_token stop) mutable {
        std::mutex mutex;
        std::condition_variable_any wake;
        for (;;) {
          {
            std::unique_lock lock(mutex);
            // The predicate is constantly false, so only the interval or a stop request ends the
            // wait; the first reading comes one interval after construction.
            if (wake.wait_for(lock, stop, interval, [] { return false; }) || stop.stop_requested()) return;
          }
          std::vector<std::string> names = PrinterNames(spooler);
          if (stop.stop_requested()) return;
          // The order counts too: the same names in another sequence are a change.
          if (names == known) continue;
          known = names;
          changed(std::move(names));
        }
      }) {}

TPrinterListWatch::~TPrinterListWatch() {
  thread_.request_stop();
  if (thread_.joinable()) thread_.join();
}

}  // namespace pagorix::app
