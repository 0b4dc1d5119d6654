/*
 * Keeps a recent copy of the central log's quota figures, so that readers never wait for the
 * server. A background thread asks, stores the snapshot or the error text under the mutex, calls
 * back, then sleeps until the interval passes, AskNow wakes it or a stop is requested. Readers get
 * copies taken under the same mutex. A direct question on the caller's thread builds its snapshot
 * the same way but leaves the stored one alone.
 */
#include "app/core/quota/central_quota_use.h"

#include <algorithm>
#include <condition_variable>
#include <stop_token>

#include "central/central_error.h"
#include "central/central_log.h"
#include "central/quota.h"

namespace pagorix::app {
namespace {

TUseByUser ByUser(const std::vector<central::TUserUse>& rows) {
  TUseByUser use;
  // Should a user appear in two rows, the later row replaces the earlier; nothing is summed.
  for (const central::TUserUse& row : rows) use[row.user] = {row.jobs, row.pages, row.cost};
  return use;
}

TCentralQuotaSnapshot AskLog(central::TCentralLog& log) {
  TCentralQuotaSnapshot snapshot;
  // Each period is worked out once, so its own and full figures cover the same bounds.
  snapshot.month = CurrentQuotaPeriod(TQuotaPeriodKind::kMonth);
  snapshot.week = CurrentQuotaPeriod(TQuotaPeriodKind::kWeek);
  snapshot.month_own = ByUser(log.QuotaUse(snapshot.month.begins, snapshot.month.ends, true));
  snapshot.week_own = ByUser(log.QuotaUse(snapshot.week.begins, snapshot.week.ends, true));
  snapshot.month_all = ByUser(log.QuotaUse(snapshot.month.begins, snapshot.month.ends, false));
  snapshot.week_all = ByUser(log.QuotaUse(snapshot.week.begins, snapshot.week.ends, false));
  for (const central::TQuotaMarks& row : log.QuotaMarks()) {
    if (row.reset_at) snapshot.marks.resets[row.user] = row.reset_at;
    if (row.released_at) snapshot.marks.releases[row.user] = row.released_at;
  }
  return snapshot;
}

}  // namespace

TCentralQuotaSnapshot TCentralQuotaUse::Ask(const central::TConnectionOptions& options) {
  central::TCentralLog log(options);
  return AskLog(log);
}

TCentralQuotaUse::TCentralQuotaUse(central::TConnectionOptions options, std::chrono::milliseconds interval,
                                   std::function<void(const std::string& trouble)> fetched)
    : thread_([this, options = std::move(options), interval, fetched = std::move(fetched)](std::stop_token stop) {
        std::unique_ptr<central::TCentralLog> log;
        uint64_t generation = 0;
        std::string last_trouble;
        while (!stop.stop_requested()) {
          std::string trouble;
          try {
            if (!log) log = std::make_unique<central::TCentralLog>(options);
            TCentralQuotaSnapshot snapshot = AskLog(*log);
            // No session is kept between the questions.
            log->Disconnect();
            // Only answered rounds count: the first stored snapshot has generation 1, while one
            // straight from Ask keeps 0.
            snapshot.generation = ++generation;
            const std::lock_guard lock(mutex_);
            latest_ = std::move(snapshot);
          } catch (const std::exception& error) {
            trouble = error.what();
            // The previous snapshot stays in latest_, so after a failure readers may see old
            // figures together with a trouble.
            log.reset();  // a new connection next time
          }
          {
            const std::lock_guard lock(mutex_);
            trouble_ = trouble;
          }
          // An answer is told every time, a trouble once while it lasts.
          if (fetched && (trouble.empty() || trouble != last_trouble)) fetched(trouble);
          // An answered round clears this, so the same trouble is told again if it returns after a
          // recovery.
          last_trouble = trouble;
          std::unique_lock lock(mutex_);
          // A request made during the round has already set the flag, so the wait ends at once and
          // another round follows.
          wake_.wait_for(lock, stop, interval, [this] { return ask_now_; });
          ask_now_ = false;
        }
      }) {}

std::optional<TCentralQuotaSnapshot> TCentralQuotaUse::Latest() const {
  const std::lock_guard lock(mutex_);
  return latest_;
}

std::string TCentralQuotaUse::Trouble() const {
  const std::lock_guard lock(mutex_);
  return trouble_;
}

void TCentralQuotaUse::AskNow() {
  {
    const std::lock_guard lock(mutex_);
    // Set under the mutex, so the request cannot slip in between the thread's check of the flag
    // and its sleep. Several calls before the flag is cleared lead to one extra round.
    ask_now_ = true;
  }
  wake_.notify_all();
}

}  // namespace pagorix::app
