// TCheckableMenu: a menu of boxes to tick. A click (or Space, or Enter) on
// a checkable entry ticks or clears it and leaves the menu open, so that
// several are ticked in one go; any other entry, a click outside or Escape
// closes it as a menu does.
#pragma once

#include <QMenu>

namespace pagorix::ui {

class TCheckableMenu : public QMenu {
  Q_OBJECT

 public:
  using QMenu::QMenu;

 protected:
  void mouseReleaseEvent(QMouseEvent* event) override;
  void keyPressEvent(QKeyEvent* event) override;

 private:
  // Toggles `action` when it is a checkable entry that can be used; false
  // when it is none.
  bool Toggle(QAction* action);
};

}  // namespace pagorix::ui
