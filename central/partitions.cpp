/*
 * Works out which monthly partition a time belongs to and creates the partitions a set of months
 * still needs. Ensure answers from the cached set when it can, reads the catalog once if that is
 * not enough, and takes the advisory lock only when a month is still missing.
 */
#include "central/partitions.h"

#include <cstdio>

#include "platform/datetime.h"

namespace pagorix::central {
namespace {

// The advisory lock that making a partition takes ("PGRXPART").
constexpr int64_t kPartitionLock = 5784682785637749332;
// Days from 1899-12-30 (the platform's day 0) to 1970-01-01.
constexpr int64_t kUnixEpochDay = 25569;

// A partition bound as text with an explicit UTC offset, so the session's time zone cannot shift
// it. Month 24290 is 2024 * 12 + 2 and gives "2024-03-01 00:00:00+00".
std::string MonthStart(TMonth month) {
  char text[40];
  std::snprintf(text, sizeof text, "%04lld-%02lld-01 00:00:00+00", static_cast<long long>(month / 12),
                static_cast<long long>(month % 12 + 1));
  return text;
}

}  // namespace

// Days are rounded down, also before 1970: second -1 gives day -1, so December 1969, where plain
// division would give day 0 and January 1970.
TMonth MonthOf(int64_t utc_seconds) {
  const int64_t days = utc_seconds >= 0 ? utc_seconds / 86400 : -((-utc_seconds + 86399) / 86400);
  int year = 0, month = 0, day = 0;
  platform::CivilFromDays(days + kUnixEpochDay, year, month, day);
  return int64_t{year} * 12 + (month - 1);
}

std::string PartitionName(TMonth month) {
  char name[48];
  std::snprintf(name, sizeof name, "jobs_%04lld_%02lld", static_cast<long long>(month / 12),
                static_cast<long long>(month % 12 + 1));
  return name;
}

void TPartitionCache::Load(TPgConnection& connection) {
  TPgResult partitions = connection.Exec(
      "SELECT c.relname FROM pg_inherits i JOIN pg_class c ON c.oid = i.inhrelid "
      "WHERE i.inhparent = 'pagorix.jobs'::regclass",
      "listing the monthly partitions");
  known_.clear();
  for (int row = 0; row < partitions.Rows(); ++row) {
    int year = 0, month = 0;
    const std::string name(partitions.Text(row, 0));
    char rest = 0;
    // The final %c matches only when something follows the month, which makes the result 3:
    // "jobs_2024_03x" is skipped.
    if (std::sscanf(name.c_str(), "jobs_%4d_%2d%c", &year, &month, &rest) == 2 && month >= 1 && month <= 12)
      known_.insert(int64_t{year} * 12 + (month - 1));
  }
  loaded_ = true;
}

// PostgreSQL does not nest transactions, so call this outside one.
void TPartitionCache::Ensure(TPgConnection& connection, const std::set<TMonth>& months) {
  bool missing = false;
  for (TMonth month : months) missing = missing || !known_.count(month);
  if (!missing) return;
  if (!loaded_) Load(connection);
  missing = false;
  for (TMonth month : months) missing = missing || !known_.count(month);
  if (!missing) return;
  // Made in transactions begun after the lock is taken, which see the
  // partitions other sessions made meanwhile.
  TAdvisoryLock lock(connection, kPartitionLock);
  for (TMonth month : months) {
    if (known_.count(month)) continue;
    // Names and bounds are made of numbers only.
    const std::string name = PartitionName(month);
    // The upper bound is exclusive, and month + 1 carries over the year: December 2024 ends at
    // 2025-01-01.
    TTransaction transaction(connection);
    connection.Exec("CREATE TABLE IF NOT EXISTS pagorix." + name + " PARTITION OF pagorix.jobs FOR VALUES FROM ('" +
                        MonthStart(month) + "') TO ('" + MonthStart(month + 1) + "')",
                    "making the partition " + name);
    transaction.Commit();
    // Noted only after the commit, so a month whose creation failed is tried again next time.
    known_.insert(month);
  }
}

}  // namespace pagorix::central
