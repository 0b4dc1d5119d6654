// What can go wrong between Pagorix and the central log, sorted by what the
// caller should do about it.
#pragma once

#include <stdexcept>
#include <string>

namespace pagorix::central {

enum class TCentralFailure {
  // The server cannot be reached or did not answer in time, the connection
  // was lost, the server is starting or stopping, has no room for another
  // session, or gave up a statement over a lock or a conflict with another
  // session. Nothing was changed that a retry would repeat: try again later.
  kUnreachable,
  // The server answered but refuses this client: it wants a password that
  // neither libpq's own means nor the keyring gave, or the role lacks a
  // right. Needs the administrator; retrying soon does not help.
  kRefused,
  // The connection string cannot be used (it does not parse, or it holds a
  // password, which belongs in ~/.pgpass or the keyring).
  kConfiguration,
  // The database is not one this program can use: its schema is of a newer
  // version than this program knows, its encoding is not UTF-8, or the
  // server is older than PostgreSQL 11.
  kIncompatible,
  // A record the central log cannot hold (a submission time outside years
  // 1 to 9999). The message names its place in the batch.
  kRecord,
  // Any other error of a statement.
  kServer,
};

class ECentralError : public std::runtime_error {
 public:
  ECentralError(TCentralFailure failure, const std::string& message, std::string sqlstate = {})
      : std::runtime_error(message), failure_(failure), sqlstate_(std::move(sqlstate)) {}

  TCentralFailure failure() const { return failure_; }
  // The server's five-character error code, when the server gave one.
  const std::string& sqlstate() const { return sqlstate_; }
  // Whether the same call may succeed later without anyone changing
  // anything (kUnreachable).
  bool Retryable() const { return failure_ == TCentralFailure::kUnreachable; }

 private:
  TCentralFailure failure_;
  std::string sqlstate_;
};

// The failure an error code of the server stands for.
TCentralFailure FailureOfSqlState(const std::string& sqlstate);

}  // namespace pagorix::central
