// `pagorix service` as a print server runs it: the built program in a
// process of its own, without a display, against a private cupsd (its own
// state folder, a local socket only) that the suite starts and stops. The
// job log is read back with dbftool, as another program reads it.
#include <gtest/gtest.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/stat.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "app/service/service_process.h"
#include "central/private_server.h"
#include "support/command_output.h"
#include "support/temp_dir.h"

namespace pagorix::testing {
namespace {

// Runs the built program as a child process, sends jobs with lp to a scheduler shared by the whole
// suite, and judges the service by what it leaves behind: tables read with dbftool, events.log and
// its standard error text. A test writes its settings, starts the service, waits for a queue-added
// event and then prints, so that the queues are watched before the first job. Since the service
// works at its own pace, results are polled with Eventually, and final counts are mostly taken
// after EndWith has collected the exit status. The quota suite derives from the same fixture and
// adds a queue that counts pages and a prices.ini.
const std::string kCupsd = std::string(PAGORIX_SOURCE_DIR) + "/scripts/cupsd";
const std::string kDbftool = DBFTOOL_PATH;
// The tests lean on there being three names: four rounds over them make the 12 jobs expected
// below, and the burst picks one by i % 3. Several tests take the queue-added event of Warehouse,
// the last name, as the sign to begin.
const std::vector<std::string> kQueues = {"Bookkeeping", "Reception", "Warehouse"};

// The second test finds cupsd where /usr/sbin is not on the user's PATH.
bool CupsInstalled() { return Shell("command -v cupsd || test -x /usr/sbin/cupsd").status == 0; }

// One record of the job log, as dbftool dumps it.
struct Row {
  // Filled from columns 0, 4, 6 and 7 of a dump line, in this order; Rows() builds it by position,
  // so reordering the fields here would mix them up.
  int job_id = 0;
  std::string printer, user;
  int64_t pages = 0;
};

class ServiceTest : public ::testing::Test {
 protected:
  // GoogleTest runs this once for each suite, so also for ServiceQuotaTest, which inherits it and
  // the static members; the teardown in between clears state_ for the next scheduler.
  static void SetUpTestSuite() {
    if (!CupsInstalled()) return;
    state_ = std::make_unique<TempDir>();
    // On failure state_ stays set, so the teardown still runs the stop command, and start_error_
    // makes SetUp() fail each test with the reason.
    if (!StartScheduler()) return;
    ::setenv("CUPS_SERVER", Socket().c_str(), 1);
    // The stream is a temporary: it is flushed and closed at the end of the statement, before lp
    // reads the file.
    std::ofstream(state_->File("page.ps")) << "%!PS-Adobe-3.0\n%%Pages: 1\n%%EndComments\n%%Page: 1 1\nshowpage\n%%EOF\n";
  }
  static void TearDownTestSuite() {
    // The stop command needs the folder's path, so it has to run before state_ is reset. Without
    // CUPS installed there is no state_ and nothing to stop.
    if (state_) Shell(kCupsd + " stop " + state_->path());
    ::unsetenv("CUPS_SERVER");
    state_.reset();
  }
  // Exported as CUPS_SERVER, which lp, lpadmin, lpstat and cancel inherit from the test;
  // ServiceProcess copies the environment too, so the service talks to the same scheduler.
  static std::string Socket() { return state_->path() + "/cups.sock"; }
  // Also called in the middle of a test, after StopScheduler(), on the same state folder. Each
  // call rewrites start_error_, so a restart that fails also makes the following tests fail in
  // SetUp().
  static bool StartScheduler() {
    std::string queues;
    for (const std::string& queue : kQueues) queues += " --raw " + queue;
    const CommandResult started = Shell(kCupsd + " start " + state_->path() + queues);
    start_error_ = started.status == 0 ? "" : started.output;
    return started.status == 0;
  }
  // Leaves state_ alone, so that StartScheduler() can take up the same folder again.
  static void StopScheduler() { Shell(kCupsd + " stop " + state_->path()); }

  // The skip has to come first: without cupsd nothing was started, start_error_ is empty and the
  // assertion would pass. lpadmin -p creates a queue or changes an existing one, so a queue that
  // an earlier test removed is back, enabled and accepting jobs.
  void SetUp() override {
    if (!CupsInstalled()) GTEST_SKIP() << "cupsd is not installed (scripts/setup installs CUPS)";
    ASSERT_TRUE(start_error_.empty()) << "the private cupsd did not start: " << start_error_;
    for (const std::string& queue : kQueues) Shell("lpadmin -p " + queue + " -E -v file:///dev/null");
    // The settings a test starts from; one that needs others calls WriteSettings() again before
    // StartService().
    WriteSettings("");
  }
  // The scheduler outlives the test, so jobs still waiting would otherwise meet the next test's
  // service.
  void TearDown() override { Shell("cancel -a"); }

