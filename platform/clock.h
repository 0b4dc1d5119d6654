// The local clock, as the engine asks for it. Tests replace it with a
// fixed time.
#pragma once

#include <functional>

namespace pagorix::platform {

struct LocalTime {
  int year, month, day, hour, minute, second, millisecond;
};

LocalTime Now();
// Replaces the clock (an empty function restores the system's).
void SetClockForTesting(std::function<LocalTime()> clock);

}  // namespace pagorix::platform
