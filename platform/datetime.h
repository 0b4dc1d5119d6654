// Date-time values as the dataset framework keeps them: a double counting
// days since 30 December 1899, with the time of day as the fraction. And
// moments as the layers pass them to each other: Unix seconds (from
// 1970-01-01T00:00:00 UTC, leap seconds not counted), turned into a
// calendar date and time here only.
#pragma once

#include <cstdint>

namespace pagorix::platform {

using TDateTime = double;

inline constexpr double kMsPerDay = 86400000.0;

bool IsValidDate(int year, int month, int day);
// Day number of a valid date (30 December 1899 = 0).
int64_t DaysFromCivil(int year, int month, int day);
void CivilFromDays(int64_t days, int& year, int& month, int& day);

bool TryEncodeDate(int year, int month, int day, TDateTime& result);
bool TryEncodeTime(int hour, int minute, int second, int millisecond, TDateTime& result);

struct DateParts {
  int year, month, day, hour, minute, second, millisecond;
};
// Splits a date-time into calendar date and time of day (the time of a
// negative value counts from its day's midnight, as the framework does).
DateParts DecodeDateTime(TDateTime value);

// A moment in Coordinated Universal Time, broken down.
struct UtcDateTime {
  int year = 0, month = 0, day = 0;  // month 1..12, day 1..31
  int hour = 0, minute = 0, second = 0;
};
UtcDateTime UtcFromUnixSeconds(int64_t seconds);
int64_t UnixSecondsFromUtc(const UtcDateTime& utc);

// A moment as the local clock (the process's time zone) reads it, with
// the offset from UTC in force then.
struct LocalDateTime {
  int year = 0, month = 0, day = 0;
  int hour = 0, minute = 0, second = 0;
  int64_t utc_offset_seconds = 0;  // east of Greenwich positive
};
// False when the system cannot say (a moment out of its range).
bool LocalFromUnixSeconds(int64_t seconds, LocalDateTime& local);
struct LocalTime;
// A reading of the local clock (clock.h) as Unix seconds; a time a daylight
// saving change skips or repeats is taken as the system resolves it.
int64_t UnixSecondsFromLocal(const LocalTime& local);

}  // namespace pagorix::platform
