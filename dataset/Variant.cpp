/*
 * Implements a value that holds one of several types, its conversions to plain C++ types, and
 * equality between two such values. The position of the active storage alternative is the type
 * tag, so the conversions switch on Type() and read the matching alternative. Text that is to be
 * read as a number goes through NumberFromText or TryStrToFloat, and equality reduces mixed
 * operands to a Number so that 64-bit integers are compared without rounding. Conversions that do
 * not apply end in an EVariantError naming both types. Reading and writing decimals and dates as
 * text uses the process-wide FormatSettings(), so those results follow the locale in force.
 */
#include "dataset/Variant.h"

#include <cassert>
#include <charconv>
#include <cmath>
#include <optional>
#include <string>
#include <system_error>

#include "dataset/FormatSettings.h"

namespace pagorix::dataset {
namespace {

// The storage alternatives are listed in the order of TVarType.
static_assert(static_cast<int>(TVarType::Array) == 6, "one storage alternative per variant type");

// Being noreturn, this lets the conversion functions end in a call to it without a return value.
[[noreturn]] void ThrowConversion(TVarType from, TVarType to) {
  throw EVariantError("Could not convert variant of type (" + std::string(VarTypeName(from)) + ") into type (" +
                      std::string(VarTypeName(to)) + ")");
}

[[noreturn]] void ThrowOverflow(TVarType from, TVarType to) {
  throw EVariantError("Overflow while converting variant of type (" + std::string(VarTypeName(from)) +
                      ") into type (" + std::string(VarTypeName(to)) + ")");
}

bool EqualsNoCase(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    const auto lower = [](char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; };
    if (lower(a[i]) != lower(b[i])) return false;
  }
  return true;
}

// The result points into the caller's characters and is valid only as long as they are.
std::string_view TrimBlanks(std::string_view text) {
  while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
  while (!text.empty() && (text.back() == ' ' || text.back() == '\t')) text.remove_suffix(1);
  return text;
}

// A number as the comparison and conversions see it: integers stay exact.
struct Number {
  // Tells which field counts: for a real number integer is just 0, and for an integer real may
  // already be rounded.
  bool is_integer;
  int64_t integer;
  double real;
};

Number IntegerNumber(int64_t value) { return {true, value, static_cast<double>(value)}; }
Number RealNumber(double value) { return {false, 0, value}; }

// Text that is an integer ("12", " -7 ") exactly, else any decimal number.
std::optional<Number> NumberFromText(std::string_view text) {
  std::string_view trimmed = TrimBlanks(text);
  // std::from_chars takes a leading minus but no plus, so "+7" would otherwise miss the exact
  // integer path.
  if (!trimmed.empty() && trimmed.front() == '+') trimmed.remove_prefix(1);
  int64_t integer = 0;
  const std::from_chars_result parsed = std::from_chars(trimmed.data(), trimmed.data() + trimmed.size(), integer);
  // The whole text must be used up: "12.5" stops at the point and is read as a double below. So is
  // "9223372036854775808", which is one too large for int64_t and sets ec.
  if (!trimmed.empty() && parsed.ec == std::errc() && parsed.ptr == trimmed.data() + trimmed.size())
    return IntegerNumber(integer);
  double real = 0;
  // Passes the untrimmed text, since TryStrToFloat deals with blanks and the sign itself.
  if (TryStrToFloat(text, real)) return RealNumber(real);
  return std::nullopt;
}

// 2^63 as a double: the first value above the Int64 range.
constexpr double kInt64Limit = 9223372036854775808.0;

// Rounds half away from zero; nullopt for NaN and values outside Int64.
std::optional<int64_t> RoundToInt64(double value) {
  const double rounded = std::round(value);
  // The check must come before the cast, which is undefined for values that do not fit. The bounds
  // differ because -2^63 is a valid int64_t and 2^63 is not. NaN needs its own test, as both
  // comparisons are false for it.
  if (std::isnan(rounded) || rounded >= kInt64Limit || rounded < -kInt64Limit) return std::nullopt;
  return static_cast<int64_t>(rounded);
}

// In the mixed case the double is turned into an integer, not the reverse. Integer
// 9007199254740993 against 9007199254740992.0 is unequal here, while converting the integer to
// double would round it to the same value. NaN fails the trunc test and infinities fail the range
// test, so neither reaches the cast.
bool NumbersEqual(const Number& a, const Number& b) {
  if (a.is_integer && b.is_integer) return a.integer == b.integer;
  if (!a.is_integer && !b.is_integer) return a.real == b.real;
  const Number& integer = a.is_integer ? a : b;
  const double real = a.is_integer ? b.real : a.real;
  // Equal only when the double is exactly that integer.
  if (std::trunc(real) != real || real >= kInt64Limit || real < -kInt64Limit) return false;
  return static_cast<int64_t>(real) == integer.integer;
}

}  // namespace

