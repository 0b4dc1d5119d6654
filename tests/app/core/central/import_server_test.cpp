// `pagorix central import` against a real server: a job log and an archive
// go in once, a second import adds nothing, and an archive of records the
// forwarder delivered adds nothing either (the same key and submission
// time from every source).
#include <gtest/gtest.h>

#include <filesystem>
#include <sstream>

#include "app/core/central/central_command.h"
#include "app/core/central/central_server_support.h"
#include "app/core/report_menu.h"
#include "app/core/tables/job_record.h"

namespace pagorix::app {
namespace {

using testing::At;
using testing::CentralCoreFixture;
using testing::PrintedJob;
using testing::ServerCount;
using testing::ServerJobs;

class ImportTest : public CentralCoreFixture {
 protected:
  struct Result {
    int status;
    std::string out, err;
  };
  // The command as a program folder with this test's central log runs it.
  Result Import(const std::string& file, const std::string& installation) {
    std::ostringstream out, err;
    const std::vector<std::string> args = {"import", file, "--installation", installation};
    const int status = RunCentralCommand(args, Executable(), out, err);
    return {status, out.str(), err.str()};
  }
  // A program folder of its own, without a central log, whose core has
  // recorded `jobs` (the operator's log of before).
  std::vector<central::TCentralJob> RecordWithoutCentralLog(pagorix::testing::TempDir& folder,
                                                            const std::vector<spooler::JobEntry>& jobs, bool archive,
                                                            std::string* archive_path = nullptr) {
    spooler::SimulatedSpooler own;
    own.AddPrinter("P1");
    for (const spooler::JobEntry& job : jobs) own.AddJob("P1", job);
    testing::RecordingObserver nobody;
    TMainCore recorder(own, nobody, folder.File("pagorix"));
    recorder.FormCreate();
    std::vector<central::TCentralJob> logged;
    for (const TLoggedJob& record : testing::LoggedJobs(folder.File("data")))
      if (record.job) logged.push_back(*record.job);
    if (archive) *archive_path = RunArchiveAndClear(recorder);
    recorder.Shutdown();
    return logged;
  }
  void ExpectServerHolds(const std::vector<central::TCentralJob>& jobs, const std::string& installation) {
    const auto server = ServerJobs(conninfo);
    for (const central::TCentralJob& job : jobs) {
      const auto found = server.find({installation, job.job_key});
      ASSERT_NE(found, server.end()) << "job " << job.job_id;
      EXPECT_EQ(found->second, job) << "job " << job.job_id;
    }
  }
};

std::vector<spooler::JobEntry> SomeJobs() {
  std::vector<spooler::JobEntry> jobs;
  for (int32_t id = 1; id <= 40; ++id)
    jobs.push_back(PrintedJob(id, At(2026, 12, 30, 21, 0, 7) + id * 3601, id % 9 + 1));
  // Texts that the archive writes with an apostrophe (a formula) and with
  // blanks in place of a tab.
  jobs[3].user_name = "=HYPERLINK(\"x\")";
  jobs[4].user_name = "-admin";
  return jobs;
}

TEST_F(ImportTest, AJobLogGoesInOnceAndASecondImportAddsNothing) {
  pagorix::testing::TempDir before;
  const std::vector<central::TCentralJob> logged = RecordWithoutCentralLog(before, SomeJobs(), false);
  ASSERT_EQ(logged.size(), 40u);
  const Result first = Import(before.File("data/main.dbf"), "office-7");
  ASSERT_EQ(first.status, 0) << first.err;
  EXPECT_NE(first.out.find("Imported 40 records"), std::string::npos) << first.out;
  EXPECT_NE(first.out.find(": 40 new"), std::string::npos) << first.out;
  EXPECT_EQ(ServerCount(conninfo), 40);
  ExpectServerHolds(logged, "office-7");

  const Result second = Import(before.File("data/main.dbf"), "office-7");
  ASSERT_EQ(second.status, 0) << second.err;
  EXPECT_NE(second.out.find(": 0 new, 0 changed, 40 as the server had them"), std::string::npos) << second.out;
  EXPECT_EQ(ServerCount(conninfo), 40);
}

// The archive of that log, with its accounting table moved beside it,
// gives the same rows as the log it was made of.
TEST_F(ImportTest, AnArchiveGoesInAsTheLogItWasMadeOf) {
  pagorix::testing::TempDir before;
  std::string archive;
  const std::vector<central::TCentralJob> logged = RecordWithoutCentralLog(before, SomeJobs(), true, &archive);
  ASSERT_TRUE(std::filesystem::exists(archive));
  const Result first = Import(archive, "office-8");
  ASSERT_EQ(first.status, 0) << first.err;
  EXPECT_EQ(ServerCount(conninfo), 40);
  ExpectServerHolds(logged, "office-8");
  const Result second = Import(archive, "office-8");
  ASSERT_EQ(second.status, 0) << second.err;
  EXPECT_NE(second.out.find(": 0 new, 0 changed"), std::string::npos) << second.out;
  EXPECT_EQ(ServerCount(conninfo), 40);
}

// What the forwarder delivered, archived and imported under the program's
// own id: not one row more, not one value changed.
TEST_F(ImportTest, AnArchiveOfDeliveredRecordsAddsNothing) {
  for (const spooler::JobEntry& job : SomeJobs()) spooler.AddJob("P1", job);
  StartCentral();
  ASSERT_TRUE(ServeUntilDelivered());
  const auto delivered = ServerJobs(conninfo);
  ASSERT_EQ(delivered.size(), 40u);
  const std::string id = Installation();
  const std::string archive = RunArchiveAndClear(*core);
  core->Shutdown();
  core.reset();
  const Result imported = Import(archive, id);
  ASSERT_EQ(imported.status, 0) << imported.err;
  EXPECT_NE(imported.out.find(": 0 new, 0 changed, 40 as the server had them"), std::string::npos) << imported.out;
  EXPECT_EQ(ServerJobs(conninfo), delivered);
}

TEST_F(ImportTest, AServerAwayIsNamedAndTheImportCanBeRunAgain) {
  pagorix::testing::TempDir before;
  RecordWithoutCentralLog(before, SomeJobs(), false);
  StopServer();
  const Result away = Import(before.File("data/main.dbf"), "office-9");
  EXPECT_EQ(away.status, 1);
  EXPECT_NE(away.err.find("0 of 40 records were sent"), std::string::npos) << away.err;
  StartServer();
  const Result again = Import(before.File("data/main.dbf"), "office-9");
  EXPECT_EQ(again.status, 0) << again.err;
  EXPECT_EQ(ServerCount(conninfo), 40);
}

}  // namespace
}  // namespace pagorix::app
