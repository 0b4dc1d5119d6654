/*
 * Converts between calendar dates, day-fraction doubles counted from 30 December 1899, and Unix
 * seconds. RawDays and CivilFromDays are the two halves of the date arithmetic: one turns a date
 * into a day count, the other turns a count back, and kEpoch bridges the two day origins. The UTC
 * conversions go through this arithmetic, while the local ones leave the time zone rules to the C
 * library. The TryEncode functions check their fields first; DaysFromCivil and UnixSecondsFromUtc
 * compute with whatever they get.
 */
#include "platform/datetime.h"

#include <cmath>
#include <ctime>

#include "platform/clock.h"

namespace pagorix::platform {
namespace {
// Days from 0000-03-01 style civil algorithm, shifted so 1899-12-30 is 0.
int64_t RawDays(int64_t y, int64_t m, int64_t d) {
  // Years start in March here, so a leap day is the last day of its year and needs no special
  // case; January and February count to the year before.
  y -= m <= 2;
  const int64_t era = (y >= 0 ? y : y - 399) / 400;
  const int64_t yoe = y - era * 400;
  // Day of the March-based year: 30 December has month index 9, so (153 * 9 + 2) / 5 = 275 days go
  // before it, and 275 + 30 - 1 = 304.
  const int64_t doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
  const int64_t doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  return era * 146097 + doe - 719468;  // days since 1970-01-01
}
// This is -25569: 30 December 1899 lies that many days before 1 January 1970.
const int64_t kEpoch = RawDays(1899, 12, 30);
constexpr int64_t kSecondsPerDay = 86400;

// Whole days and the seconds into the last of them, for negative seconds too.
int64_t FloorDiv(int64_t a, int64_t b) { return a / b - (a % b != 0 && (a < 0) != (b < 0)); }
}  // namespace

bool IsValidDate(int year, int month, int day) {
  static const int kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  if (year < 1 || year > 9999 || month < 1 || month > 12 || day < 1) return false;
  const bool leap = (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
  return day <= kDays[month - 1] + (month == 2 && leap ? 1 : 0);
}

int64_t DaysFromCivil(int year, int month, int day) { return RawDays(year, month, day) - kEpoch; }

void CivilFromDays(int64_t days, int& year, int& month, int& day) {
  const int64_t z = days + kEpoch + 719468;
  const int64_t era = (z >= 0 ? z : z - 146096) / 146097;
  const int64_t doe = z - era * 146097;
  const int64_t yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  const int64_t doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  const int64_t mp = (5 * doy + 2) / 153;
  day = static_cast<int>(doy - (153 * mp + 2) / 5 + 1);
  month = static_cast<int>(mp < 10 ? mp + 3 : mp - 9);
  year = static_cast<int>(yoe + era * 400 + (month <= 2));
}

bool TryEncodeDate(int year, int month, int day, TDateTime& result) {
  if (!IsValidDate(year, month, day)) return false;
  result = static_cast<double>(DaysFromCivil(year, month, day));
  return true;
}

bool TryEncodeTime(int hour, int minute, int second, int millisecond, TDateTime& result) {
  if (hour < 0 || hour > 23 || minute < 0 || minute > 59 || second < 0 || second > 59 || millisecond < 0 ||
      millisecond > 999)
    return false;
  result = (((hour * 60.0 + minute) * 60.0 + second) * 1000.0 + millisecond) / kMsPerDay;
  return true;
}

DateParts DecodeDateTime(TDateTime value) {
  DateParts parts{};
  // -1.25 splits into day -1 (29 December 1899) and 0.25, which is 06:00 of that day: the
  // fraction's sign is dropped.
  const double whole = std::trunc(value);
  CivilFromDays(static_cast<int64_t>(whole), parts.year, parts.month, parts.day);
  int64_t ms = static_cast<int64_t>(std::llround(std::fabs(value - whole) * kMsPerDay));
  // Rounding may reach a full day; the cap keeps 23:59:59.999 rather than an hour 24 with the date
  // not moved.
  if (ms >= static_cast<int64_t>(kMsPerDay)) ms = static_cast<int64_t>(kMsPerDay) - 1;
  parts.millisecond = static_cast<int>(ms % 1000);
  ms /= 1000;
  parts.second = static_cast<int>(ms % 60);
  ms /= 60;
  parts.minute = static_cast<int>(ms % 60);
  parts.hour = static_cast<int>(ms / 60);
  return parts;
}

UtcDateTime UtcFromUnixSeconds(int64_t seconds) {
  // Rounding down keeps the seconds non-negative: -1 gives day -1 and second 86399, which is
  // 23:59:59 on 31 December 1969.
  const int64_t days = FloorDiv(seconds, kSecondsPerDay);
  const int64_t second_of_day = seconds - days * kSecondsPerDay;
  UtcDateTime utc;
  CivilFromDays(days - kEpoch, utc.year, utc.month, utc.day);
  utc.hour = static_cast<int>(second_of_day / 3600);
  utc.minute = static_cast<int>(second_of_day / 60 % 60);
  utc.second = static_cast<int>(second_of_day % 60);
  return utc;
}

int64_t UnixSecondsFromUtc(const UtcDateTime& utc) {
  return RawDays(utc.year, utc.month, utc.day) * kSecondsPerDay + utc.hour * 3600LL + utc.minute * 60LL + utc.second;
}

bool LocalFromUnixSeconds(int64_t seconds, LocalDateTime& local) {
  const std::time_t moment = static_cast<std::time_t>(seconds);
  std::tm parts{};
  if (!::localtime_r(&moment, &parts)) return false;
  local.year = parts.tm_year + 1900;
  local.month = parts.tm_mon + 1;
  local.day = parts.tm_mday;
  local.hour = parts.tm_hour;
  local.minute = parts.tm_min;
  local.second = parts.tm_sec;
  local.utc_offset_seconds = parts.tm_gmtoff;
  return true;
}

int64_t UnixSecondsFromLocal(const LocalTime& local) {
  std::tm parts{};
  parts.tm_year = local.year - 1900;
  parts.tm_mon = local.month - 1;
  parts.tm_mday = local.day;
  parts.tm_hour = local.hour;
  parts.tm_min = local.minute;
  parts.tm_sec = local.second;
  // Lets mktime work out whether daylight saving time applies.
  parts.tm_isdst = -1;
  return static_cast<int64_t>(std::mktime(&parts));
}

}  // namespace pagorix::platform
