// A count with its noun in the form Russian gives it after that number:
// 1 задание, 2 задания, 5 заданий, 11 заданий, 21 задание, 104 задания.
// The form follows the last two digits: 11-14 take the "many" form; else a
// last digit of 1 the "one" form, 2-4 the "few" form, any other "many".
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace pagorix::app {

struct TNounForms {
  std::string_view one;   // 1, 21, 101
  std::string_view few;   // 2-4, 22-24
  std::string_view many;  // 0, 5-20, 25-30, 111-114
};

inline constexpr TNounForms kJobNoun = {"задание", "задания", "заданий"};
inline constexpr TNounForms kRecordNoun = {"запись", "записи", "записей"};

// The form of the noun after `count`.
std::string_view NounAfter(int64_t count, const TNounForms& forms);
// "COUNT NOUN" (UTF-8).
std::string CountOf(int64_t count, const TNounForms& forms);
// The number with a blank between groups of three digits, as Russian
// writes large numbers ("2 565 690"), whatever the locale.
std::string GroupedNumber(int64_t count);

}  // namespace pagorix::app
