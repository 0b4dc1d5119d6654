/*
 * Picks a noun's form from the last two digits of a count, and builds display text from a number
 * with its noun or with its digits grouped.
 */
#include "app/core/plural.h"

namespace pagorix::app {

std::string_view NounAfter(int64_t count, const TNounForms& forms) {
  // The remainder is taken before the sign is flipped, so even the lowest int64_t cannot overflow.
  const int64_t magnitude = count < 0 ? -(count % 100) : count % 100;
  if (magnitude >= 11 && magnitude <= 14) return forms.many;
  switch (magnitude % 10) {
    case 1: return forms.one;
    case 2:
    case 3:
    case 4: return forms.few;
    default: return forms.many;
  }
}

std::string CountOf(int64_t count, const TNounForms& forms) {
  return std::to_string(count) + " " + std::string(NounAfter(count, forms));
}

std::string GroupedNumber(int64_t count) {
  const std::string digits = std::to_string(count);
  const size_t sign = count < 0 ? 1 : 0;
  std::string grouped = digits.substr(0, sign);
  for (size_t i = sign; i < digits.size(); ++i) {
    // For 2565690 blanks go in before indexes 1 and 4, where 6 and 3 digits remain.
    if (i > sign && (digits.size() - i) % 3 == 0) grouped += ' ';
    grouped += digits[i];
  }
  return grouped;
}

}  // namespace pagorix::app
