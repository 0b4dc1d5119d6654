/*
 * Checks how locale names and environment variables turn into format settings, and how dates,
 * times and numbers are written and read back under them. Most tests are tables of inputs and
 * expected results run against settings passed explicitly. Those that change something
 * process-wide, be it the settings, the clock or the environment, first create a guard whose
 * destructor undoes the change. Expected moments are built by At from the platform's encoders, not
 * by the readers under test, and are compared to within half a millisecond. Where a text must be
 * refused, the output variable must also keep its old value.
 */
#include "dataset/FormatSettings.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <limits>
#include <optional>
#include <string>
#include <vector>

#include "platform/clock.h"
#include "platform/datetime.h"

namespace pagorix::dataset {
namespace {

using platform::TDateTime;

// Restores the process's format settings when a test ends.
class FormatSettingsGuard {
 public:
  // Takes a copy of the settings, so the guard must be created before the test's first
  // SetFormatSettings; otherwise it would put back the test's own settings.
  FormatSettingsGuard() : saved_(FormatSettings()) {}
  ~FormatSettingsGuard() { SetFormatSettings(saved_); }
  // Not copyable: a copy would restore the settings a second time, at the end of its own scope.
  FormatSettingsGuard(const FormatSettingsGuard&) = delete;
  FormatSettingsGuard& operator=(const FormatSettingsGuard&) = delete;

 private:
  TFormatSettings saved_;
};

// Fixes the clock's year (two-digit years are read relative to it).
class ClockGuard {
 public:
  explicit ClockGuard(int year) {
    // The year is captured by value because the function is called after the constructor has
    // returned. The rest of the date is an arbitrary fixed moment, since the tests depend only on
    // the year.
    platform::SetClockForTesting([year] { return platform::LocalTime{year, 6, 15, 12, 0, 0, 0}; });
  }
  // Nothing earlier is saved here, unlike in the other guards: an empty function is handed over,
  // so a ClockGuard inside another would not bring back the outer one's year.
  ~ClockGuard() { platform::SetClockForTesting({}); }
  ClockGuard(const ClockGuard&) = delete;
  ClockGuard& operator=(const ClockGuard&) = delete;
};

// Sets environment variables for a test and puts the old values back.
class EnvironmentGuard {
 public:
  EnvironmentGuard() {
    for (const char* name : kNames) {
      const char* value = std::getenv(name);
      // An unset variable is kept as nullopt, apart from one set to an empty string, so that each
      // goes back as it was. The text is copied because the pointer may not survive a later
      // setenv.
      saved_.push_back(value == nullptr ? std::nullopt : std::optional<std::string>(value));
    }
  }
  ~EnvironmentGuard() {
    // saved_ has one entry for each of kNames, in the same order, so the index joins name and
    // value. Set gets a null pointer for a variable that was not there and removes it.
    for (size_t i = 0; i < saved_.size(); ++i) Set(kNames[i], saved_[i] ? saved_[i]->c_str() : nullptr);
  }
  EnvironmentGuard(const EnvironmentGuard&) = delete;
  EnvironmentGuard& operator=(const EnvironmentGuard&) = delete;

  // A null value removes the variable, while "" leaves it set but empty. The table of environments
  // needs both.
  static void Set(const char* name, const char* value) {
    if (value == nullptr)
      unsetenv(name);
    else
      setenv(name, value, 1);
  }
  // The order matters: the environment test lines up its four values with these names by index.
  static constexpr const char* kNames[] = {"LC_ALL", "LC_TIME", "LC_NUMERIC", "LANG"};

