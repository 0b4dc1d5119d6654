// The central log's schema: made in an empty database, upgraded in place
// from its first version with rows in it, once however many installations
// start at once, and refused where this program cannot use it.
#include <gtest/gtest.h>

#include <thread>

#include "central/central_log.h"
#include "central/connection.h"
#include "central/schema.h"
#include "central_records.h"
#include "private_server.h"

namespace pagorix::central::testing {
namespace {

// Gives each test a new database without the pagorix schema, so a test chooses the version it
// starts from and leaves nothing behind for the next.
class SchemaTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The macro returns from SetUp when it skips or fails, so NewDatabase is reached only with a
    // server running, and gtest then leaves out the test body.
    PAGORIX_NEED_SERVER();
    conninfo_ = server().NewDatabase();
  }
  TPrivateServer& server() { return TPrivateServer::Get(); }
  std::string conninfo_;
};

TEST_F(SchemaTest, AnEmptyDatabaseGetsTheNewestSchema) {
  TCentralLog log(TPrivateServer::Options(conninfo_));
  // Connecting is what makes the schema: nothing else has touched this database, and the checks
  // below find the tables there.
  log.Connect();
  EXPECT_EQ(log.SchemaVersion(), LatestSchemaVersion());
  // schema_version holds one row for each version applied, so the row count equals the newest
  // version number.
  EXPECT_EQ(server().PsqlNumber(conninfo_, "SELECT count(*) FROM pagorix.schema_version"), LatestSchemaVersion());
  std::string columns;
  ASSERT_EQ(server().Psql(conninfo_,
                          "SELECT string_agg(column_name || ':' || data_type, ',' ORDER BY ordinal_position) "
                          "FROM information_schema.columns WHERE table_schema = 'pagorix' AND table_name = 'jobs'",
                          &columns),
            0);
  // The list is aggregated in ordinal order, so a column moved, renamed or given another type
  // fails here, as does one added to the table. The closing newline is psql's end of row.
  EXPECT_EQ(columns,
            "installation_id:text,job_key:integer,submitted:timestamp with time zone,job_id:integer,"
            "printer:text,computer:text,user_name:text,pages:bigint,outcome:text,"
            "ended:timestamp with time zone,copies:integer,doc_pages:bigint,impressions:bigint,sheets:bigint,"
            "sides:text,color_mode:text,media:text,number_up:integer,document_name:text,cost:numeric\n");
  // Partitioned by range of the submission time, keyed with it.
  EXPECT_EQ(server().PsqlNumber(conninfo_, "SELECT count(*) FROM pg_partitioned_table "
                                           "WHERE partrelid = 'pagorix.jobs'::regclass AND partstrat = 'r'"),
            1);
  std::string key;
  server().Psql(conninfo_,
                "SELECT pg_get_constraintdef(oid) FROM pg_constraint "
                "WHERE conrelid = 'pagorix.jobs'::regclass AND contype = 'p'",
                &key);
  // PostgreSQL requires the partition column in a partitioned table's primary key, hence submitted
  // beside the installation and the job key.
  EXPECT_EQ(key, "PRIMARY KEY (installation_id, job_key, submitted)\n");
  // A second start finds it made.
  TCentralLog again(TPrivateServer::Options(conninfo_));
  again.Connect();
  EXPECT_EQ(server().PsqlNumber(conninfo_, "SELECT count(*) FROM pagorix.schema_version"), LatestSchemaVersion());
}

