// The spooler's printer list while the program runs: a printer added on the
// print server appears in the window's list, one removed goes. It is read
// every few seconds on a thread of its own (over a print server that stops
// answering a reading may take as long as the connection's timeout, and
// the window must not wait for it), and `changed` hears the names, on that
// thread, whenever they differ from the last list. (The spooler's calls may
// come from any thread: a printer waited for at start is asked for on a
// thread of its own too, see printer_waiter.h.)
#pragma once

#include <chrono>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "spooler/spooler.h"

namespace pagorix::app {

class TPrinterListWatch {
 public:
  static constexpr std::chrono::milliseconds kInterval{3000};

  // `spooler` outlives the watch; `known` is the list the program has now.
  TPrinterListWatch(spooler::Spooler& spooler, std::vector<std::string> known, std::chrono::milliseconds interval,
                    std::function<void(std::vector<std::string>)> changed);
  // Stops the thread and waits for it (a reading under way ends first).
  ~TPrinterListWatch();
  TPrinterListWatch(const TPrinterListWatch&) = delete;
  TPrinterListWatch& operator=(const TPrinterListWatch&) = delete;

  // The names of the spooler's printers, in its order.
  static std::vector<std::string> PrinterNames(spooler::Spooler& spooler);

 private:
  std::jthread thread_;
};

}  // namespace pagorix::app
