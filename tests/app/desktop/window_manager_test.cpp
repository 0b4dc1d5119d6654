// The main window under a real window manager (openbox) with a notification
// area (trayer), as the operator has it: a report it opens comes in front of
// it, a minimise from the window manager hides it behind the tray icon (and
// a click on the icon brings it back), a minimise while a box is open keeps
// both in sight, and no piece of a closed menu stays painted over the grid
// while a report runs. Run by run_on_desktop.sh on the xcb platform.
#include <QApplication>
#include <QElapsedTimer>
#include <QMenuBar>
#include <QMessageBox>
#include <QProcess>
#include <QScreen>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>
#include <QWindow>
#include <cstdlib>

#include "app/ui/main_form.h"
#include "platform/datetime.h"
#include "spooler/simulated_spooler.h"
#include "workbook/desktop_opener.h"

using namespace pagorix;

namespace {

// How long the X server, the window manager and the program may take to
// settle: generous, for a loaded machine; a check that holds sooner ends
// its wait at once.
constexpr int kSettleMs = 15000;

// What an X tool prints.
QString Run(const QString& program, const QStringList& arguments) {
  QProcess process;
  process.start(program, arguments);
  process.waitForFinished(5000);
  return QString::fromUtf8(process.readAllStandardOutput());
}

QString WindowState(WId window) { return Run("xprop", {"-id", QString::number(window), "_NET_WM_STATE"}); }

// The window manager's stacking order of its client windows, bottom first.
QList<WId> StackingOrder() {
  QList<WId> order;
  const QString line = Run("xprop", {"-root", "_NET_CLIENT_LIST_STACKING"});
  for (const QString& word : line.section('#', 1).split(',', Qt::SkipEmptyParts))
    order << word.trimmed().toULong(nullptr, 16);
  return order;
}

WId ActiveWindow() {
  return Run("xprop", {"-root", "_NET_ACTIVE_WINDOW"}).section('#', 1).trimmed().toULong(nullptr, 16);
}

bool ManagedByTheWindowManager(WId window) {
  return Run("xprop", {"-id", QString::number(window), "WM_STATE"}).contains("Normal");
}

// Stands for the spreadsheet application: the workbook opens in a large
// window of its own. `during_report` runs before it appears, while the
// report still holds the program.
class SpreadsheetStandIn : public workbook::DesktopOpener {
 public:
  bool Open(const std::string& path, std::string&) override {
    opened = path;
    if (during_report) during_report();
    window = std::make_unique<QWidget>();
    window->setWindowTitle(QString::fromStdString(path) + " - spreadsheet");
    window->resize(900, 700);
    window->move(100, 80);
    window->show();
    return true;
  }
  std::string opened;
  std::function<void()> during_report;
  std::unique_ptr<QWidget> window;
};

class WindowManagerTest : public QObject {
  Q_OBJECT

 private slots:
  void initTestCase();
  void init();
  void cleanup();
  void aReportComesInFrontOfTheWindow();
  void aMinimiseHidesTheWindowBehindTheTrayIcon();
  void aMinimiseWhileABoxIsOpenKeepsBothInSight();
  void noPieceOfTheMenuStaysOverTheGridDuringAReport();

 private:
  void Click(const QPoint& global) {
    Run("xdotool", {"mousemove", QString::number(global.x()), QString::number(global.y()), "click", "1"});
  }