TEST_F(SchemaTest, AFirstVersionDatabaseWithRowsIsUpgradedInPlace) {
  {
    TPgConnection connection(TPrivateServer::Options(conninfo_));
    // The second argument is the version to stop at. The connection closes with the block, before
    // the log opens its own and does the rest of the upgrade.
    UpgradeSchema(connection, 1);
    EXPECT_EQ(SchemaVersion(connection), 1);
  }
  // Rows as a program of the first version stored them.
  ASSERT_EQ(server().Psql(conninfo_,
                          "INSERT INTO pagorix.installations (installation_id, host_name) VALUES ('desk-1', 'buh-01');"
                          "CREATE TABLE pagorix.jobs_2024_03 PARTITION OF pagorix.jobs "
                          "  FOR VALUES FROM ('2024-03-01 00:00:00+00') TO ('2024-04-01 00:00:00+00');"
                          "INSERT INTO pagorix.jobs VALUES "
                          "  ('desk-1', -1179734876, '2024-03-05 14:07:33+00', 12, 'Kyocera', 'buh-01', 'ivanov', 3),"
                          "  ('desk-1', -1179734875, '2024-03-05 14:07:40+00', 13, 'Kyocera', 'buh-01', 'Коваленко', 7);"),
            0);

  TCentralLog log(TPrivateServer::Options(conninfo_));
  log.Connect();
  EXPECT_EQ(log.SchemaVersion(), LatestSchemaVersion());
  EXPECT_EQ(server().PsqlNumber(conninfo_, "SELECT count(*) FROM pagorix.jobs"), 2);
  std::string kept;
  server().Psql(conninfo_,
                "SELECT user_name || ' ' || pages || ' [' || outcome || '] ' || copies || ' ' || (ended IS NULL) "
                "FROM pagorix.jobs ORDER BY job_key",
                &kept);
  // The rows were inserted with eight values, up to pages. What came later reads as an empty
  // outcome, 0 copies and a NULL end time. The smaller key, -1179734876, puts ivanov first.
  EXPECT_EQ(kept, "ivanov 3 [] 0 true\nКоваленко 7 [] 0 true\n");

  // The same jobs sent again by the new program, with their accounting:
  // the rows are updated, none added.
  const int64_t submitted = 1709647653;  // 2024-03-05 14:07:33 UTC
  // Key and submission time must both equal the stored ones for a row to be matched: submitted + 7
  // is 14:07:40, the time of the second row.
  std::vector<TCentralJob> jobs = {Job(-1179734876, submitted, "Kyocera", "buh-01", "ivanov", 3),
                                   Job(-1179734875, submitted + 7, "Kyocera", "buh-01", "Коваленко", 7)};
  jobs[0].job_id = 12;
  jobs[1].job_id = 13;
  const TDeliveryCounts counts = log.Deliver({"desk-1", "buh-01"}, jobs);
  EXPECT_EQ(counts.inserted, 0);
  EXPECT_EQ(counts.updated, 2);
  EXPECT_EQ(server().PsqlNumber(conninfo_, "SELECT count(*) FROM pagorix.jobs"), 2);
  // 3 + 7 = 10, the pages of the two jobs: the delivery filled in impressions on rows that had
  // been stored without them.
  EXPECT_EQ(server().PsqlNumber(conninfo_, "SELECT sum(impressions) FROM pagorix.jobs"), 10);
}

