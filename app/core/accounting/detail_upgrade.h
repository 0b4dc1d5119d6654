// jobs_detail.dbf of an older version gains the field COST at the start,
// while the table is not open (the start does this before it opens it,
// and before the central log's forwarder reads it):
//
//   1. what a kill left of an earlier upgrade is finished or dropped (see
//      below);
//   2. a table without COST is copied, field by field, into the folder
//      jobs_detail.upgrade/ beside it (jobs_detail.dbf with its index
//      jobs_detail.mdx, the names the table keeps): every record in its
//      place, those marked deleted too, so that record numbers stay those
//      of the job log's records; each ended job priced by the list in
//      force on its day (the printer is its job log record's). The copy
//      is synced to the disk and the file `complete` beside it marks it
//      done;
//   3. the copy takes the table's place in one rename, then its index
//      takes the old index's; the folder goes.
//
// A kill before `complete` leaves the old table as it was: the folder is
// dropped at the next start and the copy made again. A kill after it
// leaves the copy whole: the next start moves it in. Between the two
// renames the new table stands beside the old index, which holds the
// same keys for the same record numbers. No record is lost at any point.
//
// Besides, ended jobs whose COST is still empty (recorded while no price
// list priced them) are priced once the list prices them: also at the
// start, through the open table (PriceUnpricedJobs).
#pragma once

#include <cstdint>
#include <string>

#include "app/core/costs/price_list.h"
#include "dbf/Dbf.h"

namespace pagorix::app {

inline constexpr const char* kDetailUpgradeFolder = "jobs_detail.upgrade";

struct TDetailUpgrade {
  bool gained_cost = false;  // the table gained COST now
  int64_t records = 0;       // records copied
  int64_t priced = 0;        // ended jobs priced
};

// Steps 1-3 for `data_path` (ending with '/'), with the job log
// `job_log_path` giving each job's printer. Nothing when the table is
// missing or has COST. Throws what the tables throw (a full disk: the old
// table stays as it was).
TDetailUpgrade UpgradeJobDetail(const std::string& data_path, const std::string& job_log_path,
                                const TPriceList& prices);

// Prices the ended jobs of the open `detail` whose COST is empty, when
// `prices` prices anything; returns how many. `job_log` (open) gives the
// printers.
int64_t PriceUnpricedJobs(dbf::TDbf& detail, dbf::TDbf& job_log, const TPriceList& prices);

// The events file's words (UTF-8) for an upgrade done.
std::string DetailUpgradeNotice(int64_t records, int64_t priced);

}  // namespace pagorix::app
