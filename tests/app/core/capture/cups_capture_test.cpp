// Capture from a real CUPS scheduler: a private cupsd (its own state folder,
// a local socket only) with the driver queue Pagorix-Virtual, started for
// this suite and stopped by its PID at the end. Jobs printed with lp must
// each appear in main.dbf exactly once, with their page counts.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <regex>
#include <string>
#include <utility>
#include <vector>

#include "app/core/accounting/job_detail.h"
#include "app/core/core_test_support.h"
#include "app/core/main_core.h"
#include "app/core/report_menu.h"
#include "app/core/settings/install_settings.h"
#include "app/core/tables/job_record.h"
#include "dbf/Dbf_TableCheck.h"
#include "platform/datetime.h"
#include "platform/ini_file.h"
#include "spooler/cups_spooler.h"
#include "spooler/subscription_support.h"
#include "support/command_output.h"
#include "support/file_size_limit.h"

namespace pagorix::app {
namespace {

using Clock = std::chrono::steady_clock;
constexpr const char* kQueue = "Pagorix-Virtual";

using pagorix::testing::CommandResult;
using pagorix::testing::Shell;

bool CupsInstalled() { return Shell("command -v cupsd || test -x /usr/sbin/cupsd").status == 0; }

// The job id from lp's "request id is QUEUE-ID (1 file(s))".
int JobIdFrom(const std::string& lp_output) {
  static const std::regex pattern("request id is [^ ]*-([0-9]+) ");
  std::smatch match;
  return std::regex_search(lp_output, match, pattern) ? std::stoi(match[1]) : -1;
}

class CupsCaptureTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    if (!CupsInstalled()) return;
    state_ = std::make_unique<pagorix::testing::TempDir>();
    const CommandResult started = Shell(std::string(PAGORIX_SOURCE_DIR) + "/scripts/cupsd start " + state_->path());
    if (started.status != 0) {
      start_error_ = started.output;
      return;
    }
    ::setenv("CUPS_SERVER", (state_->path() + "/cups.sock").c_str(), 1);
    WriteDocument(state_->File("three-pages.ps"), 3);
    running_ = true;
  }
  static void TearDownTestSuite() {
    if (state_) Shell(std::string(PAGORIX_SOURCE_DIR) + "/scripts/cupsd stop " + state_->path());
    ::unsetenv("CUPS_SERVER");
    state_.reset();
    running_ = false;
  }

  static void WriteDocument(const std::string& path, int pages) {
    std::ofstream out(path);
    out << "%!PS-Adobe-3.0\n%%Pages: " << pages << "\n%%EndComments\n";
    for (int page = 1; page <= pages; ++page)
      out << "%%Page: " << page << " " << page << "\n/Helvetica findfont 24 scalefont setfont 72 720 moveto (Page "
          << page << ") show showpage\n";
    out << "%%EOF\n";
  }

  void SetUp() override {
    if (!CupsInstalled()) GTEST_SKIP() << "cupsd is not installed (scripts/setup installs CUPS); end-to-end capture not tested";
    ASSERT_TRUE(running_) << "the private cupsd did not start: " << start_error_;
    spooler::CupsSpoolerOptions options;
    options.server = state_->path() + "/cups.sock";
    spooler_ = spooler::MakeCupsSpooler(options);
    // Watch the virtual queue: store its position in the printer list.
    const auto printers = spooler_->ListPrinters();
    int position = -1;
    for (size_t i = 0; i < printers.size(); ++i)
      if (printers[i].name == kQueue) position = static_cast<int>(i);
    ASSERT_GE(position, 0) << "the printer list holds " << kQueue;
    platform::TIniFile(dir_.File("pagorix.ini")).WriteInteger("Main", "Printer to monitor", position);
    core_ = std::make_unique<TMainCore>(*spooler_, observer_, dir_.File("pagorix"));
    core_->FormCreate();
    ASSERT_EQ(core_->MonitoredPrinter(), kQueue);
    ASSERT_TRUE(observer_.boxes.empty());
  }

  // Stops the program of SetUp and starts it again on the same folder, as
  // a new start does (for code page settings, which apply before a table
  // is opened).
  void Restart() {
    core_->Shutdown();
    core_ = std::make_unique<TMainCore>(*spooler_, observer_, dir_.File("pagorix"));
    core_->FormCreate();
    ASSERT_EQ(core_->MonitoredPrinter(), kQueue);
  }

  void TearDown() override {
    if (core_) core_->Shutdown();
    core_.reset();
    if (running_) Shell("cancel -a " + std::string(kQueue));
  }

  int Print(const std::string& options) {
    const CommandResult printed =
        Shell("lp -d " + std::string(kQueue) + " " + options + " " + state_->File("three-pages.ps"));
    EXPECT_EQ(printed.status, 0) << printed.output;
    return JobIdFrom(printed.output);
  }

  // Records per JOB_ID in the job log.
  std::map<int, int> RecordsPerJob() {
    std::map<int, int> counts;
    dbf::TDbf& log = core_->Dbf_Main();
    for (log.First(); !log.Eof(); log.Next()) ++counts[log.FieldByName("JOB_ID").AsInteger()];
    return counts;
  }

  bool FindRecord(int job_id) {
    dbf::TDbf& log = core_->Dbf_Main();
    for (log.First(); !log.Eof(); log.Next())
      if (log.FieldByName("JOB_ID").AsInteger() == job_id) return true;
    return false;
  }

  int64_t PagesOf(int job_id) { return FindRecord(job_id) ? core_->Dbf_Main().FieldByName("TOTALPGS").AsLargeInt() : -1; }

  // The job's accounting record as field texts (empty when it has none).
  std::map<std::string, std::string> DetailOf(int job_id) {
    dbf::TDbf& detail = core_->Dbf_Detail();
    std::map<std::string, std::string> fields;
    for (detail.First(); !detail.Eof(); detail.Next()) {
      if (detail.FieldByName("JOB_ID").AsInteger() != job_id) continue;
      for (int i = 0; i < detail.FieldCount(); ++i)
        fields[detail.Fields()[i].FieldName()] = detail.Fields()[i].AsString();
      break;
    }
    return fields;
  }
  std::string DetailField(int job_id, const std::string& field) { return DetailOf(job_id)[field]; }

  bool Serve(const std::function<bool()>& done, int seconds = 30) {
    return core_->HandOvers().ServeUntil(done, Clock::now() + std::chrono::seconds(seconds));
  }

  bool QueueEmpty() { return Shell("lpstat -o " + std::string(kQueue)).output.empty(); }

  static inline std::unique_ptr<pagorix::testing::TempDir> state_;
  static inline bool running_ = false;
  static inline std::string start_error_;

  pagorix::testing::TempDir dir_;
  testing::FixedTimeFormat time_format_;
  testing::RecordingObserver observer_;
  std::unique_ptr<spooler::Spooler> spooler_;
  std::unique_ptr<TMainCore> core_;
};

