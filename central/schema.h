// The central log's schema, made and upgraded by Pagorix itself.
//
// Everything lives in the PostgreSQL schema "pagorix". Its table
// schema_version holds one row per version applied. Each version is one
// migration, run in one transaction while the session holds an advisory
// lock (so that several installations starting at once upgrade it once,
// one after the other), and recorded there in the same transaction: a
// migration is either applied whole or not at all.
//
//   version 1  pagorix.schema_version, pagorix.installations and the job
//              log's fields in pagorix.jobs, partitioned by month
//   version 2  the accounting fields in pagorix.jobs
//   version 3  an index on pagorix.jobs (submitted): the jobs of a period
//              in order, and a local month's edge in the month before it
//   version 4  the cost in pagorix.jobs, and pagorix.quota_resets
//
// The tables (the README's "The central log" shows the same):
//
//   pagorix.schema_version
//     version        integer      primary key
//     applied        timestamptz  when it was applied
//     description    text
//   pagorix.installations
//     installation_id text        primary key, chosen by the installation
//     host_name      text         the computer's name as last sent
//     first_seen     timestamptz  the first delivery (server time)
//     last_seen      timestamptz  the latest delivery
//   pagorix.jobs, partitioned by range of submitted, one partition a
//   calendar month in UTC (pagorix.jobs_YYYY_MM), made as rows need it;
//   primary key (installation_id, job_key, submitted)
//     installation_id text
//     job_key        integer      main.dbf's NUM_DATE
//     submitted      timestamptz
//     job_id         integer
//     printer, computer, user_name text
//     pages          bigint
//     (version 2)
//     outcome        text         '' when unknown
//     ended          timestamptz  null while the job has not ended
//     copies         integer
//     doc_pages, impressions, sheets bigint
//     sides, color_mode, media text
//     number_up      integer
//     document_name  text
//     (version 4)
//     cost           numeric(14,2) what the job cost (the price list's
//                                  currency); null while not priced
//   pagorix.quota_resets (version 4): a user's quota period started again
//     user_name      text         primary key
//     reset_at       timestamptz  the jobs before it do not count (null: none)
//     released_at    timestamptz  jobs are not held for the period this
//                                 lies in (null: none)
#pragma once

#include "central/connection.h"

namespace pagorix::central {

// The newest version this program knows.
int LatestSchemaVersion();

// The version the database has; 0 when it has no central log yet.
int SchemaVersion(TPgConnection& connection);

// Brings the schema to `target` (the newest by default), applying each
// missing version in order. Throws ECentralError: kIncompatible when the
// database's schema is newer than this program knows, its encoding is not
// UTF-8 or the server is older than PostgreSQL 11.
void UpgradeSchema(TPgConnection& connection, int target = LatestSchemaVersion());

}  // namespace pagorix::central
