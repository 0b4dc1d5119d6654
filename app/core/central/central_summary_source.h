// The summary's source over the organisation's central log (the summary's
// choice "вся организация", `pagorix report summary --central`): the
// totals are computed by the server (central_log.h: one GROUP BY over the
// range; only the totals come over the network), the jobs come from its
// cursor, a chunk at a time, while the summary is written. Days are local
// days of the process's time zone, as the local summary's are. The jobs
// are read after the totals, in a transaction of their own: a job
// delivered in between may be among them and not in the totals.
//
// The server is asked on threads of their own (each with its own
// connection), so that a caller on the program's main thread never blocks
// in libpq's connect: the window serves its hand-overs meanwhile (capture
// goes on), a command just waits. A server that cannot be reached or
// refuses is thrown as central::ECentralError.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <vector>
#include <string>

#include "app/core/summary/summary_source.h"
#include "central/central_log.h"

namespace pagorix::app {

// How the caller waits for the server: `wait(ready)` returns once ready()
// holds; the source calls `wake()` whenever ready() may have changed.
// Empty: a plain wait.
struct TCentralWaiting {
  std::function<void(const std::function<bool()>& ready)> wait;
  std::function<void()> wake;
};

class TCentralSummarySource final : public TSummarySource {
 public:
  explicit TCentralSummarySource(central::TConnectionOptions options, TCentralWaiting waiting = {});
  ~TCentralSummarySource() override;

  TSummaryTotals Totals(const TSummaryRequest& request, TProgressBar& progress) override;
  std::unique_ptr<TSummaryJobStream> Jobs(const TSummaryRequest& request) override;

  // The time zone the server is asked to count days in (the process's,
  // as an IANA name, or its offset now).
  static std::string ZoneForServer();

 private:
  central::TConnectionOptions options_;
  std::shared_ptr<TCentralWaiting> waiting_;
  // The department filter's users, as the totals found them.
  std::optional<std::vector<std::string>> department_users_;
};

}  // namespace pagorix::app
