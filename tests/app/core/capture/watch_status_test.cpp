// Saying when it cannot see: the watcher tells once when the spooler stops
// answering or the printer goes, and again when it sees; every such event,
// and each start and stop, is a line of data/events.log.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "app/core/capture/watch_events.h"
#include "app/core/core_test_support.h"
#include "app/core/main_core.h"

namespace pagorix::app {
namespace {

using testing::At;
using testing::CoreFixture;
using testing::Job;

// The EVENT field of every line of the events file.
std::vector<std::string> EventsOf(const std::string& path) {
  std::vector<std::string> events;
  std::ifstream in(path);
  std::string line;
  while (std::getline(in, line)) {
    std::istringstream fields(line);
    std::string time, event;
    // The time is read only to step past it, so "T\tstarted\tP1\t" gives "started". A line without
    // a tab still adds an empty event, which keeps one entry for each line.
    std::getline(fields, time, '\t');
    std::getline(fields, event, '\t');
    events.push_back(event);
  }
  return events;
}

TEST(WatchEvents, LinesHoldTimeEventPrinterAndTextWithoutBreaks) {
  pagorix::testing::TempDir dir;
  TWatchEvents events(dir.File("events.log"));
  EXPECT_TRUE(events.Add("spooler-silent", "Office\tLaser", "no answer\nat all"));
  std::ifstream in(dir.File("events.log"));
  std::string line;
  ASSERT_TRUE(std::getline(in, line));
  const size_t tab = line.find('\t');
  // A date and time to the second take 19 characters and an offset such as +01:00 six more, hence
  // 25. It must hold before the next check, as substr would throw if no tab were found.
  ASSERT_EQ(tab, 25u) << "local time with its offset first: " << line;
  // The tab in the name and the newline in the text each become one space; left in, they would
  // shift the fields or split one event over two lines.
  EXPECT_EQ(line.substr(tab), "\tspooler-silent\tOffice Laser\tno answer at all");
  EXPECT_FALSE(std::getline(in, line));
  // A missing folder is reported by the return value; neither the constructor nor Add may throw.
  EXPECT_FALSE(TWatchEvents(dir.File("no-such-folder/events.log")).Add("started", "", ""));
}

class WatchStatusTest : public CoreFixture {
 protected:
  TMainCore& StartWatching() {
    core = MakeCore();
    // Set before FormCreate starts the watching, so the short limit holds from the start and the
    // tests need not sit out the usual one.
    core->SetBlindAfterMs(100);
    core->FormCreate();
    return *core;
  }
  std::string EventsFile() const { return DataFile("events.log"); }
};

TEST_F(WatchStatusTest, SilentSpoolerIsToldOnceAndAgainWhenItAnswers) {
  StartWatching();
  // The failures must meet a watcher that already waits, so that "watching" is logged before
  // "spooler-silent".
  ASSERT_TRUE(spooler.WaitUntilWaiting(1, 5000));
  spooler.FailWaits(-1);
  ASSERT_TRUE(ServeUntil([&] { return !observer.watch_statuses.empty(); }));
  EXPECT_EQ(core->WatchStatus(), TWatchStatus::kSpoolerSilent);
  // Failing on, it says nothing more.
  ServeUntil([] { return false; }, 400);
  // The 400 ms are four times the limit of 100 ms, so a notice repeated at each limit would show
  // here as a second entry.
  EXPECT_EQ(observer.watch_statuses, std::vector<TWatchStatus>{TWatchStatus::kSpoolerSilent});

  spooler.FailWaits(0);
  ASSERT_TRUE(ServeUntil([&] { return observer.watch_statuses.size() == 2; }));
  EXPECT_EQ(observer.watch_statuses.back(), TWatchStatus::kWatching);
  // And it records again.
  spooler.AddJob("P1", Job(5, At(2024, 3, 5, 14, 7)));
  EXPECT_TRUE(ServeUntilRecords(1));
  core->Shutdown();
  // The first "watching" stands only in the file: the observer was told nothing until the silence
  // began. Shutdown comes before the reading so that "stopped" is there.
  EXPECT_EQ(EventsOf(EventsFile()),
            (std::vector<std::string>{"started", "watching", "spooler-silent", "watching", "stopped"}));
}

TEST_F(WatchStatusTest, PrinterThatGoesAndComesBackIsTold) {
  StartWatching();
  ASSERT_TRUE(spooler.WaitUntilWaiting(1, 5000));
  spooler.RemovePrinter("P1");
  ASSERT_TRUE(ServeUntil([&] { return !observer.watch_statuses.empty(); }, 8000));
  EXPECT_EQ(observer.watch_statuses.front(), TWatchStatus::kPrinterMissing);
  spooler.AddPrinter("P1");
  ASSERT_TRUE(ServeUntil([&] { return observer.watch_statuses.size() == 2; }, 5000));
  EXPECT_EQ(observer.watch_statuses.back(), TWatchStatus::kWatching);
  spooler.AddJob("P1", Job(6, At(2024, 3, 5, 14, 8)));
  EXPECT_TRUE(ServeUntilRecords(1));
  // Read while the core still runs, so a line has to reach the file when its event happens and not
  // only at shutdown.
  const auto events = EventsOf(EventsFile());
  EXPECT_EQ(std::count(events.begin(), events.end(), "printer-missing"), 1);
}

TEST_F(WatchStatusTest, ShortHiccupSaysNothing) {
  core = MakeCore();
  core->FormCreate();  // the program's few seconds
  ASSERT_TRUE(spooler.WaitUntilWaiting(1, 5000));
  // Just two waits fail and the limit is left at its default, so the waits succeed again before
  // the watcher counts as blind.
  spooler.FailWaits(2);
  ServeUntil([] { return false; }, 800);
  EXPECT_TRUE(observer.watch_statuses.empty());
}

TEST_F(WatchStatusTest, PrinterThatCannotBeOpenedIsNoted) {
  // Positions count from zero (2 is P3 in the next test), so 7 asks for an eighth printer. It is
  // stored before the start, which reads it.
  platform::TIniFile(SettingsPath()).WriteInteger("Main", "Printer to monitor", 7);
  Start();
  core->Shutdown();
  EXPECT_EQ(EventsOf(EventsFile()), (std::vector<std::string>{"started", "not-watching", "stopped"}));
}

// The first line tells which printer this run watches, also one that is
// only waited for.
TEST_F(WatchStatusTest, StartedLineNamesThePrinterToBeWatched) {
  const struct Case {
    const char* stored_name;      // nullptr: none stored
    int32_t stored_position;      // -1: none stored
    const char* started_printer;
  } cases[] = {
      {nullptr, -1, "P1"},
      {"P2", -1, "P2"},
      {"Gone", -1, "Gone"},
      {nullptr, 2, "P3"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.started_printer);
    // Both leftovers must go: an old events.log would supply the first line read below, and a name
    // stored by an earlier case could decide the printer in the position case.
    std::filesystem::remove_all(dir.File("data"));
    std::filesystem::remove(SettingsPath());
    if (c.stored_name) platform::TIniFile(SettingsPath()).WriteString("Main", "Printer name", c.stored_name);
    if (c.stored_position >= 0)
      platform::TIniFile(SettingsPath()).WriteInteger("Main", "Printer to monitor", c.stored_position);
    core = MakeCore();
    core->FormCreate();
    core->Shutdown();
    // The core is destroyed before the next round deletes the folder it worked in.
    core.reset();
    std::ifstream in(EventsFile());
    std::string line;
    ASSERT_TRUE(std::getline(in, line));
    std::istringstream fields(line);
    std::string time, event, printer;
    std::getline(fields, time, '\t');
    std::getline(fields, event, '\t');
    std::getline(fields, printer, '\t');
    EXPECT_EQ(event, "started");
    EXPECT_EQ(printer, c.started_printer);
  }
}

}  // namespace
}  // namespace pagorix::app
