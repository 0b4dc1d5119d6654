// A number with the noun that counts it, in the form Russian takes after
// that number:
//
//   one   after 1, 21, 31, ... (not 11):        1 задание, 21 задание
//   few   after 2-4, 22-24, ... (not 12-14):    2 задания, 34 задания
//   many  after 0, 5-20, 25-30, ..., 11-14:     5 заданий, 12 заданий
//
// The number is written with a blank between groups of three digits
// ("2 565 690 записей"), whatever the locale: these are the program's own
// messages, in its one language.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace pagorix::app {

struct TNounForms {
  std::string_view one, few, many;
};

inline constexpr TNounForms kJobs = {"задание", "задания", "заданий"};
inline constexpr TNounForms kRecords = {"запись", "записи", "записей"};

// The noun's form after `count` (its sign ignored).
std::string_view NounAfter(int64_t count, const TNounForms& noun);
// "2 565 690" for 2565690.
std::string GroupedNumber(int64_t count);
// GroupedNumber and the noun's form: "5 заданий".
std::string Counted(int64_t count, const TNounForms& noun);

}  // namespace pagorix::app
