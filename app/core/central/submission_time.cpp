/*
 * Works out a job's submission time from its key and job id, using the date and time texts only
 * for what the key leaves open. SubmissionTime undoes the key's wrapped multiplication to get a
 * count of minutes, splits it into a day sum and a minute of the day, turns the sum into a
 * calendar date with the help of the year, and then looks for the seconds. ParseIsoTime reads the
 * accounting record's time for it, and YearOfDateText gets a year out of a date text. No state is
 * kept: the result depends on the arguments alone.
 */
#include "app/core/central/submission_time.h"

#include <array>
#include <vector>

#include "platform/datetime.h"

namespace pagorix::app {
namespace {

constexpr int64_t kMinutesPerDay = 1440;
constexpr int64_t kKeyDayBase = 730730;
// T is known modulo 2^29; taken in [-2^28, 2^28).
constexpr uint32_t kMinutesModulus = 1u << 29;
constexpr int64_t kMinutesHalfRange = int64_t{1} << 28;

// The inverse of 125 modulo 2^29 (Newton's iteration doubles the bits that
// are right; 125 is its own inverse modulo 8).
constexpr uint32_t InverseOf125() {
  // The three right bits of the start grow to 6, 12, 24 and then past the 29 that are kept, so the
  // five rounds suffice. Unsigned wrap-around does not disturb the low bits.
  uint32_t inverse = 125;
  for (int i = 0; i < 5; ++i) inverse *= 2u - 125u * inverse;
  return inverse & (kMinutesModulus - 1);
}
constexpr uint32_t kInverse125 = InverseOf125();
static_assert(((125u * kInverse125) & (kMinutesModulus - 1)) == 1, "kInverse125 inverts 125 modulo 2^29");

// Rounds down also below zero, where plain division rounds towards zero: FloorDiv(-1, 1440) is -1,
// which leaves minute 1439 of the day before.
int64_t FloorDiv(int64_t a, int64_t b) { return a / b - ((a % b != 0) && ((a < 0) != (b < 0))); }

// The numbers of a text, in order (at most `most`), with their digit counts.
struct Number {
  int64_t value;
  int digits;
};
std::vector<Number> NumbersOf(std::string_view text, size_t most) {
  std::vector<Number> numbers;
  for (size_t i = 0; i < text.size() && numbers.size() < most;) {
    if (text[i] < '0' || text[i] > '9') {
      ++i;
      continue;
    }
    Number number{0, 0};
    while (i < text.size() && text[i] >= '0' && text[i] <= '9') {
      // Digits after the ninth are counted but not added, so a long run cannot overflow the value
      // and still shows its length.
      if (number.digits < 9) number.value = number.value * 10 + (text[i] - '0');
      ++number.digits;
      ++i;
    }
    numbers.push_back(number);
  }
  return numbers;
}

bool TwoDigits(std::string_view text, size_t at, int& value) {
  if (at + 2 > text.size() || text[at] < '0' || text[at] > '9' || text[at + 1] < '0' || text[at + 1] > '9')
    return false;
  value = (text[at] - '0') * 10 + (text[at + 1] - '0');
  return true;
}

}  // namespace

std::optional<int64_t> ParseIsoTime(std::string_view text) {
  // YYYY-MM-DDThh:mm:ss followed by Z or +hh:mm / -hh:mm.
  if (text.size() < 20 || text[4] != '-' || text[7] != '-' || (text[10] != 'T' && text[10] != ' ') || text[13] != ':' ||
      text[16] != ':')
    return std::nullopt;
  int century = 0, year_in_century = 0;
  platform::UtcDateTime utc;
  if (!TwoDigits(text, 0, century) || !TwoDigits(text, 2, year_in_century) || !TwoDigits(text, 5, utc.month) ||
      !TwoDigits(text, 8, utc.day) || !TwoDigits(text, 11, utc.hour) || !TwoDigits(text, 14, utc.minute) ||
      !TwoDigits(text, 17, utc.second))
    return std::nullopt;
  utc.year = century * 100 + year_in_century;
  if (!platform::IsValidDate(utc.year, utc.month, utc.day) || utc.hour > 23 || utc.minute > 59 || utc.second > 60)
    return std::nullopt;
  int64_t offset = 0;
  // Everything after the seconds counts as the zone, so a fraction of a second makes the text
  // invalid.
  const std::string_view zone = text.substr(19);
  if (zone == "Z") {
    offset = 0;
  } else {
    int hours = 0, minutes = 0;
    if (zone.size() != 6 || (zone[0] != '+' && zone[0] != '-') || zone[3] != ':' || !TwoDigits(zone, 1, hours) ||
        !TwoDigits(zone, 4, minutes) || hours > 23 || minutes > 59)
      return std::nullopt;
    offset = (hours * 60 + minutes) * 60 * (zone[0] == '-' ? -1 : 1);
  }
  // Local time is UTC plus the offset, so the offset is taken off: 09:13:05+03:00 gives 06:13:05
  // UTC.
  return platform::UnixSecondsFromUtc(utc) - offset;
}

int YearOfDateText(std::string_view text) {
  const std::vector<Number> numbers = NumbersOf(text, 4);
  for (const Number& number : numbers)
    if (number.digits == 4) return static_cast<int>(number.value);
  // A last number of three digits, or of more than four, is not taken for a year.
  if (numbers.empty() || numbers.back().digits > 2) return 0;
  return 2000 + static_cast<int>(numbers.back().value);
}

std::optional<int64_t> SubmissionTime(int32_t key, int32_t job_id, int year_hint, std::string_view time_text,
                                      std::string_view submitted_iso) {
  // Unsigned subtraction undoes the key's wrap. For 2024-03-05 14:07 and job 42 the key is
  // 3115232450 modulo 2^32, which leaves 3115232408. As 1000 is 8 * 125, the remainder must divide
  // by 8; the quotient 389404051 times the inverse of 125 gives back 11705167 minutes.
  const uint32_t scaled = static_cast<uint32_t>(key) - static_cast<uint32_t>(job_id);
  if (scaled % 8 != 0) return std::nullopt;
  const uint32_t residue = ((scaled / 8) * kInverse125) & (kMinutesModulus - 1);
  int64_t minutes = residue;
  // The upper half of the residues stands for negative minutes, the days whose sum lies below
  // kKeyDayBase.
  if (minutes >= kMinutesHalfRange) minutes -= kMinutesModulus;
  // 11705167 minutes are day 8128 and minute 847, which is 14:07; the sum below is then 738858.
  const int64_t day_number = FloorDiv(minutes, kMinutesPerDay);
  const int minute_of_day = static_cast<int>(minutes - day_number * kMinutesPerDay);
  const int64_t sum = day_number + kKeyDayBase;  // Y*365 + M*31 + D

  // The accounting record's own time, when it names this minute.
  const std::optional<int64_t> submitted = ParseIsoTime(submitted_iso);
  std::optional<platform::UtcDateTime> submitted_utc;
  if (submitted) {
    const platform::UtcDateTime utc = platform::UtcFromUnixSeconds(*submitted);
    // Only the minute of the day is compared here. The date is compared further down, once the
    // calendar day is chosen, before the seconds are used.
    if (utc.hour * 60 + utc.minute == minute_of_day) submitted_utc = utc;
  }
  if (submitted_utc) year_hint = submitted_utc->year;

  // The calendar days of that sum: one, or December of a year and January
  // of the next.
  struct Day {
    int year, month, day;
  };
  std::array<Day, 2> days{};
  size_t found = 0;
  // M*31 + D runs from 32 (1 January) to 403 (31 December), which bounds the years to try. For
  // 738858 these are 2023, whose rest 463 is too large, and 2024, whose rest 98 gives month 3 and
  // day 5.
  for (int64_t year = FloorDiv(sum - 403, 365); year <= FloorDiv(sum - 32, 365) && found < days.size(); ++year) {
    const int64_t rest = sum - year * 365;  // M*31 + D
    if (rest < 32 || rest > 403) continue;
    // The 1 is taken off so that day 31 stays in its month: 3*31 + 31 is 124, and 123 / 31 is
    // still 3.
    const int month = static_cast<int>((rest - 1) / 31);
    const int day = static_cast<int>(rest - month * 31);
    if (month >= 1 && month <= 12 && platform::IsValidDate(static_cast<int>(year), month, day))
      days[found++] = {static_cast<int>(year), month, day};
  }
  if (found == 0) return std::nullopt;
  // Years are tried in ascending order, so days[0] is the December day. The sum of 2025-12-25 is
  // also that of 2026-01-01, and only a hint of 2026 picks the latter.
  Day chosen = days[0];
  if (found == 2 && year_hint == days[1].year) chosen = days[1];

  platform::UtcDateTime time{chosen.year, chosen.month, chosen.day, minute_of_day / 60, minute_of_day % 60, 0};
  if (submitted_utc && submitted_utc->year == chosen.year && submitted_utc->month == chosen.month &&
      submitted_utc->day == chosen.day) {
    time.second = submitted_utc->second;
  } else {
    // TTIME: hours, minutes and seconds, on a 24-hour or a 12-hour clock.
    const std::vector<Number> parts = NumbersOf(time_text, 3);
    // Hours are compared modulo 12, so both 14:07:33 and 2:07:33 give their seconds to a job of
    // 14:07.
    if (parts.size() == 3 && parts[0].value % 12 == time.hour % 12 && parts[1].value == time.minute &&
        parts[2].value < 60)
      time.second = static_cast<int>(parts[2].value);
  }
  return platform::UnixSecondsFromUtc(time);
}

}  // namespace pagorix::app
