// What the operator reads when an operation fails (Russian, UTF-8): for the
// failures an operator can act on, what could not be done to which file and
// why (a full disk, a file at its size limit, a file that may not be
// written, a record another program holds), and a settings file that could
// not be written, whatever the reason; every other error keeps its own
// message, the engine's words. The file is the one the error's message
// names in double quotes, or the settings file's.
#pragma once

#include <exception>
#include <string>

namespace pagorix::app {

std::string OperatorErrorText(const std::exception& error);

}  // namespace pagorix::app
