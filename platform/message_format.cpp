/*
 * Copies the pattern in one pass, so a '%' inside an argument's text is never expanded.
 */
#include "platform/message_format.h"

namespace pagorix::platform::detail {

std::string FormatMessageParts(std::string_view pattern, std::initializer_list<std::string_view> arguments) {
  std::string text;
  text.reserve(pattern.size() + 64);
  auto next = arguments.begin();
  for (size_t i = 0; i < pattern.size(); ++i) {
    const char c = pattern[i];
    if (c != '%' || i + 1 == pattern.size()) {
      text += c;
      continue;
    }
    const char spec = pattern[++i];
    if (spec == '%') {
      // Once the arguments run out, a placeholder stays in the text as written; surplus arguments
      // are ignored.
      text += '%';
    } else if ((spec == 's' || spec == 'd' || spec == 'c') && next != arguments.end()) {
      text += *next++;
    } else {
      text += '%';
      text += spec;
    }
  }
  return text;
}

}  // namespace pagorix::platform::detail
