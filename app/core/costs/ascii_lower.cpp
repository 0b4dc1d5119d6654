/*
 * Works byte by byte on a copy, so UTF-8 sequences beyond ASCII pass unchanged.
 */
#include "app/core/costs/ascii_lower.h"

namespace pagorix::app {

std::string AsciiLower(std::string_view text) {
  std::string lower(text);
  for (char& c : lower)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return lower;
}

}  // namespace pagorix::app
