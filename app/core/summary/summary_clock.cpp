/*
 * Words the local time zone and its present UTC offset for a reader; if the clock cannot be
 * converted, the offset stays zero and reads UTC+00:00.
 */
#include "app/core/summary/summary_clock.h"

#include <cstdio>
#include <cstdlib>

#include "platform/clock.h"
#include "platform/datetime.h"

namespace pagorix::app {

std::string LocalClockText() {
  platform::LocalDateTime now;
  int64_t offset = 0;
  if (platform::LocalFromUnixSeconds(platform::UnixSecondsFromLocal(platform::Now()), now))
    offset = now.utc_offset_seconds;
  // The sign is printed separately, so the division works on the magnitude: -12600 seconds gives
  // 210 minutes, shown as UTC-03:30.
  const int64_t minutes = std::llabs(offset) / 60;
  char utc[16];
  std::snprintf(utc, sizeof utc, "UTC%c%02d:%02d", offset < 0 ? '-' : '+', static_cast<int>(minutes / 60),
                static_cast<int>(minutes % 60));
  const std::string zone = platform::LocalZoneName();
  if (zone.empty()) return std::string("местное время (") + utc + ")";
  return "местное время, пояс " + zone + " (" + utc + ")";
}

}  // namespace pagorix::app
