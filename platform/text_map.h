// A hash map and set of texts that are looked up by std::string_view
// without making a std::string for each lookup.
#pragma once

#include <functional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>

namespace pagorix::platform {

struct TransparentTextHash {
  using is_transparent = void;
  size_t operator()(std::string_view text) const { return std::hash<std::string_view>()(text); }
};

template <typename Value>
using TextMap = std::unordered_map<std::string, Value, TransparentTextHash, std::equal_to<>>;
using TextSet = std::unordered_set<std::string, TransparentTextHash, std::equal_to<>>;

}  // namespace pagorix::platform