  // Lies in dir_, which is new for each test, while a service started twice within one test finds
  // its earlier files here.
  std::string Data() const { return dir_.File("data"); }
  std::string SettingsFile() const { return dir_.File("pagorix-service.ini"); }
  // Replaces the whole file, it does not add to it. The code page has to agree with the
  // --code-page 1251 given to dbftool when the tables are dumped.
  void WriteSettings(const std::string& queues, const std::string& central_log = "") {
    std::ofstream(SettingsFile()) << "[Service]\nQueues=" << queues << "\nJobLogCodePage=1251\nCentralLog="
                                  << central_log << "\n";
  }

  // The error file is opened for appending, so a second start in one test writes after the first
  // one's text; Said() then returns both runs together.
  std::unique_ptr<ServiceProcess> StartService(std::map<std::string, std::string> environment = {}) {
    auto service = std::make_unique<ServiceProcess>(
        std::vector<std::string>{"--settings", SettingsFile(), "--data", Data()}, dir_.File("service.err"),
        std::move(environment));
    // EXPECT, because the ASSERT macros return without a value and do not compile in a function
    // that returns one.
    EXPECT_TRUE(service->Started());
    return service;
  }

  // Sends a one-page job to `queue` as `user`; its id, or 0.
  static int Print(const std::string& queue, const std::string& user) {
    const CommandResult sent = Shell("lp -d " + queue + " -U " + user + " " + state_->File("page.ps"));
    EXPECT_EQ(sent.status, 0) << sent.output;
    // lp answers like "request id is Reception-12 (1 file(s))". The search goes back from " (" to
    // the nearest dash, so a dash inside the queue's name does no harm; atoi then reads 12 and
    // stops at the space.
    const size_t dash = sent.output.rfind('-', sent.output.find(" ("));
    return dash == std::string::npos ? 0 : std::atoi(sent.output.c_str() + dash + 1);
  }

  // The job log's records, read by dbftool while the service may write.
  std::vector<Row> Rows() {
    std::vector<Row> rows;
    const std::string log = Data() + "/main.dbf";
    // Before the service has made its table the answer is no records, not an error, so polling can
    // simply go on.
    if (!std::filesystem::exists(log)) return rows;
    std::istringstream dump(CommandOutput(kDbftool + " dump --code-page 1251 " + log + " 2>/dev/null"));
    std::string line;
    std::getline(dump, line);  // the field names
    while (std::getline(dump, line)) {
      std::vector<std::string> fields;
      std::stringstream split(line);
      for (std::string field; std::getline(split, field, ',');) fields.push_back(field);
      // The highest column read below is 7, so a shorter line, such as an empty one, has to be
      // passed over.
      if (fields.size() < 8) continue;
      rows.push_back({std::atoi(fields[0].c_str()), fields[4], fields[6], std::atoll(fields[7].c_str())});
    }
    return rows;
  }
  // How many records each job has.
  std::map<int, int> RecordsPerJob() {
    // Counts from a single dump, so the numbers belong to one reading of the log, even while the
    // service writes.
    std::map<int, int> counts;
    for (const Row& row : Rows()) ++counts[row.job_id];
    return counts;
  }
  // One record or more is enough here, and an empty set is true at once. A job recorded twice
  // passes, which is why the tests check RecordsPerJob() separately.
  bool AllRecorded(const std::set<int>& ids) {
    const std::map<int, int> counts = RecordsPerJob();
    return std::all_of(ids.begin(), ids.end(), [&](int id) { return counts.count(id) != 0; });
  }
  // Empty while the file does not exist, which lets the tests poll it from the start. They search
  // with the tabs around a word, as in "\tstarted\t", so that it matches a whole field and not a
  // part of another one.
  std::string Events() {
    std::ifstream in(Data() + "/events.log");
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
  }
  // dbftool check of the service's two tables: "" when both are clean.
  std::string TableFaults() {
    // Both tables are checked even when the first fails, and each fault is led by its table's
    // name.
    std::string faults;
    for (const char* table : {"/main.dbf", "/jobs_detail.dbf"}) {
      const CommandResult checked = Shell(kDbftool + " check " + Data() + table);
      if (checked.status != 0) faults += std::string(table) + ": " + checked.output;
    }
    return faults;
  }

