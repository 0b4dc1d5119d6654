// The local clock, as the engine asks for it. Tests replace it with a
// fixed time.
#pragma once

#include <functional>
#include <string>

namespace pagorix::platform {

struct LocalTime {
  int year, month, day, hour, minute, second, millisecond;
};

LocalTime Now();
// Replaces the clock (an empty function restores the system's).
void SetClockForTesting(std::function<LocalTime()> clock);

// The name of the process's time zone as the system knows it
// ("Europe/Kyiv": from TZ, else /etc/timezone, else the zone file
// /etc/localtime links to); empty when none says.
std::string LocalZoneName();

}  // namespace pagorix::platform
