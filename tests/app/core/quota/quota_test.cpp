// The quotas: the limits of prices.ini's [Quotas], their calendar periods,
// and the program that tells at 80 % and 100 % once each, holds a job of a
// user already over at the (simulated) scheduler, and releases it at
// `pagorix quota release`, after `quota reset` and when the period starts
// again, on a fixed clock.
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "app/core/core_test_support.h"
#include "app/core/main_core.h"
#include "app/core/quota/quota_command.h"
#include "app/core/quota/quota_keeper.h"
#include "app/core/quota/quota_period.h"
#include "app/core/quota/quota_rules.h"
#include "app/core/quota/quota_summary.h"
#include "app/core/reports/report_progress.h"
#include "app/core/summary/summary.h"
#include "app/core/summary/summary_csv.h"
#include "platform/clock.h"
#include "platform/datetime.h"
#include "support/temp_dir.h"

namespace pagorix::app {
namespace {

using testing::At;
using testing::CoreFixture;
using testing::Job;

// The temporary stream closes at the end of its statement, so the text is on disk before the path
// is returned and the call can stand directly inside a Load. An existing file is replaced, which
// is how tests change prices.ini under a running core.
std::string Write(const std::string& path, const std::string& text) {
  std::ofstream(path) << text;
  return path;
}

// --- The limits -----------------------------------------------------------

TEST(QuotaRulesTest, ReadsLimitsInPagesAndMoneyWithTheirPeriods) {
  // Period=week stands last on purpose: the limits above it that name no period must still get it,
  // so the default cannot be applied while the lines are being read in order.
  pagorix::testing::TempDir dir;
  const std::string path = Write(dir.File("prices.ini"),
                                 "[Prices]\nCurrency=UAH\n"
                                 "[Quotas]\nHold=yes\n"
                                 "User ivanov=500 pages\n"
                                 "User petrenko=150,50 UAH per week\n"
                                 "User *=30 стр.\n"
                                 "Department Бухгалтерия=2000 pages per month\n"
                                 "Period=week\n");
  const TQuotaRules rules = TQuotaRules::Load(path, "UAH");
  EXPECT_TRUE(rules.hold);
  ASSERT_TRUE(rules.ForUser("ivanov"));
  EXPECT_EQ(*rules.ForUser("ivanov"), (TLimit{false, 500, TQuotaPeriodKind::kWeek}))
      << "a limit that names no period takes the section's, wherever Period stands";
  // Money is kept in hundredths and the comma is taken as a decimal separator: 150,50 UAH becomes
  // 15050. The first member of TLimit tells money (true) from pages (false).
  EXPECT_EQ(*rules.ForUser("petrenko"), (TLimit{true, 15050, TQuotaPeriodKind::kWeek}));
  EXPECT_EQ(*rules.ForUser("sidorov"), (TLimit{false, 30, TQuotaPeriodKind::kWeek})) << "User * for everyone else";
  // A period written on the line wins over the section's: per month stays a month although
  // Period=week.
  EXPECT_EQ(*rules.ForDepartment("Бухгалтерия"), (TLimit{false, 2000, TQuotaPeriodKind::kMonth}));
  EXPECT_FALSE(rules.ForDepartment("Склад"));

  // No price file at all means no quotas, not an error. The next check passes an empty currency,
  // which is accepted as long as the limits are in pages.
  EXPECT_TRUE(TQuotaRules::Load(dir.File("missing.ini"), "UAH").Empty());
  EXPECT_FALSE(TQuotaRules::Load(Write(dir.File("off.ini"), "[Quotas]\nUser a=1 pages\n"), "").hold)
      << "holding is off unless asked for";
}

// The operator has to find the bad line from the message alone, so each case checks that the
// exception text carries the path, the line number and the key at fault.
TEST(QuotaRulesTest, AnUnusableLineNamesTheFileTheLineAndTheKey) {
  pagorix::testing::TempDir dir;
  struct Case {
    const char* line;
    const char* named;
  } cases[] = {
      {"User ivanov=many pages", "User ivanov"},
      {"User ivanov=5 sheets", "User ivanov"},
      {"User ivanov=5 UAH per year", "User ivanov"},
      {"User ivanov=-5 pages", "User ivanov"},
      {"User ivanov=5 EUR", "User ivanov"},  // not the list's currency
      {"User =5 pages", "User"},
      {"Limit ivanov=5 pages", "unknown key"},
      {"Hold=maybe", "Hold"},
      {"Period=year", "Period"},
  };
  for (const Case& c : cases) {
    const std::string path = Write(dir.File("prices.ini"), std::string("[Quotas]\n") + c.line + "\n");
    try {
      TQuotaRules::Load(path, "UAH");
      // Reached when Load returns without throwing; without it an accepted bad line would pass the
      // test unnoticed.
      ADD_FAILURE() << c.line << " was taken";
    } catch (const EQuotaRulesError& error) {
      const std::string message = error.what();
      EXPECT_NE(message.find(path), std::string::npos) << message;
      EXPECT_NE(message.find("line 2"), std::string::npos) << message;
      EXPECT_NE(message.find(c.named), std::string::npos) << message;
    }
  }
  // A limit in money without a currency in the list.
  EXPECT_THROW(TQuotaRules::Load(Write(dir.File("p.ini"), "[Quotas]\nUser a=5 UAH\n"), ""), EQuotaRulesError);
}

// --- The periods ----------------------------------------------------------

TEST(QuotaPeriodTest, CalendarMonthsAndWeeksFromMondayToSunday) {
  // Days are compared as plain day numbers, so a period is the half-open range from first_day up
  // to, but not including, next_day. For 31 January 2027 that is 1 January to 1 February.
  const auto day = [](int year, int month, int day_of_month) {
    return platform::DaysFromCivil(year, month, day_of_month);
  };
  struct Case {
    TQuotaPeriodKind kind;
    int64_t on, first, next;
    const char* name;
  } cases[] = {
      {TQuotaPeriodKind::kMonth, day(2027, 1, 31), day(2027, 1, 1), day(2027, 2, 1), "январь 2027"},
      {TQuotaPeriodKind::kMonth, day(2027, 12, 1), day(2027, 12, 1), day(2028, 1, 1), "декабрь 2027"},
      {TQuotaPeriodKind::kMonth, day(2028, 2, 29), day(2028, 2, 1), day(2028, 3, 1), "февраль 2028"},
      // 4 January 2027 is a Monday, 10 January a Sunday.
      {TQuotaPeriodKind::kWeek, day(2027, 1, 4), day(2027, 1, 4), day(2027, 1, 11), "неделя 04.01–10.01.2027"},
      {TQuotaPeriodKind::kWeek, day(2027, 1, 10), day(2027, 1, 4), day(2027, 1, 11), "неделя 04.01–10.01.2027"},
      {TQuotaPeriodKind::kWeek, day(2027, 1, 1), day(2026, 12, 28), day(2027, 1, 4), "неделя 28.12–03.01.2027"},
  };
  // The week cases take both ends of one week, Monday the 4th and Sunday the 10th, and one week
  // that crosses the year: 1 January 2027 belongs to the week begun on 28 December 2026, whose
  // name carries the year of its last day.
  for (const Case& c : cases) {
    const TQuotaPeriod period = QuotaPeriodOf(c.kind, c.on);
    EXPECT_EQ(period.first_day, c.first) << c.name;
    EXPECT_EQ(period.next_day, c.next) << c.name;
    EXPECT_EQ(QuotaPeriodName(period), c.name);
    // Local midnights: the first and last seconds are in, the next out.
    int year = 0, month = 0, day_of_month = 0;
    // The expected second is built from the calendar date through the local zone, not from the day
    // number times 86400, so the check holds in whatever zone the tests run.
    platform::CivilFromDays(c.first, year, month, day_of_month);
    EXPECT_EQ(period.begins, platform::UnixSecondsFromLocal({year, month, day_of_month, 0, 0, 0, 0})) << c.name;
    platform::CivilFromDays(c.next, year, month, day_of_month);
    EXPECT_EQ(period.ends, platform::UnixSecondsFromLocal({year, month, day_of_month, 0, 0, 0, 0})) << c.name;
  }
}

// A level is reached at its exact share, without rounding up: 79 of 100 and 3 of 4 (75 %) give 0,
// while 4 of 5 gives 80. A limit of zero counts as used up even with nothing printed, so 0 of 0
// gives 100.
TEST(QuotaStandingTest, LevelsAtEightyAndAHundredPercent) {
  struct Case {
    int64_t used, limit;
    int level;
  } cases[] = {{0, 100, 0}, {79, 100, 0}, {80, 100, 80}, {99, 100, 80}, {100, 100, 100}, {130, 100, 100},
               {3, 4, 0},   {4, 5, 80},   {0, 0, 100}};
  for (const Case& c : cases) {
    TQuotaStanding standing;
    standing.limit.amount = c.limit;
    standing.used = c.used;
    EXPECT_EQ(standing.Level(), c.level) << c.used << " of " << c.limit;
  }
}

// --- The program ----------------------------------------------------------

class QuotaCoreTest : public CoreFixture {
 protected:
  // Both must be in place before a core starts. A test that needs other limits overwrites
  // prices.ini before it calls StartOnP1.
  void SetUp() override {
    SetClock(2027, 1, 15, 12, 0);
    Write(dir.File("prices.ini"), "[Quotas]\nHold=yes\nUser ivanov=10 pages\n");
  }
  void TearDown() override {
    // The core is a member of the base fixture and so is destroyed after observer_, which it was
    // given by reference; it has to be shut down here, while the observer still exists. A test
    // that starts no core leaves the pointer null.
    if (core) core->Shutdown();
    // The clock is shared by the whole process, so a fixed time left in place would carry over
    // into the tests that run next.
    platform::SetClockForTesting({});
  }
  static void SetClock(int year, int month, int day, int hour, int minute) {
    // The values are captured by copy because the clock function is called long after SetClock has
    // returned.
    platform::SetClockForTesting([=] { return platform::LocalTime{year, month, day, hour, minute, 0, 0}; });
  }

