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
  struct tm parts {};
  localtime_r(&now.tv_sec, &parts);
  return {parts.tm_year + 1900, parts.tm_mon + 1, parts.tm_mday, parts.tm_hour,
          parts.tm_min,         parts.tm_sec,     static_cast<int>(now.tv_usec / 1000)};
}

void SetClockForTesting(std::function<LocalTime()> clock) { TestClock() = std::move(clock); }

}  // namespace pagorix::platform