TEST_F(CupsCaptureTest, PrintedJobIsRecordedWithItsPages) {
  const std::time_t before = std::time(nullptr);
  const int id = Print("-U alice");
  ASSERT_GT(id, 0);
  ASSERT_TRUE(Serve([&] { return PagesOf(id) == 3; })) << "pages recorded: " << PagesOf(id);
  dbf::TDbf& log = core_->Dbf_Main();
  EXPECT_EQ(log.FieldByName("PRINTER").AsString(), kQueue);
  EXPECT_EQ(log.FieldByName("COMPNAME").AsString(), "localhost");
  EXPECT_EQ(log.FieldByName("USERNAME").AsString(), "alice");
  // Date and time are the submission's, in UTC.
  const auto date = platform::DecodeDateTime(log.FieldByName("DDATE").AsDateTime());
  const std::string time_text = log.FieldByName("TTIME").AsString();
  platform::UtcDateTime utc{date.year, date.month, date.day};
  ASSERT_EQ(std::sscanf(time_text.c_str(), "%d:%d:%d", &utc.hour, &utc.minute, &utc.second), 3) << time_text;
  const int64_t submitted = platform::UnixSecondsFromUtc(utc);
  EXPECT_LE(std::abs(submitted - before), 5) << "recorded " << time_text;
  EXPECT_EQ(RecordsPerJob()[id], 1);
}

// Under a 12-hour locale (en_US: "2:07:33 PM", longer than TTIME) the
// submission time is stored on the 24-hour clock, never cut to "2:07:33 ".
TEST_F(CupsCaptureTest, TimeOfATwelveHourLocaleIsStoredOnTheTwentyFourHourClock) {
  const testing::FixedTimeFormat twelve_hour(dataset::FormatSettingsForLocale("en_US.UTF-8").long_time_format);
  const std::time_t before = std::time(nullptr);
  const int id = Print("-U alice -H hold");
  ASSERT_TRUE(Serve([&] { return FindRecord(id); }));
  const std::string time_text = core_->Dbf_Main().FieldByName("TTIME").AsString();
  ASSERT_TRUE(std::regex_match(time_text, std::regex("[0-9]{2}:[0-9]{2}:[0-9]{2}"))) << time_text;
  const int utc_hour = platform::UtcFromUnixSeconds(before).hour;
  const int hour = std::stoi(time_text.substr(0, 2));
  EXPECT_TRUE(hour == utc_hour || hour == (utc_hour + 1) % 24) << time_text << " at UTC hour " << utc_hour;
}

// A client may declare any page count (job-impressions): a job declaring
// 2147483647 pages for a three-page document is recorded with 3 pages once
// the scheduler has printed it, and with none when it was held and then
// cancelled. lp cannot send the attribute; ipptool, the scheduler's own
// IPP client, sends it in a Print-Job request.
TEST_F(CupsCaptureTest, AClientsDeclaredPageCountGivesWayToThePrintedCountOnceTheJobHasEnded) {
  if (Shell("command -v ipptool").status != 0) GTEST_SKIP() << "ipptool is not installed (cups-ipp-utils)";
  std::string socket;
  for (char c : state_->path() + "/cups.sock") socket += c == '/' ? std::string("%2F") : std::string(1, c);
  const struct Case {
    const char* name;
    bool held;
    int64_t pages;
  } cases[] = {{"printed", false, 3}, {"held, then cancelled", true, 0}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string request = state_->File("print-declared.test");
    std::ofstream(request) << "{\n  NAME \"Print-Job declaring its pages\"\n  OPERATION Print-Job\n"
                              "  GROUP operation-attributes-tag\n"
                              "  ATTR charset attributes-charset utf-8\n"
                              "  ATTR naturalLanguage attributes-natural-language en\n"
                              "  ATTR uri printer-uri $uri\n"
                              "  ATTR name requesting-user-name mallory\n"
                              "  ATTR mimeMediaType document-format application/postscript\n"
                              "  GROUP job-attributes-tag\n"
                              "  ATTR integer job-impressions 2147483647\n"
                           << (c.held ? "  ATTR keyword job-hold-until indefinite\n" : "")
                           << "  FILE $filename\n  STATUS successful-ok\n  DISPLAY job-id\n}\n";
    const CommandResult sent = Shell("ipptool -t -f " + state_->File("three-pages.ps") + " 'ipp://" + socket +
                                     "/printers/" + kQueue + "' " + request + " -v");
    ASSERT_EQ(sent.status, 0) << sent.output;
    std::smatch match;
    ASSERT_TRUE(std::regex_search(sent.output, match, std::regex("job-id \\(integer\\) = ([0-9]+)"))) << sent.output;
    const int id = std::stoi(match[1]);
    if (c.held) {
      ASSERT_TRUE(Serve([&] { return PagesOf(id) == 2147483647; })) << "while held, the declared count";
      ASSERT_EQ(Shell("cancel " + std::to_string(id)).status, 0);
    }
    ASSERT_TRUE(Serve([&] { return PagesOf(id) == c.pages && !DetailField(id, "ENDED").empty(); }))
        << "pages recorded: " << PagesOf(id);
    Serve([] { return false; }, 1);  // events that follow change nothing
    EXPECT_EQ(PagesOf(id), c.pages);
    EXPECT_EQ(RecordsPerJob()[id], 1);
  }
}

TEST_F(CupsCaptureTest, HeldJobReleasedLaterIsRecordedOnce) {
  const int id = Print("-U alice -H hold");
  ASSERT_GT(id, 0);
  ASSERT_TRUE(Serve([&] { return FindRecord(id); }));
  EXPECT_EQ(Shell("lp -i " + std::to_string(id) + " -H resume").status, 0);
  ASSERT_TRUE(Serve([&] { return PagesOf(id) == 3; })) << "pages recorded: " << PagesOf(id);
  EXPECT_EQ(RecordsPerJob()[id], 1);
}

TEST_F(CupsCaptureTest, JobCancelledBeforeItStartedIsRecordedOnce) {
  const CommandResult printed = Shell("id=$(lp -d " + std::string(kQueue) + " -U alice -H hold " +
                                    state_->File("three-pages.ps") + ") && echo \"$id\" && cancel " +
                                    std::string(kQueue) + "-$(echo \"$id\" | sed 's/.*-\\([0-9]*\\) .*/\\1/')");
  ASSERT_EQ(printed.status, 0) << printed.output;
  const int id = JobIdFrom(printed.output);
  ASSERT_GT(id, 0);
  ASSERT_TRUE(Serve([&] { return FindRecord(id); }));
  Serve([] { return false; }, 1);  // events that follow must not add it again
  EXPECT_EQ(RecordsPerJob()[id], 1);
  EXPECT_EQ(core_->Dbf_Main().FieldByName("USERNAME").AsString(), "alice");
}

