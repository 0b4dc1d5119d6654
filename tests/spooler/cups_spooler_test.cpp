// The CUPS spooler against a real scheduler: a private cupsd that the suite
// starts with scripts/cupsd in a temporary folder (socket only) and stops by
// its PID at the end. Jobs are sent with lp, as a user would send them.
#include "platform/datetime.h"
#include "spooler/cups_spooler.h"
#include "spooler/subscription_support.h"
#include "support/command_output.h"

#include <cups/cups.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstring>
#include <ctime>
#include <fstream>
#include <functional>
#include <map>
#include <set>
#include <thread>

namespace pagorix::spooler {
namespace {

using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;

constexpr const char* kDriverQueue = "Pagorix-Virtual";  // counts pages
constexpr const char* kRawQueue = "Pagorix-Raw";         // fast, no pages
constexpr const char* kOtherQueue = "Pagorix-Other";     // disabled: its jobs stay pending
constexpr const char* kCyrillicQueue = "Принтер-Тест";    // a name beyond ASCII
constexpr const char* kSlowQueue = "Pagorix-Slow";       // prints 3 pages, 0.5 s each

// A three-page PostScript document with page comments, so the driver queue
// counts its pages.
constexpr const char* kThreePages =
    "%!PS-Adobe-3.0\n%%Pages: 3\n%%EndComments\n"
    "%%Page: 1 1\n/Helvetica findfont 24 scalefont setfont 72 700 moveto (one) show showpage\n"
    "%%Page: 2 2\n/Helvetica findfont 24 scalefont setfont 72 700 moveto (two) show showpage\n"
    "%%Page: 3 3\n/Helvetica findfont 24 scalefont setfont 72 700 moveto (three) show showpage\n"
    "%%EOF\n";

using pagorix::testing::CommandResult;
using pagorix::testing::Shell;

std::string CupsdScript() { return std::string(PAGORIX_SOURCE_DIR) + "/scripts/cupsd"; }

// Starts a private scheduler in a new temporary folder; returns the folder,
// or an empty string with *error set.
std::string StartScheduler(const std::string& extra_arguments, std::string* error) {
  char pattern[] = "/tmp/pagorix-cups-XXXXXX";
  if (!mkdtemp(pattern)) {
    *error = "cannot create a temporary folder";
    return {};
  }
  const std::string dir = pattern;
  const CommandResult started = Shell(CupsdScript() + " start " + dir + " " + extra_arguments);
  if (started.status != 0) {
    *error = "scripts/cupsd failed: " + started.output;
    Shell("rm -rf " + dir);
    return {};
  }
  return dir;
}

void StopScheduler(const std::string& dir) {
  if (dir.empty()) return;
  Shell(CupsdScript() + " stop " + dir);
  Shell("rm -rf " + dir);
}

bool CupsdInstalled() {
  return Shell("command -v cupsd || test -x /usr/sbin/cupsd").status == 0;
}

// Sends a job with lp; returns its id, or 0.
int Lp(const std::string& arguments) {
  const CommandResult sent = Shell("lp " + arguments);
  const std::string& output = sent.output;
  if (sent.status != 0) {
    ADD_FAILURE() << "lp " << arguments << ": " << output;
    return 0;
  }
  const size_t dash = output.rfind('-', output.find(" ("));
  return dash == std::string::npos ? 0 : std::atoi(output.c_str() + dash + 1);
}

// Whether the scheduler reports the job as finished (completed, cancelled
// or aborted).
bool Finished(int job_id) {
  const std::string id = "-" + std::to_string(job_id) + " ";
  return Shell("lpstat -W completed -o").output.find(id) != std::string::npos;
}

bool WaitUntilFinished(int job_id) {
  const auto deadline = Clock::now() + milliseconds(10000);
  while (Clock::now() < deadline) {
    if (Finished(job_id)) return true;
    std::this_thread::sleep_for(milliseconds(20));
  }
  return false;
}

// Plays the program's watcher: list the jobs once, then wait for a change,
// take it, list the jobs, and remember every job seen (with the largest page
// count seen).
class Watch {
 public:
  explicit Watch(Printer& printer) : printer_(printer) {
    List();
    std::string error;
    change_ = printer.FindFirstChange(kPrinterChangeJob, &error);
    EXPECT_NE(change_, nullptr) << error;
  }

  ChangeNotification& change() { return *change_; }

