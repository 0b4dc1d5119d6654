// The simulated spooler keeps the contract of the spooler interface that the
// program's capture tests rely on: listings, change signalling, failures.
#include "platform/datetime.h"
#include "spooler/simulated_spooler.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

namespace pagorix::spooler {
namespace {

using std::chrono::milliseconds;
using Clock = std::chrono::steady_clock;
// A fixed moment, not the current time, so that a listing can be compared with it exactly.
const int64_t kSubmitted = platform::UnixSecondsFromUtc({2024, 3, 5, 14, 7, 33});

// Leaves printer_name unset: the listing test finds "Office" in it, so the name comes from the
// queue given to AddJob and not from the entry.
JobEntry Job(int32_t id, int32_t total = 0, int32_t printed = 0) {
  JobEntry job;
  job.job_id = id;
  job.machine_name = "pc1";
  job.user_name = "anna";
  job.total_pages = total;
  job.pages_printed = printed;
  job.submitted_at = kSubmitted;
  return job;
}

// GoogleTest builds a new fixture for each test, so counters and injected failures start afresh. A
// test begins with two printers and one open handle on "Office", which the handle counts below
// include.
class SimulatedSpoolerTest : public ::testing::Test {
 protected:
  SimulatedSpoolerTest() {
    spooler.AddPrinter("Office");
    spooler.AddPrinter("Remote", /*is_connection=*/true);
    printer = spooler.OpenPrinter("Office", nullptr);
  }

  // Uses EXPECT_NE because the ASSERT macros return without a value and so cannot stand in a
  // function that returns one. The default filter lets through the add, write, set and delete
  // flags of jobs.
  std::unique_ptr<ChangeNotification> Watch(uint32_t filter = kPrinterChangeJob) {
    std::string error;
    auto change = printer->FindFirstChange(filter, &error);
    EXPECT_NE(change, nullptr) << error;
    return change;
  }

