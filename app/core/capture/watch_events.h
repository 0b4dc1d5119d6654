// The watch's own log, data/events.log beside the job log: when Pagorix
// started and stopped, when it could not see the spooler or the printer and
// when it could again, and what it recorded at start of what it had missed.
// An operator reads it to know when the job log may have a gap.
//
// A text file in UTF-8, one event a line, fields separated by one tab:
//
//   TIME <tab> EVENT <tab> PRINTER <tab> TEXT
//
// TIME is the desktop's local time with its UTC offset
// (2026-12-19T09:13:05+03:00); EVENT one of
//   started, stopped        Pagorix started, stopped
//   not-watching            the printer could not be opened
//   waiting                 at start the scheduler did not answer or had
//                           no printer of the watched name: tried again
//                           until it has
//   spooler-silent,         the scheduler does not answer, has no
//   printer-missing,        printer of the name, gives no list of its
//   listing-fails           jobs: nothing is recorded meanwhile
//   watching                watching (again): the printer is open and its
//                           jobs are recorded
//   recovered               jobs recorded at start that ended while
//                           Pagorix was not running
//   lost                    jobs gone from the scheduler's history before
//                           they could be recorded
//   renumbered              the scheduler numbers its jobs anew
//   log-filling, log-full   the job log nears its largest size, is full
//   central-unreachable,    the central log (app/core/central/
//   central-refused,        central_link.h, PRINTER empty); local-error:
//   central-local-error,    this computer's tables or mark could not be
//   central-delivered,      read or written for it
//   central-off
//   quota-80, quota-100     a user's or a department's use passed 80 %,
//                           100 % of its limit (app/core/quota), once a
//                           period
//   quota-hold,             a job of a user over a limit held at the
//   quota-release           scheduler, released
//   quota-trouble           the limits cannot be used, a job could not be
//                           held or released
//   queue-added,            the print server's service: a queue watched
//   queue-removed           from now on, one deleted from the scheduler
// PRINTER the watched printer (the service leaves it empty for what
// concerns it as a whole: its start and stop, the scheduler silent or
// answering, the quotas, which count every queue); TEXT says it in words, in Russian. Tabs and line breaks
// inside a field become blanks. Lines are only ever added.
#pragma once

#include <string>
#include <string_view>

namespace pagorix::app {

inline constexpr const char* kWatchEventsFileName = "events.log";

class TWatchEvents {
 public:
  // No file is touched until the first event.
  TWatchEvents() = default;
  explicit TWatchEvents(std::string path) : path_(std::move(path)) {}

  const std::string& Path() const { return path_; }
  // Adds one line. Returns false when it could not be written (the watch
  // goes on: this log is a help, not the record).
  bool Add(std::string_view event, std::string_view printer, std::string_view text);

 private:
  std::string path_;
};

}  // namespace pagorix::app