 private:
  std::vector<std::optional<std::string>> saved_;
};

// Builds a moment from its parts with the platform's encoders. An impossible date is reported as a
// failure, but the function still returns a value: GoogleTest's ASSERT macros can only be used in
// functions that return void.
TDateTime At(int year, int month, int day, int hour = 0, int minute = 0, int second = 0, int ms = 0) {
  TDateTime date = 0, time = 0;
  EXPECT_TRUE(platform::TryEncodeDate(year, month, day, date)) << year << "-" << month << "-" << day;
  EXPECT_TRUE(platform::TryEncodeTime(hour, minute, second, ms, time));
  // The whole part is the day, counted from 1899-12-30, and the fraction is the time of day,
  // always moving away from zero. Before day 0 it must therefore be subtracted: 6:00 on 1899-12-29
  // is -1 - 0.25 = -1.25, whereas adding would give -0.75, which is 18:00 on day 0.
  return date < 0 ? date - time : date + time;
}

// Values read back are equal to the millisecond.
void ExpectSameInstant(TDateTime expected, TDateTime actual, const std::string& context) {
  // Half a millisecond as a part of a day, about 6e-9. That is far above the rounding of a double
  // at present-day dates, and a value off by a whole millisecond still fails.
  EXPECT_NEAR(expected, actual, 0.5 / platform::kMsPerDay) << context;
}

// Made from the locale's name and not from the process's settings, so tests that use it do not
// depend on the machine's environment.
TFormatSettings Russian() { return FormatSettingsForLocale("ru_RU.UTF-8"); }
TFormatSettings American() { return FormatSettingsForLocale("en_US.UTF-8"); }

// ---------------------------------------------------------------------------
// Settings of locales

struct LocaleCase {
  const char* locale;
  // The fields are, in order, the date, time and decimal separators, the short date format and the
  // long time format.
  TFormatSettings expected;
};

TEST(FormatSettingsForLocale, TranslatesTheLocalesDateTimeAndNumberFormats) {
  const TFormatSettings c{'-', ':', '.', "yyyy-mm-dd", "hh:nn:ss"};
  // The rows also cover how a name may be spelled: an encoding or @modifier at the end makes no
  // difference, and a hyphen does as well as an underscore. An empty or unknown name gives the
  // settings of "C".
  const std::vector<LocaleCase> cases = {
      {"", c},
      {"C", c},
      {"POSIX", c},
      {"C.UTF-8", c},
      {"xx_YY", c},  // unknown to ICU: not the machine's default locale
      {"en_US", {'/', ':', '.', "m/d/yyyy", "h:nn:ss ampm"}},
      {"en_US.UTF-8", {'/', ':', '.', "m/d/yyyy", "h:nn:ss ampm"}},
      {"ru_RU.UTF-8", {'.', ':', ',', "dd.mm.yyyy", "hh:nn:ss"}},
      {"de_DE", {'.', ':', ',', "dd.mm.yyyy", "hh:nn:ss"}},
      {"de_DE.ISO-8859-1@euro", {'.', ':', ',', "dd.mm.yyyy", "hh:nn:ss"}},
      {"de-DE", {'.', ':', ',', "dd.mm.yyyy", "hh:nn:ss"}},
      {"en_GB.UTF-8", {'/', ':', '.', "dd/mm/yyyy", "hh:nn:ss"}},
      {"fi_FI.UTF-8", {'.', '.', ',', "d.m.yyyy", "h.nn.ss"}},
      {"ko_KR.UTF-8", {'.', ':', '.', "yyyy. m. d", "ampm h:nn:ss"}},
      // Words between the time fields ("HH 'h' mm 'min' ss 's'") give way
      // to the separator, so that the text reads back.
      {"fr_CA.UTF-8", {'-', ':', ',', "yyyy-mm-dd", "hh:nn:ss"}},
      // Non-ASCII literal text at the end ("d.MM.yy 'г'.") is dropped.
      {"bg_BG.UTF-8", {'.', ':', ',', "d.mm.yyyy", "h:nn:ss"}},
  };
  for (const LocaleCase& test : cases) {
    const TFormatSettings actual = FormatSettingsForLocale(test.locale);
    // Compared one by one, so that a failure names both the locale and the field that went wrong.
    EXPECT_EQ(actual.short_date_format, test.expected.short_date_format) << test.locale;
    EXPECT_EQ(actual.date_separator, test.expected.date_separator) << test.locale;
    EXPECT_EQ(actual.long_time_format, test.expected.long_time_format) << test.locale;
    EXPECT_EQ(actual.time_separator, test.expected.time_separator) << test.locale;
    EXPECT_EQ(actual.decimal_separator, test.expected.decimal_separator) << test.locale;
  }
}

// A null pointer means the variable is unset, "" that it is set but empty. One date format and one
// decimal separator are enough to show which variable decided for each category.
struct EnvironmentCase {
  const char* lc_all;
  const char* lc_time;
  const char* lc_numeric;
  const char* lang;
  const char* short_date_format;
  char decimal_separator;
};

TEST(FormatSettingsFromEnvironment, LcAllThenTheCategoryThenLang) {
  // The date and the decimal separator are settled separately, each by the first non-empty
  // variable of LC_ALL, its own category and LANG. In the third row LC_TIME gives the American
  // date and LC_NUMERIC the German comma, and LANG=C is not reached; in the sixth LC_ALL=C
  // overrules three Russian variables.
  const std::vector<EnvironmentCase> cases = {
      {nullptr, nullptr, nullptr, nullptr, "yyyy-mm-dd", '.'},
      {nullptr, nullptr, nullptr, "ru_RU.UTF-8", "dd.mm.yyyy", ','},
      {nullptr, "en_US.UTF-8", "de_DE.UTF-8", "C", "m/d/yyyy", ','},
      {nullptr, "de_DE.UTF-8", nullptr, "en_US.UTF-8", "dd.mm.yyyy", '.'},
      {nullptr, nullptr, "ru_RU.UTF-8", "en_US.UTF-8", "m/d/yyyy", ','},
      {"C", "ru_RU.UTF-8", "ru_RU.UTF-8", "ru_RU.UTF-8", "yyyy-mm-dd", '.'},
      {"de_DE.UTF-8", "en_US.UTF-8", "en_US.UTF-8", nullptr, "dd.mm.yyyy", ','},
      {"", "", "", "en_US.UTF-8", "m/d/yyyy", '.'},  // empty variables do not count
  };
  // One guard for the whole table is enough, because each row sets or removes all four variables
  // and so leaves nothing from the row before.
  const EnvironmentGuard guard;
  for (const EnvironmentCase& test : cases) {
    const char* values[] = {test.lc_all, test.lc_time, test.lc_numeric, test.lang};
    for (size_t i = 0; i < 4; ++i) EnvironmentGuard::Set(EnvironmentGuard::kNames[i], values[i]);
    const TFormatSettings actual = FormatSettingsFromEnvironment();
    // The message shows "-" for an unset variable and nothing for an empty one, so the two can be
    // told apart.
    const std::string context = std::string("LC_ALL=") + (test.lc_all ? test.lc_all : "-") +
                                " LC_TIME=" + (test.lc_time ? test.lc_time : "-") +
                                " LC_NUMERIC=" + (test.lc_numeric ? test.lc_numeric : "-") +
                                " LANG=" + (test.lang ? test.lang : "-");
    EXPECT_EQ(actual.short_date_format, test.short_date_format) << context;
    EXPECT_EQ(actual.decimal_separator, test.decimal_separator) << context;
  }
}

TEST(FormatSettingsProcess, SetReplacesTheSettingsThatDefaultArgumentsUse) {
  // Comes first, so that it saves the settings from before the Russian ones.
  const FormatSettingsGuard guard;
  SetFormatSettings(Russian());
  EXPECT_EQ(FormatSettings().short_date_format, "dd.mm.yyyy");
  EXPECT_EQ(DateToStr(At(2024, 3, 5)), "05.03.2024");
  EXPECT_EQ(FloatToStr(2.5), "2,5");
  // C++ evaluates a default argument anew at each call, so the same calls without settings must
  // now give American text.
  SetFormatSettings(American());
  EXPECT_EQ(DateToStr(At(2024, 3, 5)), "3/5/2024");
  EXPECT_EQ(FloatToStr(2.5), "2.5");
}

// ---------------------------------------------------------------------------
// FormatDateTime

struct FormatCase {
  const char* format;
  TDateTime value;
  const char* expected;
};

TEST(FormatDateTime, WritesEachSpecifier) {
  // Separators unlike the specifier characters show where they are used.
  const TFormatSettings settings{'-', '.', ',', "yyyy/mm/dd", "hh:nn:ss"};
  // The month, day, minute, second and millisecond have one digit each, so zero padding shows: 7
  // ms is "7" for z and "007" for zzz. The hour 15 becomes 3 on the 12-hour clock, so the two
  // clocks cannot be confused.
  const TDateTime afternoon = At(2024, 3, 5, 15, 4, 5, 7);
  const TDateTime morning = At(2024, 3, 5, 9, 30, 0, 0);
  // In a format "/" and ":" stand for the separators of the settings, here "-" and ".", while a
  // "." is copied as it is. The letter m is the month, unless an hour came before it with no
  // minute yet: "hh:nn mm" ends in the month, 03. In the 1899 row the time must still read 06.00
  // although the value is negative.
  const std::vector<FormatCase> cases = {
      {"yyyy/mm/dd", afternoon, "2024-03-05"},
      {"d/m/yy", afternoon, "5-3-24"},
      {"y", afternoon, "24"},
      {"yyy", afternoon, "2024"},
      {"yyyy", At(5, 1, 2), "0005"},
      {"DD.MM.YYYY", afternoon, "05.03.2024"},  // specifiers in any case
      {"ddd mmm", afternoon, "05 03"},          // no names: two-digit numbers
      {"mm", afternoon, "03"},                  // month on its own
      {"h:m", afternoon, "15.4"},               // m after h is the minute
      {"hh:mm:ss", afternoon, "15.04.05"},
      {"hh 'h' mm", afternoon, "15 h 04"},         // literals do not break the rule
      {"mm/dd hh:mm", afternoon, "03-05 15.04"},   // month before, minute after h
      {"hh:nn mm", afternoon, "15.04 03"},         // after a minute, m is the month again
      {"hh:nn:ss.zzz", afternoon, "15.04.05.007"},
      {"z", afternoon, "7"},
      {"zz", afternoon, "007"},
      {"h:nn ampm", afternoon, "3.04 PM"},
      {"h:nn ampm", morning, "9.30 AM"},
      {"hh:nn AMPM", morning, "09.30 AM"},
      {"h:nn am/pm", afternoon, "3.04 pm"},
      {"h:nn AM/PM", morning, "9.30 AM"},
      {"h:nn a/p", afternoon, "3.04 p"},
      {"ampm h", afternoon, "PM 3"},  // the 12-hour clock wherever ampm stands
      {"h ampm", At(2024, 3, 5, 0, 0, 0), "12 AM"},
      {"h ampm", At(2024, 3, 5, 12, 0, 0), "12 PM"},
      {"\"yyyy\" yyyy 'dd'", afternoon, "yyyy 2024 dd"},
      {"\"unterminated", afternoon, "unterminated"},
      {"[dd] Q", afternoon, "[05] Q"},  // other characters are written as they are
      {"yyyy/mm/dd hh:nn", At(1899, 12, 29, 6, 0), "1899-12-29 06.00"},
      {"yyyy/mm/dd hh:nn", At(1, 1, 1, 23, 59), "0001-01-01 23.59"},
      {"", afternoon, "2024-03-05 15.04.05"},  // empty: DateTimeToStr
  };
  for (const FormatCase& test : cases)
    EXPECT_EQ(FormatDateTime(test.format, test.value, settings), test.expected) << '"' << test.format << '"';
}

// Only a time of exactly midnight is dropped: one second later the American text has 12:00:01 AM.
// TimeToStr on its own still writes 00:00:00. A date without a time reads back as midnight, so
// nothing is lost.
TEST(FormatDateTime, DateTimeToStrLeavesOutMidnight) {
  const struct {
    TFormatSettings settings;
    TDateTime value;
    const char* date;
    const char* time;
    const char* date_time;
  } cases[] = {
      {Russian(), At(2024, 3, 5, 15, 4, 5), "05.03.2024", "15:04:05", "05.03.2024 15:04:05"},
      {Russian(), At(2024, 3, 5), "05.03.2024", "00:00:00", "05.03.2024"},
      {American(), At(2024, 3, 5, 15, 4, 5), "3/5/2024", "3:04:05 PM", "3/5/2024 3:04:05 PM"},
      {American(), At(2024, 12, 25, 0, 0, 1), "12/25/2024", "12:00:01 AM", "12/25/2024 12:00:01 AM"},
      {FormatSettingsForLocale("C"), 0.0, "1899-12-30", "00:00:00", "1899-12-30"},
      {FormatSettingsForLocale("C"), 0.5, "1899-12-30", "12:00:00", "1899-12-30 12:00:00"},
  };
  for (const auto& test : cases) {
    EXPECT_EQ(DateToStr(test.value, test.settings), test.date) << test.date_time;
    EXPECT_EQ(TimeToStr(test.value, test.settings), test.time) << test.date_time;
    EXPECT_EQ(DateTimeToStr(test.value, test.settings), test.date_time);
  }
}

// ---------------------------------------------------------------------------
// Numbers

struct FloatCase {
  double value;
  const char* expected;
};

TEST(FormatFloatToStr, ShortestTextOfFifteenDigits) {
  const TFormatSettings settings = FormatSettingsForLocale("C");
  const std::vector<FloatCase> cases = {
      {0.1, "0.1"},
      {100, "100"},
      {-0.5, "-0.5"},
      {0, "0"},
      {-0.0, "0"},
      {1.5, "1.5"},
      {123.456, "123.456"},
      {0.1 + 0.2, "0.3"},  // 0.30000000000000004 at 15 digits
      {1.0 / 3, "0.333333333333333"},
      {2.0 / 3, "0.666666666666667"},
      {-1234567.125, "-1234567.125"},
      {999999999999999, "999999999999999"},  // 15 integer digits: fixed
      {1e15, "1E15"},
      {1e20, "1E20"},
      {1.5e20, "1.5E20"},
      {123456789012345678.0, "1.23456789012346E17"},
      {999999999999999.9, "1E15"},  // rounds up into the exponent form
      {0.00001, "0.00001"},
      {0.000012345, "0.000012345"},
      {0.000001, "1E-6"},
      {-1.5e-7, "-1.5E-7"},
      {1.7976931348623157e308, "1.79769313486232E308"},
      {5e-324, "4.94065645841247E-324"},
      {std::numeric_limits<double>::quiet_NaN(), "NAN"},
      {std::numeric_limits<double>::infinity(), "INF"},
      {-std::numeric_limits<double>::infinity(), "-INF"},
  };
  for (const FloatCase& test : cases) EXPECT_EQ(FloatToStr(test.value, settings), test.expected) << test.expected;
}

// The separator is used inside the exponent form as well, and a whole number gets none.
TEST(FormatFloatToStr, UsesTheDecimalSeparator) {
  const TFormatSettings german = FormatSettingsForLocale("de_DE.UTF-8");
  EXPECT_EQ(FloatToStr(2.5, german), "2,5");
  EXPECT_EQ(FloatToStr(1.5e20, german), "1,5E20");
  EXPECT_EQ(FloatToStr(-0.001, german), "-0,001");
  EXPECT_EQ(FloatToStr(42, german), "42");
}

struct ParseFloatCase {
  const char* text;
  char decimal_separator;
  std::optional<double> expected;  // nullopt: refused
};

TEST(FormatTryStrToFloat, ReadsDecimalNumbersAndRefusesTheRest) {
  // Rows to note are the limits: 5e-324, the smallest double above zero, is read, but 1e-400 is
  // refused rather than taken as 0, and 1e400 rather than as infinity. Digit grouping is refused
  // too: in "1,000.5" the comma is the decimal separator, so the point is a second one.
  const std::vector<ParseFloatCase> cases = {
      {"1.5", '.', 1.5},
      {" 1.5\t", '.', 1.5},
      {"-2", '.', -2.0},
      {"+3", '.', 3.0},
      {".5", '.', 0.5},
      {"1.", '.', 1.0},
      {"1e3", '.', 1000.0},
      {"-1.5E-2", '.', -0.015},
      {"2E+2", '.', 200.0},
      {"1,5", ',', 1.5},
      {"1.5", ',', 1.5},  // '.' is always accepted
      {"5e-324", '.', 5e-324},
      {"", '.', std::nullopt},
      {"   ", '.', std::nullopt},
      {"abc", '.', std::nullopt},
      {"1.5x", '.', std::nullopt},
      {"1.2.3", '.', std::nullopt},
      {"1,5", '.', std::nullopt},
      {"1 000", '.', std::nullopt},
      {"1,000.5", ',', std::nullopt},
      {"--1", '.', std::nullopt},
      {"+", '.', std::nullopt},
      {".", '.', std::nullopt},
      {"1e", '.', std::nullopt},
      {"e5", '.', std::nullopt},
      {"0x10", '.', std::nullopt},
      {"inf", '.', std::nullopt},
      {"nan", '.', std::nullopt},
      {"1e400", '.', std::nullopt},
      {"1e-400", '.', std::nullopt},
  };
  for (const ParseFloatCase& test : cases) {
    // Only the separator differs from "C", so a result cannot depend on any other part of a
    // locale.
    TFormatSettings settings = FormatSettingsForLocale("C");
    settings.decimal_separator = test.decimal_separator;
    // No row expects -99, so finding it afterwards shows that the variable was not written to.
    double value = -99;
    const bool read = TryStrToFloat(test.text, value, settings);
    EXPECT_EQ(read, test.expected.has_value()) << '"' << test.text << '"';
    // Both are asked, because a text wrongly accepted has no expected value to compare with; the
    // check above has already reported it.
    if (read && test.expected) {
      EXPECT_DOUBLE_EQ(value, *test.expected) << '"' << test.text << '"';
    }
    if (!read) {
      EXPECT_EQ(value, -99) << "a refused text leaves the value alone: " << test.text;
    }
  }
}

TEST(FormatTryStrToFloat, ReadsBackWhatFloatToStrWrites) {
  for (const char* locale : {"C", "de_DE.UTF-8"}) {
    const TFormatSettings settings = FormatSettingsForLocale(locale);
    for (double value : {0.1, -0.5, 1e20, 1.5e-7, 123456.789, 1.0 / 3, 1e15, -1e-300}) {
      const std::string text = FloatToStr(value, settings);
      double back = 0;
      ASSERT_TRUE(TryStrToFloat(text, back, settings)) << text;
      // The texts are compared, not the doubles, since 15 digits do not always identify a double:
      // 1.0 / 3 is written as 0.333333333333333 and reads back as a slightly smaller number, which
      // must give the same text again.
      EXPECT_EQ(FloatToStr(back, settings), text) << locale;
      // The bound is relative, as the values run from 1e-300 to 1e20. Rounding to 15 digits shifts
      // a value by at most 5e-15 of its size, so 1e-14 leaves room. fabs keeps the bound positive
      // for negative values.
      EXPECT_NEAR(back, value, std::fabs(value) * 1e-14) << text;
    }
  }
}

// ---------------------------------------------------------------------------
// Reading dates and times

struct ParseCase {
  const char* text;
  std::optional<TDateTime> expected;  // nullopt: refused
};

// Runs one table against any of the three readers. Default arguments are not part of a function
// pointer's type, so the settings have to be passed explicitly.
void ExpectParses(const std::vector<ParseCase>& cases, const TFormatSettings& settings,
                  bool (*parse)(std::string_view, TDateTime&, const TFormatSettings&), const char* what) {
  for (const ParseCase& test : cases) {
    // A day that no row expects, so a reader that writes to its output before refusing the text is
    // caught below.
    TDateTime value = -12345;
    const bool read = parse(test.text, value, settings);
    EXPECT_EQ(read, test.expected.has_value()) << what << " \"" << test.text << '"';
    if (read && test.expected) ExpectSameInstant(*test.expected, value, std::string(what) + " " + test.text);
    if (!read) {
      EXPECT_EQ(value, -12345) << "a refused text leaves the value alone: " << test.text;
    }
  }
}

TEST(FormatTryStrToDate, FollowsTheShortDateFormatsOrderAndSeparator) {
  // The window for two-digit years moves with the clock: in 2025 it makes 74 into 2074 and 75 into
  // 1975. Under the real clock these rows would begin to fail in a later year.
  const ClockGuard clock(2025);
  // Blanks around the text and missing leading zeros are accepted. The day is checked against the
  // calendar, not just against 31: 29 February passes in 2024 and not in 2023. Another separator,
  // a fourth number or a time after the date is refused.
  ExpectParses(
      {
          {"05.03.2024", At(2024, 3, 5)},
          {" 5.3.2024 ", At(2024, 3, 5)},
          {"29.02.2024", At(2024, 2, 29)},
          {"5.3.24", At(2024, 3, 5)},      // two digits: 1975..2074 in 2025
          {"1.1.74", At(2074, 1, 1)},
          {"1.1.75", At(1975, 1, 1)},
          {"1.1.99", At(1999, 1, 1)},
          {"1.1.0024", At(24, 1, 1)},      // four digits are the year itself
          {"31.12.9999", At(9999, 12, 31)},
          {"31.02.2024", std::nullopt},
          {"29.02.2023", std::nullopt},
          {"00.01.2024", std::nullopt},
          {"05.13.2024", std::nullopt},
          {"5.3.20245", std::nullopt},
          {"5.3", std::nullopt},
          {"5.3.2024.1", std::nullopt},
          {"5/3/2024", std::nullopt},
          {"5.3.2024 12:00", std::nullopt},  // a date only
          {"garbage", std::nullopt},
          {"", std::nullopt},
          {"  ", std::nullopt},
          {"-5.3.2024", std::nullopt},
      },
      Russian(), TryStrToDate, "ru");
  // The format fixes the order and the reader does not try another: 31/12/2024 would need a month
  // 31 and is refused, although day first would make sense.
  ExpectParses({{"3/5/2024", At(2024, 3, 5)}, {"12/31/2024", At(2024, 12, 31)}, {"31/12/2024", std::nullopt}},
               American(), TryStrToDate, "en_US");
  // The year comes first here, so 05-03-2024 would leave 2024 as the day and is refused.
  ExpectParses({{"2024-03-05", At(2024, 3, 5)}, {"2024-3-5", At(2024, 3, 5)}, {"05-03-2024", std::nullopt}},
               FormatSettingsForLocale("C"), TryStrToDate, "C");
  // The Korean format has a blank after each dot, and the text may have it there too.
  ExpectParses({{"2024. 3. 5", At(2024, 3, 5)}}, FormatSettingsForLocale("ko_KR.UTF-8"), TryStrToDate, "ko");
}

TEST(FormatTryStrToTime, ReadsHoursMinutesSecondsMillisecondsAndAmPm) {
  // A time alone falls on day 0, so the expected values are on 1899-12-30, and missing minutes or
  // seconds count as 0. Milliseconds are a number, not a decimal fraction: ".7" is 7 ms, not 700,
  // and a fourth digit is refused. With AM or PM the hour must be from 1 to 12, so 12:00 AM is 0.0
  // while 0:30 AM and 13:00 PM fail.
  ExpectParses(
      {
          {"15:04:05", At(1899, 12, 30, 15, 4, 5)},
          {" 15:04 ", At(1899, 12, 30, 15, 4)},
          {"15", At(1899, 12, 30, 15)},
          {"0:00:00", 0.0},
          {"23:59:59.999", At(1899, 12, 30, 23, 59, 59, 999)},
          {"15:04:05.7", At(1899, 12, 30, 15, 4, 5, 7)},  // a count, as "z" writes it
          {"15:04:05.007", At(1899, 12, 30, 15, 4, 5, 7)},
          {"15:04:05,25", At(1899, 12, 30, 15, 4, 5, 25)},  // the decimal separator
          {"3:04:05 PM", At(1899, 12, 30, 15, 4, 5)},
          {"3:04:05pm", At(1899, 12, 30, 15, 4, 5)},
          {"PM 3:04", At(1899, 12, 30, 15, 4)},
          {"12:00 AM", 0.0},
          {"12:30 pm", At(1899, 12, 30, 12, 30)},
          {"24:00", std::nullopt},
          {"12:60", std::nullopt},
          {"12:00:60", std::nullopt},
          {"12:00:00.1000", std::nullopt},
          {"13:00 PM", std::nullopt},
          {"0:30 AM", std::nullopt},
          {"PM 3:04 PM", std::nullopt},
          {"12:00 XM", std::nullopt},
          {"12:00 PMX", std::nullopt},
          {"12:", std::nullopt},
          {"12:00:00:00", std::nullopt},
          {"12.00", std::nullopt},
          {"abc", std::nullopt},
          {"", std::nullopt},
      },
      Russian(), TryStrToTime, "ru");
  // In Finnish settings the dot also separates hours, minutes and seconds, so only its place tells
  // that the fourth number is the milliseconds.
  ExpectParses({{"15.04.05", At(1899, 12, 30, 15, 4, 5)}, {"15.04.05.5", At(1899, 12, 30, 15, 4, 5, 5)}},
               FormatSettingsForLocale("fi_FI.UTF-8"), TryStrToTime, "fi");
}

TEST(FormatTryStrToDateTime, ADateATimeOrBoth) {
  // The date and the time must be parted by a blank, and several will do; run together, as in
  // "05.03.202415:04", they are refused. If either half is wrong the whole text is, so a good date
  // is not returned with its time dropped.
  ExpectParses(
      {
          {"05.03.2024 15:04:05", At(2024, 3, 5, 15, 4, 5)},
          {"  05.03.2024   15:04  ", At(2024, 3, 5, 15, 4)},
          {"05.03.2024", At(2024, 3, 5)},
          {"15:04", At(1899, 12, 30, 15, 4)},
          {"29.12.1899 06:00", At(1899, 12, 29, 6, 0)},  // before day 0: -1.25
          {"05.03.2024 25:00", std::nullopt},
          {"31.02.2024 12:00", std::nullopt},
          {"05.03.2024x", std::nullopt},
          {"05.03.202415:04", std::nullopt},
          {"05.03.2024 15:04 x", std::nullopt},
          {"garbage", std::nullopt},
          {"", std::nullopt},
      },
      Russian(), TryStrToDateTime, "ru");
  // The blank before PM belongs to the time and must not be taken for the end of the text.
  ExpectParses({{"3/5/2024 3:04:05 PM", At(2024, 3, 5, 15, 4, 5)}}, American(), TryStrToDateTime, "en_US");
  // Pins down the value that At itself makes for a moment before day 0, since the row above
  // compares the reader only with At.
  EXPECT_DOUBLE_EQ(At(1899, 12, 29, 6, 0), -1.25);
}

TEST(FormatTryStrToDateTime, ReadsBackWhatDateTimeToStrWrites) {
  // The values cover midnight, whose text has no time, the first second of day 0, a negative day,
  // the first and last years, and half past midnight and noon, where a 12-hour clock writes 12.
  // They are whole seconds because the long time formats write no milliseconds.
  const std::vector<TDateTime> values = {
      At(2024, 3, 5, 15, 4, 5), At(2024, 3, 5),         At(1899, 12, 30, 0, 0, 1), At(1899, 12, 29, 6, 0),
      At(1, 1, 1, 12, 0, 0),     At(9999, 12, 31, 23, 59, 59), At(1999, 12, 31, 0, 30), At(2000, 2, 29, 12, 0),
  };
  // The locales differ in field order, separators and clock: Finnish uses the dot in both date and
  // time, Korean puts AM or PM before the hour, and the Canadian French time format has had its
  // words replaced.
  for (const char* locale :
       {"C", "en_US.UTF-8", "ru_RU.UTF-8", "de_DE.UTF-8", "fi_FI.UTF-8", "ko_KR.UTF-8", "fr_CA.UTF-8", "ja_JP"}) {
    const TFormatSettings settings = FormatSettingsForLocale(locale);
    for (TDateTime value : values) {
      const std::string text = DateTimeToStr(value, settings);
      TDateTime back = 0;
      // Stops the test on a refusal, since `back` would still be 0 and the comparison below would
      // only add a misleading failure.
      ASSERT_TRUE(TryStrToDateTime(text, back, settings)) << locale << " \"" << text << '"';
      ExpectSameInstant(value, back, std::string(locale) + " " + text);
    }
  }
}

}  // namespace
}  // namespace pagorix::dataset
