/*
 * Works out the first and last day of a named period and converts days to and from YYYY-MM-DD
 * text. Days are whole numbers counted from 30 December 1899, so week and month bounds are plain
 * subtraction. Both ends of a period belong to it, and the current week and month run to their
 * last day even when that lies ahead of today.
 */
#include "app/core/summary/summary_period.h"

#include <array>
#include <cstdio>

namespace pagorix::app {
namespace {

// PresetByName casts the position to TPeriodPreset, so the order must follow the enum's.
constexpr std::array<std::string_view, 4> kPresetNames = {"today", "this-week", "this-month", "last-month"};

platform::TDateTime Day(int year, int month, int day) {
  return static_cast<platform::TDateTime>(platform::DaysFromCivil(year, month, day));
}

// Counts from the first of this month to the first of the next, which takes care of leap years;
// December looks to January of the following year.
int DaysInMonth(int year, int month) {
  const int next_year = month == 12 ? year + 1 : year;
  const int next_month = month == 12 ? 1 : month + 1;
  return static_cast<int>(platform::DaysFromCivil(next_year, next_month, 1) - platform::DaysFromCivil(year, month, 1));
}

}  // namespace

TSummaryPeriod PresetPeriod(TPeriodPreset preset, const platform::LocalTime& today) {
  const platform::TDateTime day = Day(today.year, today.month, today.day);
  switch (preset) {
    case TPeriodPreset::kToday: return {day, day};
    case TPeriodPreset::kThisWeek: {
      // Day 0 (30 December 1899) was a Saturday; Monday is 0 below.
      const int64_t days = static_cast<int64_t>(day);
      // Day 2, a Monday, gives (2 + 5) % 7 = 0. The second remainder serves days before 1900: day
      // -6 gives -1, then 6, a Sunday.
      const int weekday = static_cast<int>(((days + 5) % 7 + 7) % 7);
      return {day - weekday, day - weekday + 6};
    }
    case TPeriodPreset::kThisMonth:
      return {Day(today.year, today.month, 1), Day(today.year, today.month, DaysInMonth(today.year, today.month))};
    case TPeriodPreset::kLastMonth: {
      // In January the previous month is December of the year before.
      const int year = today.month == 1 ? today.year - 1 : today.year;
      const int month = today.month == 1 ? 12 : today.month - 1;
      return {Day(year, month, 1), Day(year, month, DaysInMonth(year, month))};
    }
  }
  return {day, day};
}

std::optional<TPeriodPreset> PresetByName(std::string_view name) {
  for (size_t i = 0; i < kPresetNames.size(); ++i)
    if (kPresetNames[i] == name) return static_cast<TPeriodPreset>(i);
  return std::nullopt;
}


std::optional<platform::TDateTime> ParseIsoDate(std::string_view text) {
  // The length test comes first, so the fixed positions below are within the text; 2026-1-5 is
  // rejected for its length.
  if (text.size() != 10 || text[4] != '-' || text[7] != '-') return std::nullopt;
  int parts[3] = {0, 0, 0};
  const size_t starts[3] = {0, 5, 8};
  const size_t lengths[3] = {4, 2, 2};
  for (int p = 0; p < 3; ++p) {
    for (size_t i = starts[p]; i < starts[p] + lengths[p]; ++i) {
      if (text[i] < '0' || text[i] > '9') return std::nullopt;
      parts[p] = parts[p] * 10 + (text[i] - '0');
    }
  }
  // Digits in the right places are not enough: 2026-02-30 fails here.
  if (!platform::IsValidDate(parts[0], parts[1], parts[2])) return std::nullopt;
  return Day(parts[0], parts[1], parts[2]);
}

std::string IsoDate(platform::TDateTime day) {
  const platform::DateParts parts = platform::DecodeDateTime(day);
  char text[16];
  std::snprintf(text, sizeof text, "%04d-%02d-%02d", parts.year, parts.month, parts.day);
  return text;
}

}  // namespace pagorix::app
