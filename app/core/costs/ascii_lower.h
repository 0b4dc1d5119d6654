// The lower-case form of a name that the price list, the departments and the
// quotas compare without regard to case: only ASCII letters are folded, so
// that a Cyrillic name is compared as it is written.
#pragma once

#include <string>
#include <string_view>

namespace pagorix::app {

std::string AsciiLower(std::string_view text);

}  // namespace pagorix::app
