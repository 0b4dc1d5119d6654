// The settings of the print server's service (`pagorix service`): a file
// under /etc, /etc/pagorix/pagorix-service.ini unless --settings names
// another, read at start. One section:
//
//   [Service]
//   Queues=                    the queues to watch, separated by blanks (a
//                              queue's name never holds one); empty: every
//                              queue of the scheduler, but the shared queues
//                              of other servers that it lists
//   PrintServer=               the scheduler, as in pagorix-install.ini
//   PrintServerPort=631          (install_settings.h); empty: the local one
//   PrintServerRequireTLS=no
//   PrintServerUser=
//   JobLogCodePage=1251        the code page of the job log's texts, as in
//                              pagorix-install.ini (empty: the locale's)
//   RecordDocumentNames=no     as in pagorix-install.ini
//   CentralLog=                the organisation's central log: a libpq
//                              connection string or URI; empty: none
//
// A key left out takes the default shown; a file that is not there gives
// every default.
#pragma once

#include <string>
#include <vector>

#include "app/core/settings/install_settings.h"

namespace pagorix::app {

inline constexpr const char* kServiceSettingsPath = "/etc/pagorix/pagorix-service.ini";
inline constexpr const char* kServiceSection = "Service";

struct TServiceSettings {
  std::vector<std::string> queues;  // empty: every queue of the scheduler
  InstallOptions options;           // the scheduler, document names, the central log
  int job_log_code_page = 0;        // 0: the locale's
};

// Reads the file at `path` (the defaults when it does not exist). Throws
// EInstallSettingsError naming the file and the key for a file that cannot
// be read or a value that is not one of its key's.
TServiceSettings LoadServiceSettings(const std::string& path);

}  // namespace pagorix::app