// A database of version 3 with rows gains the cost column (empty for the
// rows it has) and the quotas' resets in place; the jobs sent again with
// their costs are updated, and the server adds the costs up exactly.
TEST_F(SchemaTest, AVersion3DatabaseGainsTheCostInPlace) {
  {
    TPgConnection connection(TPrivateServer::Options(conninfo_));
    // Stops at version 3, so the rows below are stored before the cost column exists.
    UpgradeSchema(connection, 3);
    EXPECT_EQ(SchemaVersion(connection), 3);
  }
  const int64_t submitted = 1709647653;  // 2024-03-05 14:07:33 UTC
  std::vector<TCentralJob> jobs = {Job(-1179734876, submitted, "Kyocera", "buh-01", "ivanov", 3),
                                   Job(-1179734875, submitted + 7, "Kyocera", "buh-01", "Коваленко", 7),
                                   Job(-1179734874, submitted + 9, "Kyocera", "buh-01", "ivanov", 1)};
  // The partition is made by hand because these rows bypass the log, and PostgreSQL refuses a row
  // for which a partitioned table has no partition.
  ASSERT_EQ(server().Psql(conninfo_,
                          "INSERT INTO pagorix.installations (installation_id, host_name) VALUES ('desk-1', 'buh-01');"
                          "CREATE TABLE pagorix.jobs_2024_03 PARTITION OF pagorix.jobs "
                          "  FOR VALUES FROM ('2024-03-01 00:00:00+00') TO ('2024-04-01 00:00:00+00');"
                          "INSERT INTO pagorix.jobs (installation_id, job_key, submitted, job_id, printer, computer, "
                          "  user_name, pages) VALUES "
                          "  ('desk-1', -1179734876, '2024-03-05 14:07:33+00', 12, 'Kyocera', 'buh-01', 'ivanov', 3),"
                          "  ('desk-1', -1179734875, '2024-03-05 14:07:40+00', 13, 'Kyocera', 'buh-01', 'Коваленко', 7),"
                          "  ('desk-1', -1179734874, '2024-03-05 14:07:42+00', 14, 'Kyocera', 'buh-01', 'ivanov', 1);"),
            0);

  TCentralLog log(TPrivateServer::Options(conninfo_));
  log.Connect();
  // The version is written out here and in the last check of this test, so a schema version 5
  // needs all of these numbers changed.
  EXPECT_EQ(log.SchemaVersion(), 4);
  EXPECT_EQ(LatestSchemaVersion(), 4);
  EXPECT_EQ(server().PsqlNumber(conninfo_, "SELECT count(*) FROM pagorix.jobs"), 3);
  // Old rows hold NULL and not 0, which keeps a job without a price apart from one that cost
  // nothing.
  EXPECT_EQ(server().PsqlNumber(conninfo_, "SELECT count(*) FROM pagorix.jobs WHERE cost IS NULL"), 3);
  // A missing table would make psql fail and give -1, so 0 shows that the table exists and is
  // empty.
  EXPECT_EQ(server().PsqlNumber(conninfo_, "SELECT count(*) FROM pagorix.quota_resets"), 0);
  // The partition made before the upgrade has the column too.
  EXPECT_EQ(server().PsqlNumber(conninfo_, "SELECT count(*) FROM information_schema.columns WHERE table_schema = "
                                           "'pagorix' AND table_name = 'jobs_2024_03' AND column_name = 'cost'"),
            1);

  // Sent again priced: 12.35, 0.05 and one left unpriced.
  for (size_t i = 0; i < jobs.size(); ++i) jobs[i].job_id = static_cast<int32_t>(12 + i);
  // Costs are whole hundredths here and numeric in the database: 1235 is stored as 12.35 and 5 as
  // 0.05. The third job's cost is left unset and is stored as NULL.
  jobs[0].cost = 1235;
  jobs[1].cost = 5;
  const TDeliveryCounts counts = log.Deliver({"desk-1", "buh-01"}, jobs);
  EXPECT_EQ(counts.inserted, 0);
  // The unpriced job counts as updated too.
  EXPECT_EQ(counts.updated, 3);
  std::string costs;
  // psql prints NULL as nothing, so coalesce makes the missing cost visible in the compared text.
  server().Psql(conninfo_, "SELECT coalesce(cost::text, 'null') FROM pagorix.jobs ORDER BY job_key", &costs);
  EXPECT_EQ(costs, "12.35\n0.05\nnull\n");
  TSummaryQuery march;
  march.time_zone = "UTC";
  march.from = {2024, 3, 1};
  march.to = {2024, 3, 31};
  const TSummaryTotals totals = log.Summarize(march);
  // 1235 + 5 = 1240, again in hundredths; the NULL cost adds nothing and doesn't spoil the sum.
  EXPECT_EQ(totals.cost, 1240);
  ASSERT_EQ(totals.users.size(), 2u);
  EXPECT_EQ(totals.users[0], (TTotal{"Коваленко", 1, 7, 5}));
  // The figures are jobs, pages and cost: ivanov's two jobs have 3 + 1 = 4 pages, and only the
  // first has a price, 1235.
  EXPECT_EQ(totals.users[1], (TTotal{"ivanov", 2, 4, 1235}));
  // A second start changes nothing more.
  TCentralLog again(TPrivateServer::Options(conninfo_));
  again.Connect();
  EXPECT_EQ(server().PsqlNumber(conninfo_, "SELECT count(*) FROM pagorix.schema_version"), 4);
}