TEST_F(CupsCaptureTest, BurstOfTwentyJobsIsRecordedOnceEach) {
  std::string command = "for i in $(seq 20); do lp -d " + std::string(kQueue) + " -U alice " +
                        state_->File("three-pages.ps") + " || exit 1; done";
  const CommandResult printed = Shell(command);
  ASSERT_EQ(printed.status, 0) << printed.output;
  std::vector<int> ids;
  std::regex pattern("request id is [^ ]*-([0-9]+) ");
  for (auto it = std::sregex_iterator(printed.output.begin(), printed.output.end(), pattern);
       it != std::sregex_iterator(); ++it)
    ids.push_back(std::stoi((*it)[1]));
  ASSERT_EQ(ids.size(), 20u) << printed.output;
  ASSERT_TRUE(Serve(
      [&] {
        const auto counts = RecordsPerJob();
        for (int id : ids)
          if (!counts.count(id)) return false;
        return true;
      },
      60));
  // The watcher goes on recording while the queue drains, until every job
  // has its pages.
  const auto all_pages_recorded = [&] {
    for (int id : ids)
      if (PagesOf(id) != 3) return false;
    return true;
  };
  ASSERT_TRUE(Serve(all_pages_recorded, 120)) << (QueueEmpty() ? "the queue is empty" : "jobs are still queued");
  Serve([] { return false; }, 1);  // events that follow must not add a job again
  const auto counts = RecordsPerJob();
  for (int id : ids) EXPECT_EQ(counts.at(id), 1) << "job " << id;
  for (int id : ids) EXPECT_EQ(PagesOf(id), 3) << "job " << id;
}

// The accounting record of a job printed with copies, duplex and a colour
// mode: the job log counts every page printed, the detail record says how.
TEST_F(CupsCaptureTest, CopiesDuplexAndColourModeAreRecordedInTheDetail) {
  const std::time_t before = std::time(nullptr);
  const int id = Print("-U alice -n 2 -o sides=two-sided-long-edge -o print-color-mode=monochrome -o media=A4");
  ASSERT_GT(id, 0);
  ASSERT_TRUE(Serve([&] { return DetailField(id, "OUTCOME") == "completed" && PagesOf(id) == 6; }))
      << "pages " << PagesOf(id) << ", outcome " << DetailField(id, "OUTCOME");
  EXPECT_EQ(RecordsPerJob()[id], 1);
  const auto detail = DetailOf(id);
  EXPECT_EQ(detail.at("NUM_DATE"), std::string(core_->Dbf_Main().FieldByName("NUM_DATE").AsString()));
  EXPECT_EQ(detail.at("COPIES"), "2");
  EXPECT_EQ(detail.at("IMPRESSED"), "6");
  EXPECT_EQ(detail.at("SHEETS"), "3") << "two-sided: six impressions on three sheets";
  EXPECT_EQ(detail.at("SIDES"), "two-sided-long-edge");
  EXPECT_EQ(detail.at("COLOR_MODE"), "monochrome");
  EXPECT_EQ(detail.at("MEDIA"), "iso_a4_210x297mm");
  EXPECT_EQ(detail.at("NUMBER_UP"), "1");
  EXPECT_EQ(detail.at("DOC_NAME"), "") << "document names are not kept unless the installation says so";
  // Local time with its offset, and the end no earlier than the start.
  const std::regex iso("[0-9]{4}-[0-9]{2}-[0-9]{2}T[0-9]{2}:[0-9]{2}:[0-9]{2}[+-][0-9]{2}:[0-9]{2}");
  EXPECT_TRUE(std::regex_match(detail.at("SUBMITTED"), iso)) << detail.at("SUBMITTED");
  EXPECT_TRUE(std::regex_match(detail.at("ENDED"), iso)) << detail.at("ENDED");
  bool submitted_now = false;
  for (std::time_t t = before - 1; t <= before + 5; ++t) submitted_now |= detail.at("SUBMITTED") == LocalIsoTime(t);
  EXPECT_TRUE(submitted_now) << detail.at("SUBMITTED");
  EXPECT_GE(detail.at("ENDED"), detail.at("SUBMITTED"));
}

TEST_F(CupsCaptureTest, CancelledAndHeldJobsHaveTheirOutcome) {
  const int held = Print("-U alice -H hold");
  const int cancelled = Print("-U alice -H hold");
  ASSERT_GT(held, 0);
  ASSERT_GT(cancelled, 0);
  ASSERT_TRUE(Serve([&] { return DetailField(held, "OUTCOME") == "held"; })) << DetailField(held, "OUTCOME");
  EXPECT_EQ(DetailField(held, "ENDED"), "");
  ASSERT_EQ(Shell("cancel " + std::to_string(cancelled)).status, 0);
  ASSERT_TRUE(Serve([&] { return DetailField(cancelled, "OUTCOME") == "canceled"; }))
      << DetailField(cancelled, "OUTCOME");
  EXPECT_NE(DetailField(cancelled, "ENDED"), "");
  EXPECT_EQ(DetailField(cancelled, "IMPRESSED"), "0");
  ASSERT_EQ(Shell("lp -i " + std::to_string(held) + " -H resume").status, 0);
  ASSERT_TRUE(Serve([&] { return DetailField(held, "OUTCOME") == "completed"; })) << DetailField(held, "OUTCOME");
  EXPECT_EQ(DetailField(held, "IMPRESSED"), "3");
  EXPECT_EQ(PagesOf(held), 3);
  EXPECT_EQ(RecordsPerJob()[held], 1);
  EXPECT_EQ(RecordsPerJob()[cancelled], 1);
}

// The scheduler stops for ten seconds while Pagorix watches: within ten
// seconds the window is told it cannot see, and told again once the
// scheduler is back; jobs are recorded again then.
TEST_F(CupsCaptureTest, StoppedSchedulerIsToldWithinTenSecondsAndWatchingComesBack) {
  const std::string script = std::string(PAGORIX_SOURCE_DIR) + "/scripts/cupsd";
  const auto stopped_at = Clock::now();
  ASSERT_EQ(Shell(script + " stop " + state_->path()).status, 0);
  ASSERT_TRUE(Serve([&] { return !observer_.watch_statuses.empty(); }, 10));
  EXPECT_LT(Clock::now() - stopped_at, std::chrono::seconds(10));
  EXPECT_EQ(observer_.watch_statuses.front(), TWatchStatus::kSpoolerSilent);
  Serve([] { return false; }, static_cast<int>(std::chrono::duration_cast<std::chrono::seconds>(
                                   stopped_at + std::chrono::seconds(10) - Clock::now()).count()));
  EXPECT_EQ(observer_.watch_statuses.size(), 1u) << "told once while it lasts";
  const CommandResult started = Shell(script + " start " + state_->path());
  ASSERT_EQ(started.status, 0) << started.output;
  ASSERT_TRUE(Serve([&] { return observer_.watch_statuses.size() == 2; }, 15));
  EXPECT_EQ(observer_.watch_statuses.back(), TWatchStatus::kWatching);
  const int id = Print("-U alice");
  ASSERT_GT(id, 0);
  ASSERT_TRUE(Serve([&] { return PagesOf(id) == 3; })) << "pages recorded: " << PagesOf(id);
}

