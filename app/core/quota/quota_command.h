// `pagorix quota`: what the quotas come to, and the operator's reset and
// release, beside a running program (it reads data/quota_resets.ini again
// when it changes) or without one. With a central log the use is the
// organisation's and the marks are kept in the central log.
//
//   pagorix quota status [--user U]   each limited user's and department's
//                                     use in the current period, the limit
//                                     and what is left
//   pagorix quota reset USER          the user's period starts again now:
//                                     the jobs before do not count
//   pagorix quota release USER        the user's held jobs print, and the
//                                     user's jobs are not held again in
//                                     this period
#pragma once

#include <optional>
#include <ostream>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "app/core/costs/departments.h"
#include "app/core/quota/quota_keeper.h"
#include "central/connection_options.h"
#include "dbf/Dbf.h"
#include "spooler/spooler.h"

namespace pagorix::app {

struct TQuotaCommandSetup {
  std::string data_path;    // ends with '/'
  std::string prices_path;  // prices.ini; departments.ini beside it
  // Releases held jobs at once; null: the running program does.
  spooler::Spooler* spooler = nullptr;
  TUserGroups groups = SystemUserGroups;
  // The central log: the use is the organisation's, and the resets and
  // releases are kept there.
  std::optional<central::TConnectionOptions> central;
};

// The standings now (the current periods) over the job log in
// `setup.data_path` (open for reading, `job_log`), or the central log's
// organisation when one is set, and the price list's currency. Throws EQuotaRulesError, EDepartmentsError and the tables'
// errors.
struct TQuotaReport {
  std::vector<TQuotaStanding> standings;
  std::string currency;
  bool in_force = false;
};
TQuotaReport QuotaReportNow(const TQuotaCommandSetup& setup, dbf::TDbf& job_log);

std::string_view QuotaCommandUsage();
// 0 done, 1 failed (said on `err`), 2 a usage error.
int RunQuotaCommand(std::span<const std::string> args, const TQuotaCommandSetup& setup, std::ostream& out,
                    std::ostream& err);
// The program's own: its data folder and the price list beside its
// installation's settings, the scheduler libcups finds.
int RunQuotaCommand(std::span<const std::string> args, const std::string& executable_path, std::ostream& out,
                    std::ostream& err);

}  // namespace pagorix::app
