#include "app/ui/message_box.h"

#include <QFontMetrics>
#include <QGridLayout>
#include <QMessageBox>
#include <QSpacerItem>

namespace pagorix::ui {

void FitToCaption(QMessageBox& box) {
  // Title bars draw the caption in a bold face, with the window's icon and
  // up to four buttons beside it.
  QFont title_font = box.font();
  title_font.setBold(true);
  const QFontMetrics metrics(title_font);
  const int width = metrics.horizontalAdvance(box.windowTitle()) + 10 * metrics.height();
  // A message box keeps its own size rules; a spacer across its layout is
  // what it grows to.
  if (auto* grid = qobject_cast<QGridLayout*>(box.layout()))
    grid->addItem(new QSpacerItem(width, 0, QSizePolicy::Minimum, QSizePolicy::Minimum), grid->rowCount(), 0, 1,
                  grid->columnCount());
}

}  // namespace pagorix::ui