// The names are stored in the installation's code page (1251 as shipped)
// also under a locale whose code page lacks Cyrillic (1252 under
// en_US.UTF-8 or C.UTF-8); a name that code page cannot hold either is
// stored with '?' and the operator is told once.
TEST_F(CupsCaptureTest, NamesAreStoredInTheInstallationsCodePageWhateverTheLocale) {
  const int shipped = LoadInstallSettings(std::string(PAGORIX_SOURCE_DIR) + "/app/core/settings/install_settings.ini").job_log_code_page;
  ASSERT_EQ(shipped, 1251);
  testing::ProgramCodePageScope code_pages(1252, 437, shipped);
  Restart();
  const int cyrillic = Print("-U Коваленко -H hold");
  const int greek = Print("-U Ελένη -H hold");
  const int greek_again = Print("-U Σοφία -H hold");
  ASSERT_TRUE(Serve([&] { return FindRecord(cyrillic) && FindRecord(greek) && FindRecord(greek_again); }));
  ASSERT_TRUE(FindRecord(cyrillic));
  EXPECT_EQ(core_->Dbf_Main().FieldByName("USERNAME").AsString(), "\xCA\xEE\xE2\xE0\xEB\xE5\xED\xEA\xEE");
  ASSERT_TRUE(FindRecord(greek));
  EXPECT_EQ(core_->Dbf_Main().FieldByName("USERNAME").AsString(), "?????");
  int notices = 0;
  for (const auto& box : observer_.boxes) {
    if (box.text.find("JobLogCodePage") == std::string::npos) continue;
    ++notices;
    EXPECT_EQ(box.caption, kInformationCaption);
    EXPECT_EQ(box.text, UnstorableTextNotice(1251, "Ελένη"));
  }
  EXPECT_EQ(notices, 1) << "told once";
}


// A full disk: the job log cannot grow, while its files can still be
// written where they are (the index's pages, the header). The log is
// first made larger than its index, so that the limit on the log's size
// leaves the index's room.
std::unique_ptr<pagorix::testing::FileSizeLimit> FillTheDisk(TMainCore& core, const pagorix::testing::TempDir& dir) {
  const std::string log = dir.File("data/main.dbf");
  const std::string index = dir.File("data/main.mdx");
  for (int n = 0; std::filesystem::file_size(log) <= std::filesystem::file_size(index); ++n) {
    core.Dbf_Main().Append();
    core.Dbf_Main().FieldByName("JOB_ID").SetAsString("0");
    core.Dbf_Main().FieldByName("NUM_DATE").SetAsString("filler-" + std::to_string(n));
    core.Dbf_Main().Post();
  }
  return std::make_unique<pagorix::testing::FileSizeLimit>(std::filesystem::file_size(log));
}

bool JobFinished(int job_id) {
  return Shell("lpstat -W completed -o " + std::string(kQueue)).output.find("-" + std::to_string(job_id) + " ") !=
         std::string::npos;
}

// The job log's folder is full: the job's record cannot be written, its
// error is shown once, and the job leaves the queue meanwhile. Once there
// is room again the record is written, with the job's final pages, without
// another job or event coming.
TEST_F(CupsCaptureTest, AJobWhoseRecordCouldNotBeWrittenIsRecordedOnceThereIsRoom) {
  const auto full = FillTheDisk(*core_, dir_);
  const int id = Print("-U alice");
  ASSERT_GT(id, 0);
  ASSERT_TRUE(Serve([&] { return !observer_.errors.empty(); })) << "the failed write is shown";
  ASSERT_TRUE(Serve([&] { return JobFinished(id); }));
  Serve([] { return false; }, 1);  // the job's last events are scanned
  EXPECT_FALSE(FindRecord(id));
  EXPECT_EQ(core_->UnrecordedJobs(), 1u);
  full->Lift();
  ASSERT_TRUE(Serve([&] { return PagesOf(id) == 3; }, 10)) << "pages recorded: " << PagesOf(id);
  EXPECT_EQ(RecordsPerJob()[id], 1);
  EXPECT_EQ(core_->UnrecordedJobs(), 0u);
  EXPECT_EQ(observer_.errors.size(), 1u) << (observer_.errors.empty() ? "" : observer_.errors[0]);
}

// While the error box of a failed write is open (its nested event loop
// serves the watcher's hand-overs), jobs go on being recorded: here a job
// sent once there is room again, and the one whose write failed.
TEST_F(CupsCaptureTest, JobsAreRecordedWhileAnErrorBoxIsOpen) {
  struct BoxObserver : testing::RecordingObserver {
    std::function<void()> while_open;
    void ShowErrorBox(std::string_view message) override {
      RecordingObserver::ShowErrorBox(message);
      if (while_open) std::exchange(while_open, nullptr)();
    }
  } box;
  core_->Shutdown();
  core_ = std::make_unique<TMainCore>(*spooler_, box, dir_.File("pagorix"));
  core_->FormCreate();
  ASSERT_EQ(core_->MonitoredPrinter(), kQueue);

  const auto full = FillTheDisk(*core_, dir_);
  int failed = 0, later = 0;
  bool recorded_while_open = false;
  box.while_open = [&] {
    full->Lift();
    later = Print("-U bob");
    recorded_while_open = core_->HandOvers().ServeUntil([&] { return PagesOf(later) == 3 && PagesOf(failed) == 3; },
                                                        Clock::now() + std::chrono::seconds(20));
  };
  failed = Print("-U alice");
  ASSERT_GT(failed, 0);
  ASSERT_TRUE(Serve([&] { return !box.errors.empty(); }));
  EXPECT_TRUE(recorded_while_open) << "pages of the later job " << PagesOf(later) << ", of the failed one "
                                   << PagesOf(failed);
  EXPECT_EQ(RecordsPerJob()[failed], 1);
  EXPECT_EQ(RecordsPerJob()[later], 1);
  core_->Shutdown();
}

// The scheduler takes no more subscriptions (those of killed copies of the
// program, say, up to its limit of 100): the operator is told once, jobs
// are recorded by listing the queue meanwhile, and the program subscribes
// once the scheduler takes a subscription again.
TEST_F(CupsCaptureTest, WithoutRoomForASubscriptionJobsAreListedAndTheProgramSubscribesLater) {
  core_->Shutdown();
  std::vector<int> others;
  for (int id; others.size() < 1000 && (id = spooler::testing::Subscribe()) > 0;) others.push_back(id);
  ASSERT_FALSE(others.empty());
  ASSERT_EQ(spooler::testing::Subscribe(), 0) << "the scheduler is full";
  core_ = std::make_unique<TMainCore>(*spooler_, observer_, dir_.File("pagorix"));
  core_->FormCreate();
  ASSERT_EQ(core_->MonitoredPrinter(), kQueue);
  ASSERT_TRUE(Serve([&] { return observer_.BoxesWithText(kMonitoringByListingNotice) == 1; }, 10));

  const int listed = Print("-U alice");
  EXPECT_TRUE(Serve([&] { return PagesOf(listed) == 3; }, 15)) << "recorded by listing: " << PagesOf(listed);
  for (int id : others) spooler::testing::CancelSubscription(id);
  EXPECT_TRUE(Serve([&] { return spooler::testing::Subscriptions().size() == 1; }, 10)) << "subscribed again";
  const int signalled = Print("-U bob");
  EXPECT_TRUE(Serve([&] { return PagesOf(signalled) == 3; }, 15));
  EXPECT_EQ(observer_.BoxesWithText(kMonitoringByListingNotice), 1) << "told once";
}

int BoxesStartingWith(const testing::RecordingObserver& observer, const std::string& start) {
  int count = 0;
  for (const auto& box : observer.boxes) count += box.text.rfind(start, 0) == 0;
  return count;
}

