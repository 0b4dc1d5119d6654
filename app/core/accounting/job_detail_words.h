// How the accounting table's values read to the operator (the grid's
// accounting columns and the summary workbook show them so): the
// scheduler's keywords in words, and its times without the ISO "T". A
// value that is no known keyword reads as it is stored.
//
//   OUTCOME     pending → в очереди, held → отложено, processing →
//               печатается, stopped → остановлено, canceled → отменено,
//               aborted → прервано, completed → выполнено
//   SIDES       one-sided → односторонняя, two-sided-long-edge →
//               двусторонняя (длинный край), two-sided-short-edge →
//               двусторонняя (короткий край)
//   COLOR_MODE  color → цветная, monochrome → чёрно-белая, auto → авто
//   SUBMITTED,  2026-12-19T09:13:05+03:00 → 2026-12-19 09:13:05 +03:00
//   ENDED
//   MEDIA       the paper's usual name: iso_a4_210x297mm → A4,
//               na_letter_8.5x11in → Letter (media_names.h)
#pragma once

#include <string>
#include <string_view>

namespace pagorix::app {

// `value` (UTF-8) of the accounting field `field` as the operator reads it.
std::string DetailDisplayText(std::string_view field, std::string_view value);

}  // namespace pagorix::app