  void List() {
    JobListing listing = printer_.ListJobs();
    ASSERT_TRUE(listing.ok) << listing.error;
    std::set<int32_t> ids;
    for (const JobEntry& job : listing.jobs) {
      EXPECT_TRUE(ids.insert(job.job_id).second) << "job " << job.job_id << " listed twice";
      EXPECT_EQ(job.printer_name, printer_.name());
      // Finished jobs come from the scheduler's history, which reports only
      // some attributes unless asked for them by name.
      EXPECT_EQ(job.machine_name, "localhost") << "job " << job.job_id;
      EXPECT_GE(platform::UtcFromUnixSeconds(job.submitted_at).year, 2020) << "job " << job.job_id;
      pages_seen_[job.job_id].push_back(job.pages_printed);
      JobEntry& seen = seen_[job.job_id];
      const int32_t most = std::max(seen.pages_printed, job.pages_printed);
      seen = job;
      seen.pages_printed = most;
    }
    ++listings_;
  }

  // Turns of wait, take, list until done() holds or timeout_ms pass.
  bool Until(const std::function<bool()>& done, int timeout_ms = 10000) {
    const auto deadline = Clock::now() + milliseconds(timeout_ms);
    while (!done()) {
      if (Clock::now() >= deadline) return false;
      if (change_->Wait(500) != WaitResult::kSignalled) continue;
      uint32_t flags = 0;
      if (!change_->FindNext(&flags)) continue;
      List();
    }
    return true;
  }

  bool Seen(int32_t id) const { return seen_.count(id) != 0; }
  const JobEntry& Job(int32_t id) const { return seen_.at(id); }
  int PagesOf(int32_t id) const { return Seen(id) ? seen_.at(id).pages_printed : -1; }
  // The page counts of the job in every listing that had it, in order.
  std::vector<int32_t> PageHistory(int32_t id) const {
    auto it = pages_seen_.find(id);
    return it == pages_seen_.end() ? std::vector<int32_t>{} : it->second;
  }

 private:
  Printer& printer_;
  std::unique_ptr<ChangeNotification> change_;
  std::map<int32_t, JobEntry> seen_;
  std::map<int32_t, std::vector<int32_t>> pages_seen_;
  int listings_ = 0;
};

class CupsSpoolerTest : public ::testing::Test {
 public:
  static void SetUpTestSuite() {
    if (!CupsdInstalled()) {
      skip_reason_ = "cupsd is not installed (scripts/setup installs CUPS)";
      return;
    }
    dir_ = StartScheduler(SuiteQueues(), &error_);
    if (dir_.empty()) return;
    setenv("CUPS_SERVER", (dir_ + "/cups.sock").c_str(), 1);
    Shell(std::string("cupsdisable ") + kOtherQueue);
    document_ = dir_ + "/three-pages.ps";
    std::ofstream(document_) << kThreePages;
    // A job that finished before any watching began.
    finished_before_ = Send(kRawQueue);
    finished_before_at_ = Clock::now();
    WaitUntilFinished(finished_before_);
  }

  static std::string SuiteQueues() {
    return std::string("--raw ") + kRawQueue + " --raw " + kOtherQueue + " --raw " +
           kCyrillicQueue + " --slow " + kSlowQueue;
  }

  static void TearDownTestSuite() {
    StopScheduler(dir_);
    dir_.clear();
  }

 protected:
  void SetUp() override {
    if (!skip_reason_.empty()) GTEST_SKIP() << skip_reason_;
    ASSERT_FALSE(dir_.empty()) << error_;
    spooler_ = MakeCupsSpooler();
  }

  // Sends the three-page document to `queue` with lp's further options;
  // the job's id, or 0.
  static int Send(const char* queue, const std::string& options = "") {
    return Lp(std::string("-d ") + queue + " " + options + " " + document_);
  }

  std::unique_ptr<Printer> Open(const char* name) {
    std::string error;
    auto printer = spooler_->OpenPrinter(name, &error);
    EXPECT_NE(printer, nullptr) << error;
    return printer;
  }

