// How the program reaches the central log: the connection string of
// CentralLog= in pagorix-install.ini, the limits of each use, and the
// password, which never comes from Pagorix's files. libpq looks in its own
// places first (~/.pgpass, the file PGPASSFILE names, PGPASSWORD); when the
// server still asks for one, the desktop's keyring is asked for an item
//
//   server = HOST:PORT/DATABASE   (as the connection names them)
//   user   = NAME
//
// stored, for example, with
//
//   secret-tool store --label="Pagorix central log" server db.office:5432/print user pagorix
#pragma once

#include <string>

#include "central/central_log.h"

namespace pagorix::app {

enum class TCentralUse {
  // The forwarder: short statements, so that a server that stops
  // answering holds it (and a stop of the program) only briefly.
  kDelivery,
  // Summaries and imports: statements over a year of an organisation.
  kSummary,
};

central::TConnectionOptions CentralConnectionOptions(const std::string& conninfo, TCentralUse use);

// CentralLog= of the installation settings at `path` ("" when none is set
// or the file does not exist). Throws EInstallSettingsError as
// LoadInstallOptions does.
std::string CentralLogSetting(const std::string& path);

// The keyring item's attributes for a server as the central log names it
// ("host=... port=... dbname=... user=..."): HOST:PORT/DATABASE and USER.
struct TKeyringItem {
  std::string server, user;
};
TKeyringItem CentralKeyringItem(const std::string& server_description);

}  // namespace pagorix::app
