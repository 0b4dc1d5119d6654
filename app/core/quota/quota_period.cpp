/*
 * Finds the month or week around a day in whole day numbers first, and only then converts the two
 * boundary days to Unix seconds. Names and keys are derived from the day numbers, not from the
 * seconds. The current moment goes through the same local conversion as the boundaries, which
 * keeps them comparable.
 */
#include "app/core/quota/quota_period.h"

#include <cstdio>

#include "platform/clock.h"
#include "platform/datetime.h"

namespace pagorix::app {
namespace {

int64_t MidnightOf(int64_t day) {
  int year = 0, month = 0, day_of_month = 0;
  platform::CivilFromDays(day, year, month, day_of_month);
  return platform::UnixSecondsFromLocal({year, month, day_of_month, 0, 0, 0, 0});
}

}  // namespace

TQuotaPeriod QuotaPeriodOf(TQuotaPeriodKind kind, int64_t day) {
  TQuotaPeriod period;
  period.kind = kind;
  if (kind == TQuotaPeriodKind::kWeek) {
    // Day 0 (30 December 1899) was a Saturday: Monday is 2 modulo 7.
    const int64_t from_monday = ((day - 2) % 7 + 7) % 7;
    // The added 7 keeps the remainder from being negative before day 2: day 0 gives 5, so its week
    // starts at day -5.
    period.first_day = day - from_monday;
    period.next_day = period.first_day + 7;
  } else {
    int year = 0, month = 0, day_of_month = 0;
    platform::CivilFromDays(day, year, month, day_of_month);
    period.first_day = platform::DaysFromCivil(year, month, 1);
    period.next_day = month == 12 ? platform::DaysFromCivil(year + 1, 1, 1) : platform::DaysFromCivil(year, month + 1, 1);
  }
  // Each boundary is converted on its own: a day on which the clocks change does not have 24
  // hours, so adding multiples of 86400 to `begins` could miss midnight.
  period.begins = MidnightOf(period.first_day);
  period.ends = MidnightOf(period.next_day);
  return period;
}

TQuotaPeriod CurrentQuotaPeriod(TQuotaPeriodKind kind) {
  const platform::LocalTime now = platform::Now();
  return QuotaPeriodOf(kind, platform::DaysFromCivil(now.year, now.month, now.day));
}

int64_t NowUnixSeconds() { return platform::UnixSecondsFromLocal(platform::Now()); }

std::string QuotaPeriodName(const TQuotaPeriod& period) {
  static const char* const kMonths[] = {"январь", "февраль", "март",     "апрель",  "май",    "июнь",
                                        "июль",   "август",  "сентябрь", "октябрь", "ноябрь", "декабрь"};
  int year = 0, month = 0, day = 0;
  platform::CivilFromDays(period.first_day, year, month, day);
  if (period.kind == TQuotaPeriodKind::kMonth) return std::string(kMonths[month - 1]) + " " + std::to_string(year);
  int last_year = 0, last_month = 0, last_day = 0;
  // `next_day` is exclusive, so one day back is the Sunday. The year printed is that Sunday's, as
  // in 28.12–03.01.2027.
  platform::CivilFromDays(period.next_day - 1, last_year, last_month, last_day);
  char text[64];
  std::snprintf(text, sizeof text, "неделя %02d.%02d–%02d.%02d.%04d", day, month, last_day, last_month, last_year);
  return text;
}

std::string QuotaPeriodKey(const TQuotaPeriod& period) {
  int year = 0, month = 0, day = 0;
  platform::CivilFromDays(period.first_day, year, month, day);
  char text[16];
  std::snprintf(text, sizeof text, "%04d-%02d-%02d", year, month, day);
  return text;
}

}  // namespace pagorix::app
