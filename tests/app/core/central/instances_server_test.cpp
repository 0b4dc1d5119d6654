// Several programs at once, and one killed: copies of the core in
// processes of their own (central_instance), each on a data folder of its
// own, sending to one server.
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>

#include <cstdlib>
#include <thread>

#include "app/core/central/central_server_support.h"

extern char** environ;

namespace pagorix::app {
namespace {

using testing::At;
using testing::CentralCoreFixture;

// A child process, killed with SIGKILL if it is still running at the end.
class Child {
 public:
  explicit Child(const std::vector<std::string>& args) {
    std::vector<char*> argv;
    for (const std::string& arg : args) argv.push_back(const_cast<char*>(arg.c_str()));
    argv.push_back(nullptr);
    if (posix_spawn(&pid_, argv[0], nullptr, nullptr, argv.data(), environ) != 0) pid_ = -1;
  }
  ~Child() {
    if (pid_ > 0) {
      ::kill(pid_, SIGKILL);
      Wait();
    }
  }
  Child(const Child&) = delete;
  Child& operator=(const Child&) = delete;
  bool Started() const { return pid_ > 0; }
  void Kill() { ::kill(pid_, SIGKILL); }
  // The exit status (-1: killed by a signal or not started).
  int Wait() {
    if (pid_ <= 0) return -1;
    int status = 0;
    ::waitpid(pid_, &status, 0);
    pid_ = -1;
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  }

 private:
  pid_t pid_ = -1;
};

class InstancesTest : public CentralCoreFixture {
 protected:
  // The local log of the program folder `folder`, by job key: its pages.
  static std::map<int32_t, int64_t> PagesIn(const std::string& folder) {
    std::map<int32_t, int64_t> pages;
    for (const TLoggedJob& logged : testing::LoggedJobs(folder + "/data"))
      if (logged.job) pages[logged.job->job_key] = logged.job->pages;
    return pages;
  }
  static std::string InstallationIn(const std::string& folder) {
    return LoadCentralState(folder + "/data/" + kCentralStateFileName).installation_id;
  }
  void ExpectServerHoldsTheLogOf(const std::string& folder, size_t jobs) {
    const std::map<int32_t, int64_t> local = PagesIn(folder);
    ASSERT_EQ(local.size(), jobs) << folder;
    const auto server = testing::ServerRows(conninfo, InstallationIn(folder));
    ASSERT_EQ(server.size(), local.size()) << folder;
    for (const auto& [key, pages] : local) {
      const auto found = server.find(key);
      ASSERT_NE(found, server.end()) << folder << " job key " << key;
      EXPECT_EQ(found->second.pages, pages) << folder << " job key " << key;
    }
  }
};

// Three programs on three data folders send 1,000 jobs each at the same
// time, one of them the print server's service watching three queues: the
// server has exactly 3,000 rows, each with the page count of its program's
// log, and the service's rows name their queues.
TEST_F(InstancesTest, ThreeProgramsOneOfThemTheServiceSendAThousandJobsEachAtOnce) {
  pagorix::testing::TempDir folders[3];
  const int64_t first = At(2026, 5, 4, 9, 0, 0);
  const char* const modes[3] = {"capture", "capture", "service"};
  std::vector<std::unique_ptr<Child>> programs;
  for (size_t i = 0; i < 3; ++i) {
    testing::WriteInstallSettings(folders[i].path(), conninfo);
    programs.push_back(std::make_unique<Child>(
        std::vector<std::string>{CENTRAL_INSTANCE, folders[i].path(), modes[i], "1000", std::to_string(first)}));
    ASSERT_TRUE(programs.back()->Started());
  }
  for (std::unique_ptr<Child>& program : programs) EXPECT_EQ(program->Wait(), 0);
  EXPECT_EQ(testing::ServerCount(conninfo), 3000);
  EXPECT_EQ(central::testing::TPrivateServer::Get().PsqlNumber(conninfo, "SELECT count(*) FROM pagorix.installations"),
            3);
  for (pagorix::testing::TempDir& folder : folders) ExpectServerHoldsTheLogOf(folder.path(), 1000);
  // The service's jobs, by queue: job N went to Q(N % 3 + 1).
  std::map<std::string, long long> per_queue;
  for (const auto& fields : testing::Query(conninfo, "SELECT printer, count(*) FROM pagorix.jobs WHERE installation_id = '" +
                                                         InstallationIn(folders[2].path()) + "' GROUP BY printer"))
    if (fields.size() == 2) per_queue[fields[0]] = std::stoll(fields[1]);
  EXPECT_EQ(per_queue, (std::map<std::string, long long>{{"Q1", 333}, {"Q2", 334}, {"Q3", 333}}));
}

// The program is killed (SIGKILL) while it sends a backlog in batches, and
// started again: every job is there once.
TEST_F(InstancesTest, AProgramKilledMidBatchSendsEveryJobOnce) {
  constexpr int32_t kBacklog = 30000;
  pagorix::testing::TempDir folder;
  {
    // The backlog, recorded before the central log was set.
    spooler::SimulatedSpooler quiet;
    testing::RecordingObserver nobody;
    TMainCore recorder(quiet, nobody, folder.File("pagorix"));
    recorder.FormCreate();
    testing::FillJobLog(recorder, kBacklog, At(2026, 5, 4, 9, 0, 0));
    recorder.Shutdown();
  }
  testing::WriteInstallSettings(folder.path(), conninfo);
  {
    Child program({CENTRAL_INSTANCE, folder.path(), "drain"});
    ASSERT_TRUE(program.Started());
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    long long count = 0;
    while (std::chrono::steady_clock::now() < deadline) {
      std::string output;
      central::testing::Shell("psql -X -Atq '" + conninfo + "' -c 'SELECT count(*) FROM pagorix.jobs'", &output);
      count = std::atoll(output.c_str());
      if (count > 0) break;
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    program.Kill();
    EXPECT_EQ(program.Wait(), -1);
    EXPECT_GT(count, 0);
    EXPECT_LT(testing::ServerCount(conninfo), kBacklog) << "killed before the last batch";
  }
  Child again({CENTRAL_INSTANCE, folder.path(), "drain"});
  EXPECT_EQ(again.Wait(), 0);
  EXPECT_EQ(testing::ServerCount(conninfo), kBacklog);
  ExpectServerHoldsTheLogOf(folder.path(), kBacklog);
}

}  // namespace
}  // namespace pagorix::app
