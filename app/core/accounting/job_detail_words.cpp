/*
 * Turns one stored accounting value into the text an operator reads. DetailDisplayText picks the
 * conversion by field name: keyword tables for the outcome, sides and colour mode, a new layout
 * for the two times, MediaName for the paper, and an unchanged copy for other fields. The tables
 * are constant and nothing is kept between calls.
 */
#include "app/core/accounting/job_detail_words.h"

#include <array>
#include <utility>

#include "app/core/accounting/media_names.h"

namespace pagorix::app {
namespace {

using Words = std::pair<std::string_view, std::string_view>;

constexpr std::array<Words, 7> kOutcomes = {{{"pending", "в очереди"},
                                             {"held", "отложено"},
                                             {"processing", "печатается"},
                                             {"stopped", "остановлено"},
                                             {"canceled", "отменено"},
                                             {"aborted", "прервано"},
                                             {"completed", "выполнено"}}};
constexpr std::array<Words, 3> kSides = {{{"one-sided", "односторонняя"},
                                          {"two-sided-long-edge", "двусторонняя (длинный край)"},
                                          {"two-sided-short-edge", "двусторонняя (короткий край)"}}};
constexpr std::array<Words, 3> kColourModes = {{{"color", "цветная"}, {"monochrome", "чёрно-белая"}, {"auto", "авто"}}};

// N is taken from the table passed, so one function serves the tables of seven and of three
// entries. The keyword must match exactly, case included.
template <size_t N>
std::string InWords(const std::array<Words, N>& words, std::string_view value) {
  for (const auto& [keyword, text] : words)
    if (keyword == value) return std::string(text);
  return std::string(value);
}

// 2026-12-19T09:13:05+03:00 as 2026-12-19 09:13:05 +03:00.
std::string LocalTimeText(std::string_view iso) {
  // Guards the substr calls below, which throw when they start past the end; an empty ENDED comes
  // back empty.
  if (iso.size() < 19) return std::string(iso);
  // Position 10, the T, is left out; what follows position 18 is the offset, added only when there
  // is one.
  std::string text = std::string(iso.substr(0, 10)) + ' ' + std::string(iso.substr(11, 8));
  if (iso.size() > 19) text += ' ' + std::string(iso.substr(19));
  return text;
}

}  // namespace

std::string DetailDisplayText(std::string_view field, std::string_view value) {
  if (field == "OUTCOME") return InWords(kOutcomes, value);
  if (field == "SIDES") return InWords(kSides, value);
  if (field == "COLOR_MODE") return InWords(kColourModes, value);
  if (field == "SUBMITTED" || field == "ENDED") return LocalTimeText(value);
  if (field == "MEDIA") return MediaName(value);
  return std::string(value);
}

}  // namespace pagorix::app
