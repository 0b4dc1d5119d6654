// The local clock and the computer's name, as the engine asks for them.
// Tests replace both with fixed values.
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

// The computer's name as the system reports it.
std::string HostName();
// Replaces the reported name (nullptr restores the system's).
void SetHostNameForTesting(const char* name);

}  // namespace pagorix::platform
