// The print server's password, when it asks for one, from the desktop's
// keyring (the Secret Service, through libsecret); the central log's is
// looked up the same way (app/core/central/central_connection.h). Pagorix never stores a
// password itself. An item matches when its attributes are
//
//   server = HOST:PORT   (as the settings name the server)
//   user   = NAME        (the name the requests carry)
//
// whatever schema it was stored under, so that the desktop's own tool can
// store it:
//
//   secret-tool store --label="Pagorix print server" server HOST:PORT user NAME
#pragma once

#include <optional>
#include <string>

namespace pagorix::spooler {

// The password, or none: no keyring (no desktop session bus), no such item,
// or the keyring is locked and cannot be opened without asking.
std::optional<std::string> KeyringPassword(const std::string& server, const std::string& user);

}  // namespace pagorix::spooler
