// Message texts with placeholders filled in, for the engine and the
// dataset layer alike: each %s, %d or %c takes the next argument (text,
// integer or character) in its usual text form; %% is a percent sign.
#pragma once

#include <cstdint>
#include <initializer_list>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>

namespace pagorix::platform {

namespace detail {
std::string FormatMessageParts(std::string_view pattern, std::initializer_list<std::string_view> arguments);

inline std::string MessageArgument(std::string_view text) { return std::string(text); }
inline std::string MessageArgument(const std::string& text) { return text; }
inline std::string MessageArgument(const char* text) { return text ? text : ""; }
inline std::string MessageArgument(char c) { return std::string(1, c); }
template <typename T>
  requires std::is_integral_v<T>
std::string MessageArgument(T value) {
  return std::to_string(value);
}
}  // namespace detail

template <typename... Args>
std::string FormatMessage(std::string_view pattern, const Args&... arguments) {
  const std::string texts[] = {std::string(), detail::MessageArgument(arguments)...};
  return [&]<size_t... I>(std::index_sequence<I...>) {
    return detail::FormatMessageParts(pattern, {std::string_view(texts[I + 1])...});
  }(std::index_sequence_for<Args...>());
}

}  // namespace pagorix::platform
