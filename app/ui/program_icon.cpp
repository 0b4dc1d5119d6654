#include "app/ui/program_icon.h"

#include <QPainter>
#include <QPixmap>

namespace pagorix::ui {
namespace {

// Drawn on a 16-unit grid and scaled; a few flat colours, as a small
// 16-colour icon has.
QPixmap DrawIcon(int size, bool blind) {
  QPixmap pixmap(size, size);
  pixmap.fill(Qt::transparent);
  QPainter painter(&pixmap);
  painter.setRenderHint(QPainter::Antialiasing, size > 16);
  painter.scale(size / 16.0, size / 16.0);
  painter.setPen(QPen(QColor(0, 0, 0), 1.0 / (size / 16.0) * (size > 16 ? 1.0 : 1.0)));
  // The page coming out at the top.
  painter.setBrush(Qt::white);
  painter.drawRect(QRectF(4, 1, 8, 6));
  painter.setPen(QPen(QColor(0, 0, 128), 0));
  painter.drawLine(QPointF(5.5, 3), QPointF(10.5, 3));
  painter.drawLine(QPointF(5.5, 5), QPointF(9, 5));
  // The printer's body.
  painter.setPen(QPen(Qt::black, 0));
  painter.setBrush(QColor(128, 128, 128));
  painter.drawRect(QRectF(1, 6, 14, 6));
  painter.setBrush(QColor(192, 192, 192));
  painter.drawRect(QRectF(2, 7, 12, 4));
  // The lamp: watching, or not.
  painter.setBrush(blind ? QColor(220, 0, 0) : QColor(0, 160, 0));
  painter.drawRect(QRectF(11.5, 8, 1.5, 1.5));
  // The paper tray with the log's page count in maroon.
  painter.setBrush(QColor(128, 0, 0));
  painter.drawRect(QRectF(3, 12, 10, 3));
  if (blind) {
    painter.setPen(QPen(QColor(220, 0, 0), 2.2, Qt::SolidLine, Qt::RoundCap));
    painter.drawLine(QPointF(4, 1), QPointF(12, 9));
    painter.drawLine(QPointF(12, 1), QPointF(4, 9));
  }
  return pixmap;
}

QIcon DrawnIcon(bool blind) {
  QIcon icon;
  for (int size : {16, 22, 24, 32, 48, 64}) icon.addPixmap(DrawIcon(size, blind));
  return icon;
}

}  // namespace

QIcon ProgramIcon() { return DrawnIcon(false); }

QIcon BlindIcon() { return DrawnIcon(true); }

}  // namespace pagorix::ui
