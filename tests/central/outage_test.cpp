// The central log when things go wrong: installations sending at once, the
// server killed or stopped in the middle of a burst while the sender keeps
// retrying, a server that stops answering, none at all, and connection
// strings that must not be used. Every record ends up stored once.
#include <gtest/gtest.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <thread>

#include "central/central_log.h"
#include "central/connection.h"
#include "central_records.h"
#include "private_server.h"
#include "platform/temp_folder.h"

namespace pagorix::central::testing {
namespace {

using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;

class OutageTest : public ::testing::Test {
 protected:
  void SetUp() override {
    PAGORIX_NEED_SERVER();
    conninfo_ = server().NewDatabase();
  }
  TPrivateServer& server() { return TPrivateServer::Get(); }
  long long Number(const std::string& sql) { return server().PsqlNumber(conninfo_, sql); }
  std::string conninfo_;
};

// A sender as the program's forwarder is: batches in order, each retried
// after a short pause while the failure is one to retry.
struct TSender {
  TCentralLog log;
  TInstallation installation;
  std::atomic<int> batches_sent{0};
  std::atomic<int> retries{0};
  int64_t inserted = 0;
  std::string error;

  TSender(const std::string& conninfo, TInstallation who)
      : log(TPrivateServer::Options(conninfo)), installation(std::move(who)) {}