  // Messages pile up while the status is overwritten by the latest call, so a test can count how
  // often something was told and also see what is shown now. An empty message means that just the
  // status changed.
  struct QuotaObserver : testing::RecordingObserver {
    std::vector<std::string> messages;
    std::string status;
    void SetQuotaStatus(std::string_view now, std::string_view message) override {
      status = now;
      if (!message.empty()) messages.emplace_back(message);
    }
  };

  // Can be called again in the same test to imitate a restart: the spooler, the data folder and
  // observer_ stay, and the core alone is new.
  TMainCore& StartOnP1() {
    core = std::make_unique<TMainCore>(spooler, observer_, Executable());
    core->SetQuotaTickIntervalForTesting(std::chrono::hours(1));  // the test beats itself
    core->FormCreate();
    EXPECT_EQ(core->MonitoredPrinter(), "P1");
    return *core;
  }

  // A job of `user` on P1 submitted on the 15th; ended (printed) or waiting.
  int32_t Print(const std::string& user, int pages, bool ended) {
    // The id also goes into the submission time, so later jobs are submitted later; all fall in
    // the nine o'clock hour of the 15th, before the fixture's clock at noon.
    ++last_id_;
    // A waiting job has its page count but no printed pages; an ended one has printed them all.
    spooler::JobEntry job = Job(last_id_, At(2027, 1, 15, 9, last_id_), pages, ended ? pages : 0, user);
    job.state = ended ? spooler::JobState::kCompleted : spooler::JobState::kPending;
    if (ended) {  // one-sided monochrome
      job.impressions_completed = pages;
      job.color_mode = "monochrome";
    }
    spooler.AddJob("P1", job);
    // The log is counted before the new job's notice is served, so the wait is for one record more
    // than there were. Waiting jobs are recorded as well as ended ones.
    const int records = core->Dbf_Main().RecordCount() + 1;
    EXPECT_TRUE(ServeUntilRecords(records));
    // Tests look at events and holds as soon as Print returns, so the core is made to go over its
    // jobs here and not at some later beat.
    core->RefreshJobs();
    return job.job_id;
  }

