// SIGTERM, SIGINT and SIGHUP as a readable descriptor, so that the main
// thread's event loop ends the program in order (settings saved, watcher
// stopped, tables closed) instead of the process dying in the middle of a
// write. The UI watches Descriptor() with a QSocketNotifier; when it becomes
// readable it calls TakeSignal(), ends its event loops and runs the stop
// once the main loop is left.
#pragma once

namespace pagorix::app {

class TTerminationSignals {
 public:
  // Installs the handlers; only one object may exist at a time.
  TTerminationSignals();
  // Puts the previous handlers back.
  ~TTerminationSignals();
  TTerminationSignals(const TTerminationSignals&) = delete;
  TTerminationSignals& operator=(const TTerminationSignals&) = delete;

  int Descriptor() const { return read_fd_; }
  // The number of a signal that arrived (and is now taken), 0 when none.
  int TakeSignal();

 private:
  int read_fd_ = -1;
  int write_fd_ = -1;
};

}  // namespace pagorix::app
