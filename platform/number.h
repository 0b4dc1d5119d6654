// Number texts shared by the field codecs, the expression functions and
// the dataset layer: fixed-point formatting with its one rounding,
// zero-padded integers, and strict 64-bit parsing.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>

namespace pagorix::platform {

// A finite value rounded once, halves away from zero, at whichever comes
// first: its `significant`-th significant digit or its `decimals`-th
// decimal.
struct RoundedDecimal {
  bool negative = false;  // the rounded value is below zero (never for zero)
  int exponent = 0;       // the place of the first kept digit: 10^exponent
  std::string digits;     // digits[i] stands at 10^(exponent - i); empty for zero
};
RoundedDecimal RoundDecimal(double value, int significant, int decimals);

// The rounded value in fixed point: "-" when negative, the whole digits
// (at least one, no leading zeros), then "." and exactly `decimals`
// digits when decimals > 0. Digits past the kept ones are zeros.
std::string FixedPointText(const RoundedDecimal& rounded, int decimals);

// `value` in exactly out.size() characters: "-" first when negative, then
// zeros, then the decimal digits; digits that do not fit are dropped from
// the front. Returns whether every digit fit.
bool ZeroPadded(int64_t value, std::span<char> out);

// An optional sign ('+' or '-') and decimal digits, nothing else (no
// blanks); false when the text is not that or the value does not fit.
bool ParseInt64(std::string_view text, int64_t& value);

}  // namespace pagorix::platform
