// The watch's own log, data/events.log beside the job log: when Pagorix
// started and stopped, when it could not see the spooler or the printer and
// when it could again, and what it recorded at start of what it had missed.
// An operator reads it to know when the job log may have a gap.
//
// A text file in UTF-8, one event a line, fields separated by one tab:
//
//   TIME <tab> EVENT <tab> PRINTER <tab> TEXT
//
// TIME is local time with its UTC offset (2026-12-19T09:13:05+03:00); EVENT
// one of started, stopped, not-watching (the printer could not be opened),
// spooler-silent, printer-missing, watching (seeing again), recovered (jobs
// recorded at start that ended while Pagorix was not running), and of the
// central log (app/core/central/central_link.h, PRINTER empty):
// central-unreachable, central-refused, central-local-error (this computer's
// tables or mark could not be read or written for it), central-delivered, central-off;
// and of the print server's service: queue-added (a queue watched from now
// on), queue-removed (a queue deleted from the scheduler); PRINTER the
// watched printer (empty for what concerns the whole service: its start
// and stop, the scheduler silent or answering); TEXT says it in words. Tabs and line breaks inside a
// field become blanks. Lines are only ever added.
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
