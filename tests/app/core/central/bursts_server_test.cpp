// Bursts of jobs while the server goes away: killed with SIGKILL and
// started again, or stopped for a while. Capture goes on locally, and once
// the server is back it holds every job once, with the local page counts.
#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <thread>

#include "app/core/central/central_server_support.h"

namespace pagorix::app {
namespace {

using testing::At;
using testing::BurstJob;
using testing::CentralCoreFixture;

constexpr int32_t kBurst = 1000;

class BurstTest : public CentralCoreFixture {
 public:
  // Jobs come in waves of 50, each first queued and then, a wave later,
  // completed; `between_waves(n)` runs after wave n is recorded.
  void RunBurst(const std::function<void(int)>& between_waves) {
    const int64_t first = At(2026, 4, 1, 7, 0, 0);
    StartCentral();
    constexpr int32_t kWave = 50;
    for (int wave = 0; wave * kWave < kBurst; ++wave) {
      for (int32_t id = wave * kWave + 1; id <= (wave + 1) * kWave; ++id)
        spooler.AddJob("P1", BurstJob(id, first, false));
      for (int32_t id = wave * kWave - kWave + 1; id <= wave * kWave; ++id)
        if (id >= 1) spooler.UpdateJob("P1", id, [&](spooler::JobEntry& job) { job = BurstJob(id, first, true); });
      ASSERT_TRUE(ServeUntilRecords((wave + 1) * kWave));
      between_waves(wave);
    }
    for (int32_t id = kBurst - kWave + 1; id <= kBurst; ++id)
      spooler.UpdateJob("P1", id, [&](spooler::JobEntry& job) { job = BurstJob(id, first, true); });
    int64_t final_pages = 0;
    for (int32_t id = 1; id <= kBurst; ++id) final_pages += 1 + id % 7;
    ASSERT_TRUE(ServeUntil(
        [&] {
          int64_t pages = 0;
          for (const auto& [key, count] : LocalPages()) pages += count;
          return pages == final_pages;
        },
        30000));
    ASSERT_TRUE(ServeUntilDelivered(120000));
    ExpectEveryJobOnceWithTheLocalPages();
  }

  void StopFor(int seconds) {
    std::chrono::steady_clock::time_point stopped;
    RunBurst([&](int wave) {
      if (wave == 4) {
        StopServer();
        stopped = std::chrono::steady_clock::now();
      }
      if (wave == 12) {
        std::this_thread::sleep_until(stopped + std::chrono::seconds(seconds));
        StartServer();
      }
    });
  }

  void ExpectEveryJobOnceWithTheLocalPages() {
    const std::map<int32_t, int64_t> local = LocalPages();
    ASSERT_EQ(local.size(), static_cast<size_t>(kBurst));
    const auto server = testing::ServerRows(conninfo, Installation());
    ASSERT_EQ(server.size(), local.size());
    EXPECT_EQ(testing::ServerCount(conninfo), kBurst);
    for (const auto& [key, pages] : local) {
      const auto found = server.find(key);
      ASSERT_NE(found, server.end()) << "job key " << key;
      EXPECT_EQ(found->second.pages, pages) << "job key " << key;
      EXPECT_EQ(found->second.outcome, "completed") << "job key " << key;
    }
  }
};

// The server dies (SIGKILL) while batches go in, from another thread as
// soon as it holds some of the burst, and comes back a second later.
TEST_F(BurstTest, AServerKilledMidBurstAndStartedAgainMissesNothing) {
  std::atomic<bool> killed = false;
  std::thread killer;
  RunBurst([&](int wave) {
    if (wave == 2) {
      killer = std::thread([&] {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
        while (std::chrono::steady_clock::now() < deadline) {
          std::string output;
          central::testing::Shell("psql -X -Atq '" + conninfo + "' -c 'SELECT count(*) FROM pagorix.jobs'", &output);
          if (std::atoll(output.c_str()) > 0) break;
          std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        KillServer();
        killed = true;
      });
    }
    if (wave == 10) {
      killer.join();
      ASSERT_TRUE(killed);
      std::this_thread::sleep_for(std::chrono::seconds(1));
      StartServer();
    }
  });
  EXPECT_TRUE(killed);
}

TEST_F(BurstTest, AServerStoppedForAFewSecondsMidBurstMissesNothing) {
  StopFor(3);
  EXPECT_FALSE(seen.Messages().empty()) << "the operator was told";
}

// The minute-long outage, run by hand (see README, "The central log"):
//   build/tests/app/app_central_tests --gtest_also_run_disabled_tests --gtest_filter='*Minute*'
// The server is stopped from wave 4 to wave 12 of the burst.
TEST_F(BurstTest, DISABLED_AServerStoppedForAMinuteMidBurstMissesNothing) { StopFor(60); }

}  // namespace
}  // namespace pagorix::app