  std::unique_ptr<QTemporaryDir> dir_;
  std::unique_ptr<spooler::SimulatedSpooler> spooler_;
  std::unique_ptr<ui::TMainForm> form_;
  SpreadsheetStandIn spreadsheet_;
};

void WindowManagerTest::initTestCase() {
  QCOMPARE(QGuiApplication::platformName(), QString("xcb"));
  QTRY_VERIFY_WITH_TIMEOUT(QSystemTrayIcon::isSystemTrayAvailable(), kSettleMs);
}

void WindowManagerTest::init() {
  dir_ = std::make_unique<QTemporaryDir>();
  spooler_ = std::make_unique<spooler::SimulatedSpooler>();
  spooler_->AddPrinter("Office-Laser");
  form_ = std::make_unique<ui::TMainForm>(*spooler_, dir_->filePath("pagorix").toStdString());
  form_->OnCloseQuery = [](ui::TMainForm&, bool& can_close) { can_close = true; };
  form_->SetSpreadsheetOpener(spreadsheet_);
  if (form_->HideTimer) form_->HideTimer->stop();
  for (int id = 1; id <= 12; ++id) {
    spooler::JobEntry job;
    job.job_id = id;
    job.user_name = "user" + std::to_string(id);
    job.machine_name = "WS-01";
    job.total_pages = id;
    job.submitted_at = platform::UnixSecondsFromUtc({2024, 3, 5, 9, id, 0});
    spooler_->AddJob("Office-Laser", job);
  }
  QTRY_COMPARE_WITH_TIMEOUT(form_->Core().Dbf_Main().RecordCount(), 12, kSettleMs);
  form_->show();
  QVERIFY(QTest::qWaitForWindowExposed(form_.get()));
  QTRY_VERIFY_WITH_TIMEOUT(ManagedByTheWindowManager(form_->winId()), kSettleMs);
}

void WindowManagerTest::cleanup() {
  spreadsheet_.window.reset();
  spreadsheet_.during_report = nullptr;
  spreadsheet_.opened.clear();
  form_.reset();
  spooler_.reset();
  dir_.reset();
}

void WindowManagerTest::aReportComesInFrontOfTheWindow() {
  QVERIFY2(!WindowState(form_->winId()).contains("_NET_WM_STATE_ABOVE"), qPrintable(WindowState(form_->winId())));
  form_->findChild<QAction*>("FullReportMnu")->trigger();
  QVERIFY(!spreadsheet_.opened.empty());
  const WId report = spreadsheet_.window->winId();
  QTRY_VERIFY_WITH_TIMEOUT(ManagedByTheWindowManager(report), kSettleMs);
  // The report is above the window (a click into the window may raise it
  // again, as any window's; it is not kept on top).
  QTRY_VERIFY_WITH_TIMEOUT(StackingOrder().indexOf(report) > StackingOrder().indexOf(form_->winId()), kSettleMs);
}

void WindowManagerTest::aMinimiseHidesTheWindowBehindTheTrayIcon() {
  QVERIFY(!form_->TrayIcon1->Active());
  Run("xdotool", {"windowminimize", QString::number(form_->winId())});
  QTRY_VERIFY_WITH_TIMEOUT(!form_->isVisible(), kSettleMs);
  QTRY_VERIFY_WITH_TIMEOUT(form_->TrayIcon1->ShownInNotificationArea(), kSettleMs);
  QCOMPARE(form_->StatusPanel0->text(), QString("Мониторинг..."));
  // The icon is in the notification area: a click on it brings the window
  // back.
  QRect icon;
  QTRY_VERIFY_WITH_TIMEOUT((icon = form_->TrayIcon1->Native().geometry()).isValid() && icon.width() > 0, kSettleMs);
  Click(icon.center());
  QTRY_VERIFY_WITH_TIMEOUT(form_->isVisible() && !form_->isMinimized(), kSettleMs);
  QTRY_VERIFY_WITH_TIMEOUT(ManagedByTheWindowManager(form_->winId()), kSettleMs);
  QVERIFY(!WindowState(form_->winId()).contains("_NET_WM_STATE_HIDDEN"));
  QTRY_VERIFY_WITH_TIMEOUT(!form_->TrayIcon1->Active(), kSettleMs);
}

void WindowManagerTest::aMinimiseWhileABoxIsOpenKeepsBothInSight() {
  // The box runs its own event loop; the steps run from it.
  struct Seen {
    bool minimised_sent = false;
    bool minimised = false;  // the window manager did minimise the window
    bool window_shown = false, window_hidden_state = true, box_shown = false, box_hidden_state = true;
  } seen;
  QElapsedTimer since_minimise;
  connect(form_->windowHandle(), &QWindow::windowStateChanged, this, [&](Qt::WindowState state) {
    if (state == Qt::WindowMinimized) seen.minimised = true;
  });
  QTimer steps;
  connect(&steps, &QTimer::timeout, [&] {
    auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
    if (!box) return;
    if (!seen.minimised_sent) {
      // The box has settled: shown, managed and given the focus.
      if (!box->isVisible() || !ManagedByTheWindowManager(box->winId()) || ActiveWindow() != box->winId()) return;
      if (!since_minimise.isValid()) since_minimise.start();
      if (since_minimise.elapsed() < 300) return;
      Run("xdotool", {"windowminimize", QString::number(form_->winId())});
      seen.minimised_sent = true;
      since_minimise.start();
      return;
    }
    // A second for the window manager and the program to settle, then
    // until both are in sight (a loaded machine may take longer).
    if (since_minimise.elapsed() < 1000) return;
    seen.window_shown = form_->isVisible() && !form_->isMinimized();
    seen.window_hidden_state = WindowState(form_->winId()).contains("_NET_WM_STATE_HIDDEN");
    seen.box_shown = box->isVisible() && ManagedByTheWindowManager(box->winId());
    seen.box_hidden_state = WindowState(box->winId()).contains("_NET_WM_STATE_HIDDEN");
    const bool both_in_sight =
        seen.window_shown && !seen.window_hidden_state && seen.box_shown && !seen.box_hidden_state;
    if (both_in_sight || since_minimise.elapsed() > kSettleMs) box->accept();
  });
  steps.start(50);
  QTimer::singleShot(2 * kSettleMs, this, [] {
    if (QWidget* box = QApplication::activeModalWidget()) box->close();  // never hang
  });
  form_->ShowMessageBox("Информация", "Проверка", app::TMessageIcon::kInformation);
  QVERIFY(seen.minimised_sent);
  QVERIFY(seen.minimised);
  QVERIFY(seen.window_shown);
  QVERIFY(!seen.window_hidden_state);
  QVERIFY(seen.box_shown);
  QVERIFY(!seen.box_hidden_state);
}

void WindowManagerTest::noPieceOfTheMenuStaysOverTheGridDuringAReport() {
  // The "Сервис" menu is opened and its item clicked as the operator does.
  QMenuBar* bar = form_->menuBar();
  Click(bar->mapToGlobal(bar->actionGeometry(form_->N3->menuAction()).center()));
  QTRY_VERIFY_WITH_TIMEOUT(form_->N3->isVisible(), kSettleMs);
  QTest::qWait(200);
  const QRect menu = form_->N3->geometry();
  const QRect grid(form_->DBGrid1->mapToGlobal(QPoint(0, 0)), form_->DBGrid1->size());
  const QRect covered = menu.intersected(grid);
  QVERIFY2(covered.height() > 40, "the menu does not lie over the grid");
  // While the report runs (the workbook is being handed over), the screen
  // shows the grid where the menu was, as the grid paints itself.
  double differing = 1;
  spreadsheet_.during_report = [&] {
    QScreen* screen = form_->screen();
    const QImage shown = screen->grabWindow(0, covered.x(), covered.y(), covered.width(), covered.height()).toImage();
    const QImage painted =
        form_->DBGrid1->grab(QRect(form_->DBGrid1->mapFromGlobal(covered.topLeft()), covered.size())).toImage();
    const QImage a = shown.convertToFormat(QImage::Format_RGB32);
    const QImage b = painted.convertToFormat(QImage::Format_RGB32).scaled(a.size());
    int different = 0;
    for (int y = 0; y < a.height(); ++y)
      for (int x = 0; x < a.width(); ++x) different += a.pixel(x, y) != b.pixel(x, y);
    differing = double(different) / (a.width() * a.height());

  };
  const QRect item = form_->N3->actionGeometry(form_->FullReportMnu);
  Click(form_->N3->mapToGlobal(item.center()));
  QTRY_VERIFY_WITH_TIMEOUT(!spreadsheet_.opened.empty(), kSettleMs);
  QVERIFY2(differing < 0.02, qPrintable(QString("%1 % of the grid under the menu is not the grid").arg(differing * 100)));
}

}  // namespace

int main(int argc, char** argv) {
  // The operator's desktop: Russian.
  ::setenv("LC_ALL", "ru_RU.UTF-8", 1);
  QApplication application(argc, argv);
  application.setQuitOnLastWindowClosed(false);
  WindowManagerTest test;
  return QTest::qExec(&test, argc, argv);
}

#include "window_manager_test.moc"
