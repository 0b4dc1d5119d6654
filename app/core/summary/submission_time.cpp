/*
 * Turns two written forms of a submission time into one pair, a day number and a second of that
 * day. The ISO reader takes fixed positions and does no zone arithmetic, while the UTC reader
 * scans loose text, builds a UTC moment and has the platform convert it, which can move the day.
 * Both return nothing for input they reject, so a caller gets a whole moment or none.
 */
#include "app/core/summary/submission_time.h"

#include <cctype>
#include <cstdio>

#include "platform/datetime.h"

namespace pagorix::app {
namespace {

// On failure `value` may hold part of the number, so it is used only after true.
bool Digits(std::string_view text, size_t at, size_t count, int& value) {
  if (at + count > text.size()) return false;
  value = 0;
  for (size_t i = at; i < at + count; ++i) {
    if (text[i] < '0' || text[i] > '9') return false;
    value = value * 10 + (text[i] - '0');
  }
  return true;
}

}  // namespace

std::optional<TLocalMoment> LocalMomentFromIso(std::string_view text) {
  // YYYY-MM-DDThh:mm:ss, then the offset (which the local reading needs not).
  int year = 0, month = 0, day = 0, hour = 0, minute = 0, second = 0;
  if (text.size() < 19 || text[4] != '-' || text[7] != '-' || text[10] != 'T' || text[13] != ':' || text[16] != ':')
    return std::nullopt;
  if (!Digits(text, 0, 4, year) || !Digits(text, 5, 2, month) || !Digits(text, 8, 2, day) ||
      !Digits(text, 11, 2, hour) || !Digits(text, 14, 2, minute) || !Digits(text, 17, 2, second))
    return std::nullopt;
  if (!platform::IsValidDate(year, month, day) || hour > 23 || minute > 59 || second > 59) return std::nullopt;
  // 09:13:05 becomes 9 * 3600 + 13 * 60 + 5 = 33185.
  return TLocalMoment{platform::DaysFromCivil(year, month, day), hour * 3600 + minute * 60 + second};
}

std::optional<TLocalMoment> LocalMomentFromUtc(int64_t utc_day, std::string_view time_text) {
  // Up to three runs of digits (hour, minute, second) between any
  // separators, and an AM or PM marker anywhere.
  int parts[3] = {0, 0, 0};
  int count = 0;
  bool in_number = false, morning = false, afternoon = false;
  for (const char c : time_text) {
    if (c >= '0' && c <= '9') {
      if (!in_number) {
        if (count == 3) return std::nullopt;
        ++count;
      }
      in_number = true;
      int& part = parts[count - 1];
      // Tested before the next digit is added, so a part stays at or below 999 and cannot
      // overflow; "100" gets through here and the range checks below reject it.
      if (part > 99) return std::nullopt;
      part = part * 10 + (c - '0');
      continue;
    }
    in_number = false;
    const char upper = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    if (upper == 'A') morning = true;
    if (upper == 'P') afternoon = true;
  }
  if (count < 2 || (morning && afternoon)) return std::nullopt;
  int hour = parts[0];
  if (morning || afternoon) {
    if (hour < 1 || hour > 12) return std::nullopt;
    // The remainder turns 12 into 0: 12 AM is 0, 12 PM is 12, 3 PM is 15.
    hour = hour % 12 + (afternoon ? 12 : 0);
  }
  if (hour > 23 || parts[1] > 59 || parts[2] > 59) return std::nullopt;

  platform::UtcDateTime utc;
  platform::CivilFromDays(utc_day, utc.year, utc.month, utc.day);
  utc.hour = hour;
  utc.minute = parts[1];
  utc.second = parts[2];
  platform::LocalDateTime local;
  if (!platform::LocalFromUnixSeconds(platform::UnixSecondsFromUtc(utc), local)) return std::nullopt;
  if (!platform::IsValidDate(local.year, local.month, local.day)) return std::nullopt;
  // The day is taken from the converted moment: 23:30 UTC at +03:00 is 02:30 on the next day.
  return TLocalMoment{platform::DaysFromCivil(local.year, local.month, local.day),
                      local.hour * 3600 + local.minute * 60 + local.second};
}

std::string TimeOfDayText(int32_t second_of_day) {
  char text[16];
  std::snprintf(text, sizeof text, "%02d:%02d:%02d", second_of_day / 3600 % 100, second_of_day / 60 % 60,
                second_of_day % 60);
  return text;
}

}  // namespace pagorix::app
