// The quotas of an organisation: with a central log a user's use is what
// the server adds up over every installation's jobs, and `pagorix quota
// reset` is kept there, so that every installation counts the same.
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "app/core/central/central_server_support.h"
#include "app/core/quota/quota_command.h"
#include "app/core/quota/quota_keeper.h"
#include "central/central_log.h"
#include "platform/clock.h"

namespace pagorix::app {
namespace {

using testing::At;
using testing::CentralCoreFixture;

// Puts one user, ivanov, under a limit of 10 pages and gives him use from a second installation,
// so that a total taken from the local log alone would differ from the organisation's. The clock
// is fixed in mid-January 2027, which decides the month that counts.
class OrganisationQuotaTest : public CentralCoreFixture {
 protected:
  void SetUp() override {
    CentralCoreFixture::SetUp();
    // A fatal failure or a skip in the base SetUp does not end this function by itself, and the
    // lines below need the server.
    if (HasFatalFailure() || IsSkipped()) return;
    platform::SetClockForTesting([] { return platform::LocalTime{2027, 1, 15, 12, 0, 0, 0}; });
    std::ofstream(dir.File("prices.ini")) << "[Quotas]\nHold=yes\nUser ivanov=10 pages\n";
    // Another installation's jobs of the same user: 6 pages this month,
    // and a December job that does not count.
    central::TCentralLog log(central::testing::TPrivateServer::Options(conninfo));
    std::vector<central::TCentralJob> jobs;
    // Only the first job falls in the clock's month. Were the December one counted too, its 1000
    // pages would exhaust the limit of 10 before the test prints anything.
    for (const auto& [key, submitted, pages] :
         {std::tuple{1, At(2027, 1, 10, 9, 0), 6}, std::tuple{2, At(2026, 12, 20, 9, 0), 1000}}) {
      central::TCentralJob row;
      row.job_id = key;
      row.job_key = 5000 + key;
      row.submitted = submitted;
      row.user = "ivanov";
      row.printer = "P9";
      row.computer = "pc9";
      row.pages = pages;
      row.outcome = "completed";
      row.copies = 1;
      jobs.push_back(row);
    }
    // Delivered straight to the server under another installation's id, so these jobs never appear
    // in this core's own log.
    log.Deliver({"office-2", "склад"}, jobs);
  }
  // The core is shut down while the fixed clock and the base fixture are still in place. It may be
  // null if SetUp stopped early or Start was not reached.
  void TearDown() override {
    if (core) core->Shutdown();
    platform::SetClockForTesting({});
    CentralCoreFixture::TearDown();
  }

  void Start() {
    core = std::make_unique<TMainCore>(spooler, seen, Executable());
    core->SetCentralTuningForTesting(testing::QuickForwarder, notice_after_ms);
    core->SetQuotaTickIntervalForTesting(std::chrono::hours(1), std::chrono::milliseconds(100));
    core->FormCreate();
    ASSERT_EQ(core->MonitoredPrinter(), "P1");
  }
  // Adds one job of ivanov's and waits until the log holds as many records as jobs were printed.
  // That works only while every record comes from here, one for each call. A job that has not
  // ended stays pending, so it can still be held.
  int32_t Print(int pages, bool ended) {
    ++last_id_;
    spooler::JobEntry job = testing::Job(last_id_, At(2027, 1, 15, 9, last_id_), pages, ended ? pages : 0, "ivanov");
    job.state = ended ? spooler::JobState::kCompleted : spooler::JobState::kPending;
    spooler.AddJob("P1", job);
    // EXPECT, because gtest's fatal assertions need a function returning void.
    EXPECT_TRUE(ServeUntilRecords(last_id_));
    return job.job_id;
  }
  // The tabs on both sides make the name match a whole field, and a line counts once at most. A
  // missing file gives 0.
  int EventLines(const std::string& event) {
    std::ifstream in(DataFile("events.log"));
    int count = 0;
    for (std::string line; std::getline(in, line);) count += line.find("\t" + event + "\t") != std::string::npos;
    return count;
  }
  // Gives -1 when the user has no standing, which keeps that case apart from a use of 0.
  int64_t Used() {
    for (const TQuotaStanding& standing : core->Quotas()->Standings())
      if (standing.name == "ivanov") return standing.used;
    return -1;
  }
  // Runs the command inside the test process, so it sees the same fixed clock as the core, and
  // points it at the same data folder, prices and server.
  int Command(std::vector<std::string> args, std::string* out) {
    TQuotaCommandSetup setup;
    setup.data_path = DataFile("");
    setup.prices_path = dir.File("prices.ini");
    setup.central = central::testing::TPrivateServer::Options(conninfo);
    std::ostringstream said, err;
    const int status = RunQuotaCommand(args, setup, said, err);
    *out = said.str();
    EXPECT_EQ(err.str(), "");
    return status;
  }

