// The tray icon component: activity, the 62-character tooltip, the
// animation through a picture list, and the mouse events.
#include <QPixmap>
#include <QTest>

#include "app/ui/program_icon.h"
#include "app/ui/tray_icon.h"

using namespace pagorix;

namespace {

// A single flat colour at 16x16 means one sampled pixel is enough to tell which picture the tray
// holds.
QIcon Solid(Qt::GlobalColor color) {
  QPixmap pixmap(16, 16);
  pixmap.fill(color);
  return QIcon(pixmap);
}

// Asks for the same 16x16 size that Solid paints, so the middle pixel is opaque and compares
// exactly with QColor(...).rgb().
QRgb ColourOf(const QIcon& icon) { return icon.pixmap(16, 16).toImage().pixel(8, 8); }

class TrayIconTest : public QObject {
  Q_OBJECT

 private slots:
  void defaults() {
    ui::TTrayIcon tray;
    QVERIFY(!tray.Active());
    QVERIFY(!tray.Animate());
    QCOMPARE(tray.AnimateInterval(), 100);
    QVERIFY(!tray.ShowDesigning());
    QVERIFY(tray.Icon().isNull());
    QVERIFY(tray.Images() == nullptr);
    QCOMPARE(tray.ToolTip(), QString());
    QVERIFY(tray.PopupMenu() == nullptr);
  }

  void activeAddsAndRemovesTheIcon() {
    ui::TTrayIcon tray;
    tray.SetIcon(ui::ProgramIcon());
    tray.SetActive(true);
    QVERIFY(tray.Native().isVisible());
    // Activation is not counted: after two SetActive(true) calls, one SetActive(false) still
    // removes the icon.
    tray.SetActive(true);
    QVERIFY(tray.Native().isVisible());
    tray.SetActive(false);
    QVERIFY(!tray.Native().isVisible());
  }

  void toolTipIsCutTo62Characters() {
    ui::TTrayIcon tray;
    // A Cyrillic letter takes two bytes in UTF-8, so a limit counted in bytes would keep 31
    // letters here instead of 62.
    const QString seventy = QString("Ж").repeated(70);
    tray.SetToolTip(seventy);
    QCOMPARE(tray.ToolTip(), seventy.left(62));
    tray.SetActive(true);
    QCOMPARE(tray.Native().toolTip(), seventy.left(62));
    // A tooltip changed while the icon is active reaches the native icon at once, without another
    // SetActive.
    tray.SetToolTip("Pagorix");
    QCOMPARE(tray.Native().toolTip(), QString("Pagorix"));
  }

  void intervalIgnoresNonPositiveValues() {
    ui::TTrayIcon tray;
    // Zero and negative values are dropped, not clamped, so the default of 100 survives both
    // calls.
    tray.SetAnimateInterval(0);
    tray.SetAnimateInterval(-5);
    QCOMPARE(tray.AnimateInterval(), 100);
    tray.SetAnimateInterval(20);
    QCOMPARE(tray.AnimateInterval(), 20);
  }

  void animationCyclesAndRestoresTheIcon() {
    ui::TTrayIcon tray;
    // Held by pointer so that the test can destroy the list while the tray still refers to it.
    auto images = std::make_unique<ui::TImageList>();
    images->Images = {Solid(Qt::red), Solid(Qt::green), Solid(Qt::blue)};
    tray.SetIcon(Solid(Qt::black));
    tray.SetAnimateInterval(10);
    tray.SetAnimate(true);  // no pictures yet: ignored
    QVERIFY(!tray.Animate());
    tray.SetImages(images.get());
    tray.SetAnimate(true);  // not active: ignored
    QVERIFY(!tray.Animate());
    tray.SetActive(true);
    tray.SetAnimate(true);
    QVERIFY(tray.Animate());
    // No event loop has run since SetAnimate, so the first picture is still the current one.
    QCOMPARE(tray.FrameIndex(), 0);
    QTRY_COMPARE(tray.FrameIndex(), 1);
    // QTRY_COMPARE returns as soon as it sees frame 1 and no events run in between, so the icon
    // read here belongs to that frame.
    QCOMPARE(ColourOf(tray.Icon()), QColor(Qt::green).rgb());
    QTRY_COMPARE(tray.FrameIndex(), 2);
    QTRY_COMPARE(tray.FrameIndex(), 0);  // after the last, the first
    tray.SetAnimate(false);
    // Black is in none of the three pictures, so it can only be the icon given to SetIcon.
    QCOMPARE(ColourOf(tray.Icon()), QColor(Qt::black).rgb());

    // The picture list going away stops the animation.
    tray.SetAnimate(true);
    QVERIFY(tray.Animate());
    // Nobody tells the tray: it has to notice the destruction itself, end the animation, forget
    // the pointer and put its own icon back.
    images.reset();
    QVERIFY(!tray.Animate());
    QVERIFY(tray.Images() == nullptr);
    QCOMPARE(ColourOf(tray.Icon()), QColor(Qt::black).rgb());
  }

  void mouseActionsBecomeEvents() {
    ui::TTrayIcon tray;
    QStringList heard;
    tray.OnClick = [&](ui::TTrayIcon&) { heard << "click"; };
    tray.OnDblClick = [&](ui::TTrayIcon&) { heard << "double"; };
    tray.OnRightClick = [&](ui::TTrayIcon&, Qt::MouseButton button, Qt::KeyboardModifiers shift, int x, int y) {
      heard << QString("right %1 %2 %3,%4").arg(button == Qt::RightButton).arg(shift == Qt::NoModifier).arg(x).arg(y);
    };
    tray.HandleActivation(QSystemTrayIcon::Trigger, QPoint(3, 4));
    tray.HandleActivation(QSystemTrayIcon::DoubleClick, QPoint(3, 4));
    tray.HandleActivation(QSystemTrayIcon::Context, QPoint(3, 4));
    // The middle button has no event, so the list below ends with three entries. In "right 1 1
    // 3,4" the two ones are the true comparisons of button and modifiers.
    tray.HandleActivation(QSystemTrayIcon::MiddleClick, QPoint(3, 4));
    QCOMPARE(heard, QStringList({"click", "double", "right 1 1 3,4"}));
  }

  void rightClickShowsThePopupMenu() {
    ui::TTrayIcon tray;
    QMenu menu;
    menu.addAction("Pagorix");
    tray.SetPopupMenu(&menu);
    bool right_click = false;
    tray.OnRightClick = [&](ui::TTrayIcon&, Qt::MouseButton, Qt::KeyboardModifiers, int, int) {
      // Records the menu's state at the moment of the event, which is how the order of the two is
      // checked.
      right_click = menu.isVisible();
    };
    tray.HandleActivation(QSystemTrayIcon::Context, QPoint(10, 10));
    // The menu is still open after HandleActivation returned, so showing it must not wait for a
    // choice.
    QVERIFY(menu.isVisible());
    QVERIFY(right_click);  // the menu comes first
    menu.hide();
  }
};

}  // namespace

QTEST_MAIN(TrayIconTest)
#include "tray_icon_test.moc"
