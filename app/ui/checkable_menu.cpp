#include "app/ui/checkable_menu.h"

#include <QKeyEvent>
#include <QMouseEvent>

namespace pagorix::ui {

bool TCheckableMenu::Toggle(QAction* action) {
  if (!action || !action->isCheckable() || !action->isEnabled() || action->menu() || action->isSeparator())
    return false;
  // trigger() toggles the entry and tells whoever listens; the menu itself
  // is not told, so it stays open.
  action->trigger();
  return true;
}

void TCheckableMenu::mouseReleaseEvent(QMouseEvent* event) {
  if (event->button() == Qt::LeftButton && rect().contains(event->position().toPoint()) &&
      Toggle(actionAt(event->position().toPoint()))) {
    event->accept();
    return;
  }
  QMenu::mouseReleaseEvent(event);
}

void TCheckableMenu::keyPressEvent(QKeyEvent* event) {
  const int key = event->key();
  if ((key == Qt::Key_Space || key == Qt::Key_Return || key == Qt::Key_Enter) && Toggle(activeAction())) {
    event->accept();
    return;
  }
  QMenu::keyPressEvent(event);
}

}  // namespace pagorix::ui
