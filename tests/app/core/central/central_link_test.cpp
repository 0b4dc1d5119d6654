// The central log's start in the core when it cannot be used: the operator
// is told why and capture goes on locally; without CentralLog= nothing of
// it runs.
#include "app/core/central/central_link.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "app/core/core_test_support.h"

namespace pagorix::app {
namespace {

using testing::At;
using testing::CoreFixture;
using testing::Job;

// Starts the core once with no CentralLog= written and once with one it must refuse, each time
// with a single job already queued. In both cases CentralLog() has to be null while the job still
// lands in the local table.
class CentralLinkTest : public CoreFixture {};

TEST_F(CentralLinkTest, WithoutCentralLogNothingOfItRuns) {
  spooler.AddJob("P1", Job(1, At(2026, 3, 1, 9, 0, 0)));
  Start();
  EXPECT_EQ(core->CentralLog(), nullptr);
  EXPECT_EQ(core->Dbf_Main().RecordCount(), 1);
  // The installation id is kept in this file, so its absence shows that none was made.
  EXPECT_FALSE(std::filesystem::exists(DataFile("central.ini")));
}

TEST_F(CentralLinkTest, AConnectionStringWithAPasswordIsRefusedAndCaptureGoesOn) {
  std::ofstream(dir.File("pagorix-install.ini"))
      << "[Install]\nCentralLog=host=db.example.org dbname=print user=pagorix password=Secret-1\n";
  spooler.AddJob("P1", Job(1, At(2026, 3, 1, 9, 0, 0)));
  Start();
  EXPECT_EQ(core->CentralLog(), nullptr);
  EXPECT_EQ(core->Dbf_Main().RecordCount(), 1);
  // Has to stop the test on failure, since the checks below index boxes[0].
  ASSERT_EQ(observer.boxes.size(), 1u);
  EXPECT_NE(observer.boxes[0].text.find("Центральный журнал не используется"), std::string::npos);
  // The box must name the offending keyword without giving away its value.
  EXPECT_NE(observer.boxes[0].text.find("password"), std::string::npos) << observer.boxes[0].text;
  EXPECT_EQ(observer.boxes[0].text.find("Secret-1"), std::string::npos) << "never shown";
  std::ifstream events(DataFile("events.log"));
  const std::string text((std::istreambuf_iterator<char>(events)), {});
  EXPECT_NE(text.find("\tcentral-off\t"), std::string::npos) << text;
  EXPECT_EQ(text.find("Secret-1"), std::string::npos) << "never written";
}

}  // namespace
}  // namespace pagorix::app
