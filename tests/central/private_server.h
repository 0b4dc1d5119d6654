// The private PostgreSQL server of the central log's tests: started once
// for the test binary with scripts/postgres in a temporary folder (a Unix
// socket there, no TCP port, no flushing to disk) and stopped, the folder
// removed, when the binary ends. Each test takes a database of its own.
#pragma once

#include <gtest/gtest.h>

#include <string>

#include "central/connection_options.h"

namespace pagorix::central::testing {

class TPrivateServer {
 public:
  // The binary's server; its SkipReason() says why there is none.
  static TPrivateServer& Get();

  // Empty when the server runs; otherwise why the tests are skipped (no
  // server binaries) or fail (it did not start).
  const std::string& SkipReason() const { return skip_reason_; }
  const std::string& Error() const { return error_; }
  bool Running() const { return skip_reason_.empty() && error_.empty(); }

  // A new, empty database; its connection string.
  std::string NewDatabase();
  // Options for a database's connection string, with short timeouts.
  static TConnectionOptions Options(const std::string& conninfo);

  // scripts/postgres kill / stop / start for the folder.
  void Kill();
  void Stop();
  void Start();

  // Runs SQL through psql against `conninfo`; standard output in *output.
  // Returns psql's exit status.
  int Psql(const std::string& conninfo, const std::string& sql, std::string* output = nullptr) const;
  // A row count (or any single integer) asked with psql; -1 on failure.
  long long PsqlNumber(const std::string& conninfo, const std::string& sql) const;

  void StartOnce();
  void StopAtEnd();

 private:
  std::string Script(const std::string& command) const;
  std::string folder_;
  std::string admin_conninfo_;
  std::string skip_reason_;
  std::string error_;
  int databases_ = 0;
};

// Skips the test when the server binaries are absent; fails it when the
// server did not start.
#define PAGORIX_NEED_SERVER()                                                                   \
  do {                                                                                          \
    auto& server_ = ::pagorix::central::testing::TPrivateServer::Get();                         \
    if (!server_.SkipReason().empty()) GTEST_SKIP() << server_.SkipReason();                    \
    ASSERT_TRUE(server_.Error().empty()) << server_.Error();                                    \
  } while (0)

// Runs a shell command under LC_ALL=C, standard error merged; its exit
// status, the output in *output.
int Shell(const std::string& command, std::string* output = nullptr);

}  // namespace pagorix::central::testing
