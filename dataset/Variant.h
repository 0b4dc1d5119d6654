// A small variant: the value type of the dataset framework's AsVariant,
// Locate's key values and FieldValues. It holds null, a Boolean, a 64-bit
// integer, a double, a date-time, text (bytes in the program's ANSI code
// page) or a one-dimensional array of variants.
#pragma once

#include <cstdint>
#include <stdexcept>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "platform/datetime.h"

namespace pagorix::dataset {

enum class TVarType { Null, Boolean, Integer, Double, DateTime, String, Array };

// The type's name in error texts: Null, Boolean, Int64, Double, Date,
// String, Array.
std::string_view VarTypeName(TVarType type);

// A conversion the value cannot make ("Could not convert variant of type
// (String) into type (Double)"), a number out of the target's range
// ("Overflow while converting variant of type (Double) into type (Int64)")
// or array access on a value that is not an array or out of its bounds.
class EVariantError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

class Variant {
 public:
  Variant() = default;  // null
  Variant(bool value) : value_(value) {}
  Variant(int value) : value_(static_cast<int64_t>(value)) {}
  Variant(int64_t value) : value_(value) {}
  Variant(double value) : value_(value) {}
  Variant(std::string value) : value_(std::move(value)) {}
  Variant(const char* value) : value_(std::string(value)) {}
  Variant(std::string_view value) : value_(std::string(value)) {}
  static Variant Null() { return Variant(); }
  static Variant FromDateTime(platform::TDateTime value);
  static Variant Array(std::vector<Variant> items);

  TVarType Type() const;
  bool IsNull() const { return Type() == TVarType::Null; }
  bool IsArray() const { return Type() == TVarType::Array; }
  // Array access; the high bound of an array of n items is n - 1. A value
  // that is not an array throws EVariantError.
  int HighBound() const;
  const Variant& operator[](int index) const;

  // Conversions, the framework's way. Null converts to false, 0, 0.0 and
  // the empty text; text converts to a number or date-time when it parses
  // in the current format settings (else EVariantError); a double converts
  // to an integer by rounding half away from zero; Booleans convert to
  // -1/0 as numbers and to "True"/"False" as text; numbers and date-times
  // become text as FloatToStr and DateTimeToStr give it. Arrays convert to
  // nothing (EVariantError).
  // In detail: text becomes a Boolean as "True"/"False" (any case) or as a
  // number (non-zero is true); text becomes an integer exactly when it is
  // one, else as a number rounded; text becomes a date-time only as a date
  // and/or time (TryStrToDateTime), not as a day number. A double (or
  // date-time) that is NaN or outside the Int64 range cannot become an
  // integer.
  bool AsBoolean() const;
  int64_t AsInt64() const;
  double AsDouble() const;
  platform::TDateTime AsDateTime() const;
  std::string AsString() const;

  // The framework's variant comparison: null equals null and nothing else;
  // numbers, Booleans and date-times compare by numeric value; text with
  // text compares byte for byte; text with a number compares numerically
  // when the text parses as a number, else as text; arrays compare item by
  // item.
  // So 12 == "12.0" (numerically) while "12" != "12.0" (both text); "abc"
  // vs 1 compares "abc" with "1"; an array never equals a value that is not
  // an array. An integer and a double are equal only when the double is
  // exactly that integer. (operator!= is the negation.)
  friend bool operator==(const Variant& a, const Variant& b);

 private:
  struct DateTimeValue {
    platform::TDateTime value;
  };
  using Storage = std::variant<std::monostate, bool, int64_t, double, DateTimeValue, std::string, std::vector<Variant>>;
  explicit Variant(Storage storage) : value_(std::move(storage)) {}
  Storage value_;
};

}  // namespace pagorix::dataset
