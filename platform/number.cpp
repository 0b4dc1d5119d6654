/*
 * Converts between numbers and decimal text. A double passes through two steps: RoundDecimal
 * reduces it to sign, exponent and rounded digits, and FixedPointText lays those out place by
 * place without rounding again. The integer functions work on unsigned magnitudes, so the lowest
 * int64_t needs no special case.
 */
#include "platform/number.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdlib>
#include <cstring>

namespace pagorix::platform {

RoundedDecimal RoundDecimal(double value, int significant, int decimals) {
  RoundedDecimal rounded;
  // Infinities and NaN come back like zero, with no digits, so FixedPointText prints them as 0.
  if (value == 0 || !std::isfinite(value)) return rounded;
  // 31 significant digits of the magnitude: d.ddd...e+XX. Written by
  // to_chars, which never follows the C locale: under a locale with a
  // decimal comma printf would put a comma among the digits.
  char scientific[64];
  const std::to_chars_result written = std::to_chars(scientific, scientific + sizeof scientific - 1,
                                                     std::fabs(value), std::chars_format::scientific, 30);
  *written.ptr = '\0';
  std::string all_digits;
  const char* p = scientific;
  for (; *p && *p != 'e'; ++p)
    if (*p >= '0' && *p <= '9') all_digits += *p;
  rounded.exponent = std::atoi(p + 1);
  // Digits down to the last decimal: 123.456 has exponent 2, so two decimals keep 5 digits,
  // "12346" after rounding.
  const int keep = std::min(significant, rounded.exponent + 1 + decimals);
  // Keeping 0 digits can still round up: 0.006 at two decimals keeps none, then becomes 0.01. A
  // negative count leaves zero.
  if (keep >= 0) {
    rounded.digits = all_digits.substr(0, static_cast<size_t>(keep));
    if (static_cast<size_t>(keep) < all_digits.size() && all_digits[static_cast<size_t>(keep)] >= '5') {
      int i = keep - 1;
      while (i >= 0 && rounded.digits[static_cast<size_t>(i)] == '9') rounded.digits[static_cast<size_t>(i--)] = '0';
      if (i >= 0) {
        ++rounded.digits[static_cast<size_t>(i)];
      } else {
        // The carry ran off the front: 9.99 at one decimal goes from "99" to "100" with exponent
        // 1, which is 10.0.
        rounded.digits.insert(rounded.digits.begin(), '1');
        ++rounded.exponent;
      }
    }
  }
  // Decided after rounding, so -0.001 at two decimals gives "0.00" without a minus.
  rounded.negative =
      value < 0 && std::any_of(rounded.digits.begin(), rounded.digits.end(), [](char c) { return c != '0'; });
  return rounded;
}

std::string FixedPointText(const RoundedDecimal& rounded, int decimals) {
  const auto digit_at = [&](int place) {
    const int i = rounded.exponent - place;
    return i >= 0 && i < static_cast<int>(rounded.digits.size()) ? rounded.digits[static_cast<size_t>(i)] : '0';
  };
  std::string text;
  if (rounded.negative) text += '-';
  bool leading = true;
  // Starting no lower than place 0 gives values below 1 their whole zero.
  for (int place = std::max(rounded.exponent, 0); place >= 0; --place) {
    const char digit = digit_at(place);
    if (leading && digit == '0' && place > 0) continue;
    leading = false;
    text += digit;
  }
  if (decimals > 0) {
    text += '.';
    for (int place = -1; place >= -decimals; --place) text += digit_at(place);
  }
  return text;
}

bool ZeroPadded(int64_t value, std::span<char> out) {
  char digits[24];
  const uint64_t magnitude = value < 0 ? 0 - static_cast<uint64_t>(value) : static_cast<uint64_t>(value);
  const size_t count = static_cast<size_t>(std::to_chars(digits, digits + sizeof digits, magnitude).ptr - digits);
  size_t at = 0;
  if (value < 0 && !out.empty()) out[at++] = '-';
  const size_t room = out.size() - at;
  const size_t shown = std::min(room, count);
  std::fill(out.begin() + static_cast<ptrdiff_t>(at), out.begin() + static_cast<ptrdiff_t>(at + room - shown), '0');
  // The last digits are kept: 1234 in three characters gives "234" and false, -5 gives "-05" and
  // true.
  std::memcpy(out.data() + at + (room - shown), digits + (count - shown), shown);
  return shown == count && (value >= 0 || !out.empty());
}

bool ParseInt64(std::string_view text, int64_t& value) {
  bool negative = false;
  if (!text.empty() && (text.front() == '+' || text.front() == '-')) {
    negative = text.front() == '-';
    text.remove_prefix(1);
  }
  if (text.empty()) return false;
  uint64_t magnitude = 0;
  // The negative range reaches one further, so 9223372036854775808 is accepted only with a minus.
  const uint64_t limit = negative ? uint64_t{1} << 63 : (uint64_t{1} << 63) - 1;
  for (const char c : text) {
    if (c < '0' || c > '9') return false;
    const unsigned digit = static_cast<unsigned>(c - '0');
    // Tested before multiplying, so the magnitude never passes the limit or wraps.
    if (magnitude > (limit - digit) / 10) return false;
    magnitude = magnitude * 10 + digit;
  }
  value = negative ? static_cast<int64_t>(0 - magnitude) : static_cast<int64_t>(magnitude);
  return true;
}

}  // namespace pagorix::platform
