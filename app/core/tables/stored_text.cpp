#include "app/core/tables/stored_text.h"

#include "app/core/tables/program_code_page.h"
#include "platform/codepage.h"

namespace pagorix::app {
namespace {

// A code page change may take a character to several bytes and back.
std::string Translated(dbf::TDbf& table, std::string_view text, bool to_table) {
  if (text.empty()) return {};
  std::string out(text.size() * 4 + 1, '\0');
  const int length = table.Translate(text, out, to_table);
  out.resize(static_cast<size_t>(std::max(length, 0)));
  return out;
}

}  // namespace

std::string StoredTextToUtf8(dbf::TDbf& table, std::string_view stored) {
  return platform::ToUtf8(ProgramCodePage(), Translated(table, stored, false));
}

std::string Utf8ToStoredText(dbf::TDbf& table, std::string_view utf8) {
  return Translated(table, platform::FromUtf8(ProgramCodePage(), utf8), true);
}

std::optional<std::string> Utf8ToStoredTextExactly(dbf::TDbf& table, std::string_view utf8) {
  bool lost = false;
  const std::string program_text = platform::FromUtf8(ProgramCodePage(), utf8, &lost);
  if (lost) return std::nullopt;
  std::string stored = Translated(table, program_text, true);
  // A best-fit mapping on the way (ü taken as u) is a loss too.
  if (StoredTextToUtf8(table, stored) != utf8) return std::nullopt;
  return stored;
}

}  // namespace pagorix::app