  // Static, as one scheduler serves the suite; dir_ belongs to the test object, so settings, data
  // and error text are not shared between tests.
  static inline std::unique_ptr<TempDir> state_;
  static inline std::string start_error_;
  TempDir dir_;
};

// Twelve jobs over three named queues, with the id that lp gave each one remembered beside its
// queue, so the log can be compared with what was really sent.
TEST_F(ServiceTest, ThreeQueuesEachJobRecordedOnceWithItsQueueAndAStopInOrder) {
  WriteSettings("Bookkeeping Reception Warehouse");
  auto service = StartService();
  ASSERT_TRUE(Eventually([&] { return Events().find("\tqueue-added\tWarehouse\t") != std::string::npos; }))
      << service->Said();
  std::map<int, std::string> queue_of;
  for (int round = 0; round < 4; ++round)
    for (const std::string& queue : kQueues) queue_of[Print(queue, "user" + std::to_string(round))] = queue;
  // The map is keyed by job id: an id given twice, or two failed prints that both returned 0,
  // would leave fewer than 12 entries.
  ASSERT_EQ(queue_of.size(), 12u);
  std::set<int> ids;
  for (const auto& [id, queue] : queue_of) ids.insert(id);
  ASSERT_TRUE(Eventually([&] { return AllRecorded(ids); })) << service->Said();
  // 0 means that the service handled the signal and exited by itself; ended by the signal it would
  // give 128 + 15 = 143. The tables and events are read after this, when nothing is being added.
  EXPECT_EQ(service->EndWith(SIGTERM), 0) << service->Said();

  const std::vector<Row> rows = Rows();
  EXPECT_EQ(rows.size(), 12u);
  // The total alone would not do: 12 records could also be 11 jobs with one of them doubled, or
  // jobs under the wrong queue. This loop and the next rule those out.
  for (const Row& row : rows) EXPECT_EQ(row.printer, queue_of[row.job_id]) << "job " << row.job_id;
  for (const auto& [id, count] : RecordsPerJob()) EXPECT_EQ(count, 1) << "job " << id;
  EXPECT_EQ(TableFaults(), "");
  const std::string events = Events();
  EXPECT_NE(events.find("\tstarted\t"), std::string::npos) << events;
  EXPECT_NE(events.find("\tstopped\t"), std::string::npos) << events;
  // One line a message, plain: no colours, no line left open.
  const std::string said = service->Said();
  // The escape character begins a terminal's colour sequences.
  EXPECT_EQ(said.find('\x1b'), std::string::npos);
  ASSERT_FALSE(said.empty());
  EXPECT_EQ(said.back(), '\n');
  EXPECT_NE(said.find("pagorix service: Служба Pagorix запущена"), std::string::npos) << said;
  // Unlike the search above, this one includes the line end, so nothing may follow the message on
  // its line.
  EXPECT_NE(said.find("pagorix service: Служба Pagorix остановлена\n"), std::string::npos) << said;
}

TEST_F(ServiceTest, QueuesAddedAndRemovedWhileItRunsArePickedUp) {
  auto service = StartService();
  ASSERT_TRUE(Eventually([&] { return Events().find("\tqueue-added\tWarehouse\t") != std::string::npos; }));
  ASSERT_EQ(Shell("lpadmin -p Annex -E -v file:///dev/null").status, 0);
  // Sent without waiting for the service to report the new queue, so the job may be there before
  // the queue is noticed, and must be recorded all the same.
  const int on_annex = Print("Annex", "ann");
  ASSERT_TRUE(Eventually([&] { return AllRecorded({on_annex}); })) << service->Said();

  ASSERT_EQ(Shell("lpadmin -x Reception").status, 0);
  // The removal has to be seen before the queue is made again; otherwise the service could miss
  // the gap and nothing would show that it watches a new queue.
  ASSERT_TRUE(Eventually([&] { return Events().find("\tqueue-removed\tReception\t") != std::string::npos; }))
      << service->Said();
  // Made again under its name: watched anew.
  ASSERT_EQ(Shell("lpadmin -p Reception -E -v file:///dev/null").status, 0);
  const int again = Print("Reception", "rita");
  ASSERT_TRUE(Eventually([&] { return AllRecorded({again}); })) << service->Said();
  EXPECT_EQ(service->EndWith(SIGTERM), 0);
  // Annex is not among kQueues and the scheduler is shared, so it would stay for the tests that
  // follow. It goes after the service has ended.
  Shell("lpadmin -x Annex");

  std::map<int, std::string> printers;
  for (const Row& row : Rows()) printers[row.job_id] = row.printer;
  EXPECT_EQ(printers[on_annex], "Annex");
  EXPECT_EQ(printers[again], "Reception");
  for (const auto& [id, count] : RecordsPerJob()) EXPECT_EQ(count, 1) << "job " << id;
  const std::string said = service->Said();
  EXPECT_NE(said.find("Очередь «Annex» появилась на сервере печати и отслеживается"), std::string::npos) << said;
  EXPECT_NE(said.find("Очередь «Reception» удалена с сервера печати"), std::string::npos) << said;
}

// Killed in the middle of a burst, and started again: every job once, the
// ones it missed caught up from the scheduler's history.
TEST_F(ServiceTest, KilledMidBurstAndStartedAgainEveryJobIsRecordedOnce) {
  auto service = StartService();
  ASSERT_TRUE(Eventually([&] { return Events().find("\tqueue-added\tWarehouse\t") != std::string::npos; }));
  std::set<int> ids;
  for (int i = 0; i < 30; ++i) {
    ids.insert(Print(kQueues[static_cast<size_t>(i) % 3], "burst"));
    if (i == 14) {
      // By now 15 jobs are sent (i from 0 to 14). Waiting for one record puts the kill after
      // recording has begun, while later jobs may still be unrecorded.
      ASSERT_TRUE(Eventually([&] { return !Rows().empty(); }));
      // SIGKILL cannot be handled, so the status is 128 + 9 = 137 and the service had no chance to
      // finish its work.
      EXPECT_EQ(service->EndWith(SIGKILL), 128 + SIGKILL);
    }
  }
  ASSERT_EQ(ids.size(), 30u);
  // The other 15 jobs were printed with no service running. The old object has already collected
  // its process, so replacing it here kills nothing.
  service = StartService();
  ASSERT_TRUE(Eventually([&] { return AllRecorded(ids); })) << service->Said();
  EXPECT_EQ(service->EndWith(SIGTERM), 0);
  // (A job of an earlier case printed in the second of the first start is
  // caught up too: the mark of the first start counts whole seconds.)
  std::map<int, int> counts = RecordsPerJob();
  // Checked before the foreign jobs are dropped, so a job of an earlier test that was caught up
  // must not be doubled either.
  for (const auto& [id, count] : counts) EXPECT_EQ(count, 1) << "job " << id;
  // Keeps this test's own ids; the log may hold others, and the count of 30 would be off.
  std::erase_if(counts, [&](const auto& entry) { return !ids.contains(entry.first); });
  EXPECT_EQ(counts.size(), 30u);
  EXPECT_EQ(TableFaults(), "");
  EXPECT_NE(Events().find("\trecovered\t"), std::string::npos) << Events();
}

TEST_F(ServiceTest, TheSchedulerStoppedAndStartedAgainWhileItRunsIsToldAndWatchedAgain) {
  auto service = StartService();
  ASSERT_TRUE(Eventually([&] { return Events().find("\tqueue-added\tWarehouse\t") != std::string::npos; }));
  const int before = Print("Bookkeeping", "bea");
  // Recorded before the scheduler goes away, so that the count at the end would show it if the
  // service, once connected again, logged the job a second time.
  ASSERT_TRUE(Eventually([&] { return AllRecorded({before}); }));
  StopScheduler();
  ASSERT_TRUE(Eventually([&] { return service->Said().find("Нет связи с сервером печати") != std::string::npos; }))
      << service->Said();
  ASSERT_TRUE(StartScheduler()) << start_error_;
  // Printing begins after the service has reported the link restored, so the job tests the renewed
  // watching.
  ASSERT_TRUE(Eventually([&] { return service->Said().find("восстановлена") != std::string::npos; }))
      << service->Said();
  const int after = Print("Warehouse", "walt");
  ASSERT_TRUE(Eventually([&] { return AllRecorded({after}); })) << service->Said();
  EXPECT_EQ(service->EndWith(SIGTERM), 0);
  for (const auto& [id, count] : RecordsPerJob()) EXPECT_EQ(count, 1) << "job " << id;
  EXPECT_NE(Events().find("\tspooler-silent\t"), std::string::npos) << Events();
}

// The reverse order of the test above: the service starts first and has to outlast the missing
// scheduler instead of ending with an error.
TEST_F(ServiceTest, ASchedulerAwayAtStartIsWaitedForAndWhatItHoldsCaughtUp) {
  StopScheduler();
  auto service = StartService();
  ASSERT_TRUE(Eventually([&] { return service->Said().find("Нет связи с сервером печати") != std::string::npos; }))
      << service->Said();
  // Running() asks without blocking and collects the process if it has ended. The lost link has
  // already been reported here, so a service that gave up on it would show.
  ASSERT_TRUE(service->Running()) << service->Said();
  ASSERT_TRUE(StartScheduler()) << start_error_;
  const int id = Print("Reception", "otto");
  ASSERT_TRUE(Eventually([&] { return AllRecorded({id}); })) << service->Said();
  // The other tests stop the service with SIGTERM; an interrupt from a terminal has to lead to the
  // same exit status 0.
  EXPECT_EQ(service->EndWith(SIGINT), 0) << "SIGINT ends it in order too";
  EXPECT_EQ(RecordsPerJob()[id], 1);
}

// With CentralLog= the service sends what it records to the central log:
// the server ends up with every job of the service's log, under its queue.
TEST_F(ServiceTest, TheCentralLogGetsEveryJobTheServiceRecordsWithItsQueue) {
  PAGORIX_NEED_SERVER();
  const std::string conninfo = central::testing::TPrivateServer::Get().NewDatabase();
  WriteSettings("", conninfo);
  auto service = StartService();
  ASSERT_TRUE(Eventually([&] { return Events().find("\tqueue-added\tWarehouse\t") != std::string::npos; }))
      << service->Said();
  std::map<int, std::string> queue_of;
  for (int round = 0; round < 4; ++round)
    for (const std::string& queue : kQueues) queue_of[Print(queue, "central" + std::to_string(round))] = queue;
  std::set<int> ids;
  for (const auto& [id, queue] : queue_of) ids.insert(id);
  ASSERT_TRUE(Eventually([&] { return AllRecorded(ids); })) << service->Said();
  // Yields lines such as "12|Reception", sorted by job id. It is asked again on each poll, as
  // records reach the server some time after they are in the local log.
  const auto server_rows = [&] {
    std::string output;
    central::testing::TPrivateServer::Get().Psql(conninfo, "SELECT job_id, printer FROM pagorix.jobs ORDER BY job_id",
                                                 &output);
    return output;
  };
  // Built from the local log and not from queue_of, since the log may also hold a job of an
  // earlier test. The map sorts by id, which gives the same order as the query's ORDER BY, so the
  // two texts can be compared whole.
  std::map<int, std::string> local;
  for (const Row& row : Rows()) local[row.job_id] = row.printer;
  std::string expected;
  for (const auto& [id, printer] : local) expected += std::to_string(id) + "|" + printer + "\n";
  ASSERT_TRUE(Eventually([&] { return server_rows() == expected; })) << server_rows() << "\nlocal:\n" << expected;
  EXPECT_EQ(service->EndWith(SIGTERM), 0) << service->Said();
  // Equal texts show only that the two logs agree; this checks them against the queues the jobs
  // were sent to.
  for (const auto& [id, queue] : queue_of) EXPECT_NE(expected.find(std::to_string(id) + "|" + queue + "\n"), std::string::npos);
  EXPECT_NE(service->Said().find("Записи пересылаются в центральный журнал"), std::string::npos) << service->Said();
}

// Under systemd the journal reads each line's priority from its start.
// A second program on the service's data folder does not start, and the
// first records on.
TEST_F(ServiceTest, ASecondServiceOnTheSameDataFolderEndsAndTheFirstRecordsOn) {
  auto service = StartService();
  ASSERT_TRUE(Eventually([&] { return Events().find("\tqueue-added\tWarehouse\t") != std::string::npos; }))
      << service->Said();
  // Bounded: a second service that did start would run until stopped.
  const CommandResult second = Shell("env -u DISPLAY -u WAYLAND_DISPLAY timeout -s TERM 20 " + std::string(PAGORIX_BINARY) +
                                     " service --settings " + SettingsFile() + " --data " + Data());
  // timeout answers 124 when it has to stop a command that runs too long, so 1 shows that the
  // second service ended on its own.
  EXPECT_EQ(second.status, 1) << second.output;
  EXPECT_NE(second.output.find("Программа уже работает с папкой данных " + Data()), std::string::npos)
      << second.output;
  // The message has to name the process that holds the folder, which is the first service.
  EXPECT_NE(second.output.find("(процесс " + std::to_string(service->pid())), std::string::npos) << second.output;
  // Printed after the second one is gone, to show that its attempt did not disturb the first.
  const int id = Print("Reception", "rita");
  ASSERT_TRUE(Eventually([&] { return AllRecorded({id}); })) << service->Said();
  EXPECT_EQ(service->EndWith(SIGTERM), 0) << service->Said();
  EXPECT_EQ(RecordsPerJob()[id], 1);
  EXPECT_EQ(TableFaults(), "");
}

// How often `part` occurs in `text`.
size_t Occurrences(const std::string& text, const std::string& part) {
  // Goes on behind each match, so overlapping ones are not counted: "aa" occurs once in "aaa".
  // `part` must not be empty, as the search would then stay at one place forever.
  size_t count = 0;
  for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + part.size())) ++count;
  return count;
}

