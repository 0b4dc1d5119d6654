// Date-time values as the dataset framework keeps them: a double counting
// days since 30 December 1899, with the time of day as the fraction.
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

}  // namespace pagorix::platform
