// The settings of an installation: the exit password in force until one is
// stored, the key under which the exit password is stored, and the cipher's
// default key. They are not part of the program: they live in
// pagorix-install.ini beside the executable, written by the build and
// installed with the program, so that every installation can have a key of
// its own.
//
//   [Install]
//   InitialExitPassword=...     any text without line breaks
//   CipherPassword=...          at most 12 characters
//   CipherAddKey=...            integer (decimal or 0x...), not 0
//   CipherMultKey=...           integer (decimal or 0x...), not 0
//   DefaultCipherPassword=...   the same rules, for the cipher's default key
//   DefaultCipherAddKey=...
//   DefaultCipherMultKey=...
//   JobLogCodePage=1251         the code page of the job log's texts
//
// Every cipher key and InitialExitPassword must be present. There is no
// built-in fallback: a silent default key would be a key everyone knows.
// JobLogCodePage is a Windows code page number that this system can convert
// (1251, 1252, 866, 65001...); empty, or missing (a file of an older
// installation), it is the code page of the user's locale.
//
// Optional keys of the same section (an older file lacks them; absent means
// the default shown):
//   RecordDocumentNames=no      yes: jobs_detail.dbf keeps each job's document
//                               name (personal data)
//   PrintServer=                a CUPS server's host name or address; empty:
//                               the local scheduler (CUPS_SERVER, the client
//                               configuration or the local socket)
//   PrintServerPort=631
//   PrintServerRequireTLS=no    yes: only an encrypted connection (TLS) is used
//   PrintServerUser=            the name the requests carry (and a password
//                               is looked up for); empty: this user's name
//   CentralLog=                 the organisation's central log: a libpq
//                               connection string or URI (no password: see
//                               app/core/central/central_connection.h);
//                               empty: none
#pragma once

#include <stdexcept>
#include <string>

#include "app/core/settings/crypt.h"
#include "spooler/cups_spooler.h"

namespace pagorix::app {

// The installation settings cannot be used; the message names the file and,
// when one is at fault, the key. It never shows a value: they are secrets.
class EInstallSettingsError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// Which CUPS server holds the watched printer.
struct TPrintServer {
  std::string host;  // empty: the local scheduler
  int port = 631;
  bool require_tls = false;
  std::string user;  // empty: this user's name
};

// The installation's choices that have defaults.
struct InstallOptions {
  bool record_document_names = false;
  TPrintServer print_server;
  std::string central_log;  // empty: no central log
};

struct InstallSettings {
  std::string initial_exit_password;
  // The key of the main window's cipher, under which "Pass" is stored.
  CipherKey cipher_key;
  // The key a cipher object starts with.
  CipherKey default_cipher_key;
  InstallOptions options;
  // The code page the job log's texts are stored in; 0: the locale's.
  int job_log_code_page = 0;
};

inline constexpr const char* kInstallSettingsFileName = "pagorix-install.ini";
inline constexpr const char* kInstallSection = "Install";

// The executable's folder followed by kInstallSettingsFileName.
std::string InstallSettingsPath();

// Reads and checks the file at `path`. Throws EInstallSettingsError when the
// file is missing or unreadable, a key is missing, or a value breaks the
// rule of the cipher property it feeds.
InstallSettings LoadInstallSettings(const std::string& path);

// The optional keys of the file at `path`; a file that does not exist gives
// the defaults. Throws EInstallSettingsError naming the key for a value
// that is not one of the key's values. (The print server's service keeps
// the same keys in its own file, under another section.)
InstallOptions LoadInstallOptions(const std::string& path, const char* section = kInstallSection);

// How the CUPS spooler reaches the print server of the settings.
spooler::CupsSpoolerOptions CupsOptionsFor(const TPrintServer& server);

// The installation settings file beside `executable` (a full path).
std::string InstallSettingsPathFor(const std::string& executable);
// Only JobLogCodePage, for a program run that needs no cipher (the report
// command). Throws EInstallSettingsError as LoadInstallSettings does for a
// missing or unreadable file or a bad value.
int LoadJobLogCodePage(const std::string& path, const char* section = kInstallSection);

}  // namespace pagorix::app