// The quotas run in the service as well, their limits in prices.ini beside
// its settings: a user's use over the queues watched, each notice once on
// standard error (also after a restart), and with Hold=yes the next job of
// a user over the limit held at the scheduler with the reason lpstat shows,
// until `pagorix quota release` on the service's files lets it print.
class ServiceQuotaTest : public ServiceTest {
 protected:
  void SetUp() override {
    ServiceTest::SetUp();
    // A skip or a failed ASSERT in the base SetUp() returns from that function alone, so this one
    // has to ask before it goes on.
    if (IsSkipped() || HasFatalFailure()) return;
    std::ofstream four(dir_.File("four-pages.ps"));
    four << "%!PS-Adobe-3.0\n%%Pages: 4\n%%EndComments\n";
    for (int page = 1; page <= 4; ++page) four << "%%Page: " << page << " " << page << "\nshowpage\n";
    four << "%%EOF\n";
  }
  void TearDown() override {
    // A test may fail between cupsdisable and cupsenable; the queue would then stay stopped for
    // the next one.
    Shell("cupsenable " + std::string(kCounting));
    Shell("cancel -a " + std::string(kCounting));
    ServiceTest::TearDown();
  }
  // A job of `file` to the queue that counts pages, as `user`; its id.
  int PrintCounted(const std::string& user, const std::string& file) {
    const CommandResult sent = Shell("lp -d " + std::string(kCounting) + " -U " + user + " " + file);
    EXPECT_EQ(sent.status, 0) << sent.output;
    // The queue's own name has a dash here: in "Pagorix-Virtual-7 (" the search back from the
    // bracket meets the last dash first and gives 7.
    const size_t dash = sent.output.rfind('-', sent.output.find(" ("));
    return dash == std::string::npos ? 0 : std::atoi(sent.output.c_str() + dash + 1);
  }
  // What lpstat -l says of the job ("" once it has left the queue).
  static std::string Shown(int id) {
    const std::string all = Shell("lpstat -l -o " + std::string(kCounting)).output;
    // The space at the end keeps job 7 from matching job 70.
    const std::string head = std::string(kCounting) + "-" + std::to_string(id) + " ";
    const size_t at = all.find(head);
    if (at == std::string::npos) return "";
    // The job's text runs to the next line that begins with the queue's name, or to the end of the
    // output, so the status lines of another job are not taken for this one's.
    const size_t next = all.find("\n" + std::string(kCounting) + "-", at + 1);
    return all.substr(at, next == std::string::npos ? std::string::npos : next - at);
  }
  static bool Completed(int id) {
    return Shell("lpstat -W completed -o " + std::string(kCounting)).output.find(
               std::string(kCounting) + "-" + std::to_string(id) + " ") != std::string::npos;
  }
  static constexpr const char* kCounting = "Pagorix-Virtual";  // the driver queue: the scheduler counts pages
};