  static std::string dir_, error_, skip_reason_, document_;
  static int finished_before_;
  static Clock::time_point finished_before_at_;
  std::unique_ptr<Spooler> spooler_;
};

std::string CupsSpoolerTest::dir_, CupsSpoolerTest::error_, CupsSpoolerTest::skip_reason_,
    CupsSpoolerTest::document_;
int CupsSpoolerTest::finished_before_ = 0;
Clock::time_point CupsSpoolerTest::finished_before_at_;

TEST_F(CupsSpoolerTest, ListsThePrinters) {
  std::vector<PrinterInfo> printers = spooler_->ListPrinters();
  std::set<std::string> names;
  for (const PrinterInfo& p : printers) {
    names.insert(p.name);
    EXPECT_FALSE(p.is_connection) << p.name;
  }
  EXPECT_TRUE(names.count(kDriverQueue));
  EXPECT_TRUE(names.count(kRawQueue));
  EXPECT_TRUE(names.count(kOtherQueue));
  EXPECT_TRUE(names.count(kCyrillicQueue));
}

TEST_F(CupsSpoolerTest, NamesBeyondAsciiArriveAsUtf8) {
  auto printer = Open(kCyrillicQueue);
  ASSERT_TRUE(printer);
  Watch watch(*printer);
  const int id = Send(kCyrillicQueue, "-U Олена -H hold");
  ASSERT_GT(id, 0);
  ASSERT_TRUE(watch.Until([&] { return watch.Seen(id); }));
  EXPECT_EQ(watch.Job(id).printer_name, kCyrillicQueue);
  EXPECT_EQ(watch.Job(id).user_name, "Олена");
  Shell("cancel " + std::to_string(id));
}

TEST_F(CupsSpoolerTest, OpenRefusesNamesThatDenoteNoPrinter) {
  for (const char* name : {"", "No-Such-Printer", "../admin", "Pagorix-Raw/../Pagorix-Other",
                           "Pagorix-Raw?which-jobs=all"}) {
    std::string error;
    EXPECT_EQ(spooler_->OpenPrinter(name, &error), nullptr) << name;
    EXPECT_FALSE(error.empty()) << name;
  }
}

TEST_F(CupsSpoolerTest, JobSentWithLpIsListedWithItsDetailsAndPages) {
  auto printer = Open(kDriverQueue);
  ASSERT_TRUE(printer);
  Watch watch(*printer);
  const time_t before = time(nullptr);
  const int id = Send(kDriverQueue, "-U alice -t report");
  const time_t after = time(nullptr);
  ASSERT_GT(id, 0);
  ASSERT_TRUE(watch.Until([&] { return watch.PagesOf(id) == 3; })) << "pages " << watch.PagesOf(id);

  const JobEntry& job = watch.Job(id);
  EXPECT_EQ(job.job_id, id);
  EXPECT_EQ(job.printer_name, kDriverQueue);
  EXPECT_EQ(job.machine_name, "localhost");
  EXPECT_EQ(job.user_name, "alice");
  EXPECT_FALSE(job.user_name_hidden || job.machine_name_hidden || job.printer_name_hidden);
  EXPECT_GE(job.submitted_at, before);
  EXPECT_LE(job.submitted_at, after);
}

TEST_F(CupsSpoolerTest, WaitTimesOutWhenIdleAndIsSignalledSoonAfterLp) {
  auto printer = Open(kRawQueue);
  ASSERT_TRUE(printer);
  Watch watch(*printer);

  auto start = Clock::now();
  EXPECT_EQ(watch.change().Wait(600), WaitResult::kTimeout);
  const auto idle = Clock::now() - start;
  EXPECT_GE(idle, milliseconds(550));
  EXPECT_LT(idle, milliseconds(2000));

  ASSERT_GT(Send(kRawQueue), 0);
  start = Clock::now();
  EXPECT_EQ(watch.change().Wait(3000), WaitResult::kSignalled);
  EXPECT_LT(Clock::now() - start, milliseconds(1500));
  uint32_t flags = 0;
  EXPECT_TRUE(watch.change().FindNext(&flags));
  EXPECT_NE(flags & kPrinterChangeAddJob, 0u);
}

TEST_F(CupsSpoolerTest, InterruptEndsAWait) {
  auto printer = Open(kRawQueue);
  ASSERT_TRUE(printer);
  Watch watch(*printer);
  std::thread stopper([&] {
    std::this_thread::sleep_for(milliseconds(100));
    watch.change().Interrupt();
  });
  const auto start = Clock::now();
  EXPECT_EQ(watch.change().Wait(3000), WaitResult::kTimeout);
  EXPECT_LT(Clock::now() - start, milliseconds(1000));
  stopper.join();
}

TEST_F(CupsSpoolerTest, PagesThatGrowWhilePrintingAreSignalledAndListed) {
  auto printer = Open(kSlowQueue);
  ASSERT_TRUE(printer);
  Watch watch(*printer);
  const int id = Send(kSlowQueue, "-U grace");
  ASSERT_GT(id, 0);
  ASSERT_TRUE(watch.Until([&] { return watch.PagesOf(id) == 3; })) << "pages " << watch.PagesOf(id);
  const std::vector<int32_t> history = watch.PageHistory(id);
  EXPECT_TRUE(std::is_sorted(history.begin(), history.end()));
  EXPECT_TRUE(std::any_of(history.begin(), history.end(), [](int32_t p) { return p == 1 || p == 2; }))
      << "no listing while the job was printing";
}

TEST_F(CupsSpoolerTest, HeldJobIsListedAndAgainWithItsPagesWhenReleased) {
  auto printer = Open(kDriverQueue);
  ASSERT_TRUE(printer);
  Watch watch(*printer);
  const int id = Send(kDriverQueue, "-U bob -H hold");
  ASSERT_GT(id, 0);
  ASSERT_TRUE(watch.Until([&] { return watch.Seen(id); }));
  EXPECT_EQ(watch.PagesOf(id), 0);

  ASSERT_EQ(Shell("lp -i " + std::to_string(id) + " -H resume").status, 0);
  ASSERT_TRUE(watch.Until([&] { return watch.PagesOf(id) == 3; })) << "pages " << watch.PagesOf(id);
  EXPECT_EQ(watch.Job(id).user_name, "bob");
}

// A job queued before the printer was opened is listed, and listed again
// once it has printed, with its final count.
TEST_F(CupsSpoolerTest, JobQueuedBeforeOpeningIsListedUntilItsFinalCount) {
  const int id = Send(kDriverQueue, "-U ida -H hold");
  ASSERT_GT(id, 0);
  auto printer = Open(kDriverQueue);
  ASSERT_TRUE(printer);
  Watch watch(*printer);
  ASSERT_TRUE(watch.Seen(id)) << "the first listing has the queued job";
  EXPECT_EQ(watch.PagesOf(id), 0);
  ASSERT_EQ(Shell("lp -i " + std::to_string(id) + " -H resume").status, 0);
  ASSERT_TRUE(watch.Until([&] { return watch.PagesOf(id) == 3 && watch.Job(id).ended; }))
      << "pages " << watch.PagesOf(id);
  EXPECT_EQ(watch.Job(id).user_name, "ida");
}

TEST_F(CupsSpoolerTest, JobCancelledBeforeItStartedIsStillListed) {
  auto printer = Open(kDriverQueue);
  ASSERT_TRUE(printer);
  Watch watch(*printer);
  const int id = Send(kDriverQueue, "-U carol -H hold");
  ASSERT_GT(id, 0);
  ASSERT_EQ(Shell("cancel " + std::to_string(id)).status, 0);
  ASSERT_TRUE(WaitUntilFinished(id));
  // Not queued any more: only the events can bring it into a listing.
  ASSERT_TRUE(watch.Until([&] { return watch.Seen(id); }));
  EXPECT_EQ(watch.Job(id).user_name, "carol");
}

TEST_F(CupsSpoolerTest, EveryJobOfABurstIsListedWithItsPages) {
  auto printer = Open(kDriverQueue);
  ASSERT_TRUE(printer);
  Watch watch(*printer);
  // Sent while the watcher runs, as users would send them.
  std::vector<int> ids;
  std::atomic<bool> sent{false};
  std::thread sender([&] {
    for (int i = 0; i < 20; ++i)
      ids.push_back(Send(kDriverQueue, "-U dave"));
    sent = true;
  });
  const bool all_done = watch.Until(
      [&] {
        if (!sent) return false;
        for (int id : ids)
          if (watch.PagesOf(id) != 3) return false;
        return true;
      },
      30000);
  sender.join();
  ASSERT_EQ(ids.size(), 20u);
  for (int id : ids) EXPECT_EQ(watch.PagesOf(id), 3) << "job " << id;
  EXPECT_TRUE(all_done);
}

TEST_F(CupsSpoolerTest, LostEventsLeadToAListingOfEveryJobSinceWatchingBegan) {
  // The job of the suite's start must be from an earlier second than the
  // printer's opening, so that only the rule can keep it out.
  std::this_thread::sleep_until(finished_before_at_ + milliseconds(1100));
  auto printer = Open(kRawQueue);
  ASSERT_TRUE(printer);
  Watch watch(*printer);
  EXPECT_FALSE(watch.Seen(finished_before_));

  // A job that comes and goes, then more events than the scheduler keeps.
  const int id = Send(kRawQueue, "-U erin");
  ASSERT_GT(id, 0);
  ASSERT_TRUE(WaitUntilFinished(id));
  cupsSetUser("flood");
  for (int i = 0; i < 120; ++i)
    ASSERT_GT(cupsPrintFile(kOtherQueue, document_.c_str(), "flood", 0, nullptr), 0)
        << cupsLastErrorString();

  ASSERT_TRUE(watch.Until([&] { return watch.Seen(id); }));
  EXPECT_EQ(watch.Job(id).user_name, "erin");
  EXPECT_FALSE(watch.Seen(finished_before_)) << "a job finished before watching was listed";
  Shell(std::string("cancel -a ") + kOtherQueue);
}

TEST_F(CupsSpoolerTest, SubscriptionLivesFromOpeningUntilTheChangeObjectCloses) {
  const auto count_subscriptions = [] { return static_cast<int>(testing::Subscriptions().size()); };
  const int before = count_subscriptions();
  auto printer = Open(kRawQueue);
  ASSERT_TRUE(printer);
  EXPECT_EQ(count_subscriptions(), before + 1);
  {
    Watch watch(*printer);
    EXPECT_EQ(count_subscriptions(), before + 1) << "the opening's subscription is handed on";
  }
  EXPECT_EQ(count_subscriptions(), before);
  printer.reset();
  EXPECT_EQ(count_subscriptions(), before);

  Open(kRawQueue).reset();
  EXPECT_EQ(count_subscriptions(), before) << "closing an unwatched printer cancels it too";
}

// The subscription's lease is short, so that one a killed program leaves
// behind soon ends, and the waits renew it while the program watches.
TEST_F(CupsSpoolerTest, TheSubscriptionsLeaseIsShortAndTheWaitsRenewIt) {
  const std::map<int, int> before = testing::Subscriptions();
  auto printer = Open(kRawQueue);
  ASSERT_TRUE(printer);
  Watch watch(*printer);
  std::map<int, int> now = testing::Subscriptions();
  ASSERT_EQ(now.size(), before.size() + 1);
  for (const auto& [id, lease] : now)
    if (!before.count(id)) {
      EXPECT_TRUE(lease > 0 && lease <= 60) << "lease " << lease;
    }

  CupsSpoolerOptions options;
  // The scheduler keeps leases in whole seconds, so a lease of 2 may end
  // after little more than 1 second: 3 leaves a loaded machine time to renew.
  options.lease_seconds = 3;
  auto short_lease = MakeCupsSpooler(options);
  std::string error;
  auto renewed = short_lease->OpenPrinter(kRawQueue, &error);
  ASSERT_TRUE(renewed) << error;
  Watch renewing(*renewed);
  const std::map<int, int> watched = testing::Subscriptions();
  renewing.Until([] { return false; }, 4500);  // waits, past a lease and a half
  EXPECT_EQ(testing::Subscriptions(), watched) << "still there, the same";
  const int id = Send(kRawQueue, "-U gina");
  ASSERT_GT(id, 0);
  EXPECT_TRUE(renewing.Until([&] { return renewing.Seen(id); }, 3000)) << "still signalled";
}

// A watcher killed without cancelling its subscription leaves it to its
// lease: the scheduler ends it soon.
TEST_F(CupsSpoolerTest, AKilledWatchersSubscriptionEndsWithItsLease) {
  const size_t before = testing::Subscriptions().size();
  int ready[2];
  ASSERT_EQ(pipe(ready), 0);
  const pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    CupsSpoolerOptions options;
    // The scheduler keeps leases in whole seconds, so a lease of 2 may end
  // after little more than 1 second: 3 leaves a loaded machine time to renew.
  options.lease_seconds = 3;
    auto spooler = MakeCupsSpooler(options);
    std::string error;
    auto printer = spooler->OpenPrinter(kRawQueue, &error);
    auto change = printer ? printer->FindFirstChange(kPrinterChangeJob, &error) : nullptr;
    const char done = change ? 'y' : 'n';
    [[maybe_unused]] const ssize_t written = write(ready[1], &done, 1);
    pause();
    _exit(0);
  }
  char done = 0;
  ASSERT_EQ(read(ready[0], &done, 1), 1);
  close(ready[0]);
  close(ready[1]);
  ASSERT_EQ(done, 'y');
  EXPECT_EQ(testing::Subscriptions().size(), before + 1);
  kill(child, SIGKILL);
  waitpid(child, nullptr, 0);
  const auto deadline = Clock::now() + milliseconds(10000);
  while (testing::Subscriptions().size() > before && Clock::now() < deadline) std::this_thread::sleep_for(milliseconds(100));
  EXPECT_EQ(testing::Subscriptions().size(), before) << "the killed watcher's subscription is gone";
}

TEST_F(CupsSpoolerTest, HiddenJobAttributesAreReported) {
  // A scheduler with the usual privacy: only owners and administrators see
  // who sent a job and from where.
  std::string error;
  const std::string dir = StartScheduler("--raw Private-Raw --private-values", &error);
  ASSERT_FALSE(dir.empty()) << error;
  const std::string socket = dir + "/cups.sock";
  const CommandResult sent = Shell("lp -h " + socket + " -d Private-Raw -U alice -H hold " + document_);
  ASSERT_EQ(sent.status, 0) << sent.output;

  auto list_as = [&](const char* user) {
    CupsSpoolerOptions options;
    options.server = socket;
    options.requesting_user = user;
    auto spooler = MakeCupsSpooler(options);
    std::string why;
    auto printer = spooler->OpenPrinter("Private-Raw", &why);
    JobListing listing;
    listing.error = why;
    if (printer) listing = printer->ListJobs();
    return listing;
  };

  JobListing as_bob = list_as("bob");
  ASSERT_TRUE(as_bob.ok) << as_bob.error;
  ASSERT_EQ(as_bob.jobs.size(), 1u);
  EXPECT_TRUE(as_bob.attributes_hidden);
  const JobEntry& hidden = as_bob.jobs[0];
  EXPECT_TRUE(hidden.user_name_hidden);
  EXPECT_TRUE(hidden.machine_name_hidden);
  EXPECT_EQ(hidden.user_name, "");
  EXPECT_EQ(hidden.machine_name, "");
  EXPECT_EQ(hidden.printer_name, "Private-Raw");
  EXPECT_GT(hidden.job_id, 0);
  EXPECT_GT(platform::UtcFromUnixSeconds(hidden.submitted_at).year, 2000);

  JobListing as_alice = list_as("alice");
  ASSERT_TRUE(as_alice.ok) << as_alice.error;
  ASSERT_EQ(as_alice.jobs.size(), 1u);
  EXPECT_FALSE(as_alice.attributes_hidden);
  EXPECT_EQ(as_alice.jobs[0].user_name, "alice");
  StopScheduler(dir);
}

TEST_F(CupsSpoolerTest, WatchingGoesOnAfterTheSchedulerRestarts) {
  auto printer = Open(kRawQueue);
  ASSERT_TRUE(printer);
  Watch watch(*printer);
  ASSERT_EQ(Shell(CupsdScript() + " stop " + dir_).status, 0);
  EXPECT_EQ(watch.change().Wait(300), WaitResult::kFailed);
  EXPECT_FALSE(printer->ListJobs().ok);
  const CommandResult restarted = Shell(CupsdScript() + " start " + dir_ + " " + SuiteQueues());
  ASSERT_EQ(restarted.status, 0) << restarted.output;

  const int id = Send(kRawQueue, "-U frank");
  ASSERT_GT(id, 0);
  ASSERT_TRUE(watch.Until([&] { return watch.Seen(id); }));
  EXPECT_EQ(watch.Job(id).user_name, "frank");
}

// A queue deleted while a job of it was held (the scheduler drops its jobs
// with it) and made again under its name: the listings that ask for the
// held job by id go on, and the new queue's jobs are listed.
TEST_F(CupsSpoolerTest, AQueueDeletedAndMadeAgainIsListedAgain) {
  const std::string queue = "Pagorix-Gone";
  ASSERT_EQ(Shell("lpadmin -p " + queue + " -E -v file:///dev/null").status, 0);
  auto printer = Open(queue.c_str());
  ASSERT_TRUE(printer);
  Watch watch(*printer);
  const int held = Send(queue.c_str(), "-U alice -H hold");
  ASSERT_TRUE(watch.Until([&] { return watch.Seen(held); }));
  ASSERT_EQ(Shell("lpadmin -x " + queue).status, 0);
  ASSERT_EQ(Shell("lpadmin -p " + queue + " -E -v file:///dev/null").status, 0);
  const int later = Send(queue.c_str(), "-U bob");
  ASSERT_GT(later, 0);
  EXPECT_TRUE(watch.Until([&] { return watch.Seen(later); })) << "listed after the queue came back";
  const JobListing listing = printer->ListHistory();
  EXPECT_TRUE(listing.ok) << listing.error;
  EXPECT_GE(listing.newest_job_id, later);
  EXPECT_GT(listing.oldest_job_id, 0);
  EXPECT_LE(listing.oldest_job_id, later);
  Shell("lpadmin -x " + queue);
}

// A job held with a reason stays in the queue, lpstat -l shows the user the
// reason as its status, ListHeldJobs finds it by the reason's beginning,
// and a release lets it go on (pending again), the reason gone.
TEST_F(CupsSpoolerTest, HeldJobShowsItsReasonUntilReleased) {
  const int id = Send(kOtherQueue, "-U ivanov");  // a stopped queue: it stays pending
  ASSERT_GT(id, 0);
  const std::string reason = "Pagorix: задание задержано, квота ivanov исчерпана (100 стр.)";
  std::string error;
  ASSERT_TRUE(spooler_->HoldJob(id, reason, &error)) << error;

  const CommandResult shown = Shell("lpstat -l -o " + std::string(kOtherQueue));
  EXPECT_NE(shown.output.find("Status: " + reason), std::string::npos) << shown.output;
  EXPECT_NE(shown.output.find("job-hold-until-specified"), std::string::npos) << shown.output;
  bool ok = false;
  const std::vector<HeldJob> held = spooler_->ListHeldJobs("Pagorix:", &ok);
  EXPECT_TRUE(ok);
  const auto found = std::find_if(held.begin(), held.end(), [&](const HeldJob& job) { return job.job_id == id; });
  ASSERT_NE(found, held.end());
  EXPECT_EQ(found->user_name, "ivanov");
  EXPECT_EQ(found->printer_name, kOtherQueue);
  EXPECT_EQ(found->reason, reason);
  EXPECT_TRUE(spooler_->ListHeldJobs("Другая причина", &ok).empty()) << "a hold of another reason is not ours";

  ASSERT_TRUE(spooler_->ReleaseJob(id, &error)) << error;
  const CommandResult released = Shell("lpstat -l -o " + std::string(kOtherQueue));
  EXPECT_EQ(released.output.find("Status:"), std::string::npos) << "no reason left: " << released.output;
  EXPECT_EQ(released.output.find("job-hold-until-specified"), std::string::npos) << released.output;
  EXPECT_TRUE(spooler_->ListHeldJobs("Pagorix:", &ok).empty());
  EXPECT_FALSE(spooler_->ReleaseJob(id, &error)) << "a job no longer held";
  Shell("cancel " + std::to_string(id));
}

// A job that has begun printing (its first page not out yet) is stopped
// and held with its reason; once released it prints from its start.
TEST_F(CupsSpoolerTest, AJobThatHasBegunIsHeldWithItsReason) {
  const int id = Send(kSlowQueue, "-U ivanov");
  ASSERT_GT(id, 0);
  const Clock::time_point until = Clock::now() + std::chrono::seconds(5);
  while (Clock::now() < until && Shell("lpstat -l -o " + std::string(kSlowQueue)).output.find("job-printing") ==
                                     std::string::npos)
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  std::string error;
  const std::string reason = "Pagorix: задание задержано, квота исчерпана";
  ASSERT_TRUE(spooler_->HoldJob(id, reason, &error)) << error;
  std::this_thread::sleep_for(std::chrono::milliseconds(2000));  // past the slow queue's three pages
  const std::string shown = Shell("lpstat -l -o " + std::string(kSlowQueue)).output;
  EXPECT_NE(shown.find("Status: " + reason), std::string::npos) << shown;
  EXPECT_NE(shown.find("job-hold-until-specified"), std::string::npos) << shown;
  ASSERT_TRUE(spooler_->ReleaseJob(id, &error)) << error;
  EXPECT_TRUE(WaitUntilFinished(id)) << "printed once released";
}

}  // namespace
}  // namespace pagorix::spooler

