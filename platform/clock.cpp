#include "platform/clock.h"

#include <sys/time.h>

#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <fstream>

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

namespace {

// "Europe/Kyiv" of "/usr/share/zoneinfo/Europe/Kyiv"; the text itself when
// it names no file below a zoneinfo folder.
std::string ZoneOfPath(std::string text) {
  const std::string folder = "zoneinfo/";
  const size_t at = text.rfind(folder);
  return at == std::string::npos ? text : text.substr(at + folder.size());
}

}  // namespace

std::string LocalZoneName() {
  if (const char* tz = std::getenv("TZ"); tz && *tz) {
    std::string zone = tz[0] == ':' ? tz + 1 : tz;
    return ZoneOfPath(zone);
  }
  std::ifstream timezone("/etc/timezone");
  std::string zone;
  if (std::getline(timezone, zone) && !zone.empty()) return zone;
  std::error_code error;
  const std::filesystem::path link = std::filesystem::read_symlink("/etc/localtime", error);
  if (!error) return ZoneOfPath(link.string());
  return {};
}

}  // namespace pagorix::platform
