// Text between the program's 8-bit ANSI code page, in which the tables and
// the core hand text around, and the UI's QString.
#pragma once

#include <QString>
#include <string>
#include <string_view>

namespace pagorix::ui {

// The program's code page (app::ProgramCodePage(), as the engine uses it).
int AnsiCodePage();
QString AnsiToQString(std::string_view bytes);
std::string QStringToAnsi(const QString& text);
// As QStringToAnsi; `*lost` tells whether the code page lacks some of the
// characters (they became '?').
std::string QStringToAnsi(const QString& text, bool* lost);
// A message of unknown origin: UTF-8 when it is valid UTF-8 (the program's
// own texts), else ANSI (text taken from a table or the spooler).
QString MessageToQString(std::string_view bytes);

}  // namespace pagorix::ui