namespace pagorix::spooler {
namespace {

// A print server's service watches every queue with one change object for
// the whole scheduler: it hears which printers' jobs changed and which
// printers came and went, and it hands each open printer the jobs its
// events named, so no printer subscribes on its own meanwhile.
// Waits and takes the changes until done() holds or timeout_ms pass.
bool Until(Spooler& spooler, ChangeNotification& change, ServerChanges& gathered, const std::function<bool()>& done,
           int timeout_ms = 10000) {
    const auto deadline = Clock::now() + milliseconds(timeout_ms);
    while (!done()) {
      if (Clock::now() >= deadline) return false;
      if (change.Wait(500) != WaitResult::kSignalled) continue;
      uint32_t flags = 0;
      if (!change.FindNext(&flags)) continue;
      ServerChanges taken = spooler.TakeServerChanges();
      gathered.jobs_changed.merge(taken.jobs_changed);
      gathered.printers_added.merge(taken.printers_added);
      gathered.printers_deleted.merge(taken.printers_deleted);
      gathered.anything = gathered.anything || taken.anything;
    }
    return true;
}

std::unique_ptr<ChangeNotification> WatchServer(Spooler& spooler) {
  std::string error;
  auto change = spooler.FindFirstServerChange(kPrinterChangeJob | kPrinterChangePrinter, &error);
  EXPECT_NE(change, nullptr) << error;
  return change;
}

TEST_F(CupsSpoolerTest, ServerChangeListsTheSchedulersQueuesAndSaysWhenItDoesNotAnswer) {
  const PrinterListing listing = spooler_->ListPrinterQueues();
  ASSERT_TRUE(listing.ok) << listing.error;
  std::set<std::string> names;
  for (const PrinterInfo& info : listing.printers) {
    names.insert(info.name);
    EXPECT_FALSE(info.is_connection) << info.name;
  }
  EXPECT_EQ(names, (std::set<std::string>{kDriverQueue, kRawQueue, kOtherQueue, kCyrillicQueue, kSlowQueue}));

  CupsSpoolerOptions nowhere;
  nowhere.server = dir_ + "/no-such.sock";
  const PrinterListing silent = MakeCupsSpooler(nowhere)->ListPrinterQueues();
  EXPECT_FALSE(silent.ok);
  EXPECT_TRUE(silent.printers.empty());
  EXPECT_FALSE(silent.error.empty());
}

TEST_F(CupsSpoolerTest, ServerChangeHearsTheJobsOfEveryPrinterAndHandsThemToTheOpenPrinters) {
  const auto count_subscriptions = [] { return static_cast<int>(testing::Subscriptions().size()); };
  const int before = count_subscriptions();
  auto change = WatchServer(*spooler_);
  ASSERT_TRUE(change);
  auto raw = Open(kRawQueue);
  auto cyrillic = Open(kCyrillicQueue);
  ASSERT_TRUE(raw && cyrillic);
  EXPECT_EQ(count_subscriptions(), before + 1) << "one subscription for the server, none per printer";
  ASSERT_TRUE(raw->ListJobs().ok);
  ASSERT_TRUE(cyrillic->ListJobs().ok);

  const int on_raw = Send(kRawQueue, "-U hana");
  const int on_cyrillic = Send(kCyrillicQueue, "-U ivan");
  ASSERT_GT(on_raw, 0);
  ASSERT_GT(on_cyrillic, 0);
  ServerChanges gathered;
  ASSERT_TRUE(Until(*spooler_, *change, gathered, [&] {
    return gathered.jobs_changed.count(kRawQueue) && gathered.jobs_changed.count(kCyrillicQueue);
  }));
  EXPECT_TRUE(gathered.printers_added.empty());
  const auto listed = [](Printer& printer, int id) {
    const JobListing listing = printer.ListJobs();
    return std::any_of(listing.jobs.begin(), listing.jobs.end(), [&](const JobEntry& job) { return job.job_id == id; });
  };
  EXPECT_TRUE(listed(*raw, on_raw));
  EXPECT_TRUE(listed(*cyrillic, on_cyrillic));
  change.reset();
  EXPECT_EQ(count_subscriptions(), before);
}

TEST_F(CupsSpoolerTest, ServerChangeHearsPrintersAddedAndDeleted) {
  auto change = WatchServer(*spooler_);
  ASSERT_TRUE(change);
  ASSERT_EQ(Shell("lpadmin -p Pagorix-Added -E -v file:///dev/null").status, 0);
  ServerChanges gathered;
  ASSERT_TRUE(Until(*spooler_, *change, gathered, [&] { return gathered.printers_added.count("Pagorix-Added") > 0; }));
  const PrinterListing with_it = spooler_->ListPrinterQueues();
  EXPECT_TRUE(std::any_of(with_it.printers.begin(), with_it.printers.end(),
                          [](const PrinterInfo& info) { return info.name == "Pagorix-Added"; }));

  ASSERT_EQ(Shell("lpadmin -x Pagorix-Added").status, 0);
  ASSERT_TRUE(Until(*spooler_, *change, gathered, [&] { return gathered.printers_deleted.count("Pagorix-Added") > 0; }));
}

}  // namespace
}  // namespace pagorix::spooler
