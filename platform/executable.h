// Where the running program's executable lives.
#pragma once

#include <string>

namespace pagorix::platform {

// The directory of the running executable, ending in '/'; the current
// directory when it cannot be found.
std::string ExecutableDirectory();

}  // namespace pagorix::platform