// The job log's index restored from a backup made before a job was
// recorded: its tag lacks that job's record. The start finds the tag out of
// step with the records, rebuilds it and says so, and the job, still queued
// and listed again, is not recorded a second time.
TEST_F(CupsCaptureTest, AnIndexOutOfStepIsRebuiltAtStartAndNoJobIsRecordedTwice) {
  const std::string index = dir_.File("data/main.mdx");
  core_->Shutdown();
  std::filesystem::copy_file(index, dir_.File("main.mdx.backup"));
  Restart();
  const int id = Print("-U alice -H hold");
  ASSERT_TRUE(Serve([&] { return FindRecord(id); }));
  core_->Shutdown();
  std::filesystem::copy_file(dir_.File("main.mdx.backup"), index, std::filesystem::copy_options::overwrite_existing);

  observer_.boxes.clear();
  Restart();
  Serve([] { return false; }, 1);
  EXPECT_EQ(RecordsPerJob()[id], 1) << "the held job, listed again, is found";
  EXPECT_EQ(BoxesStartingWith(observer_, "Индекс журнала заданий " + index + " перестроен заново"), 1);
  EXPECT_EQ(dbf::CheckTableFile(dir_.File("data/main.dbf")), "");
}

// An empty, a damaged or a missing main.mdx does not stop capture: the
// start makes it again, says so naming the file, and the jobs printed
// afterwards are recorded.
TEST_F(CupsCaptureTest, AnEmptyDamagedOrMissingIndexIsMadeAgainAtStart) {
  const std::string index = dir_.File("data/main.mdx");
  const int first = Print("-U alice -H hold");
  ASSERT_TRUE(Serve([&] { return FindRecord(first); }));
  for (const char* damage : {"empty", "damaged", "missing"}) {
    SCOPED_TRACE(damage);
    core_->Shutdown();
    if (damage == std::string("missing")) {
      std::filesystem::remove(index);
    } else {
      std::ofstream(index, std::ios::trunc) << (damage == std::string("empty") ? "" : std::string(3000, 'x'));
    }
    observer_.boxes.clear();
    Restart();
    EXPECT_EQ(BoxesStartingWith(observer_, "Индекс журнала заданий " + index + " перестроен заново"), 1)
        << (observer_.boxes.empty() ? "no box" : observer_.boxes[0].text);
    ASSERT_TRUE(std::filesystem::exists(index));
    const int id = Print("-U bob -H hold");
    EXPECT_TRUE(Serve([&] { return FindRecord(id); }, 10)) << "recorded";
    EXPECT_EQ(RecordsPerJob()[first], 1);
    EXPECT_TRUE(observer_.errors.empty()) << observer_.errors.at(0);
  }
  EXPECT_EQ(dbf::CheckTableFile(dir_.File("data/main.dbf")), "");
}