  // `pause` between batches, as records come in while the program runs.
  void Send(const std::vector<TCentralJob>& jobs, size_t batch_size, milliseconds pause = milliseconds(0)) {
    for (size_t at = 0; at < jobs.size(); at += batch_size) {
      if (at > 0) std::this_thread::sleep_for(pause);
      const auto batch = std::span(jobs).subspan(at, std::min(batch_size, jobs.size() - at));
      for (int attempt = 0;; ++attempt) {
        try {
          inserted += log.Deliver(installation, batch).inserted;
          break;
        } catch (const ECentralError& failure) {
          if (!failure.Retryable() || attempt > 400) {
            error = failure.what();
            return;
          }
          ++retries;
          std::this_thread::sleep_for(milliseconds(25));
        }
      }
      ++batches_sent;
    }
  }
};

TEST_F(OutageTest, ThreeInstallationsSendingAtOnceStoreEachRecordOnce) {
  // A new database: the three make the schema and the partitions too.
  constexpr int kSenders = 3, kJobs = 1000;
  std::vector<std::unique_ptr<TSender>> senders;
  std::vector<std::vector<TCentralJob>> jobs;
  for (int i = 0; i < kSenders; ++i) {
    senders.push_back(std::make_unique<TSender>(
        conninfo_, TInstallation{"desk-" + std::to_string(i), "host-" + std::to_string(i)}));
    // The same job keys on every desk: the installation tells them apart.
    jobs.push_back(RandomJobs(static_cast<uint32_t>(10 + i), kJobs, k2024, 120));
  }
  std::atomic<bool> go{false};
  std::vector<std::thread> threads;
  for (int i = 0; i < kSenders; ++i)
    threads.emplace_back([&, i] {
      while (!go) std::this_thread::yield();
      senders[i]->Send(jobs[i], 50);
    });
  go = true;
  for (auto& thread : threads) thread.join();

  EXPECT_EQ(Number("SELECT count(*) FROM pagorix.jobs"), kSenders * kJobs);
  for (int i = 0; i < kSenders; ++i) {
    EXPECT_EQ(senders[i]->error, "");
    EXPECT_EQ(senders[i]->inserted, kJobs);
    int64_t pages = 0;
    for (const TCentralJob& job : jobs[i]) pages += job.pages;
    EXPECT_EQ(Number("SELECT sum(pages) FROM pagorix.jobs WHERE installation_id = 'desk-" + std::to_string(i) + "'"),
              pages);
  }
  EXPECT_EQ(Number("SELECT count(*) FROM pagorix.installations"), kSenders);
}

// Two sessions of one installation sending the same records at once (a
// program started twice over one data folder): the rows are there once,
// whichever session's batch came first.
TEST_F(OutageTest, TwoSessionsSendingTheSameRecordsStoreThemOnce) {
  const auto jobs = RandomJobs(12, 1000, k2024, 30);
  TSender first(conninfo_, {"desk-1", "buh-01"}), second(conninfo_, {"desk-1", "buh-01"});
  first.log.Connect();
  second.log.Connect();
  std::atomic<bool> go{false};
  std::thread one([&] {
    while (!go) std::this_thread::yield();
    first.Send(jobs, 100);
  });
  std::thread two([&] {
    while (!go) std::this_thread::yield();
    second.Send(jobs, 100);
  });
  go = true;
  one.join();
  two.join();
  EXPECT_EQ(first.error, "");
  EXPECT_EQ(second.error, "");
  EXPECT_EQ(first.inserted + second.inserted, 1000);
  EXPECT_EQ(Number("SELECT count(*) FROM pagorix.jobs"), 1000);
}

// The server goes away in the middle of a burst, killed as by a crash or
// stopped for a while, and comes back; the sender retries each batch until
// it is in. A batch whose COMMIT went through but whose answer was lost is
// sent again, and adds nothing.
TEST_F(OutageTest, EveryRecordIsStoredOnceAcrossAKilledOrStoppedServer) {
  struct Outage {
    const char* what;
    bool kill;
    milliseconds away;
  } const outages[] = {{"killed with SIGKILL", true, milliseconds(300)},
                       {"stopped for a while", false, milliseconds(2500)}};
  int32_t first_key = 1;
  int64_t expected_rows = 0;
  for (const Outage& outage : outages) {
    SCOPED_TRACE(outage.what);
    TSender sender(conninfo_, {"desk-1", "buh-01"});
    sender.log.Connect();
    // 200 batches, a few milliseconds apart: the server goes away after
    // the fifth, long before the last.
    const auto jobs = RandomJobs(20, 2000, k2024, 60, first_key);
    first_key += 2000;
    std::thread sending([&] { sender.Send(jobs, 10, milliseconds(3)); });
    while (sender.batches_sent < 5 && sender.error.empty()) std::this_thread::sleep_for(milliseconds(1));
    if (outage.kill)
      server().Kill();
    else
      server().Stop();
    const auto stopped = Clock::now();
    std::this_thread::sleep_for(outage.away);
    EXPECT_LT(sender.batches_sent, 200) << "the burst ended before the server went away";
    server().Start();
    sending.join();
    EXPECT_GE(Clock::now() - stopped, outage.away);
    EXPECT_EQ(sender.error, "");
    EXPECT_GT(sender.retries, 0);
    expected_rows += 2000;
    EXPECT_EQ(Number("SELECT count(*) FROM pagorix.jobs"), expected_rows);
    EXPECT_EQ(Number("SELECT count(DISTINCT (job_key, submitted)) FROM pagorix.jobs"), expected_rows);
  }
}

// A server that stops answering in the middle of a statement (its process
// stopped, as a network that vanished leaves it) holds the caller no longer
// than the statement timeout and the grace after it; the next call
// connects anew.
TEST_F(OutageTest, AServerThatStopsAnsweringIsGivenUp) {
  TConnectionOptions options = TPrivateServer::Options(conninfo_);
  options.statement_timeout_ms = 500;
  options.answer_grace_ms = 700;
  TCentralLog log(options);
  log.Connect();
  const pid_t backend = static_cast<pid_t>(log.Connection().Exec("SELECT pg_backend_pid()", "test").Int(0, 0));
  ASSERT_EQ(::kill(backend, SIGSTOP), 0);
  const auto start = Clock::now();
  try {
    log.Ping();
    ADD_FAILURE() << "a stopped server answered";
  } catch (const ECentralError& error) {
    EXPECT_EQ(error.failure(), TCentralFailure::kUnreachable) << error.what();
  }
  const auto waited = Clock::now() - start;
  ::kill(backend, SIGCONT);
  EXPECT_GE(waited, milliseconds(1100));
  EXPECT_LT(waited, milliseconds(4000));
  EXPECT_FALSE(log.Connected());
  log.Ping();
  EXPECT_TRUE(log.Connected());
}

TEST_F(OutageTest, NoServerAtAllFailsSoonAndNamesTheServer) {
  platform::TTempFolder folder("/tmp", "pagorix-none-");
  struct Case {
    const char* what;
    bool listening;  // a socket that takes the connection and never answers
  } const cases[] = {{"nothing there", false}, {"a listener that never answers", true}};
  for (const Case& test : cases) {
    SCOPED_TRACE(test.what);
    const std::string socket_path = folder.Path().string() + "/.s.PGSQL.5432";
    int listener = -1;
    if (test.listening) {
      listener = ::socket(AF_UNIX, SOCK_STREAM, 0);
      sockaddr_un address{};
      address.sun_family = AF_UNIX;
      std::snprintf(address.sun_path, sizeof address.sun_path, "%s", socket_path.c_str());
      ASSERT_EQ(::bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
      ASSERT_EQ(::listen(listener, 4), 0);
    }
    TCentralLog log(TPrivateServer::Options("host=" + folder.Path().string() + " dbname=nowhere user=pagorix"));
    const auto start = Clock::now();
    try {
      log.Connect();
      ADD_FAILURE() << "connected to nothing";
    } catch (const ECentralError& error) {
      EXPECT_EQ(error.failure(), TCentralFailure::kUnreachable);
      EXPECT_TRUE(error.Retryable());
      EXPECT_NE(std::string(error.what()).find("host=" + folder.Path().string()), std::string::npos) << error.what();
      EXPECT_NE(std::string(error.what()).find("dbname=nowhere"), std::string::npos) << error.what();
    }
    EXPECT_LT(Clock::now() - start, milliseconds(4000));
    if (listener >= 0) {
      ::close(listener);
      ::unlink(socket_path.c_str());
    }
  }
}

TEST_F(OutageTest, AConnectionStringHoldingAPasswordIsRefused) {
  for (const std::string conninfo : {"host=db user=pagorix password=s3cret-w0rd dbname=print",
                                     "postgresql://pagorix:s3cret-w0rd@db/print"}) {
    SCOPED_TRACE(conninfo);
    try {
      TCentralLog log(TPrivateServer::Options(conninfo));
      ADD_FAILURE() << "taken";
    } catch (const ECentralError& error) {
      EXPECT_EQ(error.failure(), TCentralFailure::kConfiguration);
      EXPECT_EQ(std::string(error.what()).find("s3cret"), std::string::npos) << error.what();
    }
  }
  try {
    TCentralLog log(TPrivateServer::Options("host='unterminated"));
    ADD_FAILURE() << "taken";
  } catch (const ECentralError& error) {
    EXPECT_EQ(error.failure(), TCentralFailure::kConfiguration);
  }
}

// Where the server asks for a password that libpq's own means do not give,
// the caller's source (the keyring) is asked, and only then.
TEST_F(OutageTest, APasswordTheServerAsksForComesFromThePasswordSource) {
  ASSERT_EQ(server().Psql(conninfo_, "CREATE ROLE keyring_user LOGIN PASSWORD 'from-the-keyring'; "
                                     "GRANT CREATE ON DATABASE " + conninfo_.substr(conninfo_.rfind('=') + 1) +
                                     " TO keyring_user"),
            0);
  const std::string folder = conninfo_.substr(5, conninfo_.find(' ') - 5);
  {
    // The rule goes first: pg_hba.conf is read from the top.
    std::ifstream in(folder + "/data/pg_hba.conf");
    std::string rules((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    std::ofstream(folder + "/data/pg_hba.conf") << "local all keyring_user scram-sha-256\n" << rules;
  }
  ASSERT_EQ(server().Psql(conninfo_, "SELECT pg_reload_conf()"), 0);
  // No password file gives it.
  const char* saved_passfile = getenv("PGPASSFILE");
  const std::string saved = saved_passfile ? saved_passfile : "";
  platform::TTempFolder empty("/tmp", "pagorix-pgpass-");
  const std::string passfile = empty.Path().string() + "/pgpass";
  std::ofstream(passfile).close();
  std::filesystem::permissions(passfile, std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);
  setenv("PGPASSFILE", passfile.c_str(), 1);

  const std::string conninfo = conninfo_.substr(0, conninfo_.find(" user=")) + " user=keyring_user " +
                               conninfo_.substr(conninfo_.find(" dbname=") + 1);
  struct Case {
    const char* what;
    std::optional<std::string> password;
    bool connects;
  } const cases[] = {{"no source", std::nullopt, false},
                     {"the right password", "from-the-keyring", true},
                     {"a wrong password", "wrong", false}};
  for (const Case& test : cases) {
    SCOPED_TRACE(test.what);
    TConnectionOptions options = TPrivateServer::Options(conninfo);
    std::string asked_for;
    if (test.password)
      options.password_source = [&](const std::string& server_name) {
        asked_for = server_name;
        return test.password;
      };
    TCentralLog log(options);
    try {
      log.Connect();
      EXPECT_TRUE(test.connects);
    } catch (const ECentralError& error) {
      EXPECT_FALSE(test.connects) << error.what();
      EXPECT_EQ(error.failure(), TCentralFailure::kRefused) << error.what();
      if (test.password) {
        EXPECT_EQ(std::string(error.what()).find(*test.password), std::string::npos);
      }
    }
    if (test.password) {
      EXPECT_NE(asked_for.find("user=keyring_user"), std::string::npos) << asked_for;
    }
  }
  if (saved_passfile)
    setenv("PGPASSFILE", saved.c_str(), 1);
  else
    unsetenv("PGPASSFILE");
  std::string rules;
  {
    std::ifstream in(folder + "/data/pg_hba.conf");
    rules.assign((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  }
  std::ofstream(folder + "/data/pg_hba.conf") << rules.substr(rules.find('\n') + 1);
  server().Psql(conninfo_, "SELECT pg_reload_conf()");
}

}  // namespace
}  // namespace pagorix::central::testing