  int32_t last_id_ = 0;
};

// The use goes 6, 9, 11 against a limit of 10: 9 pages pass the 80 percent mark without reaching
// 100, and 11 pass both. The first wait makes sure the other installation's 6 pages are in before
// anything is printed.
TEST_F(OrganisationQuotaTest, TheUseIsTheOrganisationsAndAResetIsKeptOnTheServer) {
  Start();
  ASSERT_TRUE(ServeUntil([&] { return Used() == 6; }, 10000)) << "the other installation's pages: " << Used();
  Print(3, true);  // 9 of 10, with the other installation's
  ASSERT_TRUE(ServeUntil([&] { return EventLines("quota-80") == 1; }, 10000)) << Used();
  Print(2, true);  // 11
  ASSERT_TRUE(ServeUntil([&] { return EventLines("quota-100") == 1; }, 10000)) << Used();
  EXPECT_EQ(core->Quotas()->StatusText(), "Квота исчерпана: ivanov");
  const int32_t held = Print(1, false);
  ASSERT_TRUE(ServeUntil([&] { return spooler.HoldReason(held).starts_with(kHoldReasonPrefix); }, 10000));

  std::string said;
  ASSERT_EQ(Command({"status", "--user", "ivanov"}, &said), 0);
  // Matches only the leading 1, since the held job's page may or may not be counted yet.
  EXPECT_NE(said.find("ivanov                  1"), std::string::npos) << "11 or 12 of the organisation: " << said;
  EXPECT_NE(said.find("исчерпана"), std::string::npos) << said;

  // The clock stands still at 12:30:00, so the reset time on the server can be foretold exactly as
  // 12:30:01.
  platform::SetClockForTesting([] { return platform::LocalTime{2027, 1, 15, 12, 30, 0, 0}; });
  ASSERT_EQ(Command({"reset", "ivanov"}, &said), 0);
  EXPECT_EQ(testing::Query(conninfo, "SELECT user_name, extract(epoch FROM reset_at)::bigint FROM pagorix.quota_resets"),
            (std::vector<std::vector<std::string>>{
                // A reset holds from the end of the second it is given in.
                {"ivanov", std::to_string(platform::UnixSecondsFromLocal({2027, 1, 15, 12, 30, 0, 0}) + 1)}}));
  EXPECT_FALSE(std::ifstream(DataFile(kQuotaResetsFileName)).good()) << "nothing kept on this computer";
  // The running core was not told of the reset directly; it has to pick it up from the server.
  // Every job so far was submitted before 12:30:01, so the use drops to 0.
  ASSERT_TRUE(ServeUntil([&] { return spooler.HoldReason(held).empty(); }, 10000)) << "released after the reset";
  EXPECT_EQ(Used(), 0);
  ASSERT_EQ(Command({"status", "--user", "ivanov"}, &said), 0);
  EXPECT_NE(said.find("сброшена"), std::string::npos) << said;
}

}  // namespace
}  // namespace pagorix::app
