#include "platform/clock.h"

#include <sys/time.h>
#include <unistd.h>

#include <ctime>
#include <optional>

namespace pagorix::platform {
namespace {
std::function<LocalTime()>& TestClock() {
  static std::function<LocalTime()> clock;
  return clock;
}
std::optional<std::string>& TestHostName() {
  static std::optional<std::string> name;
  return name;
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

std::string HostName() {
  if (TestHostName()) return *TestHostName();
  char name[256] = {};
  if (gethostname(name, sizeof name - 1) != 0) return {};
  return name;
}

void SetHostNameForTesting(const char* name) {
  if (name)
    TestHostName() = name;
  else
    TestHostName().reset();
}

}  // namespace pagorix::platform
