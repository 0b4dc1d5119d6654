// The function table of TDbfParser and the functions' routines.
//
// A routine reads its arguments from the record's argument buffers (text
// zero-terminated at the start, other kinds as the binary value at the
// start) and writes its result to the record's output: fixed-size values
// at the write position, text appended. Every text routine appends, even
// an empty text, so that its consumer always finds a terminating zero.
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <type_traits>

#include "dbf/Dbf_Parser.h"
#include "platform/datetime.h"
#include "platform/number.h"

namespace pagorix::dbf {

namespace {

// STR widths above this are taken as this: no key or field is longer, and
// a width from the expression must not make a buffer grow without bound.
constexpr int32_t kMaxStrWidth = 255;
// The platform's fixed-point formatting keeps 18 significant digits and at
// most 18 decimals.
constexpr int kFloatPrecision = 18;
constexpr int kMaxDecimals = 18;
constexpr size_t kNumberTextSize = 64;

int32_t IntegerArg(const TEvalRecord& record, int i) { return record.Arg(i).Fixed<int32_t>(); }

// ---------------------------------------------------------------- "+"

// Two numbers of any kinds (float, 32-, 16- or 64-bit integer) add as
// floats: the sum is a double, so `1+1` is 2 and an index on a sum keeps
// a numeric key whatever kinds it adds.
template <typename A, typename B>
void AddNumbers(TEvalRecord& record) {
  const double sum = static_cast<double>(record.Arg(0).Fixed<A>()) + static_cast<double>(record.Arg(1).Fixed<B>());
  record.output->WriteFixed(&sum, sizeof sum);
}

// The number kinds by their argument letters, and "+" of every pair.
template <char Letter>
using NumberOfLetter =
    std::conditional_t<Letter == 'F', double,
                       std::conditional_t<Letter == 'I', int32_t, std::conditional_t<Letter == 'J', int16_t, int64_t>>>;

template <char A, char B>
void RegisterSum(TExpressList& table) {
  constexpr char kinds[] = {A, B};
  table.InsertItem(TFunction::Operator(
      "+", std::string_view(kinds, 2), 40, vkFloat,
      &AddNumbers<NumberOfLetter<A>, NumberOfLetter<B>>));
}

template <char A>
void RegisterSumsWith(TExpressList& table) {
  RegisterSum<A, 'F'>(table);
  RegisterSum<A, 'I'>(table);
  RegisterSum<A, 'J'>(table);
  RegisterSum<A, 'L'>(table);
}

// ---------------------------------------------------------------- STR

// `value` in fixed point with `decimals` digits after '.', rounded once,
// halves away from zero, at the 18th significant digit or at the last
// decimal, whichever comes first; digits past the 18th are zeros. A value
// of more than 18 whole digits is written in scientific form (1.5E20),
// non-finite values as NAN, INF and -INF. Returns the text's length.
size_t FormatFloat(double value, int decimals, char (&out)[kNumberTextSize]) {
  if (std::isnan(value)) return static_cast<size_t>(std::snprintf(out, sizeof out, "NAN"));
  if (std::isinf(value)) return static_cast<size_t>(std::snprintf(out, sizeof out, value < 0 ? "-INF" : "INF"));

  const platform::RoundedDecimal rounded = platform::RoundDecimal(value, kFloatPrecision, decimals);
  const bool negative = rounded.negative;
  const int exponent = rounded.exponent;
  const char* kept = rounded.digits.data();
  const int kept_count = static_cast<int>(rounded.digits.size());

  if (exponent + 1 > kFloatPrecision) {
    int last = std::min(kept_count, kFloatPrecision);
    while (last > 1 && kept[last - 1] == '0') --last;
    size_t n = 0;
    if (negative) out[n++] = '-';
    out[n++] = kept[0];
    if (last > 1) {
      out[n++] = '.';
      for (int i = 1; i < last; ++i) out[n++] = kept[i];
    }
    n += static_cast<size_t>(std::snprintf(out + n, sizeof out - n, "E%d", exponent));
    return n;
  }

  const std::string text = platform::FixedPointText(rounded, decimals);
  std::memcpy(out, text.data(), text.size());
  out[text.size()] = 0;
  return text.size();
}

// STR(float [, width [, decimals]]): width 18 and no decimals by default.
// A text shorter than a given width is right-aligned in it; a text longer
// than the width (given or not) keeps its first width characters. The
// decimal point is always '.', whatever the locale.
void StrOfFloat(TEvalRecord& record) {
  const int decimals = record.HasArg(2) ? std::clamp(IntegerArg(record, 2), 0, kMaxDecimals) : 0;
  const int32_t width = record.HasArg(1) ? std::clamp(IntegerArg(record, 1), 0, kMaxStrWidth) : 18;
  char text[kNumberTextSize];
  size_t length = FormatFloat(record.Arg(0).Fixed<double>(), decimals, text);
  const size_t w = static_cast<size_t>(width);
  if (record.HasArg(1) && length < w) {
    uint8_t* target = record.output->AppendUninitialized(w);
    std::memset(target, ' ', w - length);
    std::memcpy(target + (w - length), text, length);
    return;
  }
  length = std::min(length, w);
  record.output->AppendBytes(text, length);
}

// STR(integer [, width [, decimals]]). Without a width: the digits, with
// "-" before a negative value. With a width: exactly that many characters,
// "-" first for a negative value, then zeros, then the digits; digits that
// do not fit are dropped from the front. The sign goes before any digit,
// so a width of 1 gives "-" alone for a negative value, and a width of 0
// or below gives empty text. With decimals (at most 18): "." and that many
// zeros follow.
void StrOfInteger(TEvalRecord& record, int64_t value) {
  char digits[24];
  const uint64_t magnitude = value < 0 ? 0 - static_cast<uint64_t>(value) : static_cast<uint64_t>(value);
  const size_t digit_count =
      static_cast<size_t>(std::snprintf(digits, sizeof digits, "%llu", static_cast<unsigned long long>(magnitude)));
  const size_t sign = value < 0 ? 1 : 0;
  if (!record.HasArg(1)) {
    uint8_t* target = record.output->AppendUninitialized(sign + digit_count);
    if (sign) target[0] = '-';
    std::memcpy(target + sign, digits, digit_count);
    return;
  }
  const size_t width = static_cast<size_t>(std::clamp(IntegerArg(record, 1), 0, kMaxStrWidth));
  const size_t decimals = record.HasArg(2) ? static_cast<size_t>(std::clamp(IntegerArg(record, 2), 0, kMaxDecimals)) : 0;
  const size_t total = width + (decimals ? 1 + decimals : 0);
  uint8_t* target = record.output->AppendUninitialized(total);
  platform::ZeroPadded(value, std::span(reinterpret_cast<char*>(target), width));
  size_t at = width;
  if (decimals) {
    target[at++] = '.';
    std::memset(target + at, '0', decimals);
  }
}

void StrOfInteger(TEvalRecord& record) { StrOfInteger(record, record.Arg(0).Fixed<int32_t>()); }
void StrOfSmallInt(TEvalRecord& record) { StrOfInteger(record, record.Arg(0).Fixed<int16_t>()); }

// ---------------------------------------------------------------- DTOS

// "yyyymmdd" of the date (an empty date field, 0, is 18991230). A value
// outside the years 1 to 9999 has no such text and gives eight blanks,
// as an empty date does in dBase.
void DateToString(TEvalRecord& record) {
  static const double kFirstDay = static_cast<double>(platform::DaysFromCivil(1, 1, 1));
  static const double kLastDay = static_cast<double>(platform::DaysFromCivil(9999, 12, 31));
  const double days = std::trunc(record.Arg(0).Fixed<double>());
  uint8_t* target = record.output->AppendUninitialized(8);
  if (!(days >= kFirstDay && days <= kLastDay)) {
    std::memset(target, ' ', 8);
    return;
  }
  int year = 0, month = 0, day = 0;
  platform::CivilFromDays(static_cast<int64_t>(days), year, month, day);
  const int parts[] = {year / 100, year % 100, month, day};
  for (int i = 0; i < 4; ++i) {
    target[2 * i] = static_cast<uint8_t>('0' + parts[i] / 10);
    target[2 * i + 1] = static_cast<uint8_t>('0' + parts[i] % 10);
  }
}

// ---------------------------------------------------------------- SUBSTR

// SUBSTR(text, start, count): the count bytes from position start
// (1-based) when all of them lie inside the text, otherwise empty text. So
// a range that runs past the end, a start below 1 and a negative count all
// give empty text; the result never reaches outside the argument.
void SubString(TEvalRecord& record) {
  const std::string_view text = record.Arg(0).Text();
  const int64_t start = IntegerArg(record, 1);
  const int64_t count = IntegerArg(record, 2);
  const int64_t length = static_cast<int64_t>(text.size());
  if (start < 1 || count < 0 || start + count - 1 > length) {
    record.output->AppendBytes(nullptr, 0);
    return;
  }
  record.output->AppendBytes(text.data() + (start - 1), static_cast<size_t>(count));
}

// ---------------------------------------------------------------- case

// Flips the ASCII case bit of the letters First..First+25 and leaves every
// other byte as it is. Eight bytes are done at once: in each byte, adding
// to its low seven bits sets the top bit exactly when the byte is at least
// First (or above First+25), without carrying into the next byte.
template <uint8_t First>
void FlipLetterCase(TEvalRecord& record) {
  constexpr uint64_t kOnes = 0x0101010101010101ull;
  constexpr uint64_t kTopBits = 0x80 * kOnes;
  const std::string_view text = record.Arg(0).Text();
  const auto* source = reinterpret_cast<const uint8_t*>(text.data());
  uint8_t* target = record.output->AppendUninitialized(text.size());
  size_t i = 0;
  for (; i + 8 <= text.size(); i += 8) {
    uint64_t bytes;
    std::memcpy(&bytes, source + i, 8);
    const uint64_t low_bits = bytes & ~kTopBits;
    const uint64_t from_first = low_bits + (0x80 - First) * kOnes;
    const uint64_t past_last = low_bits + (0x7F - (First + 25)) * kOnes;
    const uint64_t letters = (from_first ^ past_last) & ~bytes & kTopBits;
    bytes ^= letters >> 2;  // the top bit moved to the case bit 0x20
    std::memcpy(target + i, &bytes, 8);
  }
  for (; i < text.size(); ++i) {
    const uint8_t c = source[i];
    target[i] = static_cast<uint8_t>(c - First) < 26 ? static_cast<uint8_t>(c ^ 0x20) : c;
  }
}
constexpr auto ToUpper = &FlipLetterCase<'a'>;
constexpr auto ToLower = &FlipLetterCase<'A'>;

// ---------------------------------------------------------------- comparisons and logic
//
// As in a dBase FOR clause: = <> # < > <= >= between two numbers of any
// kinds, two texts or two dates, giving a Boolean; .AND., .OR. and .NOT.
// of Booleans, and the constants .T. and .F.. Text "=" is true when the
// left text begins with the right one (dBase's comparison with EXACT off);
// the order of texts is that of their bytes, the shorter padded with
// blanks. Comparisons bind looser than "+", .NOT. looser than them, then
// .AND., then .OR..

enum TRelation { kEqual, kNotEqual, kLess, kGreater, kLessOrEqual, kGreaterOrEqual };

constexpr int kComparisonPrecedence = 60;
constexpr int kNotPrecedence = 70;
constexpr int kAndPrecedence = 80;
constexpr int kOrPrecedence = 90;

// The relation's truth for an order result c (<0, 0, >0).
bool Holds(TRelation relation, int c) {
  switch (relation) {
    case kEqual: return c == 0;
    case kNotEqual: return c != 0;
    case kLess: return c < 0;
    case kGreater: return c > 0;
    case kLessOrEqual: return c <= 0;
    case kGreaterOrEqual: return c >= 0;
  }
  return false;
}

void WriteBoolean(TEvalRecord& record, bool value) {
  const uint8_t byte = value ? 1 : 0;
  record.output->WriteFixed(&byte, 1);
}

template <typename A, typename B, TRelation R>
void CompareNumbers(TEvalRecord& record) {
  const double a = static_cast<double>(record.Arg(0).Fixed<A>());
  const double b = static_cast<double>(record.Arg(1).Fixed<B>());
  WriteBoolean(record, Holds(R, a < b ? -1 : a > b ? 1 : 0));
}

template <TRelation R>
void CompareTexts(TEvalRecord& record) {
  const std::string_view a = record.Arg(0).Text();
  const std::string_view b = record.Arg(1).Text();
  if (R == kEqual || R == kNotEqual) {
    const bool begins = a.substr(0, b.size()) == b;
    WriteBoolean(record, R == kEqual ? begins : !begins);
    return;
  }
  int c = 0;
  for (size_t i = 0; i < std::max(a.size(), b.size()) && c == 0; ++i) {
    const auto x = static_cast<unsigned char>(i < a.size() ? a[i] : ' ');
    const auto y = static_cast<unsigned char>(i < b.size() ? b[i] : ' ');
    c = (x > y) - (x < y);
  }
  WriteBoolean(record, Holds(R, c));
}

void BooleanAnd(TEvalRecord& record) {
  WriteBoolean(record, record.Arg(0).Fixed<uint8_t>() != 0 && record.Arg(1).Fixed<uint8_t>() != 0);
}
void BooleanOr(TEvalRecord& record) {
  WriteBoolean(record, record.Arg(0).Fixed<uint8_t>() != 0 || record.Arg(1).Fixed<uint8_t>() != 0);
}
void BooleanNot(TEvalRecord& record) { WriteBoolean(record, record.Arg(0).Fixed<uint8_t>() == 0); }

template <char A, char B, TRelation R>
void RegisterNumberComparison(TExpressList& table, std::string_view name) {
  constexpr char kinds[] = {A, B};
  table.InsertItem(TFunction::Operator(name, std::string_view(kinds, 2), kComparisonPrecedence, vkBoolean,
                                       &CompareNumbers<NumberOfLetter<A>, NumberOfLetter<B>, R>));
}

template <char A, TRelation R>
void RegisterNumberComparisonsWith(TExpressList& table, std::string_view name) {
  RegisterNumberComparison<A, 'F', R>(table, name);
  RegisterNumberComparison<A, 'I', R>(table, name);
  RegisterNumberComparison<A, 'J', R>(table, name);
  RegisterNumberComparison<A, 'L', R>(table, name);
}

template <TRelation R>
void RegisterComparison(TExpressList& table, std::string_view name) {
  RegisterNumberComparisonsWith<'F', R>(table, name);
  RegisterNumberComparisonsWith<'I', R>(table, name);
  RegisterNumberComparisonsWith<'J', R>(table, name);
  RegisterNumberComparisonsWith<'L', R>(table, name);
  table.InsertItem(TFunction::Operator(name, "DD", kComparisonPrecedence, vkBoolean, &CompareNumbers<double, double, R>));
  table.InsertItem(TFunction::Operator(name, "SS", kComparisonPrecedence, vkBoolean, &CompareTexts<R>));
}

void RegisterComparisonsAndLogic(TExpressList& table) {
  RegisterComparison<kEqual>(table, "=");
  RegisterComparison<kNotEqual>(table, "<>");
  RegisterComparison<kNotEqual>(table, "#");
  RegisterComparison<kLess>(table, "<");
  RegisterComparison<kGreater>(table, ">");
  RegisterComparison<kLessOrEqual>(table, "<=");
  RegisterComparison<kGreaterOrEqual>(table, ">=");
  table.InsertItem(TFunction::Operator(".and.", "BB", kAndPrecedence, vkBoolean, &BooleanAnd));
  table.InsertItem(TFunction::Operator(".or.", "BB", kOrPrecedence, vkBoolean, &BooleanOr));
  table.InsertItem(TFunction::Operator(".not.", "B", kNotPrecedence, vkBoolean, &BooleanNot));
  table.InsertItem(std::make_unique<TBooleanConstant>(".t.", true));
  table.InsertItem(std::make_unique<TBooleanConstant>(".f.", false));
}

}  // namespace

// Overloads of one name are tried in the reverse order of registration:
// "+" as the sums of two numbers (LL first, FF last), then SS; "STR" as
// JII, then III, then FII.
void TDbfParser::FillWordTable() {
  TExpressList& table = WordTable();
  table.SetAllowDuplicates(true);
  table.InsertItem(std::make_unique<TLeftBracket>());
  table.InsertItem(std::make_unique<TRightBracket>());
  const char separator = ArgumentSeparator();
  table.InsertItem(std::make_unique<TComma>(std::string_view(&separator, 1)));
  table.InsertItem(TFunction::Operator("+", "SS", 40, vkString, nullptr));
  RegisterSumsWith<'F'>(table);
  RegisterSumsWith<'I'>(table);
  RegisterSumsWith<'J'>(table);
  RegisterSumsWith<'L'>(table);
  table.InsertItem(TFunction::Named("STR", "FII", 1, vkString, &StrOfFloat));
  table.InsertItem(TFunction::Named("STR", "III", 1, vkString, &StrOfInteger));
  table.InsertItem(TFunction::Named("STR", "JII", 1, vkString, &StrOfSmallInt));
  table.InsertItem(TFunction::Named("DTOS", "D", 1, vkString, &DateToString));
  table.InsertItem(TFunction::Named("SUBSTR", "SII", 3, vkString, &SubString));
  table.InsertItem(TFunction::Named("UPPERCASE", "S", 1, vkString, ToUpper));
  table.InsertItem(TFunction::Named("LOWERCASE", "S", 1, vkString, ToLower));
  table.InsertItem(TFunction::Named("UPPER", "S", 1, vkString, ToUpper));
  table.InsertItem(TFunction::Named("LOWER", "S", 1, vkString, ToLower));
  RegisterComparisonsAndLogic(table);
}

}  // namespace pagorix::dbf
