/*
 * Drives libpq without blocking once connected, so that a statement ends within a deadline even
 * when the server or network goes silent. A statement is sent, Flush pushes it out, and NextResult
 * or Finish collects the answer, with WaitFor polling the socket in between. Errors leave as
 * ECentralError through Fail or GiveUp; when the connection is lost or abandoned they also close
 * it and null conn_, which CheckOpen reports on the next use. The transaction and the advisory
 * lock are scope guards built on Exec.
 */
#include "central/connection.h"

#include <poll.h>
#include <string.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <memory>

#include "central/central_error.h"

namespace pagorix::central {
namespace {

using Clock = std::chrono::steady_clock;

// COPY data goes in pieces of this size.
constexpr size_t kCopyChunk = 64 * 1024;

std::string Trimmed(std::string text) {
  while (!text.empty() && (text.back() == '\n' || text.back() == ' ' || text.back() == '.')) text.pop_back();
  return text;
}

std::string Message(const std::string& server, std::string_view what, const std::string& reason) {
  return "Central log at " + server + ": " + std::string(what) + " failed: " + reason;
}

// Connects with the keywords (blocking, within libpq's connect_timeout).
PGconn* ConnectWith(const std::vector<std::pair<std::string, std::string>>& keywords) {
  std::vector<const char*> names, values;
  for (const auto& [keyword, value] : keywords) {
    names.push_back(keyword.c_str());
    values.push_back(value.c_str());
  }
  names.push_back(nullptr);
  values.push_back(nullptr);
  // The arrays hold pointers into the keywords, which must live until this returns, and both end
  // with a null as libpq requires. The final 0 keeps a dbname value from being expanded as a
  // connection string.
  return PQconnectdbParams(names.data(), values.data(), 0);
}

// The effective host, port, database and user of a connection (with what
// libpq took from the environment and its defaults).
std::string EffectiveServer(PGconn* conn, const std::string& fallback) {
  // This works on a failed connection too, so the password source and the error messages can name
  // the server that was really tried.
  PQconninfoOption* options = PQconninfo(conn);
  if (!options) return fallback;
  std::vector<std::pair<std::string, std::string>> keywords;
  for (const PQconninfoOption* option = options; option->keyword; ++option)
    if (option->val && std::string_view(option->keyword) != "password")
      keywords.emplace_back(option->keyword, option->val);
  PQconninfoFree(options);
  return DescribeServer(keywords);
}

void ForgetSecret(std::string& secret) {
  // A plain memset before the string is dropped could be optimised away; explicit_bzero is not. It
  // must run before clear, which sets the size to 0.
  explicit_bzero(secret.data(), secret.size());
  secret.clear();
}

}  // namespace

// NULL counts as 0, as a sum over no rows gives. Otherwise the whole text must be a number that
// fits: "12" gives 12, while "12.0", an empty text or a number beyond 64 bits throws.
int64_t TPgResult::Int(int row, int column) const {
  if (IsNull(row, column)) return 0;
  const std::string_view text = Text(row, column);
  int64_t value = 0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (error != std::errc() || end != text.data() + text.size())
    throw ECentralError(TCentralFailure::kServer,
                        "Central log: the server answered \"" + std::string(text) + "\" where a number belongs");
  return value;
}

// Connects in up to two attempts: first with what the options and libpq's own means provide, then,
// only if the server wanted a password that was lacking, with the one from password_source. The
// timeout is kept at 1 ms or more because 0 would switch PostgreSQL's statement timeout off.
TPgConnection::TPgConnection(const TConnectionOptions& options)
    : statement_timeout_ms_(std::max(1, options.statement_timeout_ms)),
      answer_grace_ms_(std::max(0, options.answer_grace_ms)) {
  auto keywords = ConnectionKeywords(options);
  server_ = DescribeServer(keywords);
  conn_ = ConnectWith(keywords);
  if (!conn_) throw ECentralError(TCentralFailure::kUnreachable, Message(server_, "connecting", "out of memory"));
  server_ = EffectiveServer(conn_, server_);
  if (PQstatus(conn_) != CONNECTION_OK && PQconnectionNeedsPassword(conn_) && options.password_source) {
    std::optional<std::string> password = options.password_source(server_);
    if (password && !password->empty()) {
      PQfinish(conn_);
      // Copied, not moved: a moved-from short string may keep its bytes.
      keywords.emplace_back("password", *password);
      ForgetSecret(*password);
      conn_ = ConnectWith(keywords);
      ForgetSecret(keywords.back().second);
      if (!conn_) throw ECentralError(TCentralFailure::kUnreachable, Message(server_, "connecting", "out of memory"));
    }
  }
  if (PQstatus(conn_) != CONNECTION_OK) {
    // The message and the password flags belong to the connection, so they are read before
    // PQfinish frees it.
    const std::string reason = Trimmed(PQerrorMessage(conn_));
    TCentralFailure failure = TCentralFailure::kUnreachable;
    std::string why = reason;
    if (PQconnectionNeedsPassword(conn_)) {
      failure = TCentralFailure::kRefused;
      why = "the server asks for a password, and none is in ~/.pgpass, the file PGPASSFILE names, "
            "PGPASSWORD or the keyring";
    } else if (PQconnectionUsedPassword(conn_)) {
      // A password was given and the session still failed: the password or
      // the role's rights are wrong, which a retry does not mend.
      failure = TCentralFailure::kRefused;
    }
    PQfinish(conn_);
    conn_ = nullptr;
    throw ECentralError(failure, Message(server_, "connecting", why));
  }
  // The server's notices ("already exists, skipping") are no concern of the
  // program's standard error.
  PQsetNoticeProcessor(conn_, [](void*, const char*) {}, nullptr);
  // From here on a send may leave bytes in libpq's buffer, which is why each send is followed by
  // Flush. Connecting itself was still blocking.
  if (PQsetnonblocking(conn_, 1) != 0) Fail("connecting");
  // Three statements in one string, which the Exec without parameters allows. The limits then hold
  // for the session, so the server itself ends a statement that runs or waits for a lock too long.
  Exec("SET TimeZone = 'UTC'; SET statement_timeout = " + std::to_string(statement_timeout_ms_) +
           "; SET lock_timeout = " + std::to_string(std::max(1, options.lock_timeout_ms)),
       "setting up the session");
}

TPgConnection::~TPgConnection() {
  if (conn_) PQfinish(conn_);
}

int TPgConnection::ServerVersion() const { return conn_ ? PQserverVersion(conn_) : 0; }

void TPgConnection::CheckOpen(std::string_view what) {
  if (!conn_)
    throw ECentralError(TCentralFailure::kUnreachable, Message(server_, what, "the connection was closed before"));
}

// The grace comes on top of the server's own timeout, so that a server that is still there can
// report the timeout itself before the client gives up. With 30000 ms and a grace of 5000 ms the
// client waits 35 seconds.
TPgConnection::TDeadline TPgConnection::StatementDeadline() const {
  return Clock::now() + std::chrono::milliseconds(statement_timeout_ms_ + answer_grace_ms_);
}

// Always throws. The server's code decides the failure: 42601, a syntax error, becomes kServer and
// leaves the connection open. Without a result there is no code, which counts as kUnreachable.
void TPgConnection::Fail(std::string_view what, PGresult* result) {
  std::string sqlstate, reason;
  if (result) {
    if (const char* code = PQresultErrorField(result, PG_DIAG_SQLSTATE)) sqlstate = code;
    if (const char* primary = PQresultErrorField(result, PG_DIAG_MESSAGE_PRIMARY)) reason = primary;
    if (reason.empty()) reason = Trimmed(PQresultErrorMessage(result));
  }
  if (reason.empty() && conn_) reason = Trimmed(PQerrorMessage(conn_));
  if (reason.empty()) reason = "unknown error";
  TCentralFailure failure = FailureOfSqlState(sqlstate);
  // A lost connection outweighs the code, since only a new connection helps. The reason was copied
  // above, before PQfinish frees libpq's text.
  if (conn_ && PQstatus(conn_) == CONNECTION_BAD) {
    PQfinish(conn_);
    conn_ = nullptr;
    failure = TCentralFailure::kUnreachable;
  }
  throw ECentralError(failure, Message(server_, what, Trimmed(reason)), sqlstate);
}

// Closes the connection even though it may still work: the server could yet answer the abandoned
// statement, and that answer would be taken for the next one's.
void TPgConnection::GiveUp(std::string_view what, std::string_view why) {
  PQfinish(conn_);
  conn_ = nullptr;
  throw ECentralError(TCentralFailure::kUnreachable, Message(server_, what, std::string(why)));
}

void TPgConnection::WaitFor(short events, TDeadline deadline, std::string_view what) {
  for (;;) {
    // Computed anew on each round, so an interrupted poll goes on with the time that is left and
    // does not start the wait again.
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
    if (left <= 0)
      GiveUp(what, "no answer within " + std::to_string(statement_timeout_ms_ + answer_grace_ms_) + " ms");
    pollfd descriptor{PQsocket(conn_), events, 0};
    // The cap keeps the value within poll's int; a longer wait simply takes another round. An
    // error or hang-up on the socket also counts as ready, and the libpq call that follows reports
    // it.
    const int ready = ::poll(&descriptor, 1, static_cast<int>(std::min<long long>(left, 1000000)));
    if (ready > 0) return;
    if (ready < 0 && errno != EINTR) GiveUp(what, std::string("poll: ") + strerror(errno));
  }
}

// Returns once libpq's buffer is empty. The deadline is the caller's, so sending and waiting for
// the answer share one allowance.
void TPgConnection::Flush(TDeadline deadline, std::string_view what) {
  for (;;) {
    const int left = PQflush(conn_);
    if (left == 0) return;
    if (left < 0) Fail(what);
    WaitFor(POLLIN | POLLOUT, deadline, what);
    // The server may answer (an error) while the client still sends.
    if (!PQconsumeInput(conn_)) Fail(what);
  }
}

TPgResult TPgConnection::NextResult(TDeadline deadline, std::string_view what) {
  for (;;) {
    // Input is taken in before waiting, because an answer may already be in libpq's buffer, and
    // poll would not report that.
    if (!PQconsumeInput(conn_)) Fail(what);
    // PQgetResult blocks while libpq is busy, so it is called only when it can return at once. An
    // empty result means the command is finished.
    if (!PQisBusy(conn_)) return TPgResult(PQgetResult(conn_));
    WaitFor(POLLIN, deadline, what);
  }
}

// Reads up to the empty result, since libpq accepts no new command before that. Returns the last
// result, so for several statements in one string that of the final one.
TPgResult TPgConnection::Finish(TDeadline deadline, std::string_view what) {
  TPgResult last, first_error;
  while (TPgResult result = NextResult(deadline, what)) {
    switch (PQresultStatus(result.get())) {
      case PGRES_FATAL_ERROR:
      case PGRES_BAD_RESPONSE:
      case PGRES_NONFATAL_ERROR:
        // The first error is kept as the cause and thrown only after the loop, when the remaining
        // results have been read.
        if (!first_error) first_error = std::move(result);
        break;
      case PGRES_COPY_IN:
      case PGRES_COPY_OUT:
      case PGRES_COPY_BOTH:
        // Not asked for here: end it, so the connection stays usable.
        if (PQresultStatus(result.get()) == PGRES_COPY_IN) PQputCopyEnd(conn_, "not expected");
        if (!first_error) first_error = std::move(result);
        break;
      default:
        last = std::move(result);
    }
    if (PQstatus(conn_) == CONNECTION_BAD) break;
  }
  if (first_error) Fail(what, first_error.get());
  if (PQstatus(conn_) == CONNECTION_BAD) Fail(what);
  return last;
}

// Uses the simple protocol, which takes several statements separated by semicolons. Values from
// outside belong in the overload with parameters.
TPgResult TPgConnection::Exec(std::string_view sql, std::string_view what) {
  CheckOpen(what);
  const TDeadline deadline = StatementDeadline();
  if (!PQsendQuery(conn_, std::string(sql).c_str())) Fail(what);
  Flush(deadline, what);
  return Finish(deadline, what);
}

TPgResult TPgConnection::Exec(std::string_view sql, const TParams& params, std::string_view what) {
  CheckOpen(what);
  std::vector<const char*> values;
  values.reserve(params.size());
  // An absent parameter becomes a null pointer, which libpq sends as SQL NULL; an empty string
  // stays an empty string. The pointers refer to params, which outlives the call.
  for (const auto& param : params) values.push_back(param ? param->c_str() : nullptr);
  const TDeadline deadline = StatementDeadline();
  if (!PQsendQueryParams(conn_, std::string(sql).c_str(), static_cast<int>(values.size()), nullptr, values.data(),
                         nullptr, nullptr, 0))
    Fail(what);
  Flush(deadline, what);
  return Finish(deadline, what);
}

// Runs a COPY FROM STDIN: start the statement, send the data, end it, read the outcome. Empty data
// skips the loop and copies no rows.
void TPgConnection::CopyIn(std::string_view copy_statement, std::string_view data, std::string_view what) {
  CheckOpen(what);
  TDeadline deadline = StatementDeadline();
  if (!PQsendQuery(conn_, std::string(copy_statement).c_str())) Fail(what);
  Flush(deadline, what);
  // Takes just one result, not Finish: the COPY_IN result means that the server now waits for
  // data, and reading on would not bring the end.
  TPgResult started = NextResult(deadline, what);
  if (!started) Fail(what);
  if (PQresultStatus(started.get()) != PGRES_COPY_IN) {
    // The statement failed: take the rest, so the connection stays usable.
    while (NextResult(deadline, what)) {
    }
    Fail(what, started.get());
  }
  for (size_t sent = 0; sent < data.size();) {
    // With 150000 bytes the pieces are 65536, 65536 and 18928.
    const size_t piece = std::min(kCopyChunk, data.size() - sent);
    const int queued = PQputCopyData(conn_, data.data() + sent, static_cast<int>(piece));
    if (queued < 0) Fail(what);
    // Zero means libpq could not queue the piece now. sent has not moved, so the same piece is
    // offered again once the socket takes data.
    if (queued == 0) {
      WaitFor(POLLOUT, deadline, what);
      continue;
    }
    sent += piece;
    Flush(deadline, what);
    deadline = StatementDeadline();  // the server takes what it is sent: it is there
  }
  if (PQputCopyEnd(conn_, nullptr) < 0) Fail(what);
  Flush(deadline, what);
  // An error over the data, such as a malformed row, surfaces here and fails the whole COPY.
  Finish(deadline, what);
}

// The caller supplies the BEGIN statement and so can choose the isolation level. If it fails the
// constructor throws, and no destructor runs to roll back.
TTransaction::TTransaction(TPgConnection& connection, std::string_view begin) : connection_(connection) {
  connection_.Exec(begin, "starting a transaction");
}

// Rolls back unless Commit was called, so an exception between the two undoes the work. Errors are
// swallowed because a destructor that throws during unwinding ends the program.
TTransaction::~TTransaction() {
  if (!open_ || connection_.Closed()) return;
  try {
    connection_.Exec("ROLLBACK", "rolling back");
  } catch (const ECentralError&) {
    // The connection is closed by the failure; the server rolls back.
  }
}

void TTransaction::Commit() {
  // Cleared before COMMIT is sent: if that throws, the destructor must not send a ROLLBACK for a
  // transaction whose outcome is already with the server.
  open_ = false;
  connection_.Exec("COMMIT", "committing");
}

// Waits while another session holds the key, within the session's lock and statement timeouts;
// past them it throws and no lock is held. The lock belongs to the session, not to a transaction,
// so a COMMIT does not release it and the destructor has to.
TAdvisoryLock::TAdvisoryLock(TPgConnection& connection, int64_t key) : connection_(connection), key_(key) {
  connection_.Exec("SELECT pg_advisory_lock(" + std::to_string(key_) + ")", "taking an advisory lock");
}

TAdvisoryLock::~TAdvisoryLock() {
  if (connection_.Closed()) return;
  try {
    connection_.Exec("SELECT pg_advisory_unlock(" + std::to_string(key_) + ")", "giving up an advisory lock");
  } catch (const ECentralError&) {
    // The connection is closed by the failure, and the lock with it.
  }
}

}  // namespace pagorix::central
