// The print server's service with a central log (CentralLog= in its
// settings): what it records goes to the server; while the server is away
// capture goes on, and the journal and the events file say so once, with
// the records waiting, and again once they are in.
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <string>

#include "app/core/central/central_server_support.h"
#include "app/core/service/service_core.h"

namespace pagorix::app {
namespace {

using testing::At;

// Runs the service core on the fixture's simulated spooler and real server, with its journal
// written to a string that the tests search.
class ServiceCentralTest : public testing::CentralCoreFixture {
 protected:
  // The service is stopped and destroyed before the base fixture is torn down, because it was
  // built on the fixture's spooler.
  void TearDown() override {
    if (service) service->Stop();
    service.reset();
    CentralCoreFixture::TearDown();
  }

  // Takes conninfo as it is at the call, so a test can change it beforehand to start the service
  // with other settings.
  TServiceCore& StartService() {
    TServiceOptions options;
    options.data_path = dir.File("data") + "/";
    options.scheduler = "sim";
    options.central_log = conninfo;
    options.central_tuning = testing::QuickForwarder;
    options.central_notice_after = std::chrono::milliseconds(notice_after_ms);
    service = std::make_unique<TServiceCore>(spooler, options, journal);
    service->Start();
    return *service;
  }
  bool Serve(const std::function<bool()>& done, int timeout_ms = 20000) {
    return service->HandOvers().ServeUntil(done,
                                           std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms));
  }
  // Needs a central log in use: CentralLog() is null when the settings were refused.
  bool Delivered() { return service->CentralLog()->Forwarder().AllDelivered(); }
  // Counts occurrences over the whole journal since the test began, so a later check also catches
  // a message that was repeated in between.
  int Said(const std::string& words) const {
    const std::string text = journal_text.str();
    int count = 0;
    for (size_t at = text.find(words); at != std::string::npos; at = text.find(words, at + 1)) ++count;
    return count;
  }
  std::string Events() {
    std::ifstream in(DataFile("events.log"));
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
  }

  // The order matters: the journal is built on journal_text, and the service on the journal, so
  // each is destroyed before what it was built on.
  std::ostringstream journal_text;
  TServiceJournal journal{journal_text, false};
  std::unique_ptr<TServiceCore> service;
};

TEST_F(ServiceCentralTest, WhileTheServerIsAwayCaptureGoesOnAndTheJournalSaysSoOnceAndAgainWhenAllIsIn) {
  spooler.AddJob("P1", testing::BurstJob(1, At(2026, 3, 2, 8, 0, 0), true));
  StartService();
  ASSERT_NE(service->CentralLog(), nullptr) << journal_text.str();
  // The first job must be on the server before it is stopped; this leaves exactly jobs 2 to 4
  // waiting during the outage.
  ASSERT_TRUE(Serve([&] { return Delivered() && testing::ServerCount(conninfo) == 1; })) << journal_text.str();

  StopServer();
  // Jobs 2 and 4 go to P3 and job 3 to P2, so capture is tried on queues other than the first
  // job's.
  for (int32_t id = 2; id <= 4; ++id)
    spooler.AddJob(id % 2 ? "P2" : "P3", testing::BurstJob(id, At(2026, 3, 2, 8, 0, 0), true));
  ASSERT_TRUE(Serve([&] { return Said("Нет связи с центральным журналом") == 1; })) << journal_text.str();
  EXPECT_EQ(service->Dbf_Main().RecordCount(), 4) << "capture goes on";
  EXPECT_NE(Events().find("\tcentral-unreachable\t"), std::string::npos) << Events();

  StartServer();
  // The message of return is awaited first, and the counts after it then show one notice for the
  // whole outage and 1 + 3 = 4 rows.
  ASSERT_TRUE(Serve([&] { return Said("Связь с центральным журналом восстановлена") == 1; })) << journal_text.str();
  EXPECT_EQ(Said("Нет связи с центральным журналом"), 1) << "told once";
  EXPECT_EQ(testing::ServerCount(conninfo), 4);
  EXPECT_NE(Events().find("\tcentral-delivered\t"), std::string::npos) << Events();
}

// With the connection string refused the service runs without a central log, so this test waits
// for the local record and not for a delivery.
TEST_F(ServiceCentralTest, ACentralLogThatCannotBeUsedIsSaidAndCaptureGoesOn) {
  conninfo = "host=/nowhere password=secret";  // a password in the settings is refused
  StartService();
  EXPECT_EQ(service->CentralLog(), nullptr);
  EXPECT_EQ(Said("Центральный журнал не используется"), 1) << journal_text.str();
  EXPECT_EQ(journal_text.str().find("secret"), std::string::npos) << "the password is never repeated";
  spooler.AddJob("P1", testing::BurstJob(1, At(2026, 3, 2, 8, 0, 0), true));
  ASSERT_TRUE(Serve([&] { return service->Dbf_Main().RecordCount() == 1; }));
}

}  // namespace
}  // namespace pagorix::app
