/*
 * Picks the Russian noun form for a count and writes the number in groups of three digits.
 */
#include "app/core/words/counted.h"

namespace pagorix::app {

std::string_view NounAfter(int64_t count, const TNounForms& noun) {
  // Negated as unsigned, because the lowest int64_t has no positive counterpart.
  const uint64_t n = count < 0 ? 0 - static_cast<uint64_t>(count) : static_cast<uint64_t>(count);
  const uint64_t last_two = n % 100;
  const uint64_t last = n % 10;
  // Tested before the last digit: 112 ends in 2 but takes `many`.
  if (last_two >= 11 && last_two <= 14) return noun.many;
  if (last == 1) return noun.one;
  if (last >= 2 && last <= 4) return noun.few;
  return noun.many;
}

std::string GroupedNumber(int64_t count) {
  const std::string digits = std::to_string(count);
  const size_t sign = count < 0 ? 1 : 0;
  std::string grouped = digits.substr(0, sign);
  for (size_t i = sign; i < digits.size(); ++i) {
    // For 2565690 blanks go before the digits with 6 and 3 left; none follows a minus sign.
    if (i > sign && (digits.size() - i) % 3 == 0) grouped += ' ';
    grouped += digits[i];
  }
  return grouped;
}

std::string Counted(int64_t count, const TNounForms& noun) {
  return GroupedNumber(count) + " " + std::string(NounAfter(count, noun));
}

}  // namespace pagorix::app