  // Declared before the printer handle: members are destroyed in reverse order, so the handle goes
  // first and the spooler outlives it. Change objects held by a test body are gone before both.
  SimulatedSpooler spooler;
  std::unique_ptr<Printer> printer;
};

TEST_F(SimulatedSpoolerTest, PrintersInOrderOfAddingWithConnectionsMarked) {
  // By name this one would sort before "Office"; finding it at index 2 shows that the order of
  // adding counts.
  spooler.AddPrinter("A-Last");
  auto printers = spooler.ListPrinters();
  ASSERT_EQ(printers.size(), 3u);
  EXPECT_EQ(printers[0].name, "Office");
  EXPECT_FALSE(printers[0].is_connection);
  EXPECT_EQ(printers[1].name, "Remote");
  EXPECT_TRUE(printers[1].is_connection);
  EXPECT_EQ(printers[2].name, "A-Last");
}

TEST_F(SimulatedSpoolerTest, OpenRefusesEmptyAndUnknownNames) {
  // "office" differs from an existing printer only in case, so names must match exactly.
  for (const char* name : {"", "Nobody", "office"}) {
    std::string error;
    EXPECT_EQ(spooler.OpenPrinter(name, &error), nullptr) << name;
    EXPECT_FALSE(error.empty()) << name;
  }
  // The one handle is the fixture's own; the three refused opens add nothing to the count.
  EXPECT_EQ(spooler.open_printer_count(), 1);
  printer.reset();
  EXPECT_EQ(spooler.open_printer_count(), 0);
}

TEST_F(SimulatedSpoolerTest, EmptyQueueListsNothing) {
  JobListing listing = printer->ListJobs();
  EXPECT_TRUE(listing.ok);
  EXPECT_TRUE(listing.jobs.empty());
  EXPECT_FALSE(listing.attributes_hidden);
}

TEST_F(SimulatedSpoolerTest, ListsEveryJobWithLongNamesInIdOrder) {
  // The id follows the 300 characters, so a name cut short anywhere would lose it and fail the
  // comparison.
  const std::string long_name(300, 'x');
  // Added from 400 down to 1, so rising ids in the listing cannot be just the order of adding.
  for (int id = 400; id >= 1; --id) {
    JobEntry job = Job(id);
    job.user_name = long_name + std::to_string(id);
    job.machine_name = "компьютер-" + std::to_string(id);  // UTF-8
    spooler.AddJob("Office", job);
  }
  // A job in another queue: the count of 400 below shows that it stays out of this printer's
  // listing.
  spooler.AddJob("Remote", Job(1000));

  JobListing listing = printer->ListJobs();
  ASSERT_TRUE(listing.ok);
  ASSERT_EQ(listing.jobs.size(), 400u);
  for (int i = 0; i < 400; ++i) {
    const JobEntry& job = listing.jobs[i];
    EXPECT_EQ(job.job_id, i + 1);
    EXPECT_EQ(job.printer_name, "Office");
    EXPECT_EQ(job.user_name, long_name + std::to_string(i + 1));
    EXPECT_EQ(job.machine_name, "компьютер-" + std::to_string(i + 1));
  }
}

TEST_F(SimulatedSpoolerTest, UpdatesAndRemovalsShowInTheNextListing) {
  spooler.AddJob("Office", Job(7, 3, 0));
  // Five pages printed of a total of three: the count is listed as set, not capped at the total.
  EXPECT_TRUE(spooler.UpdateJob("Office", 7, [](JobEntry& job) { job.pages_printed = 5; }));
  JobListing listing = printer->ListJobs();
  ASSERT_EQ(listing.jobs.size(), 1u);
  EXPECT_EQ(listing.jobs[0].total_pages, 3);
  EXPECT_EQ(listing.jobs[0].pages_printed, 5);
  EXPECT_EQ(listing.jobs[0].submitted_at, kSubmitted);

  EXPECT_TRUE(spooler.RemoveJob("Office", 7));
  // A job that is already gone makes both the removal and the update return false.
  EXPECT_FALSE(spooler.RemoveJob("Office", 7));
  EXPECT_FALSE(spooler.UpdateJob("Office", 7, [](JobEntry&) {}));
  EXPECT_TRUE(printer->ListJobs().jobs.empty());
}

TEST_F(SimulatedSpoolerTest, HiddenAttributesAreReported) {
  JobEntry job = Job(1);
  job.user_name.clear();
  // One job with this mark is enough to set attributes_hidden for the whole listing.
  job.user_name_hidden = true;
  spooler.AddJob("Office", job);
  JobListing listing = printer->ListJobs();
  EXPECT_TRUE(listing.attributes_hidden);
  EXPECT_TRUE(listing.jobs.at(0).user_name_hidden);
}

TEST_F(SimulatedSpoolerTest, EachKindOfChangeSignalsWithItsFlag) {
  auto change = Watch();
  struct Case {
    const char* what;
    std::function<void()> act;
    uint32_t flag;
  };
  // The order matters: the first case adds job 1, the next two change it and the last removes it.
  // An update's flag depends on what the callback altered: pages_printed gives the write flag,
  // user_name the set flag.
  const Case cases[] = {
      {"add", [&] { spooler.AddJob("Office", Job(1, 2)); }, kPrinterChangeAddJob},
      {"pages", [&] { spooler.UpdateJob("Office", 1, [](JobEntry& j) { j.pages_printed = 1; }); },
       kPrinterChangeWriteJob},
      {"set", [&] { spooler.UpdateJob("Office", 1, [](JobEntry& j) { j.user_name = "b"; }); },
       kPrinterChangeSetJob},
      {"remove", [&] { spooler.RemoveJob("Office", 1); }, kPrinterChangeDeleteJob},
  };
  for (const Case& c : cases) {
    c.act();
    EXPECT_EQ(change->Wait(1000), WaitResult::kSignalled) << c.what;
    uint32_t flags = 0;
    // Taking the flags also arms the object again, so the short wait below must time out instead
    // of reporting the same change twice.
    EXPECT_TRUE(change->FindNext(&flags)) << c.what;
    EXPECT_EQ(flags, c.flag) << c.what;
    EXPECT_EQ(change->Wait(10), WaitResult::kTimeout) << c.what << ": not re-armed";
  }
}

TEST_F(SimulatedSpoolerTest, ChangesMergeUntilTaken) {
  auto change = Watch();
  spooler.AddJob("Office", Job(1));
  spooler.AddJob("Office", Job(2));
  spooler.RemoveJob("Office", 1);
  uint32_t flags = 0;
  // A wait of 0 only polls. The changes came before it and were kept, and the two adds share one
  // flag, so three changes leave two flags.
  ASSERT_EQ(change->Wait(0), WaitResult::kSignalled);
  ASSERT_TRUE(change->FindNext(&flags));
  EXPECT_EQ(flags, kPrinterChangeAddJob | kPrinterChangeDeleteJob);
}

TEST_F(SimulatedSpoolerTest, OtherPrintersAndFilteredChangesDoNotSignal) {
  // Of the next three changes, the removal on "Remote" has the right kind but the wrong printer,
  // and the add on "Office" the right printer but the wrong kind. Neither may signal.
  auto change = Watch(kPrinterChangeDeleteJob);
  spooler.AddJob("Remote", Job(1));
  spooler.RemoveJob("Remote", 1);
  spooler.AddJob("Office", Job(2));
  EXPECT_EQ(change->Wait(10), WaitResult::kTimeout);
  spooler.RemoveJob("Office", 2);
  EXPECT_EQ(change->Wait(10), WaitResult::kSignalled);
}

TEST_F(SimulatedSpoolerTest, WaitTimesOutAndWakesForAChangeFromAnotherThread) {
  auto change = Watch();
  auto start = Clock::now();
  EXPECT_EQ(change->Wait(50), WaitResult::kTimeout);
  // Five milliseconds of slack below the 50 asked for.
  EXPECT_GE(Clock::now() - start, milliseconds(45));

  std::thread adder([&] {
    // Holds the add back until the main thread is inside Wait, so that the change has to wake it.
    // A failed ASSERT here leaves only this lambda; no job is added and the main wait then times
    // out.
    ASSERT_TRUE(spooler.WaitUntilWaiting(1, 5000));
    spooler.AddJob("Office", Job(3));
  });
  start = Clock::now();
  EXPECT_EQ(change->Wait(10000), WaitResult::kSignalled);
  EXPECT_LT(Clock::now() - start, milliseconds(5000));
  adder.join();
}

TEST_F(SimulatedSpoolerTest, InterruptEndsAWaitEarlyOrTheNextOne) {
  auto change = Watch();
  std::thread stopper([&] {
    ASSERT_TRUE(spooler.WaitUntilWaiting(1, 5000));
    change->Interrupt();
  });
  const auto start = Clock::now();
  // An interrupted wait gives the same result as one that ran out, so only the elapsed time below
  // tells them apart.
  EXPECT_EQ(change->Wait(10000), WaitResult::kTimeout);
  EXPECT_LT(Clock::now() - start, milliseconds(5000));
  stopper.join();

  // No wait is running now, so the interrupt has to be kept for the next one.
  change->Interrupt();
  EXPECT_EQ(change->Wait(10000), WaitResult::kTimeout);
  EXPECT_EQ(spooler.waiting_count(), 0);
}

TEST_F(SimulatedSpoolerTest, InjectedFailures) {
  spooler.AddJob("Office", Job(1));

  spooler.FailListings(1);
  JobListing failed = printer->ListJobs();
  EXPECT_FALSE(failed.ok);
  EXPECT_FALSE(failed.error.empty());
  EXPECT_TRUE(failed.jobs.empty());
  EXPECT_TRUE(printer->ListJobs().ok);
  // The failed listing counts as well as the good one.
  EXPECT_EQ(spooler.listing_count(), 2);

  spooler.FailFindFirstChange(1);
  std::string error;
  EXPECT_EQ(printer->FindFirstChange(kPrinterChangeJob, &error), nullptr);
  EXPECT_FALSE(error.empty());
  auto change = Watch();
  // The refused request left no change object behind; the one counted is from Watch.
  EXPECT_EQ(spooler.open_change_count(), 1);

  // The job is added while failures are still due: two waits fail without using up the change, and
  // the third reports it.
  spooler.FailWaits(2);
  spooler.AddJob("Office", Job(2));
  EXPECT_EQ(change->Wait(1000), WaitResult::kFailed);
  EXPECT_EQ(change->Wait(1000), WaitResult::kFailed);
  EXPECT_EQ(change->Wait(1000), WaitResult::kSignalled);

  spooler.FailFindNext(1);
  // Starts at 1 so that the 0 expected below proves a failed FindNext clears it.
  uint32_t flags = 1;
  EXPECT_FALSE(change->FindNext(&flags));
  EXPECT_EQ(flags, 0u);
  EXPECT_EQ(change->Wait(0), WaitResult::kSignalled) << "a failed FindNext keeps the change";
  EXPECT_TRUE(change->FindNext(&flags));
  EXPECT_EQ(flags, kPrinterChangeAddJob);

  // A negative count fails listings until it is set back to 0.
  spooler.FailListings(-1);
  EXPECT_FALSE(printer->ListJobs().ok);
  EXPECT_FALSE(printer->ListJobs().ok);
  spooler.FailListings(0);
  EXPECT_TRUE(printer->ListJobs().ok);

  change.reset();
  EXPECT_EQ(spooler.open_change_count(), 0);
}

// The handle opened earlier outlives its printer: it can still be called, but its listings fail.
TEST_F(SimulatedSpoolerTest, RemovedPrinterFailsListingsOfOpenHandles) {
  spooler.RemovePrinter("Office");
  EXPECT_FALSE(printer->ListJobs().ok);
  EXPECT_EQ(spooler.OpenPrinter("Office", nullptr), nullptr);
  EXPECT_EQ(spooler.ListPrinters().size(), 1u);
}

}  // namespace
}  // namespace pagorix::spooler

