#include "workbook/cell_text.h"

#include <unicode/uchar.h>
#include <unicode/unistr.h>

#include <algorithm>
#include <cmath>
#include <cctype>
#include <cstdio>

namespace pagorix::workbook {

size_t Utf8Length(std::string_view text) {
  size_t count = 0;
  for (const char byte : text)
    if ((static_cast<unsigned char>(byte) & 0xC0) != 0x80) ++count;
  return count;
}

bool SameSheetName(std::string_view a, std::string_view b) {
  const icu::UnicodeString left = icu::UnicodeString::fromUTF8(icu::StringPiece(a.data(), static_cast<int32_t>(a.size())));
  const icu::UnicodeString right = icu::UnicodeString::fromUTF8(icu::StringPiece(b.data(), static_cast<int32_t>(b.size())));
  return left.caseCompare(right, U_FOLD_CASE_DEFAULT) == 0;
}

namespace {

// Characters a number in the General format shows: up to 11 significant
// digits, as the spreadsheet writes it.
size_t NumberLength(double value) {
  char text[64];
  if (std::fabs(value) < 1e11 && value == std::floor(value))
    std::snprintf(text, sizeof text, "%.0f", value);
  else
    std::snprintf(text, sizeof text, "%.10g", value);
  return std::string_view(text).size();
}

// Characters a date shown with `format` takes: letters of a run stand for
// at least two digits ("d" and "dd" both take two at most), quoted text
// and other characters for themselves.
size_t FormatLength(std::string_view format) {
  size_t length = 0;
  for (size_t i = 0; i < format.size();) {
    const char c = format[i];
    if (c == '"') {
      const size_t close = format.find('"', i + 1);
      const size_t end = close == std::string_view::npos ? format.size() : close;
      length += Utf8Length(format.substr(i + 1, end - i - 1));
      i = end + 1;
    } else if (c == '\\' && i + 1 < format.size()) {
      ++length;
      i += 2;
    } else if (std::isalpha(static_cast<unsigned char>(c))) {
      size_t run = 1;
      while (i + run < format.size() && std::tolower(static_cast<unsigned char>(format[i + run])) ==
                                            std::tolower(static_cast<unsigned char>(c)))
        ++run;
      length += std::max<size_t>(run, 2);
      i += run;
    } else {
      ++length;
      ++i;
    }
  }
  return length;
}

}  // namespace

double DisplayWidth(const Sheet& sheet, const Sheet::Cell& cell) {
  const CellStyle& style = sheet.Styles()[cell.style];
  double characters = 0;
  if (const auto* text = std::get_if<std::string>(&cell.value)) {
    characters = static_cast<double>(Utf8Length(*text));
  } else if (const auto* number = std::get_if<double>(&cell.value)) {
    characters = static_cast<double>(NumberLength(*number));
  } else if (const auto* flag = std::get_if<bool>(&cell.value)) {
    characters = *flag ? 4 : 5;
  } else if (const auto* date = std::get_if<DateValue>(&cell.value)) {
    const bool has_time = date->serial != std::floor(date->serial);
    const std::string& format =
        !style.number_format.empty() ? style.number_format : has_time ? sheet.date_time_format : sheet.date_format;
    characters = static_cast<double>(FormatLength(format));
  }
  return style.bold ? characters * 1.1 : characters;
}

double FittedColumnWidth(double characters) {
  return std::min(255.0, std::ceil((characters * 1.05 + 1.5) * 4) / 4);
}

}  // namespace pagorix::workbook
