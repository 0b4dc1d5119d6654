// The shared number texts: one rounding for fixed point, zero padding,
// strict 64-bit parsing.
#include "platform/number.h"

#include <gtest/gtest.h>

#include <clocale>
#include <cstdint>
#include <string>

#include "support/process_locale.h"

namespace pagorix::platform {
namespace {

// A row's text depends on whichever limit cuts first. 12345.678 with 4 significant digits becomes
// 1235 tens, printed as 12350.00 although two decimals were asked for. 999.9951 carries into a new
// digit, and -0.004 rounds to zero and loses its sign. The half cases (1.125, 2.5, 0.5) are exact
// in binary; a value such as 1.005 is not and would test no tie.
TEST(Number, FixedPointRoundsOnceHalvesAwayFromZero) {
  const struct Case {
    double value;
    int significant, decimals;
    const char* text;
  } cases[] = {
      {0, 18, 2, "0.00"},          {1.125, 18, 2, "1.13"},       {-1.125, 18, 2, "-1.13"},
      {2.5, 18, 0, "3"},           {-2.5, 18, 0, "-3"},          {0.004, 18, 2, "0.00"},
      {-0.004, 18, 2, "0.00"},     {999.9951, 18, 2, "1000.00"},  {123456789.125, 18, 3, "123456789.125"},
      {0.5, 18, 0, "1"},           {12345.678, 4, 2, "12350.00"}, {1e17, 18, 0, "100000000000000000"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.value);
    // Both calls get the same decimals, so the digits are already cut at the last place printed.
    EXPECT_EQ(FixedPointText(RoundDecimal(c.value, c.significant, c.decimals), c.decimals), c.text);
  }
  // 9.99 becomes 10, so the first digit moves from the ones to the tens, 10^1.
  EXPECT_EQ(RoundDecimal(9.99, 2, 1).exponent, 1) << "a carry moves the first digit's place";
}

// The window's process runs under the desktop's locale, whose decimal
// separator may be a comma: the texts written into tables never follow it.
TEST(Number, FixedPointIsTheSameUnderEveryLocale) {
  for (const char* locale : {"ru_RU.UTF-8", "uk_UA.UTF-8", "en_US.UTF-8"}) {
    SCOPED_TRACE(locale);
    const pagorix::testing::ProcessLocale numeric(LC_NUMERIC, locale);
    // Stops the test, since under any other locale the cases below would prove nothing.
    ASSERT_TRUE(numeric.Installed()) << locale << " is not installed (scripts/setup generates it)";
    const struct Case {
      double value;
      int significant, decimals;
      const char* text;
    } cases[] = {
        {10, 6, 0, "10"},   {12, 6, 0, "12"},       {99, 9, 0, "99"},        {1000, 9, 0, "1000"},
        {1.5, 18, 2, "1.50"}, {-12345.678, 18, 1, "-12345.7"}, {999999, 6, 0, "999999"},
    };
    for (const Case& c : cases) {
      SCOPED_TRACE(c.value);
      EXPECT_EQ(FixedPointText(RoundDecimal(c.value, c.significant, c.decimals), c.decimals), c.text);
    }
  }
}

// The string's size is the width, and a minus sign uses one place of it: -42 in 5 gives -0042.
// When the number is too long its last digits stay, so 12345 in 3 leaves 345 and returns false.
TEST(Number, ZeroPaddedKeepsTheWidth) {
  const struct Case {
    int64_t value;
    size_t width;
    const char* text;
    bool fits;
  } cases[] = {
      {42, 5, "00042", true},  {-42, 5, "-0042", true}, {12345, 3, "345", false},
      {-5, 1, "-", false},     {0, 1, "0", true},       {0, 0, "", false},
      {INT64_MIN, 20, "-9223372036854775808", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.value);
    // Filled with '?' so that a place left unwritten shows in the comparison.
    std::string out(c.width, '?');
    EXPECT_EQ(ZeroPadded(c.value, out), c.fits);
    EXPECT_EQ(out, c.text);
  }
}

TEST(Number, ParseInt64IsStrict) {
  const struct Case {
    const char* text;
    bool ok;
    int64_t value;
  } cases[] = {
      {"0", true, 0},    {"+7", true, 7},   {"-7", true, -7},
      {"9223372036854775807", true, INT64_MAX},
      {"-9223372036854775808", true, INT64_MIN},
      {"9223372036854775808", false, 0},
      {"", false, 0},    {"-", false, 0},   {" 1", false, 0},
      {"1 ", false, 0},  {"1x", false, 0},  {"0x10", false, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    // No accepted row expects -1, so a success that stores nothing is caught.
    int64_t value = -1;
    EXPECT_EQ(ParseInt64(c.text, value), c.ok);
    // For refused texts only the result is checked; the 0 in their rows is never compared.
    if (c.ok) {
      EXPECT_EQ(value, c.value);
    }
  }
}

}  // namespace
}  // namespace pagorix::platform
