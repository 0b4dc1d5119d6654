// One session with the central log's server, owned: the libpq connection is
// closed when the object goes.
//
// Every wait has an end. Connecting waits connect_timeout seconds per
// address; each statement runs under the server's statement_timeout and
// lock_timeout, and the client waits for its answer a little longer (5
// seconds unless the options say otherwise), then closes the connection. The connection works in libpq's
// non-blocking mode and waits in poll(), so a server that stops answering
// (a network gone) cannot hold the caller past those limits.
//
// Errors are ECentralError; each message names the server (never a
// password) and what failed. A connection that was lost or given up stays
// closed: every later call throws kUnreachable, and the owner makes a new
// connection. The session runs with the time zone UTC.
//
// Not thread-safe: one thread uses a connection at a time (libpq itself
// allows one connection per thread at once).
#pragma once

#include <libpq-fe.h>

#include <chrono>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "central/connection_options.h"
#include "central/pg_result.h"

namespace pagorix::central {

// A statement's parameters, in order ($1, $2, ...); nullopt is NULL. Every
// value goes as data, apart from the statement's text.
using TParams = std::vector<std::optional<std::string>>;

class TPgConnection {
 public:
  // Connects; throws ECentralError when it cannot.
  explicit TPgConnection(const TConnectionOptions& options);
  ~TPgConnection();
  TPgConnection(const TPgConnection&) = delete;
  TPgConnection& operator=(const TPgConnection&) = delete;

  // The server as messages name it: "host=... port=... dbname=... user=...".
  const std::string& Server() const { return server_; }
  // Whether the connection was lost or given up.
  bool Closed() const { return conn_ == nullptr; }
  // The server's version as a number (150018 for 15.18).
  int ServerVersion() const;

  // Runs one or more statements without parameters; returns the last one's
  // result. `what` says what the statement does, for the error message.
  TPgResult Exec(std::string_view sql, std::string_view what);
  // Runs one statement with parameters, all sent as text.
  TPgResult Exec(std::string_view sql, const TParams& params, std::string_view what);
  // Runs `copy_statement` (COPY ... FROM STDIN) and sends `data` as its
  // input, in COPY's text form (the caller has escaped it).
  void CopyIn(std::string_view copy_statement, std::string_view data, std::string_view what);

 private:
  using TDeadline = std::chrono::steady_clock::time_point;

  [[noreturn]] void Fail(std::string_view what, PGresult* result = nullptr);
  [[noreturn]] void GiveUp(std::string_view what, std::string_view why);
  void CheckOpen(std::string_view what);
  TDeadline StatementDeadline() const;
  // Sends what libpq holds, waiting for the socket while it is full.
  void Flush(TDeadline deadline, std::string_view what);
  // Waits until a result can be taken without blocking; the result, or
  // null when the statement has no more.
  TPgResult NextResult(TDeadline deadline, std::string_view what);
  // Takes the results up to the end; throws for the first error.
  TPgResult Finish(TDeadline deadline, std::string_view what);
  void WaitFor(short events, TDeadline deadline, std::string_view what);

  PGconn* conn_ = nullptr;
  std::string server_;
  int statement_timeout_ms_;
  int answer_grace_ms_;
};

// A transaction on a connection: BEGIN when made, ROLLBACK when it goes
// without Commit (an error on the way), unless the connection is closed.
class TTransaction {
 public:
  explicit TTransaction(TPgConnection& connection, std::string_view begin = "BEGIN");
  ~TTransaction();
  TTransaction(const TTransaction&) = delete;
  TTransaction& operator=(const TTransaction&) = delete;
  void Commit();

 private:
  TPgConnection& connection_;
  bool open_ = true;
};

// A session-level advisory lock, held while the object lives (and given up
// by the server when the session ends). Transactions begun while it is held
// see what the session that held it before committed.
class TAdvisoryLock {
 public:
  TAdvisoryLock(TPgConnection& connection, int64_t key);
  ~TAdvisoryLock();
  TAdvisoryLock(const TAdvisoryLock&) = delete;
  TAdvisoryLock& operator=(const TAdvisoryLock&) = delete;

 private:
  TPgConnection& connection_;
  int64_t key_;
};

}  // namespace pagorix::central
