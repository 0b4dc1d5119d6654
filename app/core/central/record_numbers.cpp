/*
 * Turns a set of record numbers into compact text and back. Writing relies on the set being
 * ascending and free of duplicates to fold runs into ranges; reading takes the text item by item
 * and gives nothing at all as soon as one item is malformed.
 */
#include "app/core/central/record_numbers.h"

#include <charconv>

namespace pagorix::app {
namespace {

// A range holds at most this many numbers when read, so that a damaged
// file cannot make a set of billions.
constexpr int64_t kMostInRange = 10'000'000;

// The whole text must be one number of at least 1 that fits 32 bits: an empty text, "0", "-3" and
// "5x" all give none.
std::optional<int32_t> Number(std::string_view text) {
  int32_t value = 0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (error != std::errc() || end != text.data() + text.size() || value < 1) return std::nullopt;
  return value;
}

}  // namespace

std::string RecordNumbersText(const TRecordNumbers& numbers) {
  std::string text;
  for (auto it = numbers.begin(); it != numbers.end();) {
    const int32_t first = *it;
    int32_t last = first;
    // For 17, 18, 19, 40 this stops at 40 with `last` at 19, giving "17-19". last + 1 cannot
    // overflow, since a further element of the set is larger than `last`.
    for (++it; it != numbers.end() && *it == last + 1; ++it) last = *it;
    if (!text.empty()) text += ',';
    text += std::to_string(first);
    if (last != first) text += '-' + std::to_string(last);
  }
  return text;
}

std::optional<TRecordNumbers> ParseRecordNumbers(std::string_view text) {
  TRecordNumbers numbers;
  while (!text.empty()) {
    const size_t comma = text.find(',');
    const std::string_view item = text.substr(0, comma);
    text = comma == std::string_view::npos ? std::string_view() : text.substr(comma + 1);
    // After "5," the rest is empty and would end the loop as if the text were complete, so a
    // trailing comma is refused here.
    if (comma != std::string_view::npos && text.empty()) return std::nullopt;
    const size_t dash = item.find('-');
    const std::optional<int32_t> first = Number(item.substr(0, dash));
    const std::optional<int32_t> last = dash == std::string_view::npos ? first : Number(item.substr(dash + 1));
    if (!first || !last || *last < *first || int64_t{*last} - *first >= kMostInRange) return std::nullopt;
    // The counter is 64 bits wide so that a range ending at 2147483647 can step past its end and
    // stop.
    for (int64_t n = *first; n <= *last; ++n) numbers.insert(static_cast<int32_t>(n));
  }
  return numbers;
}

}  // namespace pagorix::app
