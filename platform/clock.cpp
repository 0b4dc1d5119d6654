#include "platform/clock.h"

#include <sys/time.h>

#include <ctime>

namespace pagorix::platform {
namespace {
std::function<LocalTime()>& TestClock() {
  static std::function<LocalTime()> clock;
  return clock;
}
}  // namespace

LocalTime Now() {
  if (TestClock()) return TestClock()();
  struct timeval now {};
  gettimeofday(&now, nullptr);
  // Callers ask many times a second (every append stamps the date): the
  // broken-down time is worked out once per second.
  thread_local time_t cached_second = -1;
  thread_local struct tm parts {};
  if (now.tv_sec != cached_second) {
    localtime_r(&now.tv_sec, &parts);
    cached_second = now.tv_sec;
  }
  return {parts.tm_year + 1900, parts.tm_mon + 1, parts.tm_mday, parts.tm_hour,
          parts.tm_min,         parts.tm_sec,     static_cast<int>(now.tv_usec / 1000)};
}

void SetClockForTesting(std::function<LocalTime()> clock) { TestClock() = std::move(clock); }

}  // namespace pagorix::platform
