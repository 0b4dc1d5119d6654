/*
 * Turns a connection string and a kind of use into the options for opening a central log
 * connection. The options carry a callback for the password: given the server's description, it
 * picks the words apart, builds the keyring item from them and asks the keyring, so no password is
 * kept in the options themselves.
 */
#include "app/core/central/central_connection.h"

#include <optional>
#include <string_view>

#include "app/core/settings/install_settings.h"
#include "spooler/keyring_password.h"

namespace pagorix::app {
namespace {

// The value of `name` in "name=value name=value ...".
std::string ValueOf(std::string_view description, std::string_view name) {
  size_t at = 0;
  while (at < description.size()) {
    size_t end = description.find(' ', at);
    if (end == std::string_view::npos) end = description.size();
    const std::string_view word = description.substr(at, end - at);
    // The character after the name must be "=", so that a search for "host" passes over
    // "hostaddr=..." instead of matching its beginning.
    if (word.size() > name.size() && word.substr(0, name.size()) == name && word[name.size()] == '=')
      return std::string(word.substr(name.size() + 1));
    at = end + 1;
  }
  return {};
}

}  // namespace

// For "host=db.office dbname=print user=pagorix" the server is "db.office:5432/print" and the user
// "pagorix": a missing port becomes 5432, since the item's server text has to name one.
TKeyringItem CentralKeyringItem(const std::string& server_description) {
  std::string host = ValueOf(server_description, "host");
  if (host.empty()) host = ValueOf(server_description, "hostaddr");
  std::string port = ValueOf(server_description, "port");
  if (port.empty()) port = "5432";
  return {host + ":" + port + "/" + ValueOf(server_description, "dbname"), ValueOf(server_description, "user")};
}

central::TConnectionOptions CentralConnectionOptions(const std::string& conninfo, TCentralUse use) {
  central::TConnectionOptions options;
  options.conninfo = conninfo;
  options.connect_timeout_seconds = 5;
  if (use == TCentralUse::kDelivery) {
    // A batch of 5,000 records takes a few tens of milliseconds.
    options.statement_timeout_ms = 15000;
    options.answer_grace_ms = 3000;
    options.lock_timeout_ms = 5000;
  } else {
    options.statement_timeout_ms = 10 * 60 * 1000;
    options.answer_grace_ms = 10000;
    options.lock_timeout_ms = 10000;
  }
  options.password_source = [](const std::string& server) -> std::optional<std::string> {
    const TKeyringItem item = CentralKeyringItem(server);
    return spooler::KeyringPassword(item.server, item.user);
  };
  return options;
}

std::string CentralLogSetting(const std::string& path) { return LoadInstallOptions(path).central_log; }

}  // namespace pagorix::app