TEST_F(SchemaTest, InstallationsStartingAtOnceMakeTheSchemaOnce) {
  constexpr int kInstallations = 6;
  // Sized before the threads start, and each thread writes only its own element, so no lock is
  // needed.
  std::vector<std::string> errors(kInstallations);
  std::vector<std::thread> starts;
  for (int i = 0; i < kInstallations; ++i)
    starts.emplace_back([&, i] {
      // An exception leaving a thread's function would end the whole test binary, so its text is
      // kept and checked after the joins.
      try {
        TCentralLog log(TPrivateServer::Options(conninfo_));
        log.Connect();
      } catch (const std::exception& error) {
        errors[i] = error.what();
      }
    });
  for (auto& start : starts) start.join();
  for (const std::string& error : errors) EXPECT_EQ(error, "");
  // The threads race on an empty database, yet each version must be recorded once, whichever of
  // them applied it.
  EXPECT_EQ(server().PsqlNumber(conninfo_, "SELECT count(*) FROM pagorix.schema_version"), LatestSchemaVersion());
}

// A database this program cannot use is refused with a message that says
// why, before anything is written.
TEST_F(SchemaTest, ADatabaseThisProgramCannotUseIsRefused) {
  {
    // Makes a valid schema first and disconnects, so that the planted version row is the only
    // thing wrong with the database.
    TCentralLog log(TPrivateServer::Options(conninfo_));
    log.Connect();
  }
  server().Psql(conninfo_, "INSERT INTO pagorix.schema_version (version, description) VALUES (99, 'future')");
  try {
    TCentralLog log(TPrivateServer::Options(conninfo_));
    log.Connect();
    ADD_FAILURE() << "a schema of version 99 was taken";
  } catch (const ECentralError& error) {
    EXPECT_EQ(error.failure(), TCentralFailure::kIncompatible);
    EXPECT_NE(std::string(error.what()).find("version 99"), std::string::npos) << error.what();
    // A sender that retries must give up here, since trying again can't make the schema older.
    EXPECT_FALSE(error.Retryable());
  }

  // The database name ends the connection string, so the suffix extends it: dbname=test_7 becomes
  // dbname=test_7_latin1. That database doesn't exist until the CREATE DATABASE below.
  const std::string latin1 = server().NewDatabase() + "_latin1";
  const std::string name = latin1.substr(latin1.rfind('=') + 1);
  // PostgreSQL allows an encoding other than the template's only when copying template0.
  ASSERT_EQ(server().Psql(conninfo_, "CREATE DATABASE " + name + " ENCODING 'LATIN1' TEMPLATE template0"), 0);
  try {
    TCentralLog log(TPrivateServer::Options(latin1));
    log.Connect();
    ADD_FAILURE() << "a LATIN1 database was taken";
  } catch (const ECentralError& error) {
    EXPECT_EQ(error.failure(), TCentralFailure::kIncompatible);
    EXPECT_NE(std::string(error.what()).find("LATIN1"), std::string::npos) << error.what();
  }
  // The refusal has to come before the schema is made: a pagorix schema left in the LATIN1
  // database would count as 1, and a failed query as -1.
  EXPECT_EQ(server().PsqlNumber(latin1, "SELECT count(*) FROM pg_namespace WHERE nspname = 'pagorix'"), 0);
}

}  // namespace
}  // namespace pagorix::central::testing