// These names appear in the exception messages and differ from the enumerators in places, such as
// "Int64" for Integer.
std::string_view VarTypeName(TVarType type) {
  switch (type) {
    case TVarType::Null: return "Null";
    case TVarType::Boolean: return "Boolean";
    case TVarType::Integer: return "Int64";
    case TVarType::Double: return "Double";
    case TVarType::DateTime: return "Date";
    case TVarType::String: return "String";
    case TVarType::Array: return "Array";
  }
  assert(false && "every variant type has a name");
  return "";
}

// Filled in place: moving a temporary Storage in draws a false
// maybe-uninitialized warning from GCC 12 in the sanitized build.
Variant Variant::FromDateTime(platform::TDateTime value) {
  Variant result;
  result.value_.emplace<DateTimeValue>(DateTimeValue{value});
  return result;
}

Variant Variant::Array(std::vector<Variant> items) {
  Variant result;
  result.value_.emplace<std::vector<Variant>>(std::move(items));
  return result;
}

TVarType Variant::Type() const {
  // A std::variant left without a value by an exception reports the largest size_t as its index,
  // which this catches in debug builds.
  assert(value_.index() <= static_cast<size_t>(TVarType::Array) && "the storage holds a value");
  return static_cast<TVarType>(value_.index());
}

int Variant::HighBound() const {
  const auto* items = std::get_if<std::vector<Variant>>(&value_);
  if (items == nullptr) throw EVariantError("Variant is not an array");
  // An empty array gives -1, so a loop from 0 to HighBound() does not run.
  return static_cast<int>(items->size()) - 1;
}

const Variant& Variant::operator[](int index) const {
  const auto* items = std::get_if<std::vector<Variant>>(&value_);
  if (items == nullptr) throw EVariantError("Variant is not an array");
  // The negative test comes first because the cast would turn -1 into a huge size_t.
  if (index < 0 || static_cast<size_t>(index) >= items->size())
    throw EVariantError("Variant or safe array index out of bounds");
  return (*items)[static_cast<size_t>(index)];
}

bool Variant::AsBoolean() const {
  switch (Type()) {
    case TVarType::Null: return false;
    case TVarType::Boolean: return std::get<bool>(value_);
    case TVarType::Integer: return std::get<int64_t>(value_) != 0;
    case TVarType::Double: return std::get<double>(value_) != 0;
    case TVarType::DateTime: return std::get<DateTimeValue>(value_).value != 0;
    case TVarType::String: {
      const std::string& text = std::get<std::string>(value_);
      const std::string_view trimmed = TrimBlanks(text);
      // The words are tried before numbers and in any case, so " TRUE " gives true; "0.0" then
      // goes through the number path and gives false.
      if (EqualsNoCase(trimmed, "true")) return true;
      if (EqualsNoCase(trimmed, "false")) return false;
      const std::optional<Number> number = NumberFromText(text);
      if (!number) ThrowConversion(TVarType::String, TVarType::Boolean);
      return number->is_integer ? number->integer != 0 : number->real != 0;
    }
    case TVarType::Array: break;
  }
  ThrowConversion(Type(), TVarType::Boolean);
}

int64_t Variant::AsInt64() const {
  switch (Type()) {
    case TVarType::Null: return 0;
    // True is -1, not 1, and AsDouble agrees; equality with numbers depends on it.
    case TVarType::Boolean: return std::get<bool>(value_) ? -1 : 0;
    case TVarType::Integer: return std::get<int64_t>(value_);
    case TVarType::Double:
    case TVarType::DateTime: {
      // Fractions round instead of being cut off, so a date-time of 45000.75 gives 45001, the
      // following day.
      const std::optional<int64_t> rounded = RoundToInt64(AsDouble());
      if (!rounded) ThrowOverflow(Type(), TVarType::Integer);
      return *rounded;
    }
    case TVarType::String: {
      const std::optional<Number> number = NumberFromText(std::get<std::string>(value_));
      if (!number) ThrowConversion(TVarType::String, TVarType::Integer);
      // Returned without passing through a double, which keeps integers above 2^53 exact.
      if (number->is_integer) return number->integer;
      const std::optional<int64_t> rounded = RoundToInt64(number->real);
      if (!rounded) ThrowOverflow(TVarType::String, TVarType::Integer);
      return *rounded;
    }
    case TVarType::Array: break;
  }
  ThrowConversion(Type(), TVarType::Integer);
}

