// The monthly partitions of pagorix.jobs: one per calendar month in UTC,
// named pagorix.jobs_YYYY_MM, holding the rows submitted from the month's
// first midnight (UTC) up to the next month's. A partition is made when a
// row first needs it, in a transaction of its own while the session holds
// an advisory lock, so that installations sending the first rows of a
// month at once make it once; the batch that needs it then runs without
// holding that lock.
#pragma once

#include <cstdint>
#include <set>
#include <string>

#include "central/connection.h"

namespace pagorix::central {

// A month as year * 12 + (month - 1).
using TMonth = int64_t;

// The UTC month of a time in seconds since 1970.
TMonth MonthOf(int64_t utc_seconds);
// "jobs_2024_03"
std::string PartitionName(TMonth month);

// The seconds of year 1 January 1 00:00 UTC and of year 9999's last
// second: the submission times a row may have.
inline constexpr int64_t kFirstStorableSecond = -62135596800;
inline constexpr int64_t kLastStorableSecond = 253402300799;

// Which partitions exist, as far as this connection has seen.
class TPartitionCache {
 public:
  // Makes the partitions of `months` that are missing.
  void Ensure(TPgConnection& connection, const std::set<TMonth>& months);
  // Forgets what it knew (an administrator may have dropped a partition,
  // or the connection is new).
  void Forget() {
    known_.clear();
    loaded_ = false;
  }

 private:
  void Load(TPgConnection& connection);
  std::set<TMonth> known_;
  bool loaded_ = false;
};

}  // namespace pagorix::central
