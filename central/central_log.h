// The organisation's central log in PostgreSQL: the one interface the
// program uses. Qt-free and free of the table engine: it takes and gives
// plain structs (records.h, summary.h), texts in UTF-8, times in UTC
// seconds since 1970.
//
//   central::TConnectionOptions options;
//   options.conninfo = "host=db.office dbname=print user=pagorix";
//   central::TCentralLog log(options);
//   central::TDeliveryCounts counts = log.Deliver({id, host}, batch);
//   central::TSummaryTotals totals = log.Summarize(query);
//   log.StreamJobs(query, [&](const central::TStreamedJob& row) { ... });
//
// Connecting. Each call connects first when there is no live connection,
// and a new connection brings the schema to the version this program knows
// (schema.h: created in an empty database, upgraded in place, once however
// many installations start at once). A call that fails because the server
// went away (ECentralError kUnreachable) drops the connection, and the next
// call connects anew: the caller only retries the call, after a pause of
// its choosing. No call blocks much longer than the connect timeout or the
// statement timeout (TConnectionOptions) however the server or network
// fails.
//
// Delivery (delivery.h). Deliver sends one batch in one transaction, all or
// nothing; a few thousand records a batch is a good size. Replaying records
// is harmless: a row is keyed by the installation, the job key and the
// submission time, a record the server has unchanged changes nothing, and
// one whose values changed (a page count that grew, the accounting) updates
// its row. So the caller's outbox may resend anything it is not sure of:
// after a kUnreachable failure of Deliver the batch may or may not be
// stored (the answer to COMMIT can be lost), and sending it again is the
// way to be sure. A kRecord failure names a record that can never be
// stored: leave it out and send the rest.
//
// Errors (central_error.h). kUnreachable: retry later. kRefused,
// kConfiguration, kIncompatible: tell the operator or the administrator;
// retrying helps only once someone has changed something (a slow retry, a
// few minutes apart, notices it). kRecord: see above. kServer: a statement
// failed otherwise (an unknown time zone, say).
//
// Summaries (summary.h, job_stream.h). The server computes the totals; only
// they come to the client, and the jobs come a chunk at a time from a
// cursor. A summary over years of an organisation may take longer than a
// delivery's statement timeout: give the TCentralLog that makes summaries
// options with a longer one. Days are local days of the zone the query
// names (pass "UTC" for the days main.dbf's DDATE holds, which are the
// scheduler's UTC dates).
//
// Threads. A TCentralLog is used by one thread at a time; a forwarder thread
// and a summary in the window each take their own (they are independent
// sessions of the server). Nothing here keeps global state.
#pragma once

#include <memory>
#include <span>
#include <string>
#include <vector>

#include "central/central_error.h"
#include "central/connection_options.h"
#include "central/delivery.h"
#include "central/job_stream.h"
#include "central/quota.h"
#include "central/records.h"
#include "central/server_state.h"
#include "central/summary.h"

namespace pagorix::central {

class TPgConnection;

class TCentralLog {
 public:
  // Does not connect yet. Throws ECentralError (kConfiguration) when the
  // connection string does not parse or holds a password.
  explicit TCentralLog(TConnectionOptions options);
  ~TCentralLog();
  TCentralLog(const TCentralLog&) = delete;
  TCentralLog& operator=(const TCentralLog&) = delete;

  // Connects now, when not connected, and brings the schema up to date.
  void Connect();
  // Closes the connection (the next call connects again).
  void Disconnect();
  bool Connected() const;
  // The server as messages name it ("host=... port=... dbname=... user=...").
  std::string Server() const;

  // Sends a batch of the installation's records (see above).
  TDeliveryCounts Deliver(const TInstallation& installation, std::span<const TCentralJob> jobs);
  // What the server holds of an installation: its rows and newest row.
  TInstallationState State(const std::string& installation_id);
  // The totals of a range, computed by the server.
  TSummaryTotals Summarize(const TSummaryQuery& query);
  // The range's jobs in order of submission; returns how many.
  int64_t StreamJobs(const TSummaryQuery& query, const TJobSink& sink);
  // The users that have jobs in the query's range (summary.h).
  std::vector<std::string> UsersInRange(const TSummaryQuery& query);
  // The quotas (quota.h).
  std::vector<TUserUse> QuotaUse(int64_t from, int64_t to, bool with_resets = true);
  std::vector<TQuotaMarks> QuotaMarks();
  void MarkQuotaReset(const std::string& user, int64_t at);
  void MarkQuotaRelease(const std::string& user, int64_t at);
  // Whether the server answers now (connecting if needed); throws when not.
  void Ping();
  // The schema version of the database (after Connect's upgrade, the
  // newest this program knows).
  int SchemaVersion();

  // The live connection, connecting first (for tests and tools that run
  // statements of their own).
  TPgConnection& Connection();

 private:
  template <typename Call>
  auto Run(Call&& call);

  TConnectionOptions options_;
  std::string server_;
  std::unique_ptr<TPgConnection> connection_;
  std::unique_ptr<TDeliverySession> session_;
};

}  // namespace pagorix::central
