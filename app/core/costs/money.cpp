/*
 * Turns decimal text into scaled integers, rounds wide products back to 64 bits and writes amounts
 * as text, all in integer arithmetic so that no value passes through a binary fraction. The
 * functions share no state, and text that does not parse gives nothing instead of an error.
 */
#include "app/core/costs/money.h"

#include <cstdlib>

namespace pagorix::app {

// With four decimals "12,5" gives whole 12 and fraction 5, padded to 5000, so the result is 12 *
// 10000 + 5000 = 125000. A fraction may stand without a whole part (".5"), but a separator needs a
// digit after it.
std::optional<int64_t> ParseDecimal(std::string_view text, int decimals) {
  if (text.empty()) return std::nullopt;
  constexpr int64_t kLargest = 1'000'000'000'000'000;
  int64_t whole = 0;
  size_t i = 0;
  for (; i < text.size() && text[i] >= '0' && text[i] <= '9'; ++i) {
    whole = whole * 10 + (text[i] - '0');
    // Checked at each digit, so the next multiplication by ten cannot overflow however long the
    // text is.
    if (whole > kLargest) return std::nullopt;
  }
  const bool has_whole = i > 0;
  int64_t fraction = 0;
  int fraction_digits = 0;
  if (i < text.size() && (text[i] == '.' || text[i] == ',')) {
    ++i;
    for (; i < text.size() && text[i] >= '0' && text[i] <= '9'; ++i) {
      if (++fraction_digits > decimals) return std::nullopt;
      fraction = fraction * 10 + (text[i] - '0');
    }
    if (fraction_digits == 0) return std::nullopt;
  }
  if (i != text.size() || (!has_whole && fraction_digits == 0)) return std::nullopt;
  for (int d = fraction_digits; d < decimals; ++d) fraction *= 10;
  int64_t scale = 1;
  for (int d = 0; d < decimals; ++d) scale *= 10;
  if (whole > kLargest / scale) return std::nullopt;
  return whole * scale + fraction;
}

// Works on the magnitude because integer division cuts towards zero: -125 with drop 1 becomes (125
// + 5) / 10 = 13, then -13.
int64_t RoundHalfAway(TWideAmount value, int drop) {
  TWideAmount divisor = 1;
  for (int d = 0; d < drop; ++d) divisor *= 10;
  const bool negative = value < 0;
  TWideAmount magnitude = negative ? -value : value;
  magnitude = (magnitude + divisor / 2) / divisor;
  return static_cast<int64_t>(negative ? -magnitude : magnitude);
}

std::string MoneyText(TMinorUnits amount) { return MoneyText(amount, '.', false); }

std::string MoneyText(TMinorUnits amount, char decimal_separator, bool grouped) {
  const bool negative = amount < 0;
  // Negated as unsigned, since the smallest int64_t has no positive counterpart.
  const uint64_t magnitude = negative ? 0 - static_cast<uint64_t>(amount) : static_cast<uint64_t>(amount);
  std::string whole = std::to_string(magnitude / 100);
  if (grouped) {
    // U+202F NARROW NO-BREAK SPACE between groups of three, as Russian writes them.
    std::string spaced;
    for (size_t i = 0; i < whole.size(); ++i) {
      // A space goes where a multiple of three digits remains: in "1234" before the 2.
      if (i > 0 && (whole.size() - i) % 3 == 0) spaced += "\u202F";
      spaced += whole[i];
    }
    whole = std::move(spaced);
  }
  const unsigned cents = static_cast<unsigned>(magnitude % 100);
  std::string text = negative ? "-" : "";
  text += whole;
  text += decimal_separator;
  text += static_cast<char>('0' + cents / 10);
  text += static_cast<char>('0' + cents % 10);
  return text;
}

}  // namespace pagorix::app