  // The tabs on both sides make the event name match as a whole field. The file is read afresh on
  // every call and is kept across restarts, so the counts cover all starts of the test; a file not
  // yet there counts as 0.
  int EventLines(const std::string& event) {
    std::ifstream in(DataFile("events.log"));
    int count = 0;
    for (std::string line; std::getline(in, line);) count += line.find("\t" + event + "\t") != std::string::npos;
    return count;
  }
  int MessagesWith(const std::string& words) {
    int count = 0;
    for (const std::string& message : observer_.messages) count += message.find(words) != std::string::npos;
    return count;
  }
  // A hold counts when its reason begins with the program's own prefix; a job held for another
  // reason is not taken for a quota hold.
  bool Held(int32_t id) { return spooler.HoldReason(id).starts_with(kHoldReasonPrefix); }

  // No spooler is given to the command, so it cannot release jobs itself: it leaves its decision
  // in the data folder and the running core acts on it at the next QuotaTick. Meant for commands
  // that succeed, since any error output fails the test.
  int Command(std::vector<std::string> args, std::string* out = nullptr) {
    TQuotaCommandSetup setup;
    setup.data_path = DataFile("");
    setup.prices_path = dir.File("prices.ini");
    std::ostringstream said, err;
    const int status = RunQuotaCommand(args, setup, said, err);
    if (out) *out = said.str();
    EXPECT_EQ(err.str(), "");
    return status;
  }

