#include "spooler/keyring_password.h"

#include <cstdlib>

#if PAGORIX_HAVE_LIBSECRET
#include <libsecret/secret.h>
#endif

namespace pagorix::spooler {

std::optional<std::string> KeyringPassword(const std::string& server, const std::string& user) {
#if PAGORIX_HAVE_LIBSECRET
  // Without a session bus there is no keyring to ask; libsecret would try
  // to start a bus of its own.
  const char* bus = std::getenv("DBUS_SESSION_BUS_ADDRESS");
  if (!bus || !*bus) return std::nullopt;
  static const SecretSchema kSchema = [] {
    SecretSchema schema{};
    schema.name = "org.pagorix.PrintServer";
    schema.flags = SECRET_SCHEMA_DONT_MATCH_NAME;
    schema.attributes[0] = {"server", SECRET_SCHEMA_ATTRIBUTE_STRING};
    schema.attributes[1] = {"user", SECRET_SCHEMA_ATTRIBUTE_STRING};
    return schema;
  }();
  GError* error = nullptr;
  gchar* password = secret_password_lookup_sync(&kSchema, nullptr, &error, "server", server.c_str(), "user",
                                                user.c_str(), nullptr);
  if (error) g_error_free(error);
  if (!password) return std::nullopt;
  std::string result(password);
  secret_password_free(password);  // wipes the keyring's copy
  return result;
#else
  (void)server;
  (void)user;
  return std::nullopt;
#endif
}

}  // namespace pagorix::spooler
