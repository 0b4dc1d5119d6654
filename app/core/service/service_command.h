// `pagorix service`: the print server's service (service_core.h) in the
// foreground, until SIGTERM or SIGINT (or SIGHUP) ends it in order. No
// display and no window: it runs before any of the toolkit is made, and
// says what it does on standard error, for systemd's journal.
//
//   pagorix service [--settings FILE] [--data DIR]
//     --settings FILE  the service's settings (service_settings.h); without
//                      it /etc/pagorix/pagorix-service.ini, whose absence
//                      leaves every default
//     --data DIR       the data folder: main.dbf, jobs_detail.dbf,
//                      events.log, capture.ini; without it /var/lib/pagorix
//                      (what systemd's StateDirectory=pagorix makes)
//
// Exit status: 0 after a stop in order; 1 when it cannot start (settings
// that cannot be used, a job log that cannot be opened, another program on
// the same data folder) or a table could not be closed cleanly; 2 for a
// usage error.
#pragma once

#include <ostream>
#include <span>
#include <string>
#include <string_view>

namespace pagorix::app {

inline constexpr const char* kServiceDataPath = "/var/lib/pagorix";

std::string_view ServiceCommandUsage();

// `args` are the words after "service".
int RunServiceCommand(std::span<const std::string> args, std::ostream& out, std::ostream& err);

}  // namespace pagorix::app
