// The core with a central log on the binary's private PostgreSQL server
// (tests/central/private_server.h): a program folder whose
// pagorix-install.ini names a database of its own, the forwarder's pauses
// cut short, an observer that keeps what the window would show, and what
// the server holds, asked with psql.
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "app/core/central/central_link.h"
#include "app/core/central/central_test_support.h"
#include "central/private_server.h"

namespace pagorix::app::testing {

struct CentralObserver : RecordingObserver {
  struct Status {
    std::string status, message;
    bool trouble;
  };
  std::vector<Status> central;
  void SetCentralLogStatus(std::string_view status, std::string_view message, bool trouble) override {
    central.push_back({std::string(status), std::string(message), trouble});
  }
  std::vector<std::string> Messages() const {
    std::vector<std::string> messages;
    for (const Status& s : central)
      if (!s.message.empty()) messages.push_back(s.message);
    return messages;
  }
};

// The forwarder's pauses for tests: a retry within a fifth of a second, a
// record of a job that has not ended settled after half a second.
inline void QuickForwarder(TForwarderSetup& setup) {
  setup.first_retry = std::chrono::milliseconds(50);
  setup.last_retry = std::chrono::milliseconds(200);
  setup.refused_retry = std::chrono::milliseconds(300);
  setup.poll_interval = std::chrono::milliseconds(500);
  setup.settle_after = std::chrono::milliseconds(500);
  setup.gather = std::chrono::milliseconds(5);
  setup.idle_disconnect = std::chrono::milliseconds(300);
  setup.connection.connect_timeout_seconds = 2;
}

inline void WriteInstallSettings(const std::string& folder, const std::string& conninfo) {
  std::ofstream(folder + "/pagorix-install.ini") << "[Install]\nCentralLog=" << conninfo << "\n";
}

// One job's row as the server has it.
struct ServerRow {
  int64_t pages = 0;
  std::string user, outcome;
  int64_t submitted = 0;
  int64_t copies = 0;
};

// psql's output of a query, one line per row, fields split at '|'.
inline std::vector<std::vector<std::string>> Query(const std::string& conninfo, const std::string& sql) {
  std::string output;
  central::testing::TPrivateServer& server = central::testing::TPrivateServer::Get();
  if (server.Psql(conninfo, sql, &output) != 0) {
    ADD_FAILURE() << sql << ": " << output;
    return {};
  }
  std::vector<std::vector<std::string>> rows;
  std::istringstream lines(output);
  for (std::string line; std::getline(lines, line);) {
    std::vector<std::string> fields;
    size_t at = 0;
    for (size_t bar; (bar = line.find('|', at)) != std::string::npos; at = bar + 1)
      fields.push_back(line.substr(at, bar - at));
    fields.push_back(line.substr(at));
    rows.push_back(std::move(fields));
  }
  return rows;
}

inline long long ServerCount(const std::string& conninfo, const std::string& where = "true") {
  return central::testing::TPrivateServer::Get().PsqlNumber(conninfo,
                                                            "SELECT count(*) FROM pagorix.jobs WHERE " + where);
}

// The server's rows of an installation by job key.
inline std::map<int32_t, ServerRow> ServerRows(const std::string& conninfo, const std::string& installation) {
  std::map<int32_t, ServerRow> rows;
  for (const auto& fields :
       Query(conninfo,
             "SELECT job_key, pages, user_name, outcome, extract(epoch FROM submitted)::bigint, copies "
             "FROM pagorix.jobs WHERE installation_id = '" +
                 installation + "'")) {
    if (fields.size() != 6) continue;
    ServerRow& row = rows[std::stoi(fields[0])];
    row.pages = std::stoll(fields[1]);
    row.user = fields[2];
    row.outcome = fields[3];
    row.submitted = std::stoll(fields[4]);
    row.copies = std::stoll(fields[5]);
  }
  return rows;
}

// A program folder whose core sends to a database of its own.
class CentralCoreFixture : public CoreFixture {
 protected:
  void SetUp() override {
    PAGORIX_NEED_SERVER();
    conninfo = central::testing::TPrivateServer::Get().NewDatabase();
    WriteInstallSettings(dir.path(), conninfo);
  }
  void TearDown() override {
    // A test that stopped the server leaves it running for the next.
    if (server_stopped_) central::testing::TPrivateServer::Get().Start();
  }

