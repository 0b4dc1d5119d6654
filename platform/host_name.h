// The computer's name, as the engine stamps it into lock fields.
#pragma once

#include <string>

namespace pagorix::platform {

// The computer's name as the system reports it.
std::string HostName();

}  // namespace pagorix::platform
