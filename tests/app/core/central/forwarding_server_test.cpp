// The forwarder against a real server: what capture records reaches the
// central log, changes follow it, and nothing is ever stored twice:
// growing page counts, edits in the grid, deleted records, replays, the
// installation id across restarts and archives, and what the operator is
// told while the server is away.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <thread>

#include "app/core/central/central_server_support.h"
#include "app/core/report_menu.h"
#include "app/core/tables/job_record.h"
#include "platform/ini_file.h"

namespace pagorix::app {
namespace {

using testing::At;
using testing::CentralCoreFixture;
using testing::Job;
using testing::PrintedJob;
using testing::ServerCount;
using testing::ServerJobs;

std::string FileText(const std::string& path) {
  std::ifstream in(path);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

class ForwardingTest : public CentralCoreFixture {
 protected:
  std::string StateValue(const char* key) {
    return platform::TIniFile(DataFile("central.ini")).ReadString("Central", key, "");
  }
  // The server's jobs of this installation equal the local log's records.
  void ExpectServerHoldsTheLocalLog() {
    const auto server = ServerJobs(conninfo);
    size_t local = 0;
    for (const TLoggedJob& logged : testing::LoggedJobs(dir.File("data"))) {
      if (!logged.job) continue;
      ++local;
      const auto found = server.find({Installation(), logged.job->job_key});
      ASSERT_NE(found, server.end()) << "job " << logged.job->job_id;
      EXPECT_EQ(found->second, *logged.job) << "job " << logged.job->job_id;
    }
    EXPECT_EQ(server.size(), local);
  }
};

TEST_F(ForwardingTest, WhatCaptureRecordsReachesTheServerAndFollowsTheJob) {
  const int64_t submitted = At(2026, 3, 2, 8, 15, 42);
  spooler::JobEntry job = Job(1, submitted, 2, 0, "Коваленко", "бухгалтерия-3");
  job.state = spooler::JobState::kPending;
  spooler.AddJob("P1", job);
  StartCentral();
  ASSERT_TRUE(ServeUntilDelivered());
  ExpectServerHoldsTheLocalLog();
  EXPECT_EQ(ServerJobs(conninfo).begin()->second.outcome, "pending");

  spooler.UpdateJob("P1", 1, [](spooler::JobEntry& entry) {
    entry.state = spooler::JobState::kProcessing;
    entry.pages_printed = 5;
  });
  ASSERT_TRUE(ServeUntil([&] { return LocalPages().begin()->second == 5; }));
  ASSERT_TRUE(ServeUntilDelivered());
  EXPECT_EQ(ServerJobs(conninfo).begin()->second.pages, 5);

  spooler.UpdateJob("P1", 1, [&](spooler::JobEntry& entry) {
    entry.state = spooler::JobState::kCompleted;
    entry.ended = true;
    entry.ended_at = submitted + 90;
    entry.pages_printed = 4;
    entry.impressions_completed = 4;
  });
  ASSERT_TRUE(ServeUntil([&] { return LocalPages().begin()->second == 4; }));
  ASSERT_TRUE(ServeUntilDelivered());
  ExpectServerHoldsTheLocalLog();
  EXPECT_EQ(ServerJobs(conninfo).begin()->second.outcome, "completed");
  EXPECT_EQ(ServerJobs(conninfo).begin()->second.submitted, submitted) << "the exact second";
  // The job has ended: the mark has passed its record.
  EXPECT_EQ(StateValue("Delivered before"), "2");
  EXPECT_EQ(StateValue("Last key"), std::to_string(JobKey(submitted, 1)));
}

// The record was delivered and the mark passed it; the operator corrects
// the user in the grid while the server is away, and the program ends.
// The change was noted on the disk before it was written, so the next
// start sends it.
TEST_F(ForwardingTest, AnEditOfADeliveredRecordIsNotedFirstAndSentAfterARestart) {
  spooler.AddJob("P1", PrintedJob(1, At(2026, 3, 2, 8, 0, 0)));
  spooler.AddJob("P1", PrintedJob(2, At(2026, 3, 2, 8, 1, 0)));
  StartCentral();
  ASSERT_TRUE(ServeUntilDelivered());
  ASSERT_EQ(StateValue("Delivered before"), "3");
  StopServer();
  dbf::TDbf& log = core->Dbf_Main();
  log.First();
  log.Edit();
  log.FieldByName("USERNAME").SetAsString(ProgramText("Коваленко О."));
  log.Post();
  EXPECT_EQ(StateValue("Again"), "1");
  core->Shutdown();
  core.reset();

  StartServer();
  StartCentral();
  ASSERT_TRUE(ServeUntilDelivered());
  EXPECT_EQ(StateValue("Again"), "");
  ExpectServerHoldsTheLocalLog();
  EXPECT_EQ(ServerJobs(conninfo).begin()->second.user, "Коваленко О.");
}

// A round of the forwarder runs after a change was noted but before it is
// written (here: forced from a step added after the forwarder's note), and
// reads the record as it stood. The change is sent by a later round, for a
// record the mark has passed and for one it has not.
TEST_F(ForwardingTest, AChangeWrittenWhileARoundRunsIsSentAfterIt) {
  spooler.AddJob("P1", PrintedJob(1, At(2026, 3, 2, 8, 0, 0)));
  spooler::JobEntry pending = Job(2, At(2026, 3, 2, 8, 1, 0), 3, 0, "Шевченко", "склад-1");
  pending.state = spooler::JobState::kPending;
  spooler.AddJob("P1", pending);
  StartCentral();
  ASSERT_TRUE(ServeUntilDelivered());
  dbf::TDbf& log = core->Dbf_Main();
  const auto noted = log.BeforePost;
  log.BeforePost = [&, noted](dataset::TDataSet& table) {
    if (noted) noted(table);
    // Whatever a round takes now, it finds the record unchanged.
    Forwarder().Wake();
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(3);
    while (!Forwarder().AllDelivered() && std::chrono::steady_clock::now() < deadline)
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
  };
  struct Case {
    const char* name;
    int32_t rec_no;
    const char* user;
  };
  for (const Case& c : {Case{"an ended job, the mark passed it", 1, "Коваленко О."},
                        Case{"a job not ended", 2, "Шевченко Т."}}) {
    SCOPED_TRACE(c.name);
    log.SetRecNo(c.rec_no);
    log.Edit();
    log.FieldByName("USERNAME").SetAsString(ProgramText(c.user));
    log.Post();
    ASSERT_TRUE(ServeUntilDelivered());
    const auto server = ServerJobs(conninfo);
    const auto logged = testing::LoggedJobs(dir.File("data"));
    ASSERT_TRUE(logged[static_cast<size_t>(c.rec_no - 1)].job);
    const auto found = server.find({Installation(), logged[static_cast<size_t>(c.rec_no - 1)].job->job_key});
    ASSERT_NE(found, server.end());
    EXPECT_EQ(found->second.user, c.user);
  }
  log.BeforePost = noted;
  ExpectServerHoldsTheLocalLog();
}

// data/central.ini cannot be written (here: a folder took its place): an
// edit in the grid still goes into the job log, the operator hears of the
// trouble, and once the file can be written again the edit is sent.
TEST_F(ForwardingTest, AMarkThatCannotBeWrittenStopsNoEdit) {
  notice_after_ms = 0;
  spooler.AddJob("P1", PrintedJob(1, At(2026, 3, 2, 8, 0, 0)));
  StartCentral();
  ASSERT_TRUE(ServeUntilDelivered());
  std::filesystem::remove(DataFile("central.ini"));
  std::filesystem::create_directory(DataFile("central.ini"));
  dbf::TDbf& log = core->Dbf_Main();
  log.First();
  log.Edit();
  log.FieldByName("USERNAME").SetAsString(ProgramText("Петренко"));
  EXPECT_NO_THROW(log.Post());
  EXPECT_EQ(testing::LoggedJobs(dir.File("data"))[0].job->user, "Петренко");
  ASSERT_TRUE(ServeUntil([&] { return !seen.Messages().empty(); }, 10000));
  EXPECT_NE(seen.Messages()[0].find("Не удалось подготовить записи для центрального журнала"), std::string::npos)
      << seen.Messages()[0];
  std::filesystem::remove(DataFile("central.ini"));
  ASSERT_TRUE(ServeUntilDelivered());
  EXPECT_EQ(ServerJobs(conninfo).begin()->second.user, "Петренко");
  EXPECT_EQ(StateValue("Installation"), Installation()) << "the id is written again with the mark";
}

// The central log keeps every job that was recorded: a record deleted in
// the grid stays there as it was, and one deleted before it was delivered
// is delivered as it stood.
TEST_F(ForwardingTest, DeletedRecordsStayInTheCentralLog) {
  spooler.AddJob("P1", PrintedJob(1, At(2026, 3, 2, 8, 0, 0)));
  spooler.AddJob("P1", PrintedJob(2, At(2026, 3, 2, 8, 1, 0)));
  StartCentral();
  ASSERT_TRUE(ServeUntilDelivered());
  const auto before = ServerJobs(conninfo);
  ASSERT_EQ(before.size(), 2u);

  StopServer();
  spooler.AddJob("P1", PrintedJob(3, At(2026, 3, 2, 8, 2, 0)));
  ASSERT_TRUE(ServeUntilRecords(3));
  dbf::TDbf& log = core->Dbf_Main();
  log.First();
  log.Delete();  // delivered already
  log.Last();
  log.Delete();  // not yet
  StartServer();
  ASSERT_TRUE(ServeUntilDelivered());
  const auto after = ServerJobs(conninfo);
  ASSERT_EQ(after.size(), 3u);
  EXPECT_EQ(after.at({Installation(), before.begin()->first.second}), before.begin()->second);
}

// The mark lost (a central.ini put back from an old backup): everything is
// sent again and the server keeps one row a job, unchanged.
TEST_F(ForwardingTest, SendingEverythingAgainAddsNoRow) {
  for (int32_t id = 1; id <= 50; ++id) spooler.AddJob("P1", PrintedJob(id, At(2026, 3, 2, 8, 0, 0) + id * 7));
  StartCentral();
  ASSERT_TRUE(ServeUntilDelivered());
  ASSERT_EQ(ServerCount(conninfo), 50);
  const auto first = ServerJobs(conninfo);
  const std::string id = Installation();
  core->Shutdown();
  core.reset();
  std::ofstream(DataFile("central.ini")) << "[Central]\nInstallation=" << id << "\n";
  StartCentral();
  ASSERT_TRUE(ServeUntilDelivered());
  EXPECT_EQ(StateValue("Delivered before"), "51");
  EXPECT_EQ(ServerJobs(conninfo), first);
}

// The job log's index rebuilt while the forwarder has the log open (a
// start's repair, a reindex): its handles are refused from then on, and it
// opens the tables anew.
TEST_F(ForwardingTest, AnIndexRebuiltUnderTheForwarderIsTakenUpAnew) {
  spooler.AddJob("P1", PrintedJob(1, At(2026, 3, 2, 8, 0, 0)));
  StartCentral();
  ASSERT_TRUE(ServeUntilDelivered());
  for (dbf::TDbf* table : {&core->Dbf_Main(), &core->Dbf_Detail()}) {
    table->Close();
    table->RepairIndexes();
    table->Open();
  }
  // A change the forwarder must look up by its key, through the index: the
  // job log stands on a row the operator added, not on the job's record.
  core->Dbf_Main().Append();
  core->Dbf_Main().Post();
  core->Dbf_Detail().First();
  core->Dbf_Detail().Edit();
  core->Dbf_Detail().FieldByName("MEDIA").SetAsString("iso_a5_148x210mm");
  core->Dbf_Detail().Post();
  ASSERT_TRUE(ServeUntilDelivered());
  ExpectServerHoldsTheLocalLog();
  EXPECT_EQ(ServerJobs(conninfo).begin()->second.media, "iso_a5_148x210mm");
  // A trouble of the local tables that mends itself is no server's refusal.
  for (const auto& status : seen.central) EXPECT_EQ(status.message.find("администратора"), std::string::npos);
}

// An installation with nothing to send gives its session back, and takes
// one again for the next job.
TEST_F(ForwardingTest, AnIdleForwarderGivesItsSessionBack) {
  auto sessions = [&] {
    return central::testing::TPrivateServer::Get().PsqlNumber(
        conninfo,
        "SELECT count(*) FROM pg_stat_activity WHERE application_name = 'pagorix' AND datname = "
        "current_database()");
  };
  spooler.AddJob("P1", PrintedJob(1, At(2026, 3, 2, 8, 0, 0)));
  StartCentral();
  ASSERT_TRUE(ServeUntilDelivered());
  EXPECT_EQ(sessions(), 1);
  ASSERT_TRUE(ServeUntil([&] { return sessions() == 0; }, 5000)) << "the session stays open";
  spooler.AddJob("P1", PrintedJob(2, At(2026, 3, 2, 8, 1, 0)));
  ASSERT_TRUE(ServeUntilRecords(2));
  ASSERT_TRUE(ServeUntilDelivered());
  EXPECT_EQ(ServerCount(conninfo), 2);
}

TEST_F(ForwardingTest, TheInstallationIdSurvivesRestartsAndArchives) {
  spooler.AddJob("P1", PrintedJob(1, At(2026, 3, 2, 8, 0, 0)));
  StartCentral();
  ASSERT_TRUE(ServeUntilDelivered());
  const std::string id = Installation();
  ASSERT_EQ(id.size(), 36u);
  RunArchiveAndClear(*core);
  EXPECT_EQ(Installation(), id);
  core->Shutdown();
  core.reset();
  StartCentral();
  EXPECT_EQ(Installation(), id);
  ASSERT_TRUE(ServeUntilDelivered());
  const auto rows = testing::Query(conninfo, "SELECT installation_id, host_name FROM pagorix.installations");
  ASSERT_EQ(rows.size(), 1u);
  EXPECT_EQ(rows[0][0], id);
  EXPECT_FALSE(rows[0][1].empty()) << "the host name goes beside the id";
}

// While the server is away the operator is told once, after the grace,
// with the number of records waiting, and the count stays current; once
// every record is in, once more. The events file says both.
TEST_F(ForwardingTest, AnOutageIsToldOnceWithTheCountAndAgainWhenAllIsIn) {
  spooler.AddJob("P1", PrintedJob(1, At(2026, 3, 2, 8, 0, 0)));
  StartCentral();
  ASSERT_TRUE(ServeUntilDelivered());
  StopServer();
  for (int32_t id = 2; id <= 4; ++id) spooler.AddJob("P1", PrintedJob(id, At(2026, 3, 2, 8, 0, 0) + id * 60));
  ASSERT_TRUE(ServeUntilRecords(4));
  ASSERT_TRUE(ServeUntil([&] { return !seen.Messages().empty(); }, 10000));
  ASSERT_EQ(seen.Messages().size(), 1u);
  EXPECT_NE(seen.Messages()[0].find("3 записи ждут отправки"), std::string::npos) << seen.Messages()[0];
  EXPECT_TRUE(seen.central.back().trouble);
  EXPECT_EQ(seen.central.back().status, "Центральный журнал недоступен: 3 записи ждут отправки");

  spooler.AddJob("P1", PrintedJob(5, At(2026, 3, 2, 9, 0, 0)));
  spooler.AddJob("P1", PrintedJob(6, At(2026, 3, 2, 9, 1, 0)));
  ASSERT_TRUE(ServeUntilRecords(6));
  ASSERT_TRUE(ServeUntil([&] { return seen.central.back().status.find("5 записей") != std::string::npos; }));
  EXPECT_EQ(seen.Messages().size(), 1u) << "told once";
  // Capture went on meanwhile.
  EXPECT_EQ(core->Dbf_Main().RecordCount(), 6);

  StartServer();
  ASSERT_TRUE(ServeUntilDelivered());
  ASSERT_TRUE(ServeUntil([&] { return seen.Messages().size() == 2; }));
  EXPECT_EQ(seen.Messages()[1], "Связь с центральным журналом восстановлена: 5 записей отправлены.");
  EXPECT_FALSE(seen.central.back().trouble);
  EXPECT_EQ(seen.central.back().status, "");
  EXPECT_EQ(ServerCount(conninfo), 6);
  const std::string events = FileText(DataFile("events.log"));
  EXPECT_NE(events.find("\tcentral-unreachable\t"), std::string::npos) << events;
  EXPECT_NE(events.find("3 записи ждут отправки"), std::string::npos) << events;
  EXPECT_NE(events.find("\tcentral-delivered\t"), std::string::npos) << events;
}

// A server that answers but refuses (a schema newer than this program
// knows) needs someone: told at once, without the grace; once mended, the
// records go in.
TEST_F(ForwardingTest, AServerThatRefusesIsToldAtOnce) {
  notice_after_ms = 60000;
  auto& server = central::testing::TPrivateServer::Get();
  {
    central::TCentralLog log(central::testing::TPrivateServer::Options(conninfo));
    log.Connect();
  }
  ASSERT_EQ(server.Psql(conninfo, "INSERT INTO pagorix.schema_version VALUES (99, now(), 'a later program')"), 0);
  spooler.AddJob("P1", PrintedJob(1, At(2026, 3, 2, 8, 0, 0)));
  StartCentral();
  ASSERT_TRUE(ServeUntil([&] { return !seen.Messages().empty(); }, 10000));
  EXPECT_NE(seen.Messages()[0].find("не принимает записи"), std::string::npos) << seen.Messages()[0];
  EXPECT_NE(seen.Messages()[0].find("1 запись ждёт отправки"), std::string::npos) << seen.Messages()[0];
  ASSERT_EQ(server.Psql(conninfo, "DELETE FROM pagorix.schema_version WHERE version = 99"), 0);
  ASSERT_TRUE(ServeUntilDelivered());
  EXPECT_EQ(ServerCount(conninfo), 1);
  ASSERT_TRUE(ServeUntil([&] { return seen.Messages().size() == 2; }));
}

// The archive empties the local log only: what the server had stays, what
// it lacked is kept in the outbox and delivered once it answers, and the
// new log's records follow. The jobs still in the queue are recorded again
// after the archive (new records, the same jobs): still one row each.
TEST_F(ForwardingTest, ArchiveAndClearDuringAnOutageLosesNothing) {
  for (int32_t id = 1; id <= 3; ++id) spooler.AddJob("P1", PrintedJob(id, At(2026, 3, 2, 8, 0, 0) + id * 60));
  StartCentral();
  ASSERT_TRUE(ServeUntilDelivered());
  StopServer();
  for (int32_t id = 4; id <= 7; ++id) spooler.AddJob("P1", PrintedJob(id, At(2026, 3, 2, 8, 0, 0) + id * 60));
  ASSERT_TRUE(ServeUntilRecords(7));
  const std::string archive = RunArchiveAndClear(*core);
  EXPECT_TRUE(std::filesystem::exists(archive));
  EXPECT_TRUE(std::filesystem::exists(DataFile("central_outbox.dbf")));
  for (int32_t id = 8; id <= 9; ++id) spooler.AddJob("P1", PrintedJob(id, At(2026, 3, 2, 9, 0, 0) + id * 60));
  ASSERT_TRUE(ServeUntil([&] { return LocalPages().size() == 9; }));

  StartServer();
  ASSERT_TRUE(ServeUntilDelivered());
  EXPECT_FALSE(std::filesystem::exists(DataFile("central_outbox.dbf")));
  EXPECT_EQ(ServerCount(conninfo), 9);
  ExpectServerHoldsTheLocalLog();
}

}  // namespace
}  // namespace pagorix::app
