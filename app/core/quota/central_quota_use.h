// The organisation's use of the quotas, from the central log: every few
// seconds a thread of its own asks the server (central/quota.h) for each
// user's use of the current month and week, with and without the users'
// resets, and for the resets and releases, so that no capture step waits
// for the server. Each round connects and disconnects again: no session
// is held between them. The keeper takes the latest answer; `fetched` hears of
// each new one (on that thread), and of a trouble once while it lasts.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <thread>

#include "app/core/quota/quota_marks.h"
#include "app/core/quota/quota_period.h"
#include "app/core/quota/quota_use.h"
#include "central/connection_options.h"

namespace pagorix::app {

struct TCentralQuotaSnapshot {
  TQuotaPeriod month, week;  // the periods asked for
  TUseByUser month_own, week_own;  // the users' resets applied
  TUseByUser month_all, week_all;  // every job
  TQuotaMarks marks;
  uint64_t generation = 0;  // grows with every answer
};

class TCentralQuotaUse {
 public:
  // `fetched(trouble)`: an answer came (trouble empty), or the server
  // could not be asked (English, as the central log's errors are).
  TCentralQuotaUse(central::TConnectionOptions options, std::chrono::milliseconds interval,
                   std::function<void(const std::string& trouble)> fetched);
  ~TCentralQuotaUse() = default;  // stops the thread and waits for it
  TCentralQuotaUse(const TCentralQuotaUse&) = delete;
  TCentralQuotaUse& operator=(const TCentralQuotaUse&) = delete;

  // The latest answer; none before the first.
  std::optional<TCentralQuotaSnapshot> Latest() const;
  // Why the last question failed; empty when it was answered.
  std::string Trouble() const;
  // Asks again now rather than at the next interval (a reset was marked).
  void AskNow();

  // One answer for the current periods, asked on the calling thread.
  // Throws central::ECentralError.
  static TCentralQuotaSnapshot Ask(const central::TConnectionOptions& options);

 private:
  mutable std::mutex mutex_;
  std::optional<TCentralQuotaSnapshot> latest_;
  std::string trouble_;
  bool ask_now_ = false;
  std::condition_variable_any wake_;
  std::jthread thread_;
};

}  // namespace pagorix::app