std::string ReadText(const std::string& path) {
  std::ifstream in(path);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// The chosen printer is stored by its name: a printer added later that
// comes first in the scheduler's list does not shift the choice to it.
TEST_F(CupsCaptureTest, APrinterAddedThatComesFirstDoesNotChangeWhatIsWatched) {
  const auto names = core_->PrinterNames();
  core_->ChoosePrinter(static_cast<int>(std::find(names.begin(), names.end(), kQueue) - names.begin()));
  core_->Shutdown();
  ASSERT_EQ(Shell("lpadmin -p AAA-First -E -v file:///dev/null").status, 0);
  struct Remove {
    ~Remove() { Shell("lpadmin -x AAA-First"); }
  } remove;
  core_ = std::make_unique<TMainCore>(*spooler_, observer_, dir_.File("pagorix"));
  core_->FormCreate();
  ASSERT_EQ(core_->PrinterNames().at(0), "AAA-First");
  EXPECT_EQ(core_->MonitoredPrinter(), kQueue);
  const int id = Print("-U alice -H hold");
  EXPECT_TRUE(Serve([&] { return FindRecord(id); }));
}

// A start that finds no scheduler (no printer list, nothing watched; the
// stored printer is waited for) writes nothing back: the next start
// watches the stored printer again.
TEST_F(CupsCaptureTest, AStartWithoutTheSchedulerKeepsTheStoredChoice) {
  const auto names = core_->PrinterNames();
  core_->ChoosePrinter(static_cast<int>(std::find(names.begin(), names.end(), kQueue) - names.begin()));
  core_->Shutdown();
  const std::string stored = ReadText(dir_.File("pagorix.ini"));
  ASSERT_NE(stored.find(std::string("Printer name=") + kQueue), std::string::npos) << stored;

  spooler::CupsSpoolerOptions nowhere;
  nowhere.server = dir_.File("no-scheduler.sock");
  const std::unique_ptr<spooler::Spooler> unanswered = spooler::MakeCupsSpooler(nowhere);
  observer_.boxes.clear();
  core_ = std::make_unique<TMainCore>(*unanswered, observer_, dir_.File("pagorix"));
  core_->FormCreate();
  EXPECT_TRUE(core_->PrinterNames().empty());
  EXPECT_EQ(core_->MonitoredPrinter(), "");
  EXPECT_EQ(core_->WatchedPrinterName(), kQueue);
  EXPECT_FALSE(core_->Recording());
  core_->Shutdown();
  EXPECT_EQ(ReadText(dir_.File("pagorix.ini")), stored);

  core_ = std::make_unique<TMainCore>(*spooler_, observer_, dir_.File("pagorix"));
  core_->FormCreate();
  EXPECT_EQ(core_->MonitoredPrinter(), kQueue);
}

// Sends `count` jobs of the three-page document; their ids.
std::vector<int> PrintMany(const std::string& document, int count, const std::string& options = "-U alice") {
  const CommandResult printed = Shell("for i in $(seq " + std::to_string(count) + "); do lp -d " + kQueue + " " +
                                      options + " " + document + " || exit 1; done");
  EXPECT_EQ(printed.status, 0) << printed.output;
  std::vector<int> ids;
  std::regex pattern("request id is [^ ]*-([0-9]+) ");
  for (auto it = std::sregex_iterator(printed.output.begin(), printed.output.end(), pattern);
       it != std::sregex_iterator(); ++it)
    ids.push_back(std::stoi((*it)[1]));
  return ids;
}

// Jobs printed while Pagorix is not running are recorded at its next
// start, once each and in both tables; a job recorded while held that
// printed meanwhile gets its final count; archived jobs never come back.
TEST_F(CupsCaptureTest, JobsPrintedWhileStoppedAreRecordedOnceAtTheNextStart) {
  const int held = Print("-U alice -H hold");
  ASSERT_TRUE(Serve([&] { return FindRecord(held); }));
  EXPECT_EQ(PagesOf(held), 0);
  core_->Shutdown();

  const std::vector<int> ids = PrintMany(state_->File("three-pages.ps"), 30);
  ASSERT_EQ(ids.size(), 30u);
  ASSERT_EQ(Shell("lp -i " + std::to_string(held) + " -H resume").status, 0);
  const auto finished = [&] { return Shell("lpstat -o " + std::string(kQueue)).output.empty(); };
  for (int i = 0; i < 600 && !finished(); ++i) Shell("sleep 0.1");
  ASSERT_TRUE(finished()) << "the jobs printed";
  // Started in a later second than the jobs, so that only the catching up
  // can bring them (the spooler's first listing takes finished jobs from
  // the opening's second on).
  Shell("sleep 1.1");
  Restart();
  const auto counts = RecordsPerJob();
  for (int id : ids) EXPECT_EQ(counts.count(id) ? counts.at(id) : 0, 1) << "job " << id;
  EXPECT_EQ(core_->Dbf_Main().RecordCount(), 31) << "exactly those 30 and the held one";
  EXPECT_EQ(core_->Dbf_Detail().RecordCount(), 31);
  for (int id : ids) EXPECT_EQ(DetailField(id, "OUTCOME"), "completed") << "job " << id;
  EXPECT_EQ(PagesOf(held), 3) << "printed while Pagorix was down: its final count";
  EXPECT_EQ(DetailField(held, "OUTCOME"), "completed");

  Restart();
  EXPECT_EQ(core_->Dbf_Main().RecordCount(), 31) << "a second restart adds nothing";
  EXPECT_EQ(core_->Dbf_Detail().RecordCount(), 31);

  RunArchiveAndClear(*core_);
  ASSERT_EQ(core_->Dbf_Main().RecordCount(), 0);
  Shell("sleep 1.1");
  Restart();
  EXPECT_EQ(core_->Dbf_Main().RecordCount(), 0) << "archived jobs never come back";
  EXPECT_EQ(core_->Dbf_Detail().RecordCount(), 0);
  const int after = Print("-U alice");
  ASSERT_TRUE(Serve([&] { return PagesOf(after) == 3; }));
  EXPECT_EQ(core_->Dbf_Main().RecordCount(), 1);
}

// The scheduler restarts in the middle of a burst of 200 jobs: every job
// is recorded, once.
TEST_F(CupsCaptureTest, BurstAcrossASchedulerRestartIsRecordedOnceEach) {
  const std::string script = std::string(PAGORIX_SOURCE_DIR) + "/scripts/cupsd";
  std::vector<int> ids = PrintMany(state_->File("three-pages.ps"), 100);
  ASSERT_EQ(Shell(script + " stop " + state_->path()).status, 0);
  const CommandResult started = Shell(script + " start " + state_->path());
  ASSERT_EQ(started.status, 0) << started.output;
  for (int id : PrintMany(state_->File("three-pages.ps"), 100)) ids.push_back(id);
  ASSERT_EQ(ids.size(), 200u);
  const auto all_recorded = [&] {
    const auto counts = RecordsPerJob();
    for (int id : ids)
      if (!counts.count(id)) return false;
    return true;
  };
  ASSERT_TRUE(Serve(all_recorded, 180)) << RecordsPerJob().size() << " of 200 recorded";
  Serve([] { return false; }, 1);
  const auto counts = RecordsPerJob();
  for (int id : ids) EXPECT_EQ(counts.at(id), 1) << "job " << id;
  EXPECT_EQ(core_->Dbf_Main().RecordCount(), 200);
  EXPECT_EQ(core_->Dbf_Detail().RecordCount(), 200);
}

// A scheduler that keeps its default job privacy: another user's jobs are
// listed without user and host names. The job is still recorded, with what
// is visible, and the operator is told once.
TEST(CupsHiddenValues, JobOfAnotherUserIsRecordedWithWhatIsVisibleAndNoticedOnce) {
  if (!CupsInstalled()) GTEST_SKIP() << "cupsd is not installed (scripts/setup installs CUPS); end-to-end capture not tested";
  pagorix::testing::TempDir state;
  const std::string script = std::string(PAGORIX_SOURCE_DIR) + "/scripts/cupsd";
  const CommandResult started = Shell(script + " start " + state.path() + " --private-values");
  ASSERT_EQ(started.status, 0) << started.output;
  struct Stop {
    std::string command;
    ~Stop() {
      Shell(command);
      ::unsetenv("CUPS_SERVER");
    }
  } stop{script + " stop " + state.path()};
  ::setenv("CUPS_SERVER", (state.path() + "/cups.sock").c_str(), 1);

  spooler::CupsSpoolerOptions options;
  options.requesting_user = "pagorix-observer";
  options.server = state.path() + "/cups.sock";
  std::unique_ptr<spooler::Spooler> spooler = spooler::MakeCupsSpooler(options);
  const auto printers = spooler->ListPrinters();
  int position = -1;
  for (size_t i = 0; i < printers.size(); ++i)
    if (printers[i].name == kQueue) position = static_cast<int>(i);
  ASSERT_GE(position, 0);
  pagorix::testing::TempDir dir;
  platform::TIniFile(dir.File("pagorix.ini")).WriteInteger("Main", "Printer to monitor", position);
  testing::FixedTimeFormat format;
  testing::RecordingObserver observer;
  TMainCore core(*spooler, observer, dir.File("pagorix"));
  core.FormCreate();
  ASSERT_EQ(core.MonitoredPrinter(), kQueue);

  std::ofstream(state.File("page.ps")) << "%!PS\nshowpage\n";
  for (int i = 0; i < 2; ++i) {
    const CommandResult printed = Shell("lp -d " + std::string(kQueue) + " -U alice -H hold " + state.File("page.ps"));
    ASSERT_EQ(printed.status, 0) << printed.output;
  }
  ASSERT_TRUE(core.HandOvers().ServeUntil([&] { return core.Dbf_Main().RecordCount() >= 2; },
                                          Clock::now() + std::chrono::seconds(30)));
  core.Dbf_Main().First();
  EXPECT_EQ(core.Dbf_Main().FieldByName("PRINTER").AsString(), kQueue);
  EXPECT_EQ(core.Dbf_Main().FieldByName("USERNAME").AsString(), "") << "hidden from this user";
  EXPECT_EQ(observer.BoxesWithText(kHiddenAttributesNotice), 1);
  Shell("cancel -a " + std::string(kQueue));
  core.Shutdown();
}


// The event names of events.log, in order.
std::vector<std::string> EventNames(const std::string& path) {
  std::vector<std::string> names;
  std::ifstream in(path);
  for (std::string line; std::getline(in, line);) {
    const size_t first = line.find('\t');
    if (first == std::string::npos) continue;
    names.push_back(line.substr(first + 1, line.find('\t', first + 1) - first - 1));
  }
  return names;
}

// With no printer stored yet, the printer watched (the list's first) has
// its name stored at once: a printer added later that comes first in the
// list does not take its place at the next start.
TEST_F(CupsCaptureTest, TheFirstPrinterWatchedIsStoredByItsName) {
  pagorix::testing::TempDir fresh;
  testing::RecordingObserver observer;
  auto core = std::make_unique<TMainCore>(*spooler_, observer, fresh.File("pagorix"));
  core->FormCreate();
  ASSERT_FALSE(core->PrinterNames().empty());
  const std::string first = core->PrinterNames().front();
  EXPECT_EQ(core->MonitoredPrinter(), first);
  core->Shutdown();
  EXPECT_NE(ReadText(fresh.File("pagorix.ini")).find("Printer name=" + first + "\n"), std::string::npos);
  ASSERT_EQ(Shell("lpadmin -p AAA-First -E -v file:///dev/null").status, 0);
  struct Remove {
    ~Remove() { Shell("lpadmin -x AAA-First"); }
  } remove;
  core = std::make_unique<TMainCore>(*spooler_, observer, fresh.File("pagorix"));
  core->FormCreate();
  ASSERT_EQ(core->PrinterNames().front(), "AAA-First");
  EXPECT_EQ(core->MonitoredPrinter(), first);
  core->Shutdown();
}

// The watched printer deleted and made again while Pagorix runs: meanwhile
// the window is told that nothing is recorded; once the printer is back
// it is opened afresh, a job printed in between is caught up and later
// jobs are recorded. "Watching" is told only once jobs are recorded.
TEST_F(CupsCaptureTest, APrinterDeletedAndMadeAgainIsWatchedAgain) {
  core_->Shutdown();
  core_ = std::make_unique<TMainCore>(*spooler_, observer_, dir_.File("pagorix"));
  core_->SetBlindAfterMs(500);
  core_->SetRetryOpenMs(300);
  core_->FormCreate();
  const int before = Print("-U alice");
  ASSERT_TRUE(Serve([&] { return PagesOf(before) == 3; }));
  const std::string make_queue =
      "lpadmin -p " + std::string(kQueue) + " -E -v file:///dev/null -m drv:///sample.drv/generic.ppd";
  struct MakeAgain {
    std::string command;
    ~MakeAgain() { Shell("lpstat -v " + std::string(kQueue) + " || " + command); }
  } make_again{make_queue};

  ASSERT_EQ(Shell("lpadmin -x " + std::string(kQueue)).status, 0);
  ASSERT_TRUE(Serve([&] { return core_->WatchStatus() == TWatchStatus::kPrinterMissing; }, 15));
  EXPECT_FALSE(core_->Recording());
  ASSERT_FALSE(observer_.watch_statuses.empty());
  EXPECT_EQ(observer_.watch_statuses.back(), TWatchStatus::kPrinterMissing);

  const CommandResult made = Shell(make_queue);
  ASSERT_EQ(made.status, 0) << made.output;
  const int meanwhile = Print("-U bob");
  ASSERT_TRUE(Serve([&] { return core_->Recording(); }, 15)) << "watching again";
  EXPECT_EQ(observer_.watch_statuses.back(), TWatchStatus::kWatching);
  EXPECT_TRUE(Serve([&] { return PagesOf(meanwhile) == 3; }, 15)) << "pages recorded: " << PagesOf(meanwhile);
  const int after = Print("-U carol");
  EXPECT_TRUE(Serve([&] { return PagesOf(after) == 3; }, 15)) << "pages recorded: " << PagesOf(after);
  EXPECT_EQ(RecordsPerJob()[meanwhile], 1);
  EXPECT_EQ(RecordsPerJob()[after], 1);
  const std::vector<std::string> events = EventNames(dir_.File("data/events.log"));
  const auto missing = std::find(events.begin(), events.end(), "printer-missing");
  ASSERT_NE(missing, events.end());
  EXPECT_EQ(std::vector<std::string>(missing, events.end()),
            (std::vector<std::string>{"printer-missing", "watching"}));
}

// A scheduler that does not answer when Pagorix starts (a local cupsd that
// starts after the desktop): Pagorix says so and keeps trying; once it
// answers, the printer chosen in an earlier run is watched (not the list's
// first), a job printed before it opened is caught up, and later jobs are
// recorded.
TEST_F(CupsCaptureTest, ASchedulerThatStartsLaterIsWatchedOnceItAnswers) {
  pagorix::testing::TempDir state;
  pagorix::testing::TempDir program;
  const std::string script = std::string(PAGORIX_SOURCE_DIR) + "/scripts/cupsd";
  const std::string start = script + " start " + state.path() + " --raw AAA-First";
  const std::string env = "CUPS_SERVER=" + state.path() + "/cups.sock ";
  struct Stop {
    std::string command;
    ~Stop() { Shell(command); }
  } stop{script + " stop " + state.path()};
  CommandResult started = Shell(start);
  ASSERT_EQ(started.status, 0) << started.output;
  spooler::CupsSpoolerOptions options;
  options.server = state.path() + "/cups.sock";
  const std::unique_ptr<spooler::Spooler> later = spooler::MakeCupsSpooler(options);
  testing::RecordingObserver observer;
  auto core = std::make_unique<TMainCore>(*later, observer, program.File("pagorix"));
  core->FormCreate();
  const auto names = core->PrinterNames();
  ASSERT_EQ(names.front(), "AAA-First");
  core->ChoosePrinter(static_cast<int>(std::find(names.begin(), names.end(), kQueue) - names.begin()));
  core->Shutdown();
  ASSERT_EQ(Shell(script + " stop " + state.path()).status, 0);

  observer.boxes.clear();
  core = std::make_unique<TMainCore>(*later, observer, program.File("pagorix"));
  core->SetRetryOpenMs(1500);
  core->FormCreate();
  EXPECT_TRUE(observer.boxes.empty()) << observer.boxes.at(0).text;
  EXPECT_FALSE(core->Recording());
  EXPECT_EQ(core->WatchedPrinterName(), kQueue);
  const auto serve = [&](const std::function<bool()>& done, int seconds) {
    return core->HandOvers().ServeUntil(done, Clock::now() + std::chrono::seconds(seconds));
  };
  ASSERT_TRUE(serve([&] { return core->WatchStatus() == TWatchStatus::kSpoolerSilent; }, 10));
  EXPECT_EQ(observer.watch_statuses.back(), TWatchStatus::kSpoolerSilent);

  started = Shell(start);
  ASSERT_EQ(started.status, 0) << started.output;
  const CommandResult early = Shell(env + "lp -d " + kQueue + " -U alice " + state_->File("three-pages.ps"));
  const int early_id = JobIdFrom(early.output);
  ASSERT_GT(early_id, 0) << early.output;
  ASSERT_TRUE(serve([&] { return core->Recording(); }, 15));
  EXPECT_EQ(core->MonitoredPrinter(), kQueue);
  EXPECT_EQ(observer.watch_statuses.back(), TWatchStatus::kWatching);
  const CommandResult late = Shell(env + "lp -d " + kQueue + " -U bob " + state_->File("three-pages.ps"));
  const int late_id = JobIdFrom(late.output);
  const auto pages_of = [&](int id) -> int64_t {
    dbf::TDbf& log = core->Dbf_Main();
    for (log.First(); !log.Eof(); log.Next())
      if (log.FieldByName("JOB_ID").AsInteger() == id) return log.FieldByName("TOTALPGS").AsLargeInt();
    return -1;
  };
  EXPECT_TRUE(serve([&] { return pages_of(early_id) == 3 && pages_of(late_id) == 3; }, 30))
      << "pages " << pages_of(early_id) << ", " << pages_of(late_id);
  core->Shutdown();
  // (The early job is caught up, "recovered", when it ended before the
  // printer opened.)
  std::vector<std::string> events = EventNames(program.File("data/events.log"));
  std::erase(events, "recovered");
  const auto waiting = std::find(events.begin(), events.end(), "waiting");
  ASSERT_NE(waiting, events.end());
  EXPECT_EQ(std::vector<std::string>(waiting, events.end()),
            (std::vector<std::string>{"waiting", "spooler-silent", "watching", "stopped"}));
}

// Pagorix starts while the scheduler is down (a local cupsd that starts
// after the desktop at boot); the scheduler comes up and a job prints and
// ends before the next try opens the printer. That job is recorded once, on
// a first start (a new data folder, nothing marked yet) as on a start with
// an earlier run's mark; a job of before the first start stays out.
TEST_F(CupsCaptureTest, AJobThatEndsBeforeTheWaitedPrinterOpensIsRecordedOnce) {
  const std::string script = std::string(PAGORIX_SOURCE_DIR) + "/scripts/cupsd";
  for (const bool earlier_run : {false, true}) {
    SCOPED_TRACE(earlier_run ? "a data folder of an earlier run" : "a new data folder");
    pagorix::testing::TempDir state;
    pagorix::testing::TempDir program;
    const std::string start = script + " start " + state.path() + " --raw Pagorix-Raw";
    const std::string lp = "CUPS_SERVER=" + state.path() + "/cups.sock lp -d Pagorix-Raw -U alice " +
                           state_->File("three-pages.ps");
    const auto drained = [&] {
      for (int i = 0; i < 100; ++i) {
        if (Shell("CUPS_SERVER=" + state.path() + "/cups.sock lpstat -o").output.empty()) return true;
        Shell("sleep 0.1");
      }
      return false;
    };
    struct Stop {
      std::string command;
      ~Stop() { Shell(command); }
    } stop{script + " stop " + state.path()};
    CommandResult started = Shell(start);
    ASSERT_EQ(started.status, 0) << started.output;
    const int before = JobIdFrom(Shell(lp).output);
    ASSERT_GT(before, 0);
    ASSERT_TRUE(drained());
    spooler::CupsSpoolerOptions options;
    options.server = state.path() + "/cups.sock";
    const std::unique_ptr<spooler::Spooler> later = spooler::MakeCupsSpooler(options);
    platform::TIniFile(program.File("pagorix.ini")).WriteString("Main", "Printer name", "Pagorix-Raw");
    testing::RecordingObserver observer;
    std::unique_ptr<TMainCore> core;
    if (earlier_run) {
      Shell("sleep 1.1");  // the earlier run starts after `before`'s second
      core = std::make_unique<TMainCore>(*later, observer, program.File("pagorix"));
      core->FormCreate();
      ASSERT_TRUE(core->Recording());
      core->Shutdown();
    }
    ASSERT_EQ(Shell(script + " stop " + state.path()).status, 0);
    Shell("sleep 1.1");  // this start comes in a later second than `before`

    core = std::make_unique<TMainCore>(*later, observer, program.File("pagorix"));
    // Long enough for the scheduler to start and the job to end in between.
    core->SetRetryOpenMs(8000);
    core->FormCreate();
    const auto started_at = Clock::now();
    EXPECT_FALSE(core->Recording());
    started = Shell(start);
    ASSERT_EQ(started.status, 0) << started.output;
    const int early = JobIdFrom(Shell(lp).output);
    ASSERT_GT(early, 0);
    ASSERT_TRUE(drained());
    Shell("sleep 1.1");  // ended in an earlier second than the printer's opening
    ASSERT_LT(Clock::now() - started_at, std::chrono::milliseconds(7500))
        << "the job ended before the next try opens the printer";
    ASSERT_TRUE(core->HandOvers().ServeUntil([&] { return core->Recording(); }, Clock::now() + std::chrono::seconds(20)));
    const int late = JobIdFrom(Shell(lp).output);
    ASSERT_GT(late, 0);
    const auto records_of = [&](int id) {
      int records = 0;
      dbf::TDbf& log = core->Dbf_Main();
      for (log.First(); !log.Eof(); log.Next()) records += log.FieldByName("JOB_ID").AsInteger() == id;
      return records;
    };
    EXPECT_TRUE(core->HandOvers().ServeUntil([&] { return records_of(late) == 1; },
                                             Clock::now() + std::chrono::seconds(10)));
    EXPECT_EQ(records_of(early), 1) << "printed and ended before the printer opened";
    EXPECT_EQ(records_of(before), 0) << "printed before the first start";
    EXPECT_EQ(core->Dbf_Main().RecordCount(), 2);
    core->Shutdown();
  }
}

// A scheduler whose history holds few jobs (MaxJobs 10): of 15 jobs printed
// while Pagorix was not running, the 10 it still holds are recorded and
// the operator is told which ids are gone and how many.
TEST_F(CupsCaptureTest, JobsPastTheSchedulersHistoryAreNamed) {
  pagorix::testing::TempDir state;
  pagorix::testing::TempDir program;
  const std::string script = std::string(PAGORIX_SOURCE_DIR) + "/scripts/cupsd";
  struct Stop {
    std::string command;
    ~Stop() { Shell(command); }
  } stop{script + " stop " + state.path()};
  const CommandResult started = Shell(script + " start " + state.path() + " --raw Pagorix-Raw --max-jobs 10");
  ASSERT_EQ(started.status, 0) << started.output;
  const std::string lp = "CUPS_SERVER=" + state.path() + "/cups.sock lp -d Pagorix-Raw -U alice " +
                         state_->File("three-pages.ps");
  spooler::CupsSpoolerOptions options;
  options.server = state.path() + "/cups.sock";
  const std::unique_ptr<spooler::Spooler> small = spooler::MakeCupsSpooler(options);
  platform::TIniFile(program.File("pagorix.ini")).WriteString("Main", "Printer name", "Pagorix-Raw");
  testing::RecordingObserver observer;
  auto core = std::make_unique<TMainCore>(*small, observer, program.File("pagorix"));
  core->FormCreate();
  ASSERT_EQ(core->MonitoredPrinter(), "Pagorix-Raw");
  const int first = JobIdFrom(Shell(lp).output);
  ASSERT_TRUE(core->HandOvers().ServeUntil([&] { return core->Dbf_Main().RecordCount() == 1; },
                                           Clock::now() + std::chrono::seconds(10)));
  core->Shutdown();
  std::vector<int> ids;
  for (int i = 0; i < 15; ++i) ids.push_back(JobIdFrom(Shell(lp).output));
  ASSERT_EQ(ids.back(), first + 15);
  for (int i = 0; i < 100 && !Shell("CUPS_SERVER=" + state.path() + "/cups.sock lpstat -o").output.empty(); ++i)
    Shell("sleep 0.1");

  core = std::make_unique<TMainCore>(*small, observer, program.File("pagorix"));
  core->FormCreate();
  EXPECT_EQ(core->Dbf_Main().RecordCount(), 11) << "the first job and the 10 the history holds";
  const std::string notice = LostJobsNotice("Pagorix-Raw", first + 1, first + 5);
  EXPECT_EQ(observer.BoxesWithText(notice), 1) << (observer.boxes.empty() ? "" : observer.boxes.back().text);
  EXPECT_NE(notice.find("(5 заданий)"), std::string::npos) << notice;
  core->Shutdown();
}

}  // namespace
}  // namespace pagorix::app