double Variant::AsDouble() const {
  switch (Type()) {
    case TVarType::Null: return 0.0;
    case TVarType::Boolean: return std::get<bool>(value_) ? -1.0 : 0.0;
    case TVarType::Integer: return static_cast<double>(std::get<int64_t>(value_));
    case TVarType::Double: return std::get<double>(value_);
    case TVarType::DateTime: return std::get<DateTimeValue>(value_).value;
    case TVarType::String: {
      double value = 0;
      if (!TryStrToFloat(std::get<std::string>(value_), value)) ThrowConversion(TVarType::String, TVarType::Double);
      return value;
    }
    case TVarType::Array: break;
  }
  ThrowConversion(Type(), TVarType::Double);
}

platform::TDateTime Variant::AsDateTime() const {
  switch (Type()) {
    case TVarType::String: {
      platform::TDateTime value = 0;
      if (!TryStrToDateTime(std::get<std::string>(value_), value))
        ThrowConversion(TVarType::String, TVarType::DateTime);
      return value;
    }
    // Left to the default, an array would also throw, but from AsDouble, with Double named as the
    // target type.
    case TVarType::Array: ThrowConversion(TVarType::Array, TVarType::DateTime);
    // Null, Boolean, integer and double values are taken as the date-time's number directly, so
    // Null gives 0.
    default: return AsDouble();
  }
}

// Doubles and date-times depend on the format settings: 0.5 becomes "0,5" where the decimal
// separator is a comma. Integers do not.
std::string Variant::AsString() const {
  switch (Type()) {
    case TVarType::Null: return "";
    case TVarType::Boolean: return std::get<bool>(value_) ? "True" : "False";
    case TVarType::Integer: return std::to_string(std::get<int64_t>(value_));
    case TVarType::Double: return FloatToStr(std::get<double>(value_));
    case TVarType::DateTime: return DateTimeToStr(std::get<DateTimeValue>(value_).value);
    case TVarType::String: return std::get<std::string>(value_);
    case TVarType::Array: break;
  }
  ThrowConversion(Type(), TVarType::String);
}

namespace {

// Used only inside an assert, so it has no caller when NDEBUG is defined; the attribute silences
// the warning.
[[maybe_unused]] bool IsNumeric(TVarType type) {
  return type == TVarType::Boolean || type == TVarType::Integer || type == TVarType::Double ||
         type == TVarType::DateTime;
}

// The numeric value of a Boolean, integer, double or date-time.
Number NumberOf(const Variant& value) {
  if (value.Type() == TVarType::Double || value.Type() == TVarType::DateTime) return RealNumber(value.AsDouble());
  // Booleans arrive here too, so True compares equal to -1 and not to 1.
  return IntegerNumber(value.AsInt64());
}

bool ArraysEqual(const Variant& a, const Variant& b) {
  // Comparing the bounds first keeps b[i] from throwing on a shorter array. Elements use
  // operator==, so nested arrays recurse and integer 1 matches double 1.0.
  if (a.HighBound() != b.HighBound()) return false;
  for (int i = 0; i <= a.HighBound(); ++i)
    if (!(a[i] == b[i])) return false;
  return true;
}

// Text against a number: numerically when the text is a number, else the
// number's text against the text.
bool TextEqualsNumber(const Variant& text, const Variant& number) {
  // "1.0" equals integer 1 and "-1" equals True. "True" is no number, so it is compared with the
  // Boolean's text "True", case included; "true" does not match.
  const std::optional<Number> parsed = NumberFromText(text.AsString());
  if (parsed) return NumbersEqual(*parsed, NumberOf(number));
  return text.AsString() == number.AsString();
}

}  // namespace

// The order of tests matters: Null equals only Null, and arrays must be settled before the text
// branches, where AsString would throw for them. Two strings compare character by character, so
// equality is not transitive: "1" and "1.0" both equal integer 1 but not each other.
bool operator==(const Variant& a, const Variant& b) {
  const TVarType ta = a.Type();
  const TVarType tb = b.Type();
  if (ta == TVarType::Null || tb == TVarType::Null) return ta == tb;
  if (ta == TVarType::Array || tb == TVarType::Array) return ta == tb && ArraysEqual(a, b);
  if (ta == TVarType::String && tb == TVarType::String) return a.AsString() == b.AsString();
  if (ta == TVarType::String) return TextEqualsNumber(a, b);
  if (tb == TVarType::String) return TextEqualsNumber(b, a);
  assert(IsNumeric(ta) && IsNumeric(tb) && "only numeric values are left");
  return NumbersEqual(NumberOf(a), NumberOf(b));
}

}  // namespace pagorix::dataset
