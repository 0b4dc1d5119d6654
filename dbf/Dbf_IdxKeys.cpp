// Key formats and comparisons of index tags.
//
// Decimal key of a multiple-index file (12 bytes), for a number x with the
// decimal digits d1 d2 ... of |x| and E digits before the decimal point:
//
//   offset  size  content
//   0       1     0x34 + E
//   1       1     0x80 when x is negative, else 0
//   2       10    the digits, two per byte, the first in the high four
//                 bits; at most 20; a missing last digit is 0
//
// A number below 1 in magnitude has zeros put in front of its digits so
// that E is 0: 0.05 is 34 00 05 00 ..., 5 is 35 00 50 00 ..., 123 is
// 37 00 12 30 00 ..., -7 is 35 80 70 00 ..., 0 is 34 00 00 ....
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>

#include "dbf/Dbf_IdxFile.h"
#include "dbf/Dbf_Str.h"

namespace pagorix::dbf {

EIndexAssertion::EIndexAssertion(std::string_view condition)
    : EDbfError(FormatMessage(str::kIndexAssertionFailure, condition)), condition_(condition) {}

namespace {

constexpr int kDecimalExponentBias = 0x34;
constexpr int kMaxDecimalDigits = 20;
constexpr uint8_t kDecimalNegative = 0x80;

// digits: '0'-'9' characters; exponent: digits before the decimal point.
void StoreDecimal(std::string_view digits, int exponent, bool negative, std::span<uint8_t, 12> key) {
  std::fill(key.begin(), key.end(), 0);
  std::string all;
  if (exponent < 0) {
    all.assign(static_cast<size_t>(std::min(-exponent, kMaxDecimalDigits)), '0');
    exponent = 0;
  }
  all.append(digits);
  if (all.size() > kMaxDecimalDigits) all.resize(kMaxDecimalDigits);
  if (all.find_first_not_of('0') == std::string::npos) {
    // Zero, or a number too small for twenty digits.
    key[0] = kDecimalExponentBias;
    return;
  }
  key[0] = static_cast<uint8_t>(kDecimalExponentBias + std::min(exponent, 0xFF - kDecimalExponentBias));
  if (negative) key[1] = kDecimalNegative;
  for (size_t i = 0; i < all.size(); ++i) {
    const uint8_t digit = static_cast<uint8_t>(all[i] - '0');
    key[2 + i / 2] |= static_cast<uint8_t>(i % 2 == 0 ? digit << 4 : digit);
  }
}

}  // namespace

void MakeDecimalKey(int64_t value, std::span<uint8_t, 12> key) {
  const bool negative = value < 0;
  const uint64_t magnitude = negative ? 0 - static_cast<uint64_t>(value) : static_cast<uint64_t>(value);
  if (magnitude == 0) {
    StoreDecimal({}, 0, false, key);
    return;
  }
  const std::string digits = std::to_string(magnitude);
  StoreDecimal(digits, static_cast<int>(digits.size()), negative, key);
}

void MakeDecimalKey(double value, std::span<uint8_t, 12> key) {
  if (std::isnan(value) || value == 0) {
    StoreDecimal({}, 0, false, key);
    return;
  }
  if (std::isinf(value)) {
    StoreDecimal("9", 0xFF - kDecimalExponentBias, value < 0, key);
    return;
  }
  // Fifteen significant digits: d.dddddddddddddde+XXX.
  char text[40];
  std::snprintf(text, sizeof text, "%.14e", std::fabs(value));
  std::string digits;
  const char* p = text;
  for (; *p && *p != 'e'; ++p)
    if (*p >= '0' && *p <= '9') digits.push_back(*p);
  const int power = *p == 'e' ? std::atoi(p + 1) : 0;
  while (digits.size() > 1 && digits.back() == '0') digits.pop_back();
  StoreDecimal(digits, power + 1, value < 0, key);
}

int CompareDecimalKeys(const uint8_t* a, const uint8_t* b) {
  // Keys of byte 0 0x34 (magnitude below 1) count as non-negative.
  const bool a_negative = (a[1] & kDecimalNegative) != 0 && a[0] != kDecimalExponentBias;
  const bool b_negative = (b[1] & kDecimalNegative) != 0 && b[0] != kDecimalExponentBias;
  if (a_negative != b_negative) return a_negative ? -1 : 1;
  int result;
  if (a[0] != b[0]) {
    result = static_cast<int>(a[0]) - static_cast<int>(b[0]);
  } else {
    const int c = std::memcmp(a + 2, b + 2, 10);
    result = c < 0 ? -1 : c > 0 ? 1 : 0;
  }
  return a_negative ? -result : result;
}

int CompareDoubleKeys(const uint8_t* a, const uint8_t* b) {
  double x, y;
  std::memcpy(&x, a, sizeof x);
  std::memcpy(&y, b, sizeof y);
  return x > y ? 1 : x == y ? 0 : -1;
}

int CompareCharKeysBytewise(const uint8_t* a, const uint8_t* b, int32_t length) {
  for (int32_t i = 0; i < length; ++i) {
    if (a[i] != b[i]) return static_cast<int>(a[i]) - static_cast<int>(b[i]);
    if (b[i] == 0) break;
  }
  return 0;
}

void TIndexKeyBatch::Add(int32_t rec_no, const uint8_t* key) {
  const size_t at = data_.size();
  data_.resize(at + Stride());
  std::memcpy(data_.data() + at, &rec_no, 4);
  std::memcpy(data_.data() + at + 4, key, static_cast<size_t>(key_length_));
}

int32_t TIndexKeyBatch::RecNoAt(size_t i) const {
  int32_t rec_no;
  std::memcpy(&rec_no, data_.data() + i * Stride(), 4);
  return rec_no;
}

}  // namespace pagorix::dbf
