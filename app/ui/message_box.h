// The program's message boxes are sized for their caption too.
#pragma once

class QMessageBox;

namespace pagorix::ui {

// Makes `box` at least as wide as its caption needs in a window manager's
// title bar, beside the icon and buttons drawn there. A box is otherwise
// only as wide as its text, and a short text ("Пароль неверный!") left its
// caption cut to "Инфо... ация". Call before showing the box.
void FitToCaption(QMessageBox& box);

}  // namespace pagorix::ui
