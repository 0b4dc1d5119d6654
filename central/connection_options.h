// How to reach the central log: a libpq connection string or URI and the
// limits that keep a server away from blocking the caller for long.
//
// The password never comes from Pagorix's files: a connection string that
// holds one is refused. libpq finds it by its own means (~/.pgpass, the file
// PGPASSFILE names, PGPASSWORD); when the server still asks for one, the
// caller's password source (the desktop keyring, say) is asked.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace pagorix::central {

struct TConnectionOptions {
  // "host=db.example.org dbname=print user=pagorix" or
  // "postgresql://pagorix@db.example.org/print?sslmode=require".
  std::string conninfo;
  // Seconds to wait for a connection, when the string names no
  // connect_timeout (libpq's least is 2).
  int connect_timeout_seconds = 5;
  // The server ends a statement that runs longer; the client gives up
  // waiting for an answer answer_grace_ms after that (a server that no
  // longer answers at all) and closes the connection.
  int statement_timeout_ms = 30000;
  int answer_grace_ms = 5000;
  // The server ends a statement that waits this long for a lock.
  int lock_timeout_ms = 10000;
  // Asked for the password of `server` (as DescribeServer names it) when
  // the server wants one that libpq's own means did not give; nullopt when
  // it has none.
  std::function<std::optional<std::string>(const std::string& server)> password_source;
};

// The libpq keywords and values to connect with: those of the string, plus
// connect_timeout, application_name "pagorix" and TCP keepalives where it
// names none, and client_encoding UTF8 always. Throws ECentralError
// (kConfiguration) when the string does not parse or holds a password.
std::vector<std::pair<std::string, std::string>> ConnectionKeywords(const TConnectionOptions& options);

// "host=... port=... dbname=... user=..." of the keywords (without any
// password): how messages name the server.
std::string DescribeServer(const std::vector<std::pair<std::string, std::string>>& keywords);

}  // namespace pagorix::central
