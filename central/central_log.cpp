/*
 * Gives the program its calls on the central log and manages the connection behind them. A call
 * goes through Run, which connects if needed and hands the live connection to the free function
 * that does the work. The connection and the delivery session are made and dropped together, so a
 * session does not outlast its connection. Failures are passed on to the caller; nothing is
 * retried here.
 */
#include "central/central_log.h"

#include "central/connection.h"
#include "central/schema.h"

namespace pagorix::central {

TCentralLog::TCentralLog(TConnectionOptions options)
    : options_(std::move(options)), server_(DescribeServer(ConnectionKeywords(options_))) {}

// Defaulted here and not in the header, where TPgConnection is only declared: the unique_ptr needs
// the complete type to delete it.
TCentralLog::~TCentralLog() = default;

void TCentralLog::Connect() {
  if (connection_ && !connection_->Closed()) return;
  Disconnect();
  // Held locally until the schema is up to date. If UpgradeSchema throws, connection_ stays empty
  // and the next call starts over instead of working on an old schema.
  auto connection = std::make_unique<TPgConnection>(options_);
  server_ = connection->Server();
  UpgradeSchema(*connection);
  connection_ = std::move(connection);
  session_ = std::make_unique<TDeliverySession>();
}

void TCentralLog::Disconnect() {
  connection_.reset();
  session_.reset();
}

bool TCentralLog::Connected() const { return connection_ && !connection_->Closed(); }

std::string TCentralLog::Server() const { return server_; }

TPgConnection& TCentralLog::Connection() {
  Connect();
  return *connection_;
}

// Runs a call on a live connection; a connection the call lost is dropped,
// so that the next call connects anew.
template <typename Call>
auto TCentralLog::Run(Call&& call) {
  Connect();
  try {
    return call(*connection_);
  } catch (const ECentralError&) {
    // An error that left the connection open, such as a failed statement, keeps both the
    // connection and the delivery session.
    if (connection_ && connection_->Closed()) Disconnect();
    throw;
  }
}

TDeliveryCounts TCentralLog::Deliver(const TInstallation& installation, std::span<const TCentralJob> jobs) {
  // session_ is dereferenced inside the lambda, after Run has connected; before that it may be
  // null.
  return Run([&](TPgConnection& connection) { return DeliverJobs(connection, *session_, installation, jobs); });
}

TInstallationState TCentralLog::State(const std::string& installation_id) {
  return Run([&](TPgConnection& connection) { return ReadInstallationState(connection, installation_id); });
}

TSummaryTotals TCentralLog::Summarize(const TSummaryQuery& query) {
  // The qualifier is needed: inside the class the member of the same name hides the free function.
  return Run([&](TPgConnection& connection) { return central::Summarize(connection, query); });
}

int64_t TCentralLog::StreamJobs(const TSummaryQuery& query, const TJobSink& sink) {
  return Run([&](TPgConnection& connection) { return central::StreamJobs(connection, query, sink); });
}

std::vector<std::string> TCentralLog::UsersInRange(const TSummaryQuery& query) {
  return Run([&](TPgConnection& connection) { return central::UsersInRange(connection, query); });
}

std::vector<TUserUse> TCentralLog::QuotaUse(int64_t from, int64_t to, bool with_resets) {
  return Run([&](TPgConnection& connection) { return central::QuotaUse(connection, from, to, with_resets); });
}

std::vector<TQuotaMarks> TCentralLog::QuotaMarks() {
  return Run([&](TPgConnection& connection) { return central::QuotaMarks(connection); });
}

void TCentralLog::MarkQuotaReset(const std::string& user, int64_t at) {
  Run([&](TPgConnection& connection) { central::MarkQuotaReset(connection, user, at); });
}

void TCentralLog::MarkQuotaRelease(const std::string& user, int64_t at) {
  Run([&](TPgConnection& connection) { central::MarkQuotaRelease(connection, user, at); });
}

void TCentralLog::Ping() {
  Run([&](TPgConnection& connection) { central::Ping(connection); });
}

int TCentralLog::SchemaVersion() {
  return Run([&](TPgConnection& connection) { return central::SchemaVersion(connection); });
}

}  // namespace pagorix::central
