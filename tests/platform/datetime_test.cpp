// Moments in Unix seconds and their calendar form: UTC both ways, local
// time with its offset, and a local clock reading back to Unix seconds.
#include <gtest/gtest.h>

#include <cstdint>

#include "platform/clock.h"
#include "platform/datetime.h"

namespace pagorix::platform {
namespace {

TEST(UnixSeconds, UtcCalendarBothWays) {
  struct Case {
    int64_t seconds;
    UtcDateTime utc;
  };
  const Case cases[] = {
      {0, {1970, 1, 1, 0, 0, 0}},
      {-1, {1969, 12, 31, 23, 59, 59}},
      {951782400, {2000, 2, 29, 0, 0, 0}},    // a leap day of a year divisible by 400
      {1709647653, {2024, 3, 5, 14, 7, 33}},
      {2147483648, {2038, 1, 19, 3, 14, 8}},  // past 32-bit seconds
      {-2209161600, {1899, 12, 30, 0, 0, 0}},  // day 0 of the dataset's dates
      {253402300800, {10000, 1, 1, 0, 0, 0}},  // past the last date a date field holds
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.seconds);
    const UtcDateTime utc = UtcFromUnixSeconds(c.seconds);
    EXPECT_EQ(utc.year, c.utc.year);
    EXPECT_EQ(utc.month, c.utc.month);
    EXPECT_EQ(utc.day, c.utc.day);
    EXPECT_EQ(utc.hour, c.utc.hour);
    EXPECT_EQ(utc.minute, c.utc.minute);
    EXPECT_EQ(utc.second, c.utc.second);
    EXPECT_EQ(UnixSecondsFromUtc(c.utc), c.seconds);
  }
}

// Whatever the time zone the tests run in: the local reading less its
// offset is the UTC one, and the local clock's reading comes back as the
// same moment.
TEST(UnixSeconds, LocalTimeCarriesItsOffset) {
  for (const int64_t seconds : {int64_t{1709647653}, int64_t{1719835200}, int64_t{1735689599}}) {
    SCOPED_TRACE(seconds);
    LocalDateTime local;
    ASSERT_TRUE(LocalFromUnixSeconds(seconds, local));
    const UtcDateTime as_utc{local.year, local.month, local.day, local.hour, local.minute, local.second};
    EXPECT_EQ(UnixSecondsFromUtc(as_utc) - local.utc_offset_seconds, seconds);
    const LocalTime reading{local.year, local.month, local.day, local.hour, local.minute, local.second, 0};
    EXPECT_EQ(UnixSecondsFromLocal(reading), seconds);
  }
}

}  // namespace
}  // namespace pagorix::platform
