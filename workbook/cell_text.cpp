#include "workbook/cell_text.h"

#include <unicode/uchar.h>
#include <unicode/unistr.h>

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdio>

namespace pagorix::workbook {

size_t Utf8Length(std::string_view text) {
  size_t count = 0;
  for (const char byte : text)
    if ((static_cast<unsigned char>(byte) & 0xC0) != 0x80) ++count;
  return count;
}

bool SameSheetName(std::string_view a, std::string_view b) {
  const icu::UnicodeString left =
      icu::UnicodeString::fromUTF8(icu::StringPiece(a.data(), static_cast<int32_t>(a.size())));
  const icu::UnicodeString right =
      icu::UnicodeString::fromUTF8(icu::StringPiece(b.data(), static_cast<int32_t>(b.size())));
  return left.caseCompare(right, U_FOLD_CASE_DEFAULT) == 0;
}

namespace {

// The width of one character in the default font (Calibri 11), in the
// width of its digit "0", which is what column widths count in. Upper
// and lower case of Latin and Cyrillic differ enough to matter; the wide
// and narrow letters of each go by their own measure.
double CharacterWidth(char32_t c) {
  constexpr std::u32string_view kNarrow = U" .,:;'!|ijlI";
  constexpr std::u32string_view kSlim = U"()[]-/ftr";
  constexpr std::u32string_view kWide = U"mwMWшщжюмыШЩЖЮМЫ";
  if (c >= '0' && c <= '9') return 1.0;
  if (kNarrow.find(c) != std::u32string_view::npos) return 0.45;
  if (kSlim.find(c) != std::u32string_view::npos) return 0.6;
  if (kWide.find(c) != std::u32string_view::npos) return 1.4;
  if ((c >= 'A' && c <= 'Z') || (c >= U'А' && c <= U'Я') || c == U'Ё') return 1.05;
  if ((c >= 'a' && c <= 'z') || (c >= U'а' && c <= U'я') || c == U'ё') return 0.9;
  return 1.0;
}

// Decodes UTF-8 well enough to measure it: a broken sequence counts as
// one character per byte.
double TextWidth(std::string_view text) {
  double width = 0;
  for (size_t i = 0; i < text.size();) {
    const auto lead = static_cast<unsigned char>(text[i]);
    size_t length = lead < 0x80 ? 1 : lead >= 0xF0 ? 4 : lead >= 0xE0 ? 3 : lead >= 0xC0 ? 2 : 1;
    if (i + length > text.size()) length = 1;
    char32_t c = length == 1 ? lead : lead & (0x7F >> length);
    for (size_t k = 1; k < length; ++k) c = c << 6 | (static_cast<unsigned char>(text[i + k]) & 0x3F);
    width += CharacterWidth(c);
    i += length;
  }
  return width;
}

// A number in the General format shows up to 11 significant digits, as the
// spreadsheet writes it.
double NumberWidth(double value) {
  char text[64];
  if (std::fabs(value) < 1e11 && value == std::floor(value))
    std::snprintf(text, sizeof text, "%.0f", value);
  else
    std::snprintf(text, sizeof text, "%.10g", value);
  return TextWidth(text);
}

// A date shown with `format`: each letter of a specifier run stands for a
// digit ("d" and "dd" both take two at most), quoted text and other
// characters for themselves.
double FormatWidth(std::string_view format) {
  double width = 0;
  for (size_t i = 0; i < format.size();) {
    const char c = format[i];
    if (c == '"') {
      const size_t close = format.find('"', i + 1);
      const size_t end = close == std::string_view::npos ? format.size() : close;
      width += TextWidth(format.substr(i + 1, end - i - 1));
      i = end + 1;
    } else if (c == '\\' && i + 1 < format.size()) {
      width += TextWidth(format.substr(i + 1, 1));
      i += 2;
    } else if (std::isalpha(static_cast<unsigned char>(c))) {
      size_t run = 1;
      while (i + run < format.size() &&
             std::tolower(static_cast<unsigned char>(format[i + run])) == std::tolower(static_cast<unsigned char>(c)))
        ++run;
      width += static_cast<double>(std::max<size_t>(run, 2));
      i += run;
    } else {
      width += TextWidth(format.substr(i, 1));
      ++i;
    }
  }
  return width;
}

}  // namespace

double DisplayWidth(const Sheet& sheet, const Sheet::Cell& cell) {
  return DisplayWidth(sheet, cell.value, sheet.Styles()[cell.style]);
}

double DisplayWidth(const Sheet& sheet, const CellValue& value, const CellStyle& style) {
  double width = 0;
  if (const auto* text = std::get_if<std::string>(&value)) {
    width = TextWidth(*text);
  } else if (const auto* number = std::get_if<double>(&value)) {
    width = NumberWidth(*number);
  } else if (const auto* flag = std::get_if<bool>(&value)) {
    width = TextWidth(*flag ? "TRUE" : "FALSE");
  } else if (const auto* date = std::get_if<DateValue>(&value)) {
    const bool has_time = date->serial != std::floor(date->serial);
    const std::string& format = !style.number_format.empty() ? style.number_format
                                : has_time                   ? sheet.date_time_format
                                                             : sheet.date_format;
    width = FormatWidth(format);
  }
  return style.bold ? width * 1.15 : width;
}

double FittedColumnWidth(double width) { return std::min(255.0, std::ceil((width + 2) * 4) / 4); }

}  // namespace pagorix::workbook
