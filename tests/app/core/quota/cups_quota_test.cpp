// Holding for a quota at a real scheduler: a private cupsd (scripts/cupsd,
// a local socket only) with its PostScript queue Pagorix-Virtual, which
// counts pages. A user over a page limit has the next job held there with
// the reason lpstat -l shows; `pagorix quota release` lets it print, and
// so does the start of the next period (a fixed clock).
#include <gtest/gtest.h>
#include <stdlib.h>

#include <algorithm>
#include <chrono>
#include <ctime>
#include <fstream>
#include <memory>
#include <regex>
#include <sstream>
#include <string>
#include <thread>

#include "app/core/core_test_support.h"
#include "app/core/main_core.h"
#include "app/core/quota/quota_command.h"
#include "app/core/quota/quota_keeper.h"
#include "platform/clock.h"
#include "platform/ini_file.h"
#include "spooler/cups_spooler.h"
#include "support/command_output.h"
#include "support/temp_dir.h"

namespace pagorix::app {
namespace {

using Clock = std::chrono::steady_clock;
using pagorix::testing::CommandResult;
using pagorix::testing::Shell;
constexpr const char* kQueue = "Pagorix-Virtual";
constexpr const char* kSlowQueue = "Pagorix-Slow";  // prints 3 pages, half a second apart

int JobIdFrom(const std::string& lp_output) {
  static const std::regex pattern("request id is [^ ]*-([0-9]+) ");
  std::smatch match;
  return std::regex_search(lp_output, match, pattern) ? std::stoi(match[1]) : -1;
}

class CupsQuotaTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    if (Shell("command -v cupsd || test -x /usr/sbin/cupsd").status != 0) return;
    state_ = std::make_unique<pagorix::testing::TempDir>();
    const CommandResult started =
        Shell(std::string(PAGORIX_SOURCE_DIR) + "/scripts/cupsd start " + state_->path() + " --slow " + kSlowQueue);
    if (started.status != 0) {
      start_error_ = started.output;
      return;
    }
    ::setenv("CUPS_SERVER", (state_->path() + "/cups.sock").c_str(), 1);
    std::ofstream out(state_->File("three-pages.ps"));
    out << "%!PS-Adobe-3.0\n%%Pages: 3\n%%EndComments\n";
    for (int page = 1; page <= 3; ++page)
      out << "%%Page: " << page << " " << page << "\n/Helvetica findfont 24 scalefont setfont 72 720 moveto (Page "
          << page << ") show showpage\n";
    out << "%%EOF\n";
    running_ = true;
  }
  static void TearDownTestSuite() {
    if (state_) Shell(std::string(PAGORIX_SOURCE_DIR) + "/scripts/cupsd stop " + state_->path());
    ::unsetenv("CUPS_SERVER");
    state_.reset();
  }

  void SetUp() override {
    if (!state_) GTEST_SKIP() << "cupsd is not installed (scripts/setup installs CUPS)";
    ASSERT_TRUE(running_) << "the private cupsd did not start: " << start_error_;
    // The clock's day is the scheduler's, so that its jobs fall in the
    // period the program counts.
    const std::time_t now = std::time(nullptr);
    std::tm local{};
    ::localtime_r(&now, &local);
    today_ = {local.tm_year + 1900, local.tm_mon + 1, local.tm_mday, local.tm_hour, local.tm_min, 0, 0};
    platform::SetClockForTesting([this] { return today_; });
    std::ofstream(dir_.File("prices.ini")) << "[Quotas]\nHold=yes\nUser *=3 pages\n";

    spooler::CupsSpoolerOptions options;
    options.server = state_->path() + "/cups.sock";
    spooler_ = spooler::MakeCupsSpooler(options);
    platform::TIniFile(dir_.File("pagorix.ini")).WriteString("Main", "Printer name", kQueue);
    core_ = std::make_unique<TMainCore>(*spooler_, observer_, dir_.File("pagorix"));
    core_->SetQuotaTickIntervalForTesting(std::chrono::hours(1));  // the test beats itself
    core_->FormCreate();
    ASSERT_EQ(core_->MonitoredPrinter(), kQueue);
  }
  void TearDown() override {
    if (core_) core_->Shutdown();
    core_.reset();
    platform::SetClockForTesting({});
    if (running_) {
      Shell("cupsenable " + std::string(kQueue));
      Shell("cancel -a " + std::string(kQueue));
      Shell("cancel -a " + std::string(kSlowQueue));
    }
  }

  int Print(const std::string& user) {
    const CommandResult printed =
        Shell("lp -d " + std::string(kQueue) + " -U " + user + " " + state_->File("three-pages.ps"));
    EXPECT_EQ(printed.status, 0) << printed.output;
    return JobIdFrom(printed.output);
  }
  bool Serve(const std::function<bool()>& done, int seconds = 30) {
    return core_->HandOvers().ServeUntil(done, Clock::now() + std::chrono::seconds(seconds));
  }
  // What lpstat -l says of the job ("" once it has left the queue).
  std::string Shown(int id) {
    const std::string all = Shell("lpstat -l -o " + std::string(kQueue)).output;
    const std::string head = std::string(kQueue) + "-" + std::to_string(id) + " ";
    const size_t at = all.find(head);
    if (at == std::string::npos) return "";
    const size_t next = all.find("\n" + std::string(kQueue) + "-", at + 1);
    return all.substr(at, next == std::string::npos ? std::string::npos : next - at);
  }
  bool Completed(int id) {
    return Shell("lpstat -W completed -o " + std::string(kQueue)).output.find(std::string(kQueue) + "-" +
                                                                              std::to_string(id) + " ") !=
           std::string::npos;
  }
  // A user at the limit: one three-page job printed and counted.
  void UseUp(const std::string& user) {
    const int id = Print(user);
    ASSERT_TRUE(Serve([&] { return Completed(id) && core_->Quotas()->UserOver(user); }))
        << "the first job printed and counted";
  }
  std::string HeldReason(const std::string& user) {
    return std::string(kHoldReasonPrefix) + ": квота пользователя " + user + " исчерпана (3 стр. из 3 стр., " +
           QuotaPeriodName(CurrentQuotaPeriod(TQuotaPeriodKind::kMonth)) + ")";
  }

