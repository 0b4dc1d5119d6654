// The period of a summary: a first and a last day, both included, and the
// periods one picks by name (the dialog's buttons, the command's
// --period): today, this week (Monday to Sunday), this month and last
// month, counted from the local clock's day.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "platform/clock.h"
#include "platform/datetime.h"

namespace pagorix::app {

struct TSummaryPeriod {
  // Days (whole date-time values, 30 December 1899 = 0).
  platform::TDateTime from = 0;
  platform::TDateTime to = 0;
  bool Contains(platform::TDateTime day) const { return day >= from && day <= to; }
  bool Empty() const { return to < from; }
};

enum class TPeriodPreset { kToday, kThisWeek, kThisMonth, kLastMonth };

// The preset's days around `today`.
TSummaryPeriod PresetPeriod(TPeriodPreset preset, const platform::LocalTime& today);
// "today", "this-week", "this-month", "last-month".
std::optional<TPeriodPreset> PresetByName(std::string_view name);

// A date written YYYY-MM-DD (a real calendar day); nothing otherwise.
std::optional<platform::TDateTime> ParseIsoDate(std::string_view text);
std::string IsoDate(platform::TDateTime day);

}  // namespace pagorix::app
