/*
 * Checks the variant value type: which kind a value gets, how it converts to the other kinds,
 * which errors a conversion raises and when two values are equal. The conversion tests keep two
 * tables, one of results and one of exact error messages, and ErrorOf turns a thrown exception
 * into text that can be compared. Conversions to and from text use the process's format settings
 * at the moment of the call. The fixture therefore sets those of C before each test and restores
 * the earlier ones afterwards, and a test that needs another locale simply sets it on the way.
 */
#include "dataset/Variant.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <functional>
#include <limits>
#include <string>
#include <vector>

#include "dataset/FormatSettings.h"

namespace pagorix::dataset {
namespace {

using platform::TDateTime;

// Every test reads and writes text in fixed settings (Russian: dates
// "dd.mm.yyyy", decimal ','; or C: '.'), whatever the machine's locale.
class VariantTest : public ::testing::Test {
 protected:
  // The member initializer runs before the body, so saved_ holds the earlier settings when those
  // of C replace them.
  VariantTest() : saved_(FormatSettings()) { SetFormatSettings(FormatSettingsForLocale("C")); }
  ~VariantTest() override { SetFormatSettings(saved_); }

 private:
  TFormatSettings saved_;
};

// The time is simply added, which is right for dates from 30.12.1899 on. The dates used here start
// in 1900; for earlier days the time would have to be subtracted.
TDateTime At(int year, int month, int day, int hour = 0, int minute = 0, int second = 0) {
  TDateTime date = 0, time = 0;
  EXPECT_TRUE(platform::TryEncodeDate(year, month, day, date));
  EXPECT_TRUE(platform::TryEncodeTime(hour, minute, second, 0, time));
  return date + time;
}

Variant List(std::vector<Variant> items) { return Variant::Array(std::move(items)); }

// The text of the exception a conversion throws, or "" when it throws none.
std::string ErrorOf(const std::function<void()>& conversion) {
  // Exceptions of other types are not caught here and fail the calling test. An "" result never
  // matches an expected message, so a conversion that wrongly succeeds is reported as well.
  try {
    conversion();
  } catch (const EVariantError& error) {
    return error.what();
  }
  return "";
}

// The type names are those VarTypeName returns, so an integer appears as "Int64" and a date-time
// as "Date".
std::string ConversionError(const char* from, const char* to) {
  return std::string("Could not convert variant of type (") + from + ") into type (" + to + ")";
}

// Used when the value is a number but does not fit the target, as opposed to one that cannot be
// read as a number at all.
std::string OverflowError(const char* from, const char* to) {
  return std::string("Overflow while converting variant of type (") + from + ") into type (" + to + ")";
}

const double kNaN = std::numeric_limits<double>::quiet_NaN();

// ---------------------------------------------------------------------------
// Types and arrays

TEST_F(VariantTest, TypeOfEachKindOfValue) {
  // Integers share one 64-bit kind: Variant(7) and a value of 2^40 both report Integer. A
  // default-constructed variant is Null; there is no separate kind for a value that was not
  // assigned.
  const struct {
    Variant value;
    TVarType type;
    const char* name;
  } cases[] = {
      {Variant(), TVarType::Null, "Null"},
      {Variant::Null(), TVarType::Null, "Null"},
      {Variant(true), TVarType::Boolean, "Boolean"},
      {Variant(7), TVarType::Integer, "Int64"},
      {Variant(int64_t{1} << 40), TVarType::Integer, "Int64"},
      {Variant(2.5), TVarType::Double, "Double"},
      {Variant::FromDateTime(45000.5), TVarType::DateTime, "Date"},
      {Variant("text"), TVarType::String, "String"},
      {Variant(std::string("text")), TVarType::String, "String"},
      {Variant(std::string_view("text")), TVarType::String, "String"},
      {List({1, 2}), TVarType::Array, "Array"},
  };
  for (const auto& test : cases) {
    EXPECT_EQ(test.value.Type(), test.type) << test.name;
    EXPECT_EQ(VarTypeName(test.value.Type()), test.name);
    EXPECT_EQ(test.value.IsNull(), test.type == TVarType::Null) << test.name;
    EXPECT_EQ(test.value.IsArray(), test.type == TVarType::Array) << test.name;
  }
}

// HighBound is the last index, not the count: four items give 3 and an empty array gives -1. Items
// may be of different kinds, including arrays and null.
TEST_F(VariantTest, ArrayItemsAndBounds) {
  const Variant array = List({1, "two", List({3.5}), Variant()});
  ASSERT_EQ(array.HighBound(), 3);
  EXPECT_EQ(array[0].AsInt64(), 1);
  EXPECT_EQ(array[1].AsString(), "two");
  EXPECT_EQ(array[2].HighBound(), 0);
  EXPECT_EQ(array[2][0].AsDouble(), 3.5);
  EXPECT_TRUE(array[3].IsNull());
  EXPECT_EQ(List({}).HighBound(), -1);

  // The cast to void discards the result, as only the exception matters. The index one past the
  // end and a negative one give the same message, while indexing a value that is no array gives
  // another.
  EXPECT_EQ(ErrorOf([&] { (void)array[4]; }), "Variant or safe array index out of bounds");
  EXPECT_EQ(ErrorOf([&] { (void)array[-1]; }), "Variant or safe array index out of bounds");
  EXPECT_EQ(ErrorOf([] { (void)List({})[0]; }), "Variant or safe array index out of bounds");
  EXPECT_EQ(ErrorOf([] { (void)Variant(1).HighBound(); }), "Variant is not an array");
  EXPECT_EQ(ErrorOf([] { (void)Variant()[0]; }), "Variant is not an array");
}

// ---------------------------------------------------------------------------
// Conversions

template <typename T>
struct ConversionCase {
  Variant value;
  T expected;
};

struct ErrorCase {
  Variant value;
  std::string error;
};

// True converts to -1, not 1. Halves are rounded away from zero for numbers and for numeric text
// alike: 2.5 gives 3 and "-2.5" gives -3. Integer text has to be read as an integer, because
// 9007199254740993 is 2^53 + 1 and a double would turn it into 9007199254740992.
TEST_F(VariantTest, AsInt64RoundsHalfAwayFromZeroAndReadsText) {
  const std::vector<ConversionCase<int64_t>> cases = {
      {Variant(), 0},
      {true, -1},
      {false, 0},
      {42, 42},
      {int64_t{-9007199254740993}, -9007199254740993},
      {2.5, 3},
      {-2.5, -3},
      {2.4, 2},
      {-2.6, -3},
      {0.5, 1},
      {-0.4, 0},
      {Variant::FromDateTime(At(2024, 3, 5, 18, 0)), 45357},  // the day and three quarters, rounded
      {"12", 12},
      {" -12 ", -12},
      {"+12", 12},
      {"2.5", 3},
      {"-2.5", -3},
      {"1e3", 1000},
      {"9007199254740993", 9007199254740993},  // exact, not through a double
      {"-9223372036854775808", std::numeric_limits<int64_t>::min()},
      {"9223372036854775807", std::numeric_limits<int64_t>::max()},
  };
  for (const auto& test : cases) EXPECT_EQ(test.value.AsInt64(), test.expected) << test.value.AsString();

  // The two messages separate text that is no number from a number that is too large: "abc" is a
  // conversion error and "1e30" an overflow. NaN and infinity count as overflow. An empty text is
  // an error, although null converts to 0.
  const std::vector<ErrorCase> errors = {
      {"abc", ConversionError("String", "Int64")},
      {"", ConversionError("String", "Int64")},
      {"12abc", ConversionError("String", "Int64")},
      {List({1}), ConversionError("Array", "Int64")},
      {1e19, OverflowError("Double", "Int64")},
      {-1e19, OverflowError("Double", "Int64")},
      {9223372036854775807.0, OverflowError("Double", "Int64")},  // that is 2^63
      {kNaN, OverflowError("Double", "Int64")},
      {std::numeric_limits<double>::infinity(), OverflowError("Double", "Int64")},
      {Variant::FromDateTime(1e300), OverflowError("Date", "Int64")},
      {"1e30", OverflowError("String", "Int64")},
      {"9223372036854775808", OverflowError("String", "Int64")},
  };
  for (const ErrorCase& test : errors) EXPECT_EQ(ErrorOf([&] { (void)test.value.AsInt64(); }), test.error);
  // The range is not symmetric. A double holds -2^63 exactly and it fits, while 2^63 above does
  // not. The literal already rounds to -2^63, and subtracting 1 from a number of that size changes
  // nothing.
  EXPECT_EQ(Variant(-9223372036854775807.0 - 1).AsInt64(), std::numeric_limits<int64_t>::min());
}

// Null gives 0 and true gives -1, as for integers, and a date-time gives its day number with the
// fraction.
TEST_F(VariantTest, AsDoubleReadsTextInTheSettings) {
  const std::vector<ConversionCase<double>> cases = {
      {Variant(), 0.0},   {true, -1.0},   {false, 0.0},   {7, 7.0},
      {2.5, 2.5},         {"12", 12.0},   {" 2.5 ", 2.5}, {"-1.5E2", -150.0},
      {Variant::FromDateTime(45000.25), 45000.25},
  };
  for (const auto& test : cases) EXPECT_EQ(test.value.AsDouble(), test.expected) << test.value.AsString();

  const std::vector<ErrorCase> errors = {
      {"abc", "Could not convert variant of type (String) into type (Double)"},
      {"", ConversionError("String", "Double")},
      {"2,5", ConversionError("String", "Double")},  // not the separator of C
      {"05.03.2024", ConversionError("String", "Double")},
      {List({}), ConversionError("Array", "Double")},
  };
  for (const ErrorCase& test : errors) EXPECT_EQ(ErrorOf([&] { (void)test.value.AsDouble(); }), test.error);

  // Changing the settings in mid-test shows that they are consulted at each conversion. The comma
  // refused above is now accepted, and the point still is.
  SetFormatSettings(FormatSettingsForLocale("de_DE.UTF-8"));
  EXPECT_EQ(Variant("2,5").AsDouble(), 2.5);
  EXPECT_EQ(Variant("2.5").AsDouble(), 2.5);
}

// Any number other than zero is true, even 0.1. Text may be the word True or False in any case and
// with blanks around it, or else a number, which is then compared with zero. Other words are
// refused, and so is the empty text, while null is false.
TEST_F(VariantTest, AsBooleanFromNumbersAndText) {
  const std::vector<ConversionCase<bool>> cases = {
      {Variant(), false}, {true, true},     {false, false},     {0, false},      {2, true},
      {-1, true},         {0.0, false},     {0.1, true},        {"True", true},  {"true", true},
      {" TRUE ", true},   {"False", false}, {"fALSE", false},   {"1", true},     {"0", false},
      {"-0.5", true},     {"0.0", false},   {Variant::FromDateTime(0.0), false}, {Variant::FromDateTime(1.5), true},
  };
  for (const auto& test : cases) EXPECT_EQ(test.value.AsBoolean(), test.expected) << test.value.AsString();

  const std::vector<ErrorCase> errors = {
      {"yes", ConversionError("String", "Boolean")},
      {"", ConversionError("String", "Boolean")},
      {List({true}), ConversionError("Array", "Boolean")},
  };
  for (const ErrorCase& test : errors) EXPECT_EQ(ErrorOf([&] { (void)test.value.AsBoolean(); }), test.error);
}

// Numbers and date-times follow the settings, while the Boolean words and plain text do not.
// Midnight is left out of a date-time, null becomes an empty text and an array cannot be written
// at all.
TEST_F(VariantTest, AsStringWritesInTheSettings) {
  SetFormatSettings(FormatSettingsForLocale("ru_RU.UTF-8"));
  const std::vector<ConversionCase<std::string>> cases = {
      {Variant(), ""},
      {true, "True"},
      {false, "False"},
      {12, "12"},
      {-7, "-7"},
      {std::numeric_limits<int64_t>::min(), "-9223372036854775808"},
      {2.5, "2,5"},
      {-0.5, "-0,5"},
      {1e20, "1E20"},
      {100.0, "100"},
      {Variant::FromDateTime(At(2024, 3, 5)), "05.03.2024"},
      {Variant::FromDateTime(At(2024, 3, 5, 15, 4, 5)), "05.03.2024 15:04:05"},
      {"text as it is", "text as it is"},
      {"", ""},
  };
  for (const auto& test : cases) EXPECT_EQ(test.value.AsString(), test.expected);
  EXPECT_EQ(ErrorOf([] { (void)List({"a"}).AsString(); }), ConversionError("Array", "String"));

  // The same values are written again under other settings, since a variant holds the value and
  // not its text.
  SetFormatSettings(FormatSettingsForLocale("en_US.UTF-8"));
  EXPECT_EQ(Variant(2.5).AsString(), "2.5");
  EXPECT_EQ(Variant::FromDateTime(At(2024, 3, 5, 15, 4, 5)).AsString(), "3/5/2024 3:04:05 PM");
}

// A number is taken as a day number, but text must look like a date or a time: the integer 45356
// is accepted and the text "45356" is not. "12:00" alone is half of day 0, so it gives 0.5.
TEST_F(VariantTest, AsDateTimeReadsDatesAndTimesAsText) {
  SetFormatSettings(FormatSettingsForLocale("ru_RU.UTF-8"));
  const std::vector<ConversionCase<TDateTime>> cases = {
      {Variant(), 0.0},
      {45356, 45356.0},
      {45356.75, 45356.75},
      {true, -1.0},
      {Variant::FromDateTime(-1.25), -1.25},
      {"05.03.2024", At(2024, 3, 5)},
      {"05.03.2024 18:00", At(2024, 3, 5, 18, 0)},
      {"12:00", 0.5},
  };
  for (const auto& test : cases) EXPECT_EQ(test.value.AsDateTime(), test.expected) << test.value.AsString();

  const std::vector<ErrorCase> errors = {
      {"abc", ConversionError("String", "Date")},
      {"31.02.2024", ConversionError("String", "Date")},
      {"45356", ConversionError("String", "Date")},  // a day number is no date text
      {"", ConversionError("String", "Date")},
      {List({}), ConversionError("Array", "Date")},
  };
  for (const ErrorCase& test : errors) EXPECT_EQ(ErrorOf([&] { (void)test.value.AsDateTime(); }), test.error);
}

// The comparison is exact, without a tolerance. That is possible because the values are whole
// seconds, which the text holds completely. The last value is one second past midnight, so its
// time must not be dropped.
TEST_F(VariantTest, DateTimeTextRoundTrips) {
  for (const char* locale : {"C", "ru_RU.UTF-8", "en_US.UTF-8", "de_DE.UTF-8"}) {
    SetFormatSettings(FormatSettingsForLocale(locale));
    for (TDateTime value : {At(2024, 3, 5), At(2024, 3, 5, 15, 4, 5), At(1900, 1, 1, 0, 0, 1)}) {
      const Variant text(Variant::FromDateTime(value).AsString());
      EXPECT_EQ(text.AsDateTime(), value) << locale << " " << text.AsString();
    }
  }
}

// ---------------------------------------------------------------------------
// Comparison

struct EqualityCase {
  Variant a;
  Variant b;
  bool equal;
  const char* why;
};

// Two texts compare byte by byte. A text against a number compares numerically if it reads as a
// number, and otherwise as text: true equals "-1" by value and "True" by its text, but not "true".
// Equality is therefore not transitive: 12 equals both "12" and "12.0", which differ from each
// other. An integer must not be converted to double for the comparison, or 9007199254740993 would
// equal 9007199254740992.0.
TEST_F(VariantTest, EqualityOfEveryPairOfKinds) {
  const Variant date = Variant::FromDateTime(At(2024, 3, 5));
  const std::vector<EqualityCase> cases = {
      {Variant(), Variant(), true, "null equals null"},
      {Variant(), 0, false, "null equals nothing else"},
      {Variant(), "", false, "null is not the empty text"},
      {Variant(), false, false, "null is not false"},
      {Variant(), List({}), false, "null is not an empty array"},
      {12, 12, true, "integers"},
      {12, 13, false, "integers"},
      {12, 12.0, true, "numbers by value"},
      {12, 12.5, false, "numbers by value"},
      {int64_t{9007199254740993}, 9007199254740992.0, false, "an integer and a double exactly"},
      {true, -1, true, "true is -1"},
      {false, 0, true, "false is 0"},
      {true, 1, false, "true is not 1"},
      {true, true, true, "Booleans"},
      {true, false, false, "Booleans"},
      {date, 45356, true, "a date-time by its day number"},
      {date, 45356.0, true, "a date-time by its day number"},
      {date, Variant::FromDateTime(45356.5), false, "date-times"},
      {kNaN, kNaN, false, "NaN equals nothing"},
      {"abc", "abc", true, "text byte for byte"},
      {"abc", "ABC", false, "text byte for byte"},
      {"12", "12.0", false, "two texts compare as text, not as numbers"},
      {"", "", true, "empty texts"},
      {12, "12", true, "text that is a number compares numerically"},
      {12, "12.0", true, "text that is a number compares numerically"},
      {12, " 12 ", true, "text that is a number compares numerically"},
      {2.5, "2.5", true, "text that is a number compares numerically"},
      {12, "13", false, "text that is a number compares numerically"},
      {int64_t{9007199254740993}, "9007199254740993", true, "integer text exactly"},
      {int64_t{9007199254740993}, "9007199254740992", false, "integer text exactly"},
      {true, "-1", true, "a Boolean against numeric text"},
      {true, "True", true, "a Boolean against its own text"},
      {true, "true", false, "a Boolean against other text: text comparison"},
      {"abc", 1, false, "text that is no number compares as text"},
      {"1a", 1, false, "text that is no number compares as text"},
      {"", 0, false, "the empty text is no number"},
      {date, "2024-03-05", true, "a date-time against its text"},
      {date, "2024-03-06", false, "a date-time against other text"},
      {List({1, "a"}), List({1, "a"}), true, "arrays item by item"},
      {List({1, "a"}), List({1, "b"}), false, "arrays item by item"},
      {List({1, 2}), List({1, 2, 3}), false, "arrays of different lengths"},
      {List({}), List({}), true, "empty arrays"},
      {List({12}), List({"12"}), true, "items compare as values do"},
      {List({Variant()}), List({Variant()}), true, "null items"},
      {List({List({1})}), List({List({1})}), true, "nested arrays"},
      {List({List({1})}), List({List({2})}), false, "nested arrays"},
      {List({1}), 1, false, "an array is not a value"},
      {List({"a"}), "a", false, "an array is not a value"},
  };
  // Each pair is also compared the other way round and with !=, so the operators must be symmetric
  // and consistent. For NaN this means that a value is unequal to itself.
  for (const EqualityCase& test : cases) {
    EXPECT_EQ(test.a == test.b, test.equal) << test.why;
    EXPECT_EQ(test.b == test.a, test.equal) << test.why << " (swapped)";
    EXPECT_EQ(test.a != test.b, !test.equal) << test.why << " (!=)";
  }
}

// Whether a text counts as a number depends on the current settings. "2,5" is one under German
// settings, so it equals 2.5 by value, and the date equals the text that these same settings
// produce for it.
TEST_F(VariantTest, TextComparesNumericallyInTheSettings) {
  SetFormatSettings(FormatSettingsForLocale("de_DE.UTF-8"));
  EXPECT_EQ(Variant(2.5), Variant("2,5"));
  EXPECT_EQ(Variant::FromDateTime(At(2024, 3, 5)), Variant("05.03.2024"));
}

}  // namespace
}  // namespace pagorix::dataset
