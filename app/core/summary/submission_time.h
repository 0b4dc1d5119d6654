// The local date and time of a job's submission, by which a summary counts
// its days. The job log keeps the spooler's time in UTC (DDATE, and TTIME
// as text); the accounting record keeps the local time where the job was
// recorded, with its offset (SUBMITTED, 2026-12-19T09:13:05+03:00). The
// accounting record's time is taken as written; a job without one has its
// UTC date and time converted to the process's time zone, daylight saving
// time included.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace pagorix::app {

struct TLocalMoment {
  int64_t day = 0;            // days since 30 December 1899
  int32_t second_of_day = 0;  // 0 .. 86399
  friend bool operator==(const TLocalMoment&, const TLocalMoment&) = default;
};

// SUBMITTED's date and time as written; nothing for a text of another form.
std::optional<TLocalMoment> LocalMomentFromIso(std::string_view text);
// The UTC day `utc_day` at the time of day `time_text` (hh:mm:ss, h:mm,
// or a 12-hour time with AM or PM) on the local clock; nothing when the
// text is no time of day or the system cannot convert the moment.
std::optional<TLocalMoment> LocalMomentFromUtc(int64_t utc_day, std::string_view time_text);
// hh:mm:ss.
std::string TimeOfDayText(int32_t second_of_day);

}  // namespace pagorix::app
