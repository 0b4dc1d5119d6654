/*
 * Creates the central log's tables and brings an older schema forward, one numbered migration at a
 * time. UpgradeSchema reads the version, checks that the program and the server suit each other,
 * takes the advisory lock and then loops, with one transaction per version. The version is read
 * again inside each transaction, because another installation may have done the work while this
 * one waited. The rows of schema_version are the only record of progress, so a migration and its
 * row have to be committed together.
 */
#include "central/schema.h"

#include <array>
#include <string_view>

#include "central/central_error.h"

namespace pagorix::central {
namespace {

// The advisory lock every schema change takes (a number of Pagorix's own:
// "PGRXSCHM" read as a 64-bit integer).
constexpr int64_t kSchemaLock = 5784682785688209485;

// One step of the schema. The description is stored in the version's row, and the SQL may hold
// several statements.
struct TMigration {
  std::string_view description;
  std::string_view sql;
};

// Version N is kMigrations[N - 1]. A version, once shipped, never changes:
// a change is a new version.
constexpr std::array<TMigration, 4> kMigrations{{
    {"installations and the job log's fields, partitioned by month",
     R"sql(
CREATE TABLE pagorix.schema_version (
  version integer PRIMARY KEY,
  applied timestamptz NOT NULL DEFAULT now(),
  description text NOT NULL
);
CREATE TABLE pagorix.installations (
  installation_id text PRIMARY KEY,
  host_name text NOT NULL,
  first_seen timestamptz NOT NULL DEFAULT now(),
  last_seen timestamptz NOT NULL DEFAULT now()
);
CREATE TABLE pagorix.jobs (
  installation_id text NOT NULL,
  job_key integer NOT NULL,
  submitted timestamptz NOT NULL,
  job_id integer NOT NULL,
  printer text NOT NULL,
  computer text NOT NULL,
  user_name text NOT NULL,
  pages bigint NOT NULL,
  PRIMARY KEY (installation_id, job_key, submitted)
) PARTITION BY RANGE (submitted);
)sql"},
    {"the accounting fields",
     R"sql(
ALTER TABLE pagorix.jobs
  ADD COLUMN outcome text NOT NULL DEFAULT '',
  ADD COLUMN ended timestamptz,
  ADD COLUMN copies integer NOT NULL DEFAULT 0,
  ADD COLUMN doc_pages bigint NOT NULL DEFAULT 0,
  ADD COLUMN impressions bigint NOT NULL DEFAULT 0,
  ADD COLUMN sheets bigint NOT NULL DEFAULT 0,
  ADD COLUMN sides text NOT NULL DEFAULT '',
  ADD COLUMN color_mode text NOT NULL DEFAULT '',
  ADD COLUMN media text NOT NULL DEFAULT '',
  ADD COLUMN number_up integer NOT NULL DEFAULT 0,
  ADD COLUMN document_name text NOT NULL DEFAULT '';
)sql"},
    {"an index on the submission time",
     R"sql(
CREATE INDEX jobs_submitted ON pagorix.jobs (submitted);
)sql"},
    {"the cost and the quotas' resets",
     R"sql(
ALTER TABLE pagorix.jobs ADD COLUMN cost numeric(14,2);
CREATE TABLE pagorix.quota_resets (
  user_name text PRIMARY KEY,
  reset_at timestamptz,
  released_at timestamptz
);
)sql"},
}};

// to_regclass gives null for a table that does not exist, where naming it directly would raise an
// error and abort the surrounding transaction. Version 0 therefore means no table yet, or a table
// without rows.
int ReadVersion(TPgConnection& connection) {
  TPgResult table = connection.Exec("SELECT to_regclass('pagorix.schema_version') IS NOT NULL",
                                    "reading the schema's version");
  if (table.Text(0, 0) != "t") return 0;
  TPgResult version =
      connection.Exec("SELECT coalesce(max(version), 0) FROM pagorix.schema_version", "reading the schema's version");
  return static_cast<int>(version.Int(0, 0));
}

// Run only when there is something to apply. The primary key on the partitioned jobs table needs
// PostgreSQL 11, the first release to support one. The server's number divided by 10000 is its
// major version: 150004 gives 15.
void CheckDatabase(TPgConnection& connection) {
  if (connection.ServerVersion() < 110000)
    throw ECentralError(TCentralFailure::kIncompatible,
                        "Central log at " + connection.Server() + ": the server is PostgreSQL " +
                            std::to_string(connection.ServerVersion() / 10000) + "; the central log needs 11 or newer");
  TPgResult encoding = connection.Exec("SELECT pg_encoding_to_char(encoding) FROM pg_database "
                                       "WHERE datname = current_database()",
                                       "reading the database's encoding");
  if (encoding.Rows() == 1 && encoding.Text(0, 0) != "UTF8")
    throw ECentralError(TCentralFailure::kIncompatible,
                        "Central log at " + connection.Server() + ": the database's encoding is " +
                            std::string(encoding.Text(0, 0)) + "; the central log needs a UTF8 database");
}

// A newer schema may have rules this program does not know, so it is refused, even when the caller
// asked for a lower target.
void CheckKnown(TPgConnection& connection, int version) {
  if (version > LatestSchemaVersion())
    throw ECentralError(TCentralFailure::kIncompatible,
                        "Central log at " + connection.Server() + ": its schema is of version " +
                            std::to_string(version) + ", newer than this program knows (" +
                            std::to_string(LatestSchemaVersion()) + "); install a newer Pagorix");
}

}  // namespace

// Follows from the table's length, so appending a migration also raises the default target of
// UpgradeSchema.
int LatestSchemaVersion() { return static_cast<int>(kMigrations.size()); }

int SchemaVersion(TPgConnection& connection) { return ReadVersion(connection); }

// `target` may be at most LatestSchemaVersion(), as there is no migration beyond it to look up. A
// schema already at or above the target is left as it is, without taking the lock; nothing is ever
// downgraded. From version 2 to target 4, the loop applies 3, then 4, and ends in a third pass
// that finds nothing left to do.
void UpgradeSchema(TPgConnection& connection, int target) {
  int version = ReadVersion(connection);
  CheckKnown(connection, version);
  if (version >= target) return;
  CheckDatabase(connection);
  // Each version's transaction begins after the lock is taken, so it sees
  // what another installation did while this one waited for it.
  TAdvisoryLock lock(connection, kSchemaLock);
  for (;;) {
    TTransaction transaction(connection);
    // Read again under the lock: the value from before may be out of date, and a newer program may
    // even have moved the schema past what this one knows.
    version = ReadVersion(connection);
    CheckKnown(connection, version);
    if (version >= target) {
      transaction.Commit();
      break;
    }
    const int next = version + 1;
    const TMigration& migration = kMigrations[next - 1];
    const std::string what = "upgrading the schema to version " + std::to_string(next);
    if (next == 1) {
      // CREATE SCHEMA IF NOT EXISTS would still ask for the right to create
      // one where an administrator made it beforehand.
      TPgResult exists =
          connection.Exec("SELECT count(*) FROM pg_namespace WHERE nspname = 'pagorix'", "looking for the schema");
      if (exists.Int(0, 0) == 0) connection.Exec("CREATE SCHEMA pagorix", what);
    }
    // Several statements can travel in one string only without parameters, so the version's row is
    // a separate command. It comes second because migration 1 is what creates schema_version.
    connection.Exec(migration.sql, what);
    connection.Exec("INSERT INTO pagorix.schema_version (version, description) VALUES ($1, $2)",
                    {std::to_string(next), std::string(migration.description)}, what);
    transaction.Commit();
  }
}

}  // namespace pagorix::central