namespace pagorix::spooler {
namespace {

TEST_F(SimulatedSpoolerTest, TheServersChangeObjectHearsEveryPrinterAndThePrintersComingAndGoing) {
  std::string error;
  auto change = spooler.FindFirstServerChange(kPrinterChangeJob | kPrinterChangePrinter, &error);
  ASSERT_TRUE(change) << error;
  // The fixture's two printers were added before this watch and are not reported as changes.
  EXPECT_TRUE(spooler.TakeServerChanges().empty());
  spooler.AddPrinter("Second");
  spooler.AddJob("Office", Job(1));
  spooler.AddJob("Second", Job(2));
  spooler.RemovePrinter("Remote");
  ASSERT_EQ(change->Wait(0), WaitResult::kSignalled);
  uint32_t flags = 0;
  ASSERT_TRUE(change->FindNext(&flags));
  // No job was removed here: the delete-job flag comes with the removal of "Remote", which for the
  // same reason appears in jobs_changed below.
  EXPECT_EQ(flags, kPrinterChangeAddPrinter | kPrinterChangeAddJob | kPrinterChangeDeletePrinter |
                       kPrinterChangeDeleteJob);
  // The names are kept apart from the flags: FindNext has already taken the flags, yet the names
  // are still here, and this call empties them.
  const ServerChanges changes = spooler.TakeServerChanges();
  EXPECT_EQ(changes.jobs_changed, (std::set<std::string>{"Office", "Second", "Remote"}));
  EXPECT_EQ(changes.printers_added, std::set<std::string>{"Second"});
  EXPECT_EQ(changes.printers_deleted, std::set<std::string>{"Remote"});
  EXPECT_TRUE(spooler.TakeServerChanges().empty()) << "taken once";
  EXPECT_EQ(change->Wait(10), WaitResult::kTimeout) << "a whole server is never missing";

  spooler.FailPrinterListings(1);
  EXPECT_FALSE(spooler.ListPrinterQueues().ok);
  const PrinterListing listing = spooler.ListPrinterQueues();
  ASSERT_TRUE(listing.ok);
  // "Office" and "Second" are left, as "Remote" was removed.
  EXPECT_EQ(listing.printers.size(), 2u);
  // The same injected failure serves a printer's change object and the server's.
  spooler.FailFindFirstChange(1);
  EXPECT_FALSE(spooler.FindFirstServerChange(kPrinterChangeJob, &error));
  EXPECT_FALSE(error.empty());
}

}  // namespace
}  // namespace pagorix::spooler
