// The program's own icon: a printer with a page and a tally mark, drawn at
// run time so that the tray and the window need no image files.
#pragma once

#include <QIcon>

namespace pagorix::ui {

QIcon ProgramIcon();
// The same printer while Pagorix cannot see the spooler: its lamp red and
// a red cross over the page.
QIcon BlindIcon();

}  // namespace pagorix::ui