TEST_F(ServiceQuotaTest, TheNoticesAt80And100PercentComeOnceEachAndTheNextJobIsHeldUntilReleased) {
  // With a limit of 5 pages the four-page job makes 4 / 5 = 80 %, and one more page makes 5 / 5 =
  // 100 %, so each notice has a job of its own.
  std::ofstream(dir_.File("prices.ini")) << "[Quotas]\nHold=yes\nUser ivanov=5 pages\n";
  WriteSettings(std::string(kCounting) + " Reception");
  auto service = StartService();
  ASSERT_TRUE(Eventually([&] { return Events().find("\tqueue-added\tReception\t") != std::string::npos; }))
      << service->Said();
  const std::string at80 = "Квота пользователя ivanov израсходована на 80 %";
  const std::string at100 = "Квота пользователя ivanov исчерпана";
  const int four = PrintCounted("ivanov", dir_.File("four-pages.ps"));
  ASSERT_TRUE(Eventually([&] { return service->Said().find(at80) != std::string::npos; })) << service->Said();
  EXPECT_EQ(Occurrences(service->Said(), at100), 0u) << service->Said();
  // Another user's job, on another queue, counts for that user only.
  const int other = Print("Reception", "petrov");
  const int one = PrintCounted("ivanov", state_->File("page.ps"));
  ASSERT_TRUE(Eventually([&] { return service->Said().find(at100) != std::string::npos; })) << service->Said();
  // The earlier jobs must be through before the queue is stopped below, or they would be stuck in
  // it together with the one to be held.
  ASSERT_TRUE(Eventually([&] { return Completed(four) && Completed(one) && AllRecorded({four, one, other}); }));

  // The queue stopped, so that the next job waits to be seen waiting.
  ASSERT_EQ(Shell("cupsdisable " + std::string(kCounting)).status, 0);
  const int held = PrintCounted("ivanov", state_->File("page.ps"));
  ASSERT_TRUE(Eventually([&] { return Shown(held).find("job-hold-until-specified") != std::string::npos; }))
      << Shown(held) << service->Said();
  EXPECT_NE(Shown(held).find("Status: Pagorix: задание задержано: квота пользователя ivanov исчерпана (5 стр. из 5 стр."),
            std::string::npos)
      << Shown(held);
  ASSERT_TRUE(Eventually([&] { return Events().find("\tquota-hold\t") != std::string::npos; })) << Events();
  EXPECT_NE(service->Said().find("Задание " + std::to_string(held) + " пользователя ivanov задержано на сервере печати"),
            std::string::npos)
      << service->Said();
  EXPECT_EQ(service->EndWith(SIGTERM), 0) << service->Said();

  // A new start tells nothing again, and the job stays held.
  auto again = StartService();
  // Both runs write to the same error file, so the second start is the second occurrence, not the
  // first.
  ASSERT_TRUE(Eventually([&] { return Occurrences(again->Said(), "Служба Pagorix запущена") == 2; })) << again->Said();
  // The search begins at the last "started" event; from the beginning of the file it would find
  // the first run's event and be true at once.
  ASSERT_TRUE(Eventually([&] { return Events().find("\tqueue-added\tReception\t", Events().rfind("\tstarted\t")) !=
                                      std::string::npos; }))
      << again->Said();
  EXPECT_NE(Shown(held).find("job-hold-until-specified"), std::string::npos) << Shown(held);

  // The administrator's command on the service's files, beside it running.
  const std::string quota = "env -u DISPLAY -u WAYLAND_DISPLAY " + std::string(PAGORIX_BINARY) + " quota --settings " +
                            SettingsFile() + " --data " + Data() + " ";
  const CommandResult over = Shell(quota + "status --user ivanov");
  EXPECT_EQ(over.status, 0) << over.output;
  EXPECT_NE(over.output.find("исчерпана"), std::string::npos) << over.output;
  // Two things keep the job back: the stopped queue and the hold on the job itself. Enabling the
  // queue lifts the first; the release below lifts the second.
  ASSERT_EQ(Shell("cupsenable " + std::string(kCounting)).status, 0);
  const CommandResult release = Shell(quota + "release ivanov");
  EXPECT_EQ(release.status, 0) << release.output;
  EXPECT_NE(release.output.find("отпущено заданий: 1"), std::string::npos) << release.output;
  EXPECT_TRUE(Eventually([&] { return Completed(held); })) << Shown(held);
  const CommandResult reset = Shell(quota + "reset ivanov");
  EXPECT_EQ(reset.status, 0) << reset.output;
  const CommandResult after = Shell(quota + "status --user ivanov");
  // After the reset the status has to speak of the reset and no longer of a used-up quota, though
  // the job log keeps its records.
  EXPECT_NE(after.output.find("сброшена"), std::string::npos) << after.output;
  EXPECT_EQ(after.output.find("исчерпана"), std::string::npos) << after.output;
  EXPECT_TRUE(Eventually([&] { return AllRecorded({held}); }));
  EXPECT_EQ(again->EndWith(SIGTERM), 0) << again->Said();
  const std::string said = again->Said();
  // This text covers both runs, so a notice repeated after the restart would make the count 2.
  EXPECT_EQ(Occurrences(said, at80), 1u) << said;
  EXPECT_EQ(Occurrences(said, at100), 1u) << said;
  EXPECT_EQ(Occurrences(Events(), "\tquota-80\t"), 1u) << Events();
  EXPECT_EQ(Occurrences(Events(), "\tquota-100\t"), 1u) << Events();
  EXPECT_EQ(RecordsPerJob()[held], 1);
  EXPECT_EQ(TableFaults(), "");
}