  QuotaObserver observer_;
  int32_t last_id_ = 0;
};

// The running total for ivanov goes 5, 8, 9, 11 and then on past the limit of 10. The first step
// is 50 %, the second reaches 80 % exactly, the third stays on that level and the fourth passes
// 100 %.
TEST_F(QuotaCoreTest, APageQuotaToldAtEightyAndAHundredPercentOnceEach) {
  StartOnP1();
  Print("ivanov", 5, true);
  EXPECT_EQ(EventLines("quota-80"), 0);
  Print("ivanov", 3, true);  // 8 of 10
  EXPECT_EQ(EventLines("quota-80"), 1);
  EXPECT_EQ(MessagesWith("Квота пользователя ivanov израсходована на 80 %: 8 стр. из 10 стр., январь 2027"), 1);
  Print("ivanov", 1, true);  // 9 of 10: no new level
  Print("petrov", 50, true);  // no limit of his own
  EXPECT_EQ(EventLines("quota-80"), 1);
  // The status names those whose quota is used up; at 90 % there has been a message but there is
  // nothing to show yet.
  EXPECT_EQ(observer_.status, "");
  Print("ivanov", 2, true);  // 11 of 10
  EXPECT_EQ(EventLines("quota-100"), 1);
  EXPECT_EQ(MessagesWith("Квота пользователя ivanov исчерпана: 11 стр. из 10 стр., январь 2027"), 1);
  EXPECT_EQ(observer_.status, "Квота исчерпана: ivanov");
  Print("ivanov", 1, true);
  core->QuotaTick();
  // A new start tells nothing again.
  core->Shutdown();
  // The new core is constructed before the pointer lets go of the old one, so the old one has to
  // be shut down first.
  StartOnP1();
  Print("ivanov", 1, true);
  EXPECT_EQ(EventLines("quota-80"), 1);
  EXPECT_EQ(EventLines("quota-100"), 1);
  // The observer has lived through both starts, so one message here means that the second start
  // did not repeat it.
  EXPECT_EQ(MessagesWith("израсходована"), 1);
  EXPECT_EQ(MessagesWith("исчерпана:"), 1);
  EXPECT_EQ(observer_.status, "Квота исчерпана: ivanov") << "the status says it from the start";
}

// A single job goes from 0 to 120 %, so the 80 % notice would be out of date by the time it was
// told.
TEST_F(QuotaCoreTest, PassingBothLevelsAtOnceIsToldAtAHundredOnly) {
  StartOnP1();
  Print("ivanov", 12, true);
  EXPECT_EQ(EventLines("quota-80"), 0);
  EXPECT_EQ(EventLines("quota-100"), 1);
}

TEST_F(QuotaCoreTest, TheNextJobOfAUserOverIsHeldWithItsReasonAndReleasedByQuotaRelease) {
  StartOnP1();
  // The job alone makes up the full 10 pages, but its own pages are left out when deciding on it:
  // without it the user stands at 0 of 10.
  const int32_t reaching = Print("ivanov", 10, false);  // reaches the limit: it prints
  EXPECT_FALSE(Held(reaching)) << "a job is held only when its user is over without it";
  spooler.UpdateJob("P1", reaching, [](spooler::JobEntry& job) {
    job.state = spooler::JobState::kCompleted;
    job.pages_printed = 10;
  });
  // The end of the job has to be taken in first, so that the next job meets a user already known
  // to be over.
  ASSERT_TRUE(ServeUntil([&] { return EventLines("quota-100") == 1; }));

  const int32_t next = Print("ivanov", 1, false);
  EXPECT_TRUE(Held(next));
  // The reason shows 10 of 10 and not 11: the held job's own page is not part of the sum that
  // caused the hold.
  EXPECT_EQ(spooler.HoldReason(next),
            std::string(kHoldReasonPrefix) + ": квота пользователя ivanov исчерпана (10 стр. из 10 стр., январь 2027)");
  EXPECT_EQ(EventLines("quota-hold"), 1);
  EXPECT_EQ(MessagesWith("Задание " + std::to_string(next) + " пользователя ivanov задержано"), 1);
  const int32_t other = Print("petrov", 1, false);
  EXPECT_FALSE(Held(other)) << "another user's job prints";

  std::string said;
  ASSERT_EQ(Command({"release", "ivanov"}, &said), 0);
  // The command has only noted the release; the job stays held until this beat.
  core->QuotaTick();  // the running program reads the release
  EXPECT_FALSE(Held(next));
  EXPECT_EQ(EventLines("quota-release"), 1);
  // The user still stands at 10 of 10, so without the remembered release this job would be held
  // like the one before.
  const int32_t after = Print("ivanov", 1, false);
  EXPECT_FALSE(Held(after)) << "released for the rest of the period";
}

TEST_F(QuotaCoreTest, AHeldJobIsReleasedWhenTheNextPeriodStarts) {
  StartOnP1();
  Print("ivanov", 10, true);
  const int32_t held = Print("ivanov", 2, false);
  ASSERT_TRUE(Held(held));
  // The last minute of January and the first of February lie on either side of the boundary; the
  // release must come at the second and not at the first.
  SetClock(2027, 1, 31, 23, 59);
  core->QuotaTick();
  EXPECT_TRUE(Held(held)) << "still January";
  SetClock(2027, 2, 1, 0, 0);
  core->QuotaTick();
  EXPECT_FALSE(Held(held));
  EXPECT_EQ(EventLines("quota-release"), 1);
  EXPECT_EQ(observer_.status, "") << "nobody is over in February";
}

TEST_F(QuotaCoreTest, QuotaResetStartsTheUsersPeriodAgain) {
  StartOnP1();
  Print("ivanov", 10, true);
  const int32_t held = Print("ivanov", 3, false);
  ASSERT_TRUE(Held(held));
  std::string status;
  ASSERT_EQ(Command({"status", "--user", "ivanov"}, &status), 0);
  // The 10 printed pages and the 3 of the held job: the status command counts waiting jobs too.
  EXPECT_NE(status.find("13 стр."), std::string::npos) << status;
  EXPECT_NE(status.find("исчерпана"), std::string::npos) << status;

  // The clock moves on so that the reset falls clearly after the jobs of that morning; the second
  // they share with a reset is covered by the next test.
  SetClock(2027, 1, 15, 12, 30);
  ASSERT_EQ(Command({"reset", "ivanov"}), 0);
  core->QuotaTick();
  EXPECT_FALSE(Held(held)) << "the jobs before the reset no longer count";
  EXPECT_EQ(observer_.status, "");
  ASSERT_EQ(Command({"status", "--user", "ivanov"}, &status), 0);
  EXPECT_NE(status.find("0 стр."), std::string::npos) << status;
  EXPECT_NE(status.find("сброшена"), std::string::npos) << status;
  EXPECT_EQ(status.find("исчерпана"), std::string::npos) << status;
}

// Job times are whole seconds: a job submitted in the very second the
// operator resets (a moment earlier, at the clock's 0.7) is a job before
// the reset, and counts no more.
TEST_F(QuotaCoreTest, AJobOfTheResetsOwnSecondCountsNoMore) {
  StartOnP1();
  const int32_t over = Print("ivanov", 10, true);
  const int32_t held = Print("ivanov", 1, false);
  ASSERT_TRUE(Held(held));
  // The clock is set in local calendar fields while a job's time is in Unix seconds, so the held
  // job's time is converted back to put the reset into that very second, 700 milliseconds in.
  platform::LocalDateTime local;
  ASSERT_TRUE(LocalFromUnixSeconds(At(2027, 1, 15, 9, held), local)) << over;
  platform::SetClockForTesting([=] {
    return platform::LocalTime{local.year, local.month, local.day, local.hour, local.minute, local.second, 700};
  });
  ASSERT_EQ(Command({"reset", "ivanov"}), 0);
  core->QuotaTick();
  EXPECT_FALSE(Held(held)) << "the jobs up to the reset no longer count";
  std::string status;
  ASSERT_EQ(Command({"status", "--user", "ivanov"}, &status), 0);
  // The padding after the name is part of the match, so a total such as 10 cannot pass for 0.
  EXPECT_NE(status.find("ivanov                  0 стр."), std::string::npos) << status;
  EXPECT_EQ(status.find("исчерпана"), std::string::npos) << status;
  // A job after the reset's second counts again.
  Print("ivanov", 12, true);
  // The third job is submitted later than the reset's second, and its 12 pages alone exceed the
  // limit of 10.
  ASSERT_EQ(Command({"status", "--user", "ivanov"}, &status), 0);
  EXPECT_NE(status.find("исчерпана"), std::string::npos) << status;
}

// Jobs held by another program, on a printer this one does not watch,
// are that program's to release: at a start only the watched printer's
// are let go of a user under every limit.
TEST_F(QuotaCoreTest, OnlyTheWatchedPrintersHeldJobsAreReleased) {
  // The reason carries the program's own prefix, so the printer is the one difference between the
  // two jobs. petrov has no limit in prices.ini and so is not over.
  const std::string reason = std::string(kHoldReasonPrefix) + ": квота пользователя petrov исчерпана";
  // The jobs are queued and held before any core exists, so Print, which waits for a running one,
  // cannot be used. Job 1 goes to P1 and job 2 to P2.
  for (const char* printer : {"P1", "P2"}) {
    ++last_id_;
    spooler::JobEntry job = Job(last_id_, At(2027, 1, 15, 9, last_id_), 1, 0, "petrov");
    job.state = spooler::JobState::kPending;
    spooler.AddJob(printer, job);
    std::string error;
    ASSERT_TRUE(spooler.HoldJob(job.job_id, reason, &error)) << error;
  }
  StartOnP1();
  EXPECT_FALSE(Held(1)) << "the watched printer's";
  EXPECT_TRUE(Held(2)) << "another printer's";
}

TEST_F(QuotaCoreTest, WithHoldingOffNothingIsHeld) {
  // Replaces the fixture's file, which has Hold=yes. Limits without holding still count and tell,
  // so the 100 % event below is expected.
  Write(dir.File("prices.ini"), "[Quotas]\nUser ivanov=10 pages\n");
  StartOnP1();
  Print("ivanov", 12, true);
  const int32_t next = Print("ivanov", 1, false);
  EXPECT_FALSE(Held(next));
  EXPECT_EQ(EventLines("quota-100"), 1);
  EXPECT_EQ(EventLines("quota-hold"), 0);
  EXPECT_EQ(MessagesWith("новые задания задерживаются"), 0) << "nothing is said of holding";
}

// At 0.50 a page, 7 pages cost 3.50 (70 % of 5.00), the eighth brings 4.00 (80 %) and the last two
// bring 5.00 (100 %). The price applies because Print marks ended jobs as monochrome with their
// impressions, and they fall after the price list's date.
TEST_F(QuotaCoreTest, AMoneyQuotaCountsTheJobsCostsInTheOperatorsDecimalSeparator) {
  Write(dir.File("prices.ini"),
        "[Prices]\nCurrency=UAH\n[2027-01-01]\nMonochrome=0.50\n[Quotas]\nUser ivanov=5 UAH\n");
  StartOnP1();
  Print("ivanov", 7, true);  // 3.50
  EXPECT_EQ(EventLines("quota-80"), 0);
  Print("ivanov", 1, true);  // 4.00 of 5.00
  // The separator depends on the operator's settings, so the expected text is put together with it
  // instead of fixing a point or a comma.
  const std::string point(1, OperatorDecimalSeparator());
  EXPECT_EQ(MessagesWith("на 80 %: 4" + point + "00 UAH из 5" + point + "00 UAH, январь 2027"), 1)
      << ::testing::PrintToString(observer_.messages);
  Print("ivanov", 2, true);  // 5.00
  EXPECT_EQ(EventLines("quota-100"), 1);
}

TEST_F(QuotaCoreTest, ADepartmentsLimitCountsItsUsersByGroupAndByName) {
  Write(dir.File("departments.ini"), "[Users]\nsidorov=Бухгалтерия\n[Groups]\naccounting=Бухгалтерия\n");
  Write(dir.File("prices.ini"), "[Quotas]\nHold=yes\nDepartment Бухгалтерия=10 pages\n");
  core = std::make_unique<TMainCore>(spooler, observer_, Executable());
  core->SetUserGroupsForTesting([](const std::string& user) {
    return user == "ivanov" || user == "petrenko" ? std::vector<std::string>{"accounting"} : std::vector<std::string>{};
  });
  core->FormCreate();
  Print("ivanov", 4, true);
  Print("petrenko", 3, true);
  Print("kovalenko", 50, true);  // no department
  EXPECT_EQ(EventLines("quota-80"), 0);
  // ivanov's 4 and petrenko's 3 come in through the group, 7 of 10; sidorov, listed by name,
  // brings the eighth. The 50 pages of kovalenko go to no department.
  Print("sidorov", 1, true);  // 8 of 10
  EXPECT_EQ(MessagesWith("Квота отдела «Бухгалтерия» израсходована на 80 %: 8 стр. из 10 стр."), 1);
  Print("sidorov", 2, true);
  EXPECT_EQ(observer_.status, "Квота исчерпана: Бухгалтерия");
  // petrenko has printed just 3 pages; the department's total of 10 is what holds the job.
  EXPECT_TRUE(Held(Print("petrenko", 1, false)));
  EXPECT_FALSE(Held(Print("kovalenko", 1, false)));
}

TEST_F(QuotaCoreTest, AnUnusableLimitIsToldAndCaptureGoesOn) {
  Write(dir.File("prices.ini"), "[Quotas]\nUser ivanov=ten pages\n");
  StartOnP1();
  EXPECT_EQ(EventLines("quota-trouble"), 1);
  EXPECT_EQ(MessagesWith("Квоты не действуют"), 1);
  Print("ivanov", 12, true);
  // Bad limits switch off the quotas alone; the job is still recorded.
  EXPECT_EQ(core->Dbf_Main().RecordCount(), 1);
  EXPECT_EQ(EventLines("quota-100"), 0);
  // Mended, it holds from the next beat on.
  Write(dir.File("prices.ini"), "[Quotas]\nUser ivanov=10 pages\n");
  // The file is read again at the beat, and the 12 pages already in the log count at once, so the
  // level is told without a new job.
  core->QuotaTick();
  EXPECT_EQ(EventLines("quota-100"), 1);
  // Spoilt the same way again, it is told again; unchanged, not again.
  Write(dir.File("prices.ini"), "[Quotas]\nUser ivanov=ten pages\n");
  core->QuotaTick();
  core->QuotaTick();
  // One from the start and one from the first beat after the file was spoilt again; the second
  // beat finds the same trouble and adds nothing.
  EXPECT_EQ(EventLines("quota-trouble"), 2);
}

TEST_F(QuotaCoreTest, TheSummaryMarksWhoIsOver) {
  Write(dir.File("departments.ini"), "[Users]\nivanov=Бухгалтерия\npetrov=Бухгалтерия\n");
  Write(dir.File("prices.ini"), "[Quotas]\nUser ivanov=10 pages\nUser petrov=10 pages\nDepartment Бухгалтерия=100 pages\n");
  StartOnP1();
  Print("ivanov", 11, true);
  Print("petrov", 4, true);
  Print("sidorov", 4, true);  // no limit
  TSilentProgress silent;
  TProgressBar progress(silent);
  TSummaryRequest request;
  request.period = {platform::TDateTime(platform::DaysFromCivil(2027, 1, 1)),
                    platform::TDateTime(platform::DaysFromCivil(2027, 1, 31))};
  request.departments = std::make_shared<TDepartments>(TDepartments::Load(dir.File("departments.ini")));
  TSummary summary = BuildSummary(core->Dbf_Main(), DataFile("jobs_detail.dbf"), request, progress);
  // The summary is built from the log without regard to quotas; the marks are a separate step,
  // taken from the core's current standings, and must come before the CSV is written.
  MarkQuotasInSummary(core->Quotas()->Standings(), core->Quotas()->Currency(), summary);
  const std::string users = SummaryCsv(summary, "users");
  EXPECT_NE(users.find("ivanov,1,11,"), std::string::npos) << users;
  EXPECT_NE(users.find("11 стр. из 10 стр., январь 2027, исчерпана"), std::string::npos) << users;
  // The mark contains a comma, so the CSV puts it in quotes. Below the limit it gives the standing
  // without the word for used up.
  EXPECT_NE(users.find("petrov,1,4,0.00,\"4 стр. из 10 стр., январь 2027\"\r\n"), std::string::npos) << users;
  EXPECT_NE(users.find("sidorov,1,4,0.00,\r\n"), std::string::npos) << "no limit, no mark: " << users;
  const std::string departments = SummaryCsv(summary, "departments");
  // ivanov's 11 and petrov's 4; sidorov is in no department and is left out.
  EXPECT_NE(departments.find("15 стр. из 100 стр., январь 2027"), std::string::npos) << departments;
}

// Needs no core: the arguments are turned down with status 2 and the usage text. The odd user
// names are refused because they could not be kept as one key of an ini file: one reads as a
// section heading, another breaks the line in two.
TEST_F(QuotaCoreTest, TheCommandRefusesWhatItCannotDo) {
  struct Case {
    std::vector<std::string> args;
    int status;
  } cases[] = {
      {{}, 2},
      {{"grant", "ivanov"}, 2},
      {{"reset"}, 2},
      {{"reset", "a", "b"}, 2},
      {{"reset", "a=b"}, 2},  // would be another key of the resets file
      {{"reset", "[Reset]"}, 2},
      {{"release", "a\nb"}, 2},
      {{"status", "--who", "x"}, 2},
  };
  for (const Case& c : cases) {
    TQuotaCommandSetup setup;
    setup.data_path = DataFile("");
    setup.prices_path = dir.File("prices.ini");
    std::ostringstream out, err;
    EXPECT_EQ(RunQuotaCommand(c.args, setup, out, err), c.status) << ::testing::PrintToString(c.args);
    EXPECT_NE(err.str().find("usage: pagorix quota"), std::string::npos);
  }
}

}  // namespace
}  // namespace pagorix::app
