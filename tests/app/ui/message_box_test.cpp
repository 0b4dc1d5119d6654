// Message boxes with a short text are still wide enough for their caption
// beside a window manager's title bar buttons.
#include <QMessageBox>
#include <QTest>

#include "app/ui/message_box.h"

namespace {

class MessageBoxTest : public QObject {
  Q_OBJECT

 private slots:
  void aShortTextLeavesRoomForTheCaption() {
    for (const char* caption : {"Информация", "Подтверждение", "Ошибка", "Pagorix"}) {
      QMessageBox box(QMessageBox::Warning, QString::fromUtf8(caption), QStringLiteral("Пароль неверный!"),
                      QMessageBox::Ok);
      pagorix::ui::FitToCaption(box);
      box.show();
      QVERIFY(QTest::qWaitForWindowExposed(&box));
      QFont bold = box.font();
      bold.setBold(true);
      const QFontMetrics metrics(bold);
      const int needed = metrics.horizontalAdvance(box.windowTitle()) + 10 * metrics.height();
      QVERIFY2(box.width() >= needed, qPrintable(QString("%1: %2 < %3").arg(caption).arg(box.width()).arg(needed)));
      box.close();
    }
  }
};

}  // namespace

QTEST_MAIN(MessageBoxTest)
#include "message_box_test.moc"
