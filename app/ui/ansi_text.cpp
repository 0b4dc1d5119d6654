/*
 * Converts between QString and the program's 8-bit text, going through UTF-16 or UTF-8. The code
 * page is asked for at each conversion, so a change of it applies to the next call.
 */
#include "app/ui/ansi_text.h"

#include <QByteArray>

#include "app/core/tables/program_code_page.h"
#include "platform/codepage.h"

namespace pagorix::ui {

int AnsiCodePage() { return app::ProgramCodePage(); }

QString AnsiToQString(std::string_view bytes) {
  if (bytes.empty()) return {};
  const std::u16string text = platform::ToUtf16(AnsiCodePage(), bytes);
  return QString::fromUtf16(text.data(), static_cast<qsizetype>(text.size()));
}

std::string QStringToAnsi(const QString& text) {
  if (text.isEmpty()) return {};
  // A view into the QString's own buffer, valid only while `text` is unchanged.
  const std::u16string_view units(reinterpret_cast<const char16_t*>(text.utf16()),
                                  static_cast<size_t>(text.size()));
  return platform::FromUtf16(AnsiCodePage(), units);
}

std::string QStringToAnsi(const QString& text, bool* lost) {
  const QByteArray utf8 = text.toUtf8();
  return platform::FromUtf8(AnsiCodePage(), std::string_view(utf8.constData(), static_cast<size_t>(utf8.size())), lost);
}

QString MessageToQString(std::string_view bytes) {
  const QByteArray raw(bytes.data(), static_cast<qsizetype>(bytes.size()));
  // Plain ASCII passes this test too and reads the same either way; bytes that break the UTF-8
  // rules are taken as ANSI.
  if (raw.isValidUtf8()) return QString::fromUtf8(raw);
  return AnsiToQString(bytes);
}

}  // namespace pagorix::ui
