#include "app/core/reports/spreadsheet_text.h"

namespace pagorix::app {
namespace {

// A decimal number as a spreadsheet reads one: an optional sign, digits,
// and optionally a decimal point or comma with more digits.
bool IsPlainNumber(std::string_view text) {
  size_t i = 0;
  if (i < text.size() && (text[i] == '-' || text[i] == '+')) ++i;
  const auto digits = [&] {
    const size_t start = i;
    while (i < text.size() && text[i] >= '0' && text[i] <= '9') ++i;
    return i > start;
  };
  if (!digits()) return false;
  if (i < text.size() && (text[i] == '.' || text[i] == ',')) {
    ++i;
    if (!digits()) return false;
  }
  return i == text.size();
}

}  // namespace

bool LooksLikeFormula(std::string_view text) {
  return !text.empty() && std::string_view("=+-@").find(text.front()) != std::string_view::npos && !IsPlainNumber(text);
}

std::string FormulaSafeText(std::string_view text) {
  std::string safe;
  if (LooksLikeFormula(text)) safe += '\'';
  safe += text;
  return safe;
}

}  // namespace pagorix::app