  static inline std::unique_ptr<pagorix::testing::TempDir> state_;
  static inline bool running_ = false;
  static inline std::string start_error_;

  platform::LocalTime today_{};
  pagorix::testing::TempDir dir_;
  testing::FixedTimeFormat time_format_;
  testing::RecordingObserver observer_;
  std::unique_ptr<spooler::Spooler> spooler_;
  std::unique_ptr<TMainCore> core_;
};

TEST_F(CupsQuotaTest, TheNextJobIsHeldWithItsReasonUntilQuotaRelease) {
  UseUp("ivanov");
  // The queue stopped: the job waits long enough to be seen waiting.
  ASSERT_EQ(Shell("cupsdisable " + std::string(kQueue)).status, 0);
  const int next = Print("ivanov");
  ASSERT_TRUE(Serve([&] { return Shown(next).find("job-hold-until-specified") != std::string::npos; }))
      << Shown(next);
  EXPECT_NE(Shown(next).find("Status: " + HeldReason("ivanov")), std::string::npos) << Shown(next);
  const int other = Print("petrov");
  ASSERT_TRUE(Serve([&] { return !Shown(other).empty(); }));
  ASSERT_EQ(Shell("cupsenable " + std::string(kQueue)).status, 0);
  ASSERT_TRUE(Serve([&] { return Completed(other); })) << "another user's job prints";
  EXPECT_NE(Shown(next).find("job-hold-until-specified"), std::string::npos) << "still held";

  // The command releases at the scheduler itself.
  TQuotaCommandSetup setup;
  setup.data_path = dir_.File("data/");
  setup.prices_path = dir_.File("prices.ini");
  setup.spooler = spooler_.get();
  std::ostringstream out, err;
  const std::vector<std::string> release = {"release", "ivanov"};
  ASSERT_EQ(RunQuotaCommand(release, setup, out, err), 0) << err.str();
  EXPECT_NE(out.str().find("отпущено заданий: 1"), std::string::npos) << out.str();
  EXPECT_TRUE(Serve([&] { return Completed(next); })) << Shown(next);
  core_->QuotaTick();
  // Released for the rest of the period: the next one prints at once.
  const int after = Print("ivanov");
  EXPECT_TRUE(Serve([&] { return Completed(after); })) << Shown(after);
}

TEST_F(CupsQuotaTest, AHeldJobPrintsWhenTheNextPeriodStarts) {
  UseUp("petrenko");
  ASSERT_EQ(Shell("cupsdisable " + std::string(kQueue)).status, 0);
  const int next = Print("petrenko");
  ASSERT_TRUE(Serve([&] { return Shown(next).find("job-hold-until-specified") != std::string::npos; }))
      << Shown(next);
  ASSERT_EQ(Shell("cupsenable " + std::string(kQueue)).status, 0);
  core_->QuotaTick();
  EXPECT_NE(Shown(next).find("job-hold-until-specified"), std::string::npos) << "held while the month lasts";

  // The first moment of the next month.
  today_ = today_.month == 12 ? platform::LocalTime{today_.year + 1, 1, 1, 0, 0, 0, 0}
                              : platform::LocalTime{today_.year, today_.month + 1, 1, 0, 0, 0, 0};
  core_->QuotaTick();
  EXPECT_TRUE(Serve([&] { return Completed(next); })) << Shown(next);
  EXPECT_EQ(Shown(next), "");
}

// On an idle printer the scheduler starts a job at once: one of a user
// over the limit is stopped before its first page and held.
TEST_F(CupsQuotaTest, AJobStartedAtOnceIsHeldBeforeItsFirstPage) {
  core_->ChoosePrinter(static_cast<int>(std::find(core_->PrinterNames().begin(), core_->PrinterNames().end(),
                                                  kSlowQueue) -
                                        core_->PrinterNames().begin()));
  ASSERT_EQ(core_->MonitoredPrinter(), kSlowQueue);
  const auto print = [&](const std::string& user) {
    const CommandResult printed =
        Shell("lp -d " + std::string(kSlowQueue) + " -U " + user + " " + state_->File("three-pages.ps"));
    EXPECT_EQ(printed.status, 0) << printed.output;
    return JobIdFrom(printed.output);
  };
  const auto shown = [&](int id) {
    const std::string all = Shell("lpstat -l -o " + std::string(kSlowQueue)).output;
    const size_t at = all.find(std::string(kSlowQueue) + "-" + std::to_string(id) + " ");
    return at == std::string::npos ? std::string() : all.substr(at);
  };
  const int first = print("sidorenko");
  ASSERT_TRUE(Serve([&] { return core_->Quotas()->UserOver("sidorenko"); })) << "three pages printed: " << shown(first);
  const int next = print("sidorenko");
  ASSERT_TRUE(Serve([&] { return shown(next).find("job-hold-until-specified") != std::string::npos; }))
      << shown(next);
  std::this_thread::sleep_for(std::chrono::seconds(2));  // past the queue's three pages
  EXPECT_NE(shown(next).find("Status: " + HeldReason("sidorenko")), std::string::npos) << shown(next);
  EXPECT_NE(shown(next).find("job-hold-until-specified"), std::string::npos) << "still held: " << shown(next);
}

}  // namespace
}  // namespace pagorix::app
