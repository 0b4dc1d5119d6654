// Delivery of records into the central log: a replay adds nothing, a grown
// count or a changed accounting value updates its row, every text goes as
// data and comes back as it went, and a batch is stored whole or not at
// all.
#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "central/central_log.h"
#include "central/connection.h"
#include "central_records.h"
#include "private_server.h"

namespace pagorix::central::testing {
namespace {

class DeliveryTest : public ::testing::Test {
 protected:
  void SetUp() override {
    PAGORIX_NEED_SERVER();
    conninfo_ = server().NewDatabase();
    log_ = std::make_unique<TCentralLog>(TPrivateServer::Options(conninfo_));
  }
  TPrivateServer& server() { return TPrivateServer::Get(); }
  long long Number(const std::string& sql) { return server().PsqlNumber(conninfo_, sql); }

  std::string conninfo_;
  std::unique_ptr<TCentralLog> log_;
  const TInstallation desk_{"desk-1", "buh-01"};
};

TEST_F(DeliveryTest, AReplayAddsNothingAndChangesNothing) {
  const auto jobs = RandomJobs(1, 600, k2024, 80);  // January to March
  TDeliveryCounts first = log_->Deliver(desk_, jobs);
  EXPECT_EQ(first.inserted, 600);
  EXPECT_EQ(first.updated, 0);
  const std::string xmin_before = std::to_string(Number("SELECT sum(xmin::text::bigint) FROM pagorix.jobs"));

  // The same records again, in two batches split elsewhere, and once more
  // on a new connection.
  TDeliveryCounts second = log_->Deliver(desk_, std::span(jobs).first(250));
  TDeliveryCounts third = log_->Deliver(desk_, std::span(jobs).subspan(250));
  TCentralLog other(TPrivateServer::Options(conninfo_));
  TDeliveryCounts fourth = other.Deliver(desk_, jobs);
  for (const TDeliveryCounts& counts : {second, third, fourth}) {
    EXPECT_EQ(counts.inserted, 0);
    EXPECT_EQ(counts.updated, 0);
  }
  EXPECT_EQ(second.unchanged + third.unchanged, 600);
  EXPECT_EQ(Number("SELECT count(*) FROM pagorix.jobs"), 600);
  // No row was rewritten.
  EXPECT_EQ(std::to_string(Number("SELECT sum(xmin::text::bigint) FROM pagorix.jobs")), xmin_before);

  const auto rows = AllRows(*log_);
  ASSERT_EQ(rows.size(), 600u);
  for (const TCentralJob& job : jobs) EXPECT_EQ(rows.at({desk_.id, job.job_key, job.submitted}), job);
}

TEST_F(DeliveryTest, AGrownCountOrAChangedAccountingUpdatesItsRow) {
  auto jobs = RandomJobs(2, 100, k2024, 3);
  for (TCentralJob& job : jobs) {
    job.outcome = "processing";
    job.ended = 0;
  }
  log_->Deliver(desk_, jobs);

  // While printing, the page count rises; at the end the job completes.
  struct Change {
    const char* what;
    void (*apply)(TCentralJob&);
  };
  const Change changes[] = {
      {"pages grew", [](TCentralJob& job) { job.pages += 5; }},
      {"completed", [](TCentralJob& job) { job.outcome = "completed", job.ended = job.submitted + 60; }},
      {"sheets counted", [](TCentralJob& job) { job.sheets += 1, job.impressions += 2; }},
      {"media named", [](TCentralJob& job) { job.media = "iso_a3_297x420mm"; }},
      {"a name corrected", [](TCentralJob& job) { job.user = "ivanov-2"; }},
  };
  for (size_t i = 0; i < std::size(changes); ++i) {
    SCOPED_TRACE(changes[i].what);
    for (size_t j = i * 10; j < i * 10 + 10; ++j) changes[i].apply(jobs[j]);
    const TDeliveryCounts counts = log_->Deliver(desk_, jobs);
    EXPECT_EQ(counts.inserted, 0);
    EXPECT_EQ(counts.updated, 10);
    EXPECT_EQ(counts.unchanged, 90);
  }
  EXPECT_EQ(Number("SELECT count(*) FROM pagorix.jobs"), 100);
  const auto rows = AllRows(*log_);
  for (const TCentralJob& job : jobs) EXPECT_EQ(rows.at({desk_.id, job.job_key, job.submitted}), job);
}

TEST_F(DeliveryTest, ABatchHoldingAJobTwiceKeepsItsLaterRecord) {
  TCentralJob early = Job(42, k2024 + 3600, "Kyocera", "buh-01", "ivanov", 3);
  TCentralJob later = early;
  later.pages = 5;
  const std::vector<TCentralJob> batch = {early, Job(43, k2024 + 7200, "Kyocera", "buh-01", "ivanov", 1), later};
  const TDeliveryCounts counts = log_->Deliver(desk_, batch);
  EXPECT_EQ(counts.inserted, 2);
  EXPECT_EQ(Number("SELECT pages FROM pagorix.jobs WHERE job_key = 42"), 5);
}

// A row of the batch that another session (not a delivery) writes while
// the batch goes in: the batch waits for it, then updates it instead of
// failing or adding it twice.
TEST_F(DeliveryTest, ARowWrittenMeanwhileByAnotherSessionIsUpdatedNotDoubled) {
  std::vector<TCentralJob> jobs = RandomJobs(5, 10, k2024, 1);
  log_->Deliver(desk_, std::vector{Job(1000, k2024, "p", "c", "u", 1)});  // makes the month's partition
  TPgConnection other(TPrivateServer::Options(conninfo_));
  TTransaction writing(other);
  other.Exec("INSERT INTO pagorix.jobs (installation_id, job_key, submitted, job_id, printer, computer, user_name, "
             "pages) VALUES ($1, $2, to_timestamp($3), 1, 'p', 'c', 'u', 1)",
             {desk_.id, std::to_string(jobs[4].job_key), std::to_string(jobs[4].submitted)}, "writing a row");
  TDeliveryCounts counts;
  std::string error;
  std::thread delivering([&] {
    try {
      counts = log_->Deliver(desk_, jobs);
    } catch (const ECentralError& failure) {
      error = failure.what();
    }
  });
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  writing.Commit();
  delivering.join();
  EXPECT_EQ(error, "");
  EXPECT_EQ(counts.inserted, 9);
  EXPECT_EQ(counts.updated, 1);
  EXPECT_EQ(Number("SELECT count(*) FROM pagorix.jobs"), 11);
  EXPECT_EQ(AllRows(*log_).at({desk_.id, jobs[4].job_key, jobs[4].submitted}), jobs[4]);
}

TEST_F(DeliveryTest, TheSameJobKeyOfTwoInstallationsIsTwoRows) {
  const TCentralJob job = Job(7, k2024 + 100, "Kyocera", "buh-01", "ivanov", 2);
  log_->Deliver({"desk-1", "buh-01"}, std::vector{job});
  log_->Deliver({"desk-2", "buh-02"}, std::vector{job});
  EXPECT_EQ(Number("SELECT count(*) FROM pagorix.jobs WHERE job_key = 7"), 2);
}

// Each name goes as data: in the COPY stream escaped, in statements as a
// parameter. What the server stores (its bytes, read by psql) is what was
// sent.
TEST_F(DeliveryTest, TextsThatNeedEscapingAreStoredAsTheyAre) {
  const std::vector<std::string> names = {
      "O'Brien",
      "say \"hi\"",
      "back\\slash \\N \\t \\\\",
      "tab\there",
      "line\nbreak\r\nand return\r",
      "Коваленко Ігор Ёлкин",
      "'); DROP TABLE pagorix.jobs; --",
      "$1 $$ %s {}",
      "",
      "  spaces at both ends  ",
      "emoji \xF0\x9F\x96\xA8",
      std::string(5000, 'x') + "\\",
  };
  std::vector<TCentralJob> jobs;
  for (size_t i = 0; i < names.size(); ++i) {
    TCentralJob job = Job(static_cast<int32_t>(i + 1), k2024 + static_cast<int64_t>(i) * 60, names[i],
                          names[names.size() - 1 - i], names[i], 1);
    job.document_name = names[i];
    job.media = names[(i + 3) % names.size()];
    jobs.push_back(job);
  }
  const TInstallation installation{"id with 'quotes' and \\ and \t", "хост\n2"};
  EXPECT_EQ(log_->Deliver(installation, jobs).inserted, static_cast<int64_t>(names.size()));
  EXPECT_EQ(log_->Deliver(installation, jobs).unchanged, static_cast<int64_t>(names.size()));

  for (size_t i = 0; i < names.size(); ++i) {
    SCOPED_TRACE(i);
    std::string hex;
    server().Psql(conninfo_,
                  "SELECT encode(convert_to(printer || '|' || computer || '|' || document_name || '|' || media, "
                  "'UTF8'), 'hex') FROM pagorix.jobs WHERE job_key = " + std::to_string(i + 1),
                  &hex);
    const std::string expected = names[i] + "|" + names[names.size() - 1 - i] + "|" + names[i] + "|" +
                                 names[(i + 3) % names.size()];
    std::string expected_hex;
    for (unsigned char c : expected) {
      static const char kDigits[] = "0123456789abcdef";
      expected_hex += kDigits[c >> 4];
      expected_hex += kDigits[c & 15];
    }
    // psql wraps encode's output every 76 characters.
    std::string joined;
    for (char c : hex)
      if (c != '\n') joined += c;
    EXPECT_EQ(joined, expected_hex);
  }
  const auto rows = AllRows(*log_);
  for (const TCentralJob& job : jobs) EXPECT_EQ(rows.at({installation.id, job.job_key, job.submitted}), job);
  EXPECT_EQ(log_->State(installation.id).host_name, installation.host_name);

  // The summary groups and names them exactly.
  TSummaryQuery query;
  query.from = {2024, 1, 1};
  query.to = {2024, 1, 1};
  query.printer = names[1];
  const TSummaryTotals totals = log_->Summarize(query);
  EXPECT_EQ(totals.jobs, 1);
  ASSERT_EQ(totals.users.size(), 1u);
  EXPECT_EQ(totals.users[0].name, names[1]);
}

// A name that is no valid UTF-8 (bytes of another code page, a NUL) would
// make the server refuse the whole batch, again at every retry; each such
// byte is stored as U+FFFD instead, the same way every time.
TEST_F(DeliveryTest, BytesThatAreNoUtf8AreStoredAsReplacementCharacters) {
  struct Case {
    std::string sent, stored;
  } const cases[] = {
      {"\xCA\xEE\xE2\xE0\xEB\xE5\xED\xEA\xEE", std::string(9, '?')},  // Коваленко in code page 1251
      {std::string("nul\0byte", 8), "nul?byte"},
      {"cut \xD0", "cut ?"},
      {"overlong \xC0\xAF", "overlong ??"},
      {"surrogate \xED\xA0\x80", "surrogate ???"},
      {"ok Ж", "ok Ж"},
  };
  std::vector<TCentralJob> jobs;
  for (size_t i = 0; i < std::size(cases); ++i)
    jobs.push_back(Job(static_cast<int32_t>(i + 1), k2024 + static_cast<int64_t>(i), cases[i].sent, "c", "u", 1));
  ASSERT_EQ(log_->Deliver(desk_, jobs).inserted, static_cast<int64_t>(jobs.size()));
  EXPECT_EQ(log_->Deliver(desk_, jobs).unchanged, static_cast<int64_t>(jobs.size()));
  for (size_t i = 0; i < std::size(cases); ++i) {
    std::string stored;
    server().Psql(conninfo_,
                  "SELECT replace(printer, U&'\\FFFD', '?') FROM pagorix.jobs WHERE job_key = " + std::to_string(i + 1),
                  &stored);
    EXPECT_EQ(stored, cases[i].stored + "\n") << i;
  }
}

TEST_F(DeliveryTest, ARecordTheLogCannotHoldIsNamedAndNothingOfItsBatchIsStored) {
  std::vector<TCentralJob> jobs = RandomJobs(3, 5, k2024, 1);
  jobs[3].submitted = 300000000000;  // the year 11476
  try {
    log_->Deliver(desk_, jobs);
    ADD_FAILURE() << "a record of the year 11476 was taken";
  } catch (const ECentralError& error) {
    EXPECT_EQ(error.failure(), TCentralFailure::kRecord);
    EXPECT_NE(std::string(error.what()).find("record 4 of the batch"), std::string::npos) << error.what();
  }
  jobs.erase(jobs.begin() + 3);
  EXPECT_EQ(log_->Deliver(desk_, jobs).inserted, 4);
  EXPECT_THROW(log_->Deliver({"", "host"}, jobs), ECentralError);
}

TEST_F(DeliveryTest, MonthlyPartitionsAreMadeAsRowsNeedThem) {
  std::vector<TCentralJob> jobs = {
      Job(1, k2024 - 1, "p", "c", "u", 1),            // 2023-12-31 23:59:59 UTC
      Job(2, k2024, "p", "c", "u", 1),                // 2024-01-01 00:00:00 UTC
      Job(3, k2024 + 31 * kDay, "p", "c", "u", 1),    // 2024-02-01
      Job(4, -62135596800, "p", "c", "u", 1),         // 0001-01-01
      Job(5, 253402300799, "p", "c", "u", 1),         // 9999-12-31 23:59:59
  };
  jobs[4].ended = jobs[4].submitted;
  EXPECT_EQ(log_->Deliver(desk_, jobs).inserted, 5);
  std::string partitions;
  server().Psql(conninfo_,
                "SELECT string_agg(c.relname, ' ' ORDER BY c.relname) FROM pg_inherits i "
                "JOIN pg_class c ON c.oid = i.inhrelid WHERE i.inhparent = 'pagorix.jobs'::regclass",
                &partitions);
  EXPECT_EQ(partitions, "jobs_0001_01 jobs_2023_12 jobs_2024_01 jobs_2024_02 jobs_9999_12\n");
  EXPECT_EQ(Number("SELECT count(*) FROM pagorix.jobs_2023_12"), 1);
  EXPECT_EQ(Number("SELECT count(*) FROM pagorix.jobs_2024_01"), 1);

  // An administrator drops a month; this session still counts it as made
  // and finds out when its rows come again.
  ASSERT_EQ(server().Psql(conninfo_, "DROP TABLE pagorix.jobs_2024_02"), 0);
  EXPECT_EQ(log_->Deliver(desk_, std::vector{jobs[2]}).inserted, 1);
  EXPECT_EQ(Number("SELECT count(*) FROM pagorix.jobs_2024_02"), 1);
}

TEST_F(DeliveryTest, TheServerTellsWhatItHoldsOfAnInstallation) {
  EXPECT_FALSE(log_->State("desk-1").known);
  auto jobs = RandomJobs(4, 50, k2024, 10);
  jobs[17].submitted = k2024 + 20 * kDay;  // the newest
  jobs[17].pages = 77;
  log_->Deliver(desk_, jobs);
  log_->Deliver({"desk-2", "other"}, std::span(jobs).first(5));
  log_->Deliver({"desk-1", "buh-01-renamed"}, std::span(jobs).first(1));
  const TInstallationState state = log_->State("desk-1");
  EXPECT_TRUE(state.known);
  EXPECT_EQ(state.host_name, "buh-01-renamed");
  EXPECT_EQ(state.rows, 50);
  ASSERT_TRUE(state.newest_submitted.has_value());
  EXPECT_EQ(*state.newest_submitted, jobs[17].submitted);
  EXPECT_EQ(state.newest_job_key, jobs[17].job_key);
  EXPECT_EQ(state.newest_pages, 77);
  EXPECT_LE(state.first_seen, state.last_seen);
  EXPECT_GT(state.first_seen, k2024);
  EXPECT_EQ(log_->State("desk-2").rows, 5);
}

}  // namespace
}  // namespace pagorix::central::testing