// The service prices each ended job by the list beside its settings, and a
// limit in money counts those costs.
TEST_F(ServiceQuotaTest, TheServicePricesItsJobsAndALimitInMoneyCountsThem) {
  std::ofstream(dir_.File("prices.ini")) << "[Prices]\nCurrency=UAH\n\n[2027-01-01]\nMonochrome=1.00\nColor=1.00\n\n"
                                            "[Quotas]\nUser ivanov=4.00 UAH\n";
  // One queue is watched, so the wait below can take a queue-added event without looking at its
  // name.
  WriteSettings(kCounting);
  auto service = StartService();
  ASSERT_TRUE(Eventually([&] { return Events().find("\tqueue-added\t") != std::string::npos; })) << service->Said();
  // 4 pages at 1.00 each cost 4.00, which is exactly the limit. Monochrome and colour have the
  // same price, so the sum does not depend on how the pages are classed.
  const int four = PrintCounted("ivanov", dir_.File("four-pages.ps"));
  ASSERT_TRUE(Eventually([&] { return service->Said().find("Квота пользователя ivanov исчерпана") != std::string::npos; }))
      << service->Said();
  EXPECT_EQ(service->EndWith(SIGTERM), 0) << service->Said();
  // The accounting table's COST of the job, as dbftool reads it.
  std::istringstream dump(CommandOutput(kDbftool + " dump --code-page 1251 " + Data() + "/jobs_detail.dbf"));
  std::string head;
  std::getline(dump, head);
  std::vector<std::string> names;
  std::stringstream split_head(head);
  for (std::string name; std::getline(split_head, name, ',');) names.push_back(name);
  // The column is looked up by its name, so the table may gain or move fields. A missing name
  // gives names.size(), which the next line catches before the index is used.
  const size_t cost_at = std::find(names.begin(), names.end(), "COST") - names.begin();
  ASSERT_LT(cost_at, names.size()) << head;
  std::string row;
  ASSERT_TRUE(std::getline(dump, row)) << "the job's accounting record";
  std::vector<std::string> fields;
  std::stringstream split_row(row);
  for (std::string field; std::getline(split_row, field, ',');) fields.push_back(field);
  // Splitting with getline drops an empty last field, so a row can have fewer fields than the
  // header.
  ASSERT_LT(cost_at, fields.size()) << row;
  EXPECT_EQ(std::stod(fields[cost_at]), 4.0) << "job " << four << ": " << row;
}

