// A set of job log record numbers, and its text form in data/central.ini:
// ascending numbers and ranges separated by commas, "5,17-19,40" (empty for
// none). Record numbers count from 1.
#pragma once

#include <cstdint>
#include <optional>
#include <set>
#include <string>
#include <string_view>

namespace pagorix::app {

using TRecordNumbers = std::set<int32_t>;

std::string RecordNumbersText(const TRecordNumbers& numbers);
// None when the text is not of that form.
std::optional<TRecordNumbers> ParseRecordNumbers(std::string_view text);

}  // namespace pagorix::app