  TMainCore& StartCentral() {
    core = std::make_unique<TMainCore>(spooler, seen, Executable());
    core->SetCentralTuningForTesting(QuickForwarder, notice_after_ms);
    core->FormCreate();
    return *core;
  }
  TCentralForwarder& Forwarder() { return core->CentralLog()->Forwarder(); }
  // Serves the core until the forwarder has everything delivered.
  bool ServeUntilDelivered(int timeout_ms = 20000) {
    return ServeUntil([&] { return Forwarder().AllDelivered(); }, timeout_ms);
  }
  std::string Installation() { return Forwarder().InstallationId(); }

  void StopServer() {
    central::testing::TPrivateServer::Get().Stop();
    server_stopped_ = true;
  }
  void KillServer() {
    central::testing::TPrivateServer::Get().Kill();
    server_stopped_ = true;
  }
  void StartServer() {
    central::testing::TPrivateServer::Get().Start();
    server_stopped_ = false;
  }

  // Every job of the local log by key: its pages.
  std::map<int32_t, int64_t> LocalPages() {
    std::map<int32_t, int64_t> pages;
    for (const TLoggedJob& logged : LoggedJobs(dir.File("data")))
      if (logged.job) pages[logged.job->job_key] = logged.job->pages;
    return pages;
  }

  std::string conninfo;
  CentralObserver seen;
  int notice_after_ms = 300;
  ProgramCodePageScope code_page_{1251, 866, 0};

 private:
  bool server_stopped_ = false;
};

}  // namespace pagorix::app::testing

namespace pagorix::app::testing {

// Every job the server holds, as the layer streams them, by installation
// and job key.
inline std::map<std::pair<std::string, int32_t>, central::TCentralJob> ServerJobs(const std::string& conninfo) {
  std::map<std::pair<std::string, int32_t>, central::TCentralJob> jobs;
  central::TCentralLog log(central::testing::TPrivateServer::Options(conninfo));
  central::TSummaryQuery query;
  query.from = {1900, 1, 1};
  query.to = {2200, 12, 31};
  log.StreamJobs(query, [&](const central::TStreamedJob& row) {
    jobs[{row.installation_id, row.job.job_key}] = row.job;
  });
  return jobs;
}

}  // namespace pagorix::app::testing

#include "app/core/capture/job_capture.h"

namespace pagorix::app::testing {

// Jobs 1..count as the burst tests print them: submitted a second apart
// from `first_second`, and, when `ended`, completed with 1 + id % 7 pages.
inline spooler::JobEntry BurstJob(int32_t id, int64_t first_second, bool ended) {
  spooler::JobEntry job =
      Job(id, first_second + id, 1 + id % 9, 0, "user" + std::to_string(id % 17), "pc" + std::to_string(id % 5));
  job.state = spooler::JobState::kPending;
  if (ended) {
    job.state = spooler::JobState::kCompleted;
    job.ended = true;
    job.ended_at = job.submitted_at + 30;
    job.pages_printed = 1 + id % 7;
    job.impressions_completed = job.pages_printed;
  }
  return job;
}

// Writes jobs 1..count, ended, into the job log and the accounting table
// of `core` as capture writes them, without a spooler.
inline void FillJobLog(TMainCore& core, int32_t count, int64_t first_second) {
  std::vector<TKeyedJob> jobs;
  for (int32_t id = 1; id <= count; ++id) jobs.push_back(WithKey(BurstJob(id, first_second, true)));
  const TRecordResult result = RecordJobs(core.Dbf_Main(), jobs, &core.Dbf_Detail());
  ASSERT_FALSE(result.first_error);
}

}  // namespace pagorix::app::testing
