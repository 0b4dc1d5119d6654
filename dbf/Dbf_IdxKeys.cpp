// Key formats and comparisons of index tags.
//
// Decimal key of a multiple-index file (12 bytes), for a number x with the
// decimal digits d1 d2 ... of |x| and E digits before the decimal point:
//
//   offset  size  content
//   0       1     0x34 + E
//   1       1     bit 7: set when x is negative; bits 2-6: the number of
//                 digits stored, up to the last one that is not 0 (0 for
//                 the number 0); bits 0-1: 0
//   2       10    the digits, two per byte, the first in the high four
//                 bits; at most 20; a missing last digit is 0
//
// A number below 1 in magnitude has zeros put in front of its digits so
// that E is 0, and they count among the digits stored: 0.05 is
// 34 08 05 00 ..., 5 is 35 04 50 00 ..., 123 is 37 0C 12 30 00 ..., -7 is
// 35 84 70 00 ..., 0 is 34 00 00 ....
//
// Byte 1 follows dBase IV, which keeps the digit count there and reads
// only that many digits: a key whose count is 0 reads to dBase IV and the
// readers that follow it as the number 0. (Earlier versions wrote only the
// sign there; their keys stay valid here.) Keys are read and compared by
// the value they stand for, whatever else a writer put in them: a number
// below 1 may come with a smaller byte 0 instead of leading zeros.
#include <algorithm>
#include <array>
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
// The digit count's place in byte 1: bits 2-6.
constexpr int kDecimalCountShift = 2;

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
  const size_t stored = all.find_last_not_of('0') + 1;
  key[1] |= static_cast<uint8_t>(stored << kDecimalCountShift);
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

namespace {

// The value a decimal key stands for: sign, the position of the decimal
// point relative to the first significant digit, and the significant
// digits (none for zero).
struct DecimalValue {
  bool negative = false;
  int exponent = 0;
  std::array<uint8_t, kMaxDecimalDigits> digits{};
  int count = 0;
};

DecimalValue DecodeDecimal(const uint8_t* key) {
  DecimalValue value;
  std::array<uint8_t, kMaxDecimalDigits> all{};
  for (int i = 0; i < kMaxDecimalDigits; ++i) {
    const uint8_t pair = key[2 + i / 2];
    all[static_cast<size_t>(i)] = static_cast<uint8_t>(i % 2 == 0 ? pair >> 4 : pair & 0x0F);
  }
  int first = 0;
  int last = kMaxDecimalDigits;
  while (first < last && all[static_cast<size_t>(first)] == 0) ++first;
  while (last > first && all[static_cast<size_t>(last - 1)] == 0) --last;
  if (first == last) return value;  // zero, whatever its sign bit says
  value.negative = (key[1] & kDecimalNegative) != 0;
  value.exponent = static_cast<int>(key[0]) - kDecimalExponentBias - first;
  value.count = last - first;
  std::copy(all.begin() + first, all.begin() + last, value.digits.begin());
  return value;
}

// -1, 0 or 1 as |a| is below, equal to or above |b|.
int CompareMagnitudes(const DecimalValue& a, const DecimalValue& b) {
  if (a.count == 0 || b.count == 0) return (a.count != 0) - (b.count != 0);
  if (a.exponent != b.exponent) return a.exponent < b.exponent ? -1 : 1;
  for (int i = 0; i < std::max(a.count, b.count); ++i) {
    const int x = i < a.count ? a.digits[static_cast<size_t>(i)] : 0;
    const int y = i < b.count ? b.digits[static_cast<size_t>(i)] : 0;
    if (x != y) return x < y ? -1 : 1;
  }
  return 0;
}

}  // namespace

int CompareDecimalKeysByValue(const uint8_t* a, const uint8_t* b) {
  const DecimalValue x = DecodeDecimal(a);
  const DecimalValue y = DecodeDecimal(b);
  if (x.negative != y.negative) return x.negative ? -1 : 1;
  const int magnitude = CompareMagnitudes(x, y);
  return x.negative ? -magnitude : magnitude;
}

// A key in the form written here stands for 0.d1 d2 ... d20 x 10^E with
// E = byte 0 - 0x34 >= 0 and, when E > 0, d1 != 0; zero is 34 00 00 ....
// Between two such keys of one sign, a larger byte 0 means a larger
// magnitude (|x| >= 10^(E-1) against |y| < 10^E' with E' < E), and at an
// equal byte 0 the digit nibbles compare as their bytes do, the first in
// the high four bits. So their magnitudes compare as bytes 0 and 2-11 do
// (a nibble above 9 compares by its value both ways); the digit count in
// byte 1 follows from the digits and is not compared. Not in that form:
// byte 0 below 0x34 (a number below 1 written without leading zeros), a
// leading zero digit with E > 0, or a zero with the sign bit set.
bool DecimalKeyComparesByBytes(const uint8_t* key) {
  if (key[0] < kDecimalExponentBias) return false;
  if (key[0] > kDecimalExponentBias) return (key[2] >> 4) != 0;
  if ((key[1] & kDecimalNegative) == 0) return true;
  return std::any_of(key + 2, key + 12, [](uint8_t pair) { return pair != 0; });
}

int CompareDecimalKeys(const uint8_t* a, const uint8_t* b) {
  if (!DecimalKeyComparesByBytes(a) || !DecimalKeyComparesByBytes(b)) return CompareDecimalKeysByValue(a, b);
  const bool negative = (a[1] & kDecimalNegative) != 0;
  if (negative != ((b[1] & kDecimalNegative) != 0)) return negative ? -1 : 1;
  int magnitude = static_cast<int>(a[0]) - static_cast<int>(b[0]);
  if (magnitude == 0) magnitude = std::memcmp(a + 2, b + 2, 10);
  const int sign = (magnitude > 0) - (magnitude < 0);
  return negative ? -sign : sign;
}

void CanonicalDecimalKey(const uint8_t* key, std::span<uint8_t, 12> canonical) {
  const DecimalValue value = DecodeDecimal(key);
  std::string digits;
  for (int i = 0; i < value.count; ++i) digits.push_back(static_cast<char>('0' + value.digits[static_cast<size_t>(i)]));
  StoreDecimal(digits, value.exponent, value.negative, canonical);
}

void MakeDateKey(double date, std::span<uint8_t, 8> key) {
  const double julian = date == 0 ? 0.0 : std::floor(date) + kJulianDayOfDateZero;
  std::memcpy(key.data(), &julian, sizeof julian);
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