TEST_F(ServiceQuotaTest, WithHoldingOffTheJobOfAUserOverTheLimitPrints) {
  // No Hold= line here, and a limit of one page, so the first job already uses it up.
  std::ofstream(dir_.File("prices.ini")) << "[Quotas]\nUser ivanov=1 pages\n";
  WriteSettings(kCounting);
  auto service = StartService();
  ASSERT_TRUE(Eventually([&] { return Events().find("\tqueue-added\t") != std::string::npos; })) << service->Said();
  const int first = PrintCounted("ivanov", state_->File("page.ps"));
  // The limit has to be reached before the next job is sent; otherwise that job would print for
  // the plain reason that the user still had pages left.
  ASSERT_TRUE(Eventually([&] { return service->Said().find("Квота пользователя ivanov исчерпана") != std::string::npos; }))
      << service->Said();
  ASSERT_TRUE(Eventually([&] { return Completed(first); }));
  const int next = PrintCounted("ivanov", state_->File("page.ps"));
  EXPECT_TRUE(Eventually([&] { return Completed(next); })) << Shown(next) << service->Said();
  EXPECT_TRUE(Eventually([&] { return AllRecorded({first, next}); }));
  EXPECT_EQ(service->EndWith(SIGTERM), 0) << service->Said();
  // Looked for after the service has ended, when a late event can no longer be added.
  EXPECT_EQ(Events().find("\tquota-hold\t"), std::string::npos) << Events();
}

