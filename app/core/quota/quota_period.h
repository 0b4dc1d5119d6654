// A quota's period on the local clock: the calendar month, or the week from
// Monday to Sunday, that holds a day; its first moment and the first moment
// of the next one (local midnights as Unix seconds, daylight saving time as
// the system resolves it), and its name as the notices say it
// ("январь 2027", "неделя 04.01–10.01.2027").
#pragma once

#include <cstdint>
#include <string>

#include "app/core/quota/quota_rules.h"

namespace pagorix::app {

struct TQuotaPeriod {
  TQuotaPeriodKind kind = TQuotaPeriodKind::kMonth;
  int64_t first_day = 0;  // days since 30 December 1899
  int64_t next_day = 0;   // the first day of the next period
  int64_t begins = 0;     // Unix seconds of the first day's local midnight
  int64_t ends = 0;       // of the next period's
  bool operator==(const TQuotaPeriod&) const = default;
};

// The period of `kind` that holds the local day `day`.
TQuotaPeriod QuotaPeriodOf(TQuotaPeriodKind kind, int64_t day);
// The period that holds the local clock's day now (platform/clock.h, which
// tests fix).
TQuotaPeriod CurrentQuotaPeriod(TQuotaPeriodKind kind);
// The local clock now as Unix seconds.
int64_t NowUnixSeconds();
// "январь 2027", "неделя 04.01–10.01.2027".
std::string QuotaPeriodName(const TQuotaPeriod& period);
// The key the notices told are kept under: "2027-01-01".
std::string QuotaPeriodKey(const TQuotaPeriod& period);

}  // namespace pagorix::app
