// The program's own icon: a printer with a page and a tally mark, drawn at
// run time so that the tray and the window need no image files.
#pragma once

#include <QIcon>

namespace pagorix::ui {

QIcon ProgramIcon();

}  // namespace pagorix::ui