TEST_F(ServiceTest, UnderTheJournalEachLineCarriesItsPriority) {
  const std::string errors = dir_.File("service.err");
  // The file must exist before the start, as its device and inode numbers go into the service's
  // environment. The service opens it for appending, which keeps the same inode.
  std::ofstream(errors).close();
  struct stat status {};
  ASSERT_EQ(::stat(errors.c_str(), &status), 0);
  // systemd sets JOURNAL_STREAM to the device and inode of the stream joined to the journal; a
  // program compares them with its own standard error to learn whether it writes there.
  auto service = StartService({{"JOURNAL_STREAM", std::to_string(status.st_dev) + ":" + std::to_string(status.st_ino)}});
  ASSERT_TRUE(Eventually([&] { return Events().find("\tqueue-added\t") != std::string::npos; }));
  EXPECT_EQ(service->EndWith(SIGTERM), 0);
  const std::string said = service->Said();
  // rfind with position 0 can match at the very start alone, so this tests how the text begins.
  // <6> is the syslog level for information.
  EXPECT_EQ(said.rfind("<6>Служба Pagorix запущена", 0), 0u) << said;
  EXPECT_EQ(said.find("pagorix service:"), std::string::npos) << said;
}

// These runs end by themselves, so Shell() can wait for them. A wrong command line gives status 2,
// while settings that cannot be used give 1.
TEST_F(ServiceTest, TheCommandLine) {
  const CommandResult help = Shell("env -u DISPLAY -u WAYLAND_DISPLAY " + std::string(PAGORIX_BINARY) + " service --help");
  EXPECT_EQ(help.status, 0);
  EXPECT_EQ(help.output.rfind("usage: pagorix service", 0), 0u) << help.output;
  const CommandResult unknown = Shell(std::string(PAGORIX_BINARY) + " service --queues x");
  EXPECT_EQ(unknown.status, 2) << unknown.output;
  EXPECT_NE(unknown.output.find("unknown option \"--queues\""), std::string::npos) << unknown.output;
  // none.ini is never written, and the message has to name the path it was asked to read.
  const CommandResult missing = Shell(std::string(PAGORIX_BINARY) + " service --settings " + dir_.File("none.ini") +
                                      " --data " + Data());
  EXPECT_EQ(missing.status, 1) << missing.output;
  EXPECT_NE(missing.output.find(dir_.File("none.ini")), std::string::npos) << missing.output;
  // Replaces the settings with a port the service must refuse; the file stays like this for the
  // quota command at the end, which has to refuse it as well.
  std::ofstream(SettingsFile()) << "[Service]\nPrintServerPort=0\n";
  const CommandResult bad = Shell(std::string(PAGORIX_BINARY) + " service --settings " + SettingsFile() + " --data " +
                                  Data());
  EXPECT_EQ(bad.status, 1) << bad.output;
  EXPECT_NE(bad.output.find("PrintServerPort"), std::string::npos) << bad.output;
  // The quota command on the service's files.
  const CommandResult no_data = Shell(std::string(PAGORIX_BINARY) + " quota status --data");
  EXPECT_EQ(no_data.status, 2) << no_data.output;
  EXPECT_NE(no_data.output.find("--data needs a value"), std::string::npos) << no_data.output;
  const CommandResult bad_quota = Shell(std::string(PAGORIX_BINARY) + " quota --settings " + SettingsFile() +
                                        " --data " + Data() + " status");
  EXPECT_EQ(bad_quota.status, 1) << bad_quota.output;
  EXPECT_NE(bad_quota.output.find("PrintServerPort"), std::string::npos) << bad_quota.output;
}

}  // namespace
}  // namespace pagorix::testing
