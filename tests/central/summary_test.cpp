// Summaries computed by the server, checked against totals the test makes
// itself from the records it sent (local days from the C library's time
// zones, not the server's); the jobs' stream in order; and a month's
// summary over a year of rows reading only that month's partition.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <time.h>

#include <algorithm>
#include <map>
#include <set>

#include "central/central_log.h"
#include "central/connection.h"
#include "central_records.h"
#include "private_server.h"

namespace pagorix::central::testing {
namespace {

// The local day of a moment in an IANA zone, by the C library.
TLocalDay LocalDay(const std::string& zone, int64_t utc_seconds) {
  // The pointer from getenv may stop being valid once setenv changes the variable, so its text is
  // copied first. After that `saved` only tells whether TZ was set at all.
  const char* saved = getenv("TZ");
  const std::string saved_zone = saved ? saved : "";
  setenv("TZ", zone.c_str(), 1);
  // The C library takes up a changed TZ at tzset. localtime_r is not bound to do so itself, so
  // without this call the previous zone could still be in force.
  tzset();
  const time_t moment = static_cast<time_t>(utc_seconds);
  struct tm parts {};
  localtime_r(&moment, &parts);
  // An unset TZ and an empty one mean different things to the C library, so a variable that was
  // not there before is removed again rather than set to "".
  if (saved)
    setenv("TZ", saved_zone.c_str(), 1);
  else
    unsetenv("TZ");
  tzset();
  // struct tm counts years from 1900 and months from 0: 25 March 2024 arrives as 124, 2, 25 and
  // leaves as {2024, 3, 25}.
  return {parts.tm_year + 1900, parts.tm_mon + 1, parts.tm_mday};
}

// Most pages first, then most jobs, then the name ascending. The names come from map keys and so
// differ within a list, which leaves no ties: ExpectEqual can compare the lists position by
// position with the server's. The name is passed as a member pointer because installations are
// told apart by installation_id, the other totals by name.
template <typename Total>
void Order(std::vector<Total>& totals, std::string Total::*name) {
  std::sort(totals.begin(), totals.end(), [name](const Total& a, const Total& b) {
    return a.pages != b.pages ? a.pages > b.pages : a.jobs != b.jobs ? a.jobs > b.jobs : a.*name < b.*name;
  });
}

// A job together with the installation it was sent from, since Expected both filters and groups by
// the two.
struct TSent {
  std::string installation;
  TCentralJob job;
};

// The totals of `query` over `sent`, as the test computes them.
TSummaryTotals Expected(const std::vector<TSent>& sent, const TSummaryQuery& query,
                        const std::map<std::string, std::string>& hosts) {
  // Keyed maps gather the groups. The order of the first four does not matter, as Order sorts
  // their lists afterwards; the days are not sorted again and keep the map's order, earliest
  // first.
  std::map<std::string, TTotal> users, printers, computers;
  std::map<std::string, TInstallationTotal> installations;
  std::map<TLocalDay, TDayTotal> days;
  TSummaryTotals totals;
  // A job without a price still counts in jobs and pages and adds nothing to the cost. The lambda
  // is generic so that the grand total and the four kinds of group share one rule.
  const auto add = [](auto& total, const TCentralJob& job) {
    ++total.jobs;
    total.pages += job.pages;
    total.cost += job.cost.value_or(0);
  };
  for (const TSent& row : sent) {
    const TCentralJob& job = row.job;
    const TLocalDay day = LocalDay(query.time_zone, job.submitted);
    // Both ends of the range are included. The day is reckoned in the query's zone, so the same
    // job can be inside the range for Kyiv and outside it for Vladivostok.
    if (day < query.from || query.to < day) continue;
    // The filters are joined by "and", and one that is absent lets the job through. An absent
    // users_in and an empty one differ: with an empty list find returns end() for each user, so no
    // job is left.
    if ((query.printer && job.printer != *query.printer) || (query.user && job.user != *query.user) ||
        (query.computer && job.computer != *query.computer) ||
        (query.installation_id && row.installation != *query.installation_id) ||
        (query.users_in && std::find(query.users_in->begin(), query.users_in->end(), job.user) ==
                               query.users_in->end()))
      continue;
    add(totals, job);
    users[job.user].name = job.user;
    add(users[job.user], job);
    printers[job.printer].name = job.printer;
    add(printers[job.printer], job);
    computers[job.computer].name = job.computer;
    add(computers[job.computer], job);
    installations[row.installation].installation_id = row.installation;
    // at() throws for an installation missing from `hosts`, so the rows must have been recorded
    // together with their host, as Send does.
    installations[row.installation].host_name = hosts.at(row.installation);
    add(installations[row.installation], job);
    days[day].day = day;
    add(days[day], job);
  }
  for (auto& [name, total] : users) totals.users.push_back(total);
  for (auto& [name, total] : printers) totals.printers.push_back(total);
  for (auto& [name, total] : computers) totals.computers.push_back(total);
  for (auto& [name, total] : installations) totals.installations.push_back(total);
  for (auto& [day, total] : days) totals.days.push_back(total);
  Order(totals.users, &TTotal::name);
  Order(totals.printers, &TTotal::name);
  Order(totals.computers, &TTotal::name);
  Order(totals.installations, &TInstallationTotal::installation_id);
  return totals;
}

// Field by field, so that a failure shows which of the lists differs. The order inside the lists
// counts too.
void ExpectEqual(const TSummaryTotals& got, const TSummaryTotals& expected) {
  EXPECT_EQ(got.jobs, expected.jobs);
  EXPECT_EQ(got.pages, expected.pages);
  EXPECT_EQ(got.cost, expected.cost);
  EXPECT_EQ(got.users, expected.users);
  EXPECT_EQ(got.printers, expected.printers);
  EXPECT_EQ(got.computers, expected.computers);
  EXPECT_EQ(got.installations, expected.installations);
  EXPECT_EQ(got.days, expected.days);
}

class SummaryTest : public ::testing::Test {
 protected:
  // GoogleTest makes a new fixture object for each test, so each one asks for a new database and
  // starts with sent_ and hosts_ empty.
  void SetUp() override {
    PAGORIX_NEED_SERVER();
    conninfo_ = TPrivateServer::Get().NewDatabase();
    log_ = std::make_unique<TCentralLog>(TPrivateServer::Options(conninfo_));
  }
  // Delivers the jobs and remembers them for Expected. Jobs given straight to log_->Deliver are
  // not in sent_, so tests that do that compare with numbers written out by hand.
  void Send(const TInstallation& installation, const std::vector<TCentralJob>& jobs) {
    log_->Deliver(installation, jobs);
    hosts_[installation.id] = installation.host_name;
    for (const TCentralJob& job : jobs) sent_.push_back({installation.id, job});
  }
  // Kept after SetUp because the partition test also queries the same database through PsqlNumber.
  std::string conninfo_;
  std::unique_ptr<TCentralLog> log_;
  std::vector<TSent> sent_;
  std::map<std::string, std::string> hosts_;
};

TEST_F(SummaryTest, TotalsEqualTheTotalsOfTheRecordsSent) {
  // Late March 2024, across Kyiv's change to summer time (31 March).
  const int64_t start = k2024 + 84 * kDay;  // 2024-03-25
  Send({"desk-1", "buh-01"}, RandomJobs(31, 1500, start, 10));
  Send({"desk-2", "kadry"}, RandomJobs(32, 1000, start, 10));
  Send({"server-1", "print-srv"}, RandomJobs(33, 500, start - kDay, 12));

  // After the two dates the columns are printer, user, computer, installation and users_in. The
  // single day 2024-03-31 is the one on which Kyiv's clocks go forward: it lasts 23 hours, so a
  // server that took a day as 24 hours would count jobs of 1 April in it.
  struct Case {
    const char* zone;
    TLocalDay from, to;
    std::optional<std::string> printer, user, computer, installation;
    std::optional<std::vector<std::string>> users_in;  // a department's users
  } const cases[] = {
      {"Europe/Kyiv", {2024, 3, 25}, {2024, 4, 3}, {}, {}, {}, {}, {}},
      {"Asia/Vladivostok", {2024, 3, 25}, {2024, 4, 3}, {}, {}, {}, {}, {}},
      {"UTC", {2024, 3, 24}, {2024, 4, 5}, {}, {}, {}, {}, {}},
      {"Europe/Kyiv", {2024, 3, 31}, {2024, 3, 31}, {}, {}, {}, {}, {}},
      {"Europe/Kyiv", {2024, 3, 27}, {2024, 3, 29}, "Kyocera FS-1035", {}, {}, {}, {}},
      {"Asia/Vladivostok", {2024, 3, 26}, {2024, 4, 1}, {}, "Ivanov", "buh-02", {}, {}},
      {"Europe/Kyiv", {2024, 3, 25}, {2024, 4, 3}, {}, "Коваленко", {}, "desk-2", {}},
      {"Europe/Kyiv", {2024, 5, 1}, {2024, 5, 31}, {}, {}, {}, {}, {}},  // nothing
      {"Europe/Kyiv", {2024, 3, 25}, {2024, 4, 3}, {}, {}, {}, {}, std::vector<std::string>{"ivanov", "o'brien"}},
      {"Europe/Kyiv", {2024, 3, 25}, {2024, 4, 3}, "HP LaserJet 4250", {}, {}, {},
       std::vector<std::string>{"Коваленко", "nobody"}},
      {"Europe/Kyiv", {2024, 3, 25}, {2024, 4, 3}, {}, {}, {}, {}, std::vector<std::string>{}},  // nobody
  };
  for (const Case& test : cases) {
    SCOPED_TRACE(std::string(test.zone) + " " + std::to_string(test.from.month) + "-" +
                 std::to_string(test.from.day));
    TSummaryQuery query;
    query.time_zone = test.zone;
    query.from = test.from;
    query.to = test.to;
    query.printer = test.printer;
    query.user = test.user;
    query.computer = test.computer;
    query.installation_id = test.installation;
    query.users_in = test.users_in;
    const TSummaryTotals expected = Expected(sent_, query, hosts_);
    // Without this check a cost of 0 on both sides would pass and prove nothing. Cases meant to
    // match no job are left out of it.
    if (expected.jobs > 0) {
      EXPECT_GT(expected.cost, 0) << "the case has priced jobs";
    }
    // For a case that matches nothing this asks for zero totals and empty lists, not an error.
    ExpectEqual(log_->Summarize(query), expected);
  }
}

// A department's users go to the server as data: names with quotes,
// backslashes, commas and braces are matched exactly, and the users of a
// range are listed each once.
TEST_F(SummaryTest, ADepartmentsUsersAreMatchedExactlyWhateverTheirNames) {
  // Quotes, backslashes, commas and braces have a meaning in the text of a PostgreSQL array, where
  // a bare NULL is a null element; an apostrophe ends an SQL string. A name passed on without care
  // would be split, changed or lost.
  const std::vector<std::string> names = {"a\"b", "c\\d", "e,f", "{g}", "NULL", "h'i", "Коваленко"};
  std::vector<TCentralJob> jobs;
  for (size_t i = 0; i < names.size(); ++i) {
    // User number i gets i + 1 pages and a cost of (i + 1) * 125, so no two users have the same
    // cost and a mix-up shows in the totals.
    jobs.push_back(Job(static_cast<int32_t>(i + 1), k2024 + 3600, "p", "c", names[i], static_cast<int64_t>(i + 1)));
    jobs.back().cost = static_cast<int64_t>(i + 1) * 125;
  }
  // A second job for the first user: UsersInRange must still list the name once, and the user's
  // cost must stay 125.
  jobs.push_back(Job(100, k2024 + 7200, "p", "c", "a\"b", 10));  // not priced
  log_->Deliver({"desk-1", "h"}, jobs);
  TSummaryQuery query;
  query.time_zone = "UTC";
  query.from = query.to = {2024, 1, 1};
  std::vector<std::string> users = log_->UsersInRange(query);
  // Both lists are sorted because the order of UsersInRange is not what is tested here.
  std::sort(users.begin(), users.end());
  std::vector<std::string> sorted = names;
  std::sort(sorted.begin(), sorted.end());
  EXPECT_EQ(users, sorted);
  for (size_t i = 0; i < names.size(); ++i) {
    SCOPED_TRACE(names[i]);
    query.users_in = std::vector<std::string>{names[i]};
    const TSummaryTotals totals = log_->Summarize(query);
    ASSERT_EQ(totals.users.size(), 1u);
    EXPECT_EQ(totals.users[0].name, names[i]);
    EXPECT_EQ(totals.cost, static_cast<int64_t>(i + 1) * 125);
  }
  // Two jobs of a"b, with 1 and 10 pages, and one of e,f with 3 pages. The costs are 125, none and
  // 375.
  query.users_in = std::vector<std::string>{"a\"b", "e,f"};
  const TSummaryTotals two = log_->Summarize(query);
  EXPECT_EQ(two.jobs, 3);
  EXPECT_EQ(two.pages, 1 + 3 + 10);
  EXPECT_EQ(two.cost, 125 + 375);
  // The stream gives the same jobs with their costs, none where none was.
  std::vector<std::optional<int64_t>> costs;
  // The two priced jobs share one moment and one installation, so the job key decides between
  // them: 1 (125) before 3 (375). The unpriced job was submitted an hour later and comes last.
  log_->StreamJobs(query, [&](const TStreamedJob& row) { costs.push_back(row.job.cost); });
  EXPECT_EQ(costs, (std::vector<std::optional<int64_t>>{125, 375, std::nullopt}));
}

// Each pair of moments is one second apart, on either side of a local midnight. Kyiv is two hours
// ahead of UTC in January and three in July, so its day ends at 22:00 and at 21:00 UTC;
// Vladivostok is ten hours ahead, and its day ends at 14:00.
TEST_F(SummaryTest, ALocalDayEndsAtTheZonesMidnight) {
  struct Case {
    const char* moment;
    int64_t utc;
    TLocalDay kyiv, vladivostok;
  } const cases[] = {
      {"2024-01-10 21:59:59 UTC", k2024 + 9 * kDay + 79199, {2024, 1, 10}, {2024, 1, 11}},
      {"2024-01-10 22:00:00 UTC", k2024 + 9 * kDay + 79200, {2024, 1, 11}, {2024, 1, 11}},
      {"2024-01-10 13:59:59 UTC", k2024 + 9 * kDay + 50399, {2024, 1, 10}, {2024, 1, 10}},
      {"2024-01-10 14:00:00 UTC", k2024 + 9 * kDay + 50400, {2024, 1, 10}, {2024, 1, 11}},
      {"2024-07-10 20:59:59 UTC", 1720645199, {2024, 7, 10}, {2024, 7, 11}},
      {"2024-07-10 21:00:00 UTC", 1720645200, {2024, 7, 11}, {2024, 7, 11}},
  };
  std::vector<TCentralJob> jobs;
  // A user of its own for each job lets the query below pick out a single job, though several fall
  // on the same local day.
  for (size_t i = 0; i < std::size(cases); ++i)
    jobs.push_back(Job(static_cast<int32_t>(i + 1), cases[i].utc, "p", "c", "user-" + std::to_string(i), 1));
  log_->Deliver({"desk-1", "h"}, jobs);
  for (size_t i = 0; i < std::size(cases); ++i) {
    SCOPED_TRACE(cases[i].moment);
    // The test's own reckoning agrees with the table.
    EXPECT_EQ(LocalDay("Europe/Kyiv", cases[i].utc), cases[i].kyiv);
    EXPECT_EQ(LocalDay("Asia/Vladivostok", cases[i].utc), cases[i].vladivostok);
    for (const auto& [zone, day] : {std::pair{"Europe/Kyiv", cases[i].kyiv},
                                    std::pair{"Asia/Vladivostok", cases[i].vladivostok}}) {
      TSummaryQuery query;
      query.time_zone = zone;
      query.from = query.to = day;
      query.user = "user-" + std::to_string(i);
      const TSummaryTotals totals = log_->Summarize(query);
      EXPECT_EQ(totals.jobs, 1) << zone;
      ASSERT_EQ(totals.days.size(), 1u) << zone;
      EXPECT_EQ(totals.days[0].day, day) << zone;
      // The day before and the day after do not have it.
      query.to = query.from = {day.year, day.month, day.day - 1};
      EXPECT_EQ(log_->Summarize(query).jobs, 0) << zone;
      // Adding to the day number is enough because the table has only the 10th and 11th; a case at
      // the end of a month would need real calendar arithmetic.
      query.to = query.from = {day.year, day.month, day.day + 1};
      EXPECT_EQ(log_->Summarize(query).jobs, 0) << zone;
    }
  }
}

TEST_F(SummaryTest, AZoneTheServerDoesNotKnowIsAnError) {
  TSummaryQuery query;
  query.from = query.to = {2024, 1, 1};
  query.time_zone = "Europe/Atlantis";
  // A try block rather than EXPECT_THROW, because the kind of failure is read from the exception.
  // ADD_FAILURE marks the path on which nothing was thrown.
  try {
    log_->Summarize(query);
    ADD_FAILURE() << "an unknown zone was taken";
  } catch (const ECentralError& error) {
    EXPECT_EQ(error.failure(), TCentralFailure::kServer) << error.what();
  }
  // The session goes on.
  query.time_zone = "Europe/Kyiv";
  // The same log_ is used again, so an error that left its connection unusable would show here.
  // The database has no jobs, hence 0.
  EXPECT_EQ(log_->Summarize(query).jobs, 0);
}

TEST_F(SummaryTest, TheJobsStreamInOrderOfSubmissionAChunkAtATime) {
  Send({"desk-b", "h2"}, RandomJobs(41, 3000, k2024, 40));
  Send({"desk-a", "h1"}, RandomJobs(42, 2000, k2024, 40));
  TSummaryQuery query;
  query.time_zone = "Europe/Kyiv";
  query.from = {2024, 1, 5};
  query.to = {2024, 1, 31};
  query.computer = "kadry";
  std::vector<TStreamedJob> streamed;
  // The free function is called directly to pass 97 as the chunk. More than 500 rows are expected,
  // so the stream has to cross several chunk boundaries without losing or repeating a row.
  const int64_t count = central::StreamJobs(
      log_->Connection(), query, [&](const TStreamedJob& row) { streamed.push_back(row); }, 97);
  EXPECT_EQ(count, static_cast<int64_t>(streamed.size()));
  // Tuples compare element by element: moment, then installation, then job key. desk-b is sent
  // before desk-a, so order of arrival would not pass for the right order where moments are equal.
  // Only `expected` is sorted; `got` stays as streamed.
  std::vector<std::tuple<int64_t, std::string, int32_t>> expected, got;
  for (const TSent& row : sent_) {
    const TLocalDay day = LocalDay(query.time_zone, row.job.submitted);
    if (day < query.from || query.to < day || row.job.computer != "kadry") continue;
    expected.emplace_back(row.job.submitted, row.installation, row.job.job_key);
  }
  std::sort(expected.begin(), expected.end());
  for (const TStreamedJob& row : streamed) got.emplace_back(row.job.submitted, row.installation_id, row.job.job_key);
  EXPECT_GT(got.size(), 500u);
  EXPECT_EQ(got, expected);  // the same jobs, in the same order

  // A sink that throws ends the stream; the session goes on.
  int seen = 0;
  // The exception must come out as the sink threw it, on the tenth row, and not wrapped in another
  // type.
  EXPECT_THROW(log_->StreamJobs(query,
                                [&](const TStreamedJob&) {
                                  if (++seen == 10) throw std::runtime_error("enough");
                                }),
               std::runtime_error);
  // A full second run must give the same count, so nothing of the broken-off stream may be left
  // over.
  EXPECT_EQ(log_->StreamJobs(query, [](const TStreamedJob&) {}), count);
}

// A month's summary over a year of rows reads its own partition: in UTC
// that one alone; in Kyiv also the hours of the month before that are
// Kyiv's first day (the partitions are UTC months), no others.
TEST_F(SummaryTest, AMonthsSummaryReadsOnlyItsPartitions) {
  // Four jobs a day, at 0, 6, 12 and 18 hours UTC, through the 366 days of 2024. The key day * 24
  // + hour + 1 is different for each.
  std::vector<TCentralJob> year;
  for (int day = 0; day < 366; ++day)
    for (int hour = 0; hour < 24; hour += 6)
      year.push_back(Job(day * 24 + hour + 1, k2024 + day * kDay + hour * 3600, "p", "c", "u", 1));
  log_->Deliver({"desk-1", "h"}, year);
  // ANALYZE gives the planner statistics on the new rows, and the count shows that all 1464 were
  // stored. The test stops here otherwise, since a plan over other data would tell nothing.
  ASSERT_EQ(TPrivateServer::Get().PsqlNumber(conninfo_, "ANALYZE pagorix.jobs; SELECT count(*) FROM pagorix.jobs"),
            366 * 4);

  struct Case {
    const char* zone;
    std::set<std::string> partitions;
  } const cases[] = {{"UTC", {"jobs_2024_03"}}, {"Europe/Kyiv", {"jobs_2024_02", "jobs_2024_03"}}};
  for (const Case& test : cases) {
    SCOPED_TRACE(test.zone);
    TSummaryQuery query;
    query.time_zone = test.zone;
    query.from = {2024, 3, 1};
    query.to = {2024, 3, 31};
    const TStatement statement = SummaryStatement(query);
    // EXPLAIN plans the statement without running it. The parameters go along, so the planner can
    // leave out partitions by the actual dates.
    TPgResult plan = log_->Connection().Exec("EXPLAIN " + statement.sql, statement.params, "explaining");
    std::set<std::string> read;
    for (int row = 0; row < plan.Rows(); ++row) {
      const std::string line(plan.Text(row, 0));
      // A line can hold several names, so the search goes on from the next character. The first 12
      // characters, as in jobs_2024_03, are the partition; a longer name that begins with them
      // adds the same entry to the set.
      for (size_t at = line.find("jobs_"); at != std::string::npos; at = line.find("jobs_", at + 1))
        if (line.compare(at, 7, "jobs_20") == 0) read.insert(line.substr(at, 12));
    }
    EXPECT_EQ(read, test.partitions);
    // 124 in both zones. Kyiv's March runs from 22:00 UTC on 29 February to 21:00 UTC on 31 March;
    // the last February job, at 18:00, is before it and the job at 18:00 on 31 March is inside.
    // The February partition is thus read but adds no job.
    EXPECT_EQ(log_->Summarize(query).jobs, 31 * 4);
  }
}

}  // namespace
}  // namespace pagorix::central::testing
