// The main window: its size, caption, flags and font, the menu with its
// captions and hints and no shortcuts, the status texts and hints, the
// layout of grid, printer list, status bar and progress bar, the hide
// timer, the tray transitions and the close query.
#include <QDir>
#include <QElapsedTimer>
#include <QMessageBox>
#include <QEnterEvent>
#include <QEventLoop>
#include <QTimer>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QMenuBar>
#include <QTemporaryDir>
#include <QTest>

#include "app/core/tables/job_tables.h"
#include "app/ui/ansi_text.h"
#include "app/ui/error_box.h"
#include "app/ui/main_form.h"
#include "platform/datetime.h"
#include "spooler/simulated_spooler.h"
#include "workbook/desktop_opener.h"

using namespace pagorix;

namespace {

class MainFormTest : public QObject {
  Q_OBJECT

 private slots:
  void initTestCase() { qputenv("LC_ALL", "ru_RU.UTF-8"); }
  void init();
  void cleanup();
  void windowSizeCaptionFlagsAndFont();
  void menuCaptionsHintsAndNoShortcuts();
  void statusTextsAndHints();
  void layoutFollowsTheWindow();
  void theStatusTextIsShownWholeBesideTheProgressBar();
  void aPrinterChosenInTheWindowIsWatchedAtOnce();
  void theListShowsThePrinterWaitedFor();
  void theListShowsWhatAStartWaitsFor();
  void hidesOneSecondAfterStart();
  void trayTransitions();
  void closeQueryDecides();
  void aLogOffAsksTheCloseQuery();
  void aFailingMenuCommandShowsTheErrorBox();
  void theArchiveTellsTheFileItWentTo();
  void aFailedHandOverLeavesTheReportDone();
  void aScanDuringTheDeleteQuestionDeletesTheChosenRecord_data();
  void aScanDuringTheDeleteQuestionDeletesTheChosenRecord();
  void anEditInProgressSurvivesAScan_data();
  void anEditInProgressSurvivesAScan();
  void aNewRowInProgressSurvivesAScan();
  void theGridFollowsNewJobsOnlyFromTheLastRecord();
  void aSignalDuringAScanBoxEndsInOrder();
  void aStopInsideAScanBoxRunsAfterTheLoop();
  void aTableThatCannotBeOpenedStopsTheStart();
  void aDamagedJobLogIsNamedInTheErrorBox();
  void accountingColumnsAreSwitchedOnFromTheTitlesMenu();
  void theColumnsMenuStaysOpenWhileTicking();
  void trayAndStatusSayWhenItCannotSee();
  void trayAndStatusSayHowFullTheLogIs();
  void trayAndStatusSayWhenTheCentralLogIsAway();
  void trayAndStatusSayWhoIsOverAQuota();
  void theWindowShowsTheAlarmToo();
  void thePrinterListFollowsTheSpooler();

 private:
  QAction* Action(const char* name) { return form_->findChild<QAction*>(name); }
  // A window started in `dir`; the error boxes of its start are read
  // ("caption|text") into `shown` instead of shown.
  std::unique_ptr<ui::TMainForm> StartShowingErrorBoxes(const QTemporaryDir& dir, QStringList& shown) {
    ui::SetErrorBoxPresenter([&](const QString& caption, const QString& text) { shown << caption + "|" + text; });
    auto form = std::make_unique<ui::TMainForm>(*spooler_, dir.filePath("pagorix").toStdString());
    ui::SetErrorBoxPresenter({});
    return form;
  }
  // The operator picks the entry with the keyboard, as in the window.
  void ChooseInTheList(int index) {
    form_->PrintersCB->setFocus();
    const int steps = index - form_->PrintersCB->currentIndex();
    if (steps == 0) emit form_->PrintersCB->activated(index);  // picked again
    for (int i = 0; i < std::abs(steps); ++i) QTest::keyClick(form_->PrintersCB, steps > 0 ? Qt::Key_Down : Qt::Key_Up);
  }
  // The operator's choice of the watched printer is stored at once and
  // again at the stop: the stored file is removed to see the stop's.
  void ChooseTheWatchedPrinterAndForgetTheFile() {
    ChooseInTheList(0);
    QVERIFY(QFile::remove(dir_->filePath("pagorix.ini")));
  }
  // Runs `action`; every message box it opens is read ("caption|text") and
  // closed with OK.
  QStringList AnsweringBoxes(const std::function<void()>& action) {
    QStringList seen;
    QTimer poll;
    connect(&poll, &QTimer::timeout, [&] {
      if (auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget())) {
        seen << box->windowTitle() + "|" + box->text();
        box->accept();
      }
    });
    poll.start(10);
    action();
    return seen;
  }
  // A job arrives while the job log is closed: the watcher's scan throws.
  void FailTheNextScan() {
    form_->Core().Dbf_Main().Close();
    spooler::JobEntry job;
    job.job_id = 7;
    job.user_name = "anna";
    job.total_pages = 2;
    job.submitted_at = platform::UnixSecondsFromUtc({2024, 3, 5, 14, 7, 33});
    spooler_->AddJob("Office-Laser", job);
  }

  // Queues job `id` of user "user<id>" and waits until the watcher's scan
  // has recorded it (the scan runs from the event loop, also from a box's).
  void PrintJob(int id) {
    spooler::JobEntry job;
    job.job_id = id;
    job.user_name = "user" + std::to_string(id);
    job.total_pages = 1;
    job.submitted_at = platform::UnixSecondsFromUtc({2024, 3, 5, 9, 0, 0});
    const int before = form_->Core().Dbf_Main().RecordCount();
    spooler_->AddJob("Office-Laser", job);
    QTRY_VERIFY(form_->Core().Dbf_Main().RecordCount() > before);
  }
  // Job id (0 for a row the operator added) and user of the records that
  // are not deleted, in physical order, read through a handle of their own.
  QList<QPair<int, QString>> LoggedJobs() {
    dbf::TDbf log;
    app::DeclareJobLog(log);
    log.SetFilePath(dir_->filePath("data/").toStdString());
    log.SetTableName("main.dbf");
    log.SetReadOnly(true);
    log.Open();
    QList<QPair<int, QString>> jobs;
    for (log.First(); !log.Eof(); log.Next()) {
      const dataset::TField& id = log.FieldByName("JOB_ID");
      jobs.append({id.IsNull() ? 0 : id.AsInteger(), ui::AnsiToQString(log.FieldByName("USERNAME").AsString())});
    }
    return jobs;
  }
  QList<int> JobIds() {
    QList<int> ids;
    for (const auto& job : LoggedJobs()) ids << job.first;
    return ids;
  }
  QString UserOf(int job_id) {
    for (const auto& job : LoggedJobs())
      if (job.first == job_id) return job.second;
    return "(none)";
  }
  // Puts the grid's cursor on `row` of the jobs shown, in the column of the user.
  void ChooseRow(int row) {
    form_->DBGrid1->setFocus();
    form_->DBGrid1->setCurrentIndex(form_->DBGrid1->Model().index(row, kUserColumn));
  }
  static constexpr int kUserColumn = 4;

  std::unique_ptr<QTemporaryDir> dir_;
  std::unique_ptr<spooler::SimulatedSpooler> spooler_;
  std::unique_ptr<ui::TMainForm> form_;
};

void MainFormTest::init() {
  dir_ = std::make_unique<QTemporaryDir>();
  spooler_ = std::make_unique<spooler::SimulatedSpooler>();
  spooler_->AddPrinter("Office-Laser");
  spooler_->AddPrinter("Accounting");
  form_ = std::make_unique<ui::TMainForm>(*spooler_, dir_->filePath("pagorix").toStdString());
  form_->OnCloseQuery = [](ui::TMainForm&, bool& can_close) { can_close = true; };
  form_->show();
  QVERIFY(QTest::qWaitForWindowExposed(form_.get()));
}

void MainFormTest::cleanup() {
  form_.reset();
  spooler_.reset();
  dir_.reset();
}

void MainFormTest::windowSizeCaptionFlagsAndFont() {
  QCOMPARE(form_->windowTitle(), QString("Pagorix 1.0"));
  QCOMPARE(form_->size(), QSize(597, 406));
  QCOMPARE(form_->minimumSize(), QSize(597, 406));
  form_->resize(400, 300);
  QCOMPARE(form_->size(), QSize(597, 406));
  const Qt::WindowFlags flags = form_->windowFlags();
  // Not on top of everything: a report it opens must come in front of it.
  QVERIFY(!(flags & Qt::WindowStaysOnTopHint));
  QVERIFY(flags & Qt::CustomizeWindowHint);
  for (Qt::WindowType button : {Qt::WindowSystemMenuHint, Qt::WindowMinimizeButtonHint,
                                Qt::WindowMaximizeButtonHint, Qt::WindowCloseButtonHint})
    QVERIFY(!(flags & button));
  QCOMPARE(form_->font().family(), QString("MS Sans Serif"));
  QCOMPARE(form_->font().pointSize(), 8);
  // Where that font is missing a near one is used; it must hold Cyrillic.
  QVERIFY(QFontMetrics(form_->font()).inFontUcs4(U'Ж'));
  // Centred on the screen.
  const QRect screen = form_->screen()->availableGeometry();
  const QPoint offset = form_->frameGeometry().center() - screen.center();
  QVERIFY2(qAbs(offset.x()) <= 2 && qAbs(offset.y()) <= 2, qPrintable(QString("%1,%2").arg(offset.x()).arg(offset.y())));
}

void MainFormTest::menuCaptionsHintsAndNoShortcuts() {
  const QList<QAction*> menus = form_->menuBar()->actions();
  QCOMPARE(menus.size(), 2);
  QCOMPARE(menus[0]->text(), QString("Программа"));
  QCOMPARE(menus[1]->text(), QString("Сервис"));
  struct Item {
    const char* name;
    const char* caption;
    const char* hint;
  };
  const QList<QList<Item>> expected{
      {{"ContinueMnu", "Продолжить", "Продолжать мониторинг и спрятать"},
       {"N2", "", ""},
       {"CloseMnu", "Выгрузить", "Закрыть программу"}},
      {{"CustomReportMnu", "Отчет по выделенному", "Сформировать отчет по выделенному пункту"},
       {"FullReportMnu", "Полный отчет", "Сформировать полный отчет по заданиям"},
       {"SummaryReportMnu", "Сводный отчет",
        "Итоги по пользователям, принтерам, компьютерам и дням за период, задания и диаграммы"},
       {"N6", "", ""},
       {"ArchiveAndClearMnu", "Архивация и очистка", "Архивация базы и очистка"},
       {"N8", "", ""},
       {"PasswordMnu", "Пароль", "Смена пароля на выход из программы"}}};
  for (int m = 0; m < 2; ++m) {
    const QList<QAction*> items = menus[m]->menu()->actions();
    QCOMPARE(items.size(), expected[m].size());
    for (int i = 0; i < items.size(); ++i) {
      const Item& item = expected[m][i];
      QCOMPARE(items[i]->objectName(), QString(item.name));
      QCOMPARE(items[i]->isSeparator(), QString(item.caption).isEmpty());
      QCOMPARE(items[i]->text(), QString(item.caption));
      QCOMPARE(items[i]->statusTip(), QString(item.hint));
      QVERIFY(items[i]->shortcut().isEmpty());
      QVERIFY(!items[i]->text().contains('&'));
      QVERIFY(items[i]->toolTip() == items[i]->text() || items[i]->isSeparator() || items[i]->toolTip().isEmpty());
    }
  }
  QVERIFY(!menus[0]->text().contains('&') && !menus[1]->text().contains('&'));
}

void MainFormTest::statusTextsAndHints() {
  QCOMPARE(form_->StatusPanel0->text(), QString());
  form_->HideToTray();
  QCOMPARE(form_->StatusPanel0->text(), QString("Мониторинг..."));
  form_->ShowFromTray();
  QCOMPARE(form_->StatusPanel0->text(), QString("Мониторинг..."));

  // The pointer rests on the grid: its hint goes to panel 1 only.
  QEnterEvent enter(QPointF(5, 5), QPointF(5, 5), QPointF(5, 5));
  QApplication::sendEvent(form_->DBGrid1, &enter);
  QCOMPARE(form_->StatusPanel1->text(), QString("Перечень всех выполненных заданий печати"));
  QCOMPARE(form_->StatusPanel0->text(), QString("Мониторинг..."));
  QEvent leave(QEvent::Leave);
  QApplication::sendEvent(form_->DBGrid1, &leave);
  QCOMPARE(form_->StatusPanel1->text(), QString());

  QApplication::sendEvent(form_->PrintersCB, &enter);
  QCOMPARE(form_->StatusPanel1->text(), QString("Принтер, который мониторится"));

  // A highlighted menu item: its hint, the status text stays.
  Action("FullReportMnu")->showStatusText(form_->menuBar());
  QCOMPARE(form_->StatusPanel1->text(), QString("Сформировать полный отчет по заданиям"));
  QCOMPARE(form_->StatusPanel0->text(), QString("Мониторинг..."));
  QVERIFY(form_->statusBar()->currentMessage().isEmpty());

  // The core's status texts reach panel 0.
  form_->SetStatusText("Готово");
  QCOMPARE(form_->StatusPanel0->text(), QString("Готово"));
  QCOMPARE(form_->StatusPanel1->text(), QString("Сформировать полный отчет по заданиям"));
}

void MainFormTest::layoutFollowsTheWindow() {
  QProgressBar* progress = form_->ProgressBarOperations;
  QCOMPARE(progress->parentWidget(), static_cast<QWidget*>(form_->StatusBar1));
  QVERIFY(progress->isHidden());
  QVERIFY(form_->StatusPanel0->width() >= 100);
  // At the smallest size: the grid on top (at least its designed 305
  // pixels), 8 pixels, the printer list, 7 pixels, the status bar.
  const QRect grid = form_->DBGrid1->geometry();
  QCOMPARE(grid.topLeft(), QPoint(0, 0));
  QCOMPARE(grid.width(), form_->centralWidget()->width());
  QVERIFY(grid.height() >= 305);
  QCOMPARE(form_->PrintersCB->y(), grid.height() + 8);
  QCOMPARE(form_->PrintersCB->height(), 21);
  QCOMPARE(form_->centralWidget()->height() - form_->PrintersCB->geometry().bottom() - 1, 7);
  // The search box ends the printer row, 4 pixels from the right edge.
  const auto search_beside_printers = [&] {
    const QRect search = form_->SearchEdit->geometry();
    QCOMPARE(search.top(), form_->PrintersCB->y());
    QCOMPARE(search.height(), 21);
    QCOMPARE(search.width(), 200);
    QCOMPARE(search.left(), form_->PrintersCB->geometry().right() + 1 + 4);
    QCOMPARE(search.right() + 1, form_->centralWidget()->width() - 4);
  };
  search_beside_printers();

  // Growing: the grid keeps its height, the list its distance to the
  // bottom, both follow the width.
  form_->resize(800, 600);
  QCOMPARE(form_->DBGrid1->geometry(), QRect(0, 0, form_->centralWidget()->width(), grid.height()));
  QCOMPARE(form_->centralWidget()->height() - form_->PrintersCB->geometry().bottom() - 1, 7);
  QCOMPARE(form_->PrintersCB->width(), form_->centralWidget()->width() - 4 - 200 - 4);
  search_beside_printers();
  QCOMPARE(form_->StatusBar1->geometry().bottom(), form_->height() - 1);

  // A report shows it while it runs, in panel 1's place up to the right
  // edge, and the panel comes back after it. No event is processed between
  // (a report does not return to the event loop).
  form_->ShowProgress(true);
  form_->SetProgress(30, 60);
  QVERIFY(progress->isVisible());
  QVERIFY(form_->StatusPanel1->isHidden());
  QVERIFY(progress->geometry().left() > form_->StatusPanel0->geometry().right());
  QVERIFY(progress->geometry().right() <= form_->StatusBar1->width() - 1);
  QVERIFY(progress->width() > form_->StatusBar1->width() / 2);
  QCOMPARE(progress->value(), 30);
  QCOMPARE(progress->maximum(), 60);
  form_->ShowProgress(false);
  QVERIFY(progress->isHidden());
  QVERIFY(form_->StatusPanel1->isVisible());
}

void MainFormTest::theStatusTextIsShownWholeBesideTheProgressBar() {
  QProgressBar* progress = form_->ProgressBarOperations;
  form_->ShowProgress(true);
  // The program's texts, and a longer one another part may set.
  for (const char* text : {"Мониторинг...", "Формирование отчета", "Запись в Excel", "Запись в файл", "Готово",
                           "Сервер печати не отвечает: задания не записываются"}) {
    form_->SetStatusText(text);
    const QLabel* panel = form_->StatusPanel0;
    const int needed = panel->fontMetrics().horizontalAdvance(QString(text));
    QVERIFY2(panel->contentsRect().width() >= needed,
             qPrintable(QString("%1: %2 < %3").arg(text).arg(panel->contentsRect().width()).arg(needed)));
    QVERIFY2(progress->geometry().left() > panel->geometry().right(), text);
    QVERIFY(progress->width() > 0);
  }
  // A panel added at the right edge gets its room; the progress bar ends
  // before it.
  auto* counts = new QLabel(QString("Заданий: 12345"), form_->StatusBar1);
  form_->StatusBar1->addPermanentWidget(counts);
  form_->StatusBar1Resize();
  QVERIFY(counts->isVisible());
  QVERIFY(counts->width() >= counts->fontMetrics().horizontalAdvance(counts->text()));
  QVERIFY(progress->geometry().right() < counts->geometry().left());
  QVERIFY(counts->geometry().right() <= form_->StatusBar1->width() - 1);
  form_->ShowProgress(false);
}

void MainFormTest::aPrinterChosenInTheWindowIsWatchedAtOnce() {
  QCOMPARE(form_->PrintersCB->count(), 2);
  QCOMPARE(form_->PrintersCB->itemText(0), QString("Office-Laser"));
  QCOMPARE(form_->PrintersCB->itemText(1), QString("Accounting"));
  QCOMPARE(form_->PrintersCB->currentIndex(), 0);
  QCOMPARE(form_->PrintersCB->maxVisibleItems(), 10);
  QVERIFY(!form_->PrintersCB->isEditable());
  // The printer watched is stored from the start, before any choice.
  QCOMPARE(platform::TIniFile(dir_->filePath("pagorix.ini").toStdString()).ReadString("Main", "Printer name", ""),
           std::string("Office-Laser"));
  ChooseInTheList(1);
  QCOMPARE(form_->Core().MonitoredPrinter(), std::string("Accounting"));
  QCOMPARE(form_->PrintersCB->currentText(), QString("Accounting"));
  spooler::JobEntry job;
  job.job_id = 3;
  job.user_name = "anna";
  job.submitted_at = platform::UnixSecondsFromUtc({2024, 3, 5, 14, 7, 33});
  spooler_->AddJob("Accounting", job);
  QTRY_COMPARE_WITH_TIMEOUT(form_->Core().Dbf_Main().RecordCount(), 1, 5000);
  platform::TIniFile ini(dir_->filePath("pagorix.ini").toStdString());
  QCOMPARE(ini.ReadString("Main", "Printer name", ""), std::string("Accounting"));
  QCOMPARE(ini.ReadInteger("Main", "Printer to monitor", 99), 1);
}

void MainFormTest::theListShowsThePrinterWaitedFor() {
  // The chosen printer is gone: it is waited for (no box), the status says
  // that the scheduler lacks it, and the list names it as waited for.
  spooler_->RemovePrinter("Accounting");
  QCOMPARE(AnsweringBoxes([&] { ChooseInTheList(1); }).size(), 0);
  QTRY_COMPARE_WITH_TIMEOUT(form_->StatusPanel0->text(), QString("Принтер не найден на сервере печати"), 10000);
  QCOMPARE(form_->Core().MonitoredPrinter(), std::string());
  QCOMPARE(form_->PrintersCB->currentIndex(), -1);
  QCOMPARE(form_->PrintersCB->placeholderText(), QString("Accounting (ожидание)"));
  // Once it is back it is watched, and its entry is the list's choice.
  spooler_->AddPrinter("Accounting");
  QTRY_COMPARE_WITH_TIMEOUT(form_->Core().MonitoredPrinter(), std::string("Accounting"), 10000);
  QCOMPARE(form_->PrintersCB->currentText(), QString("Accounting"));
}

void MainFormTest::theListShowsWhatAStartWaitsFor() {
  // A scheduler that does not answer at start: the stored printer is
  // named as waited for; with none stored, the list says that the first
  // printer is waited for; nothing says that no printer is watched.
  const struct {
    const char* stored;
    QString shown;
    std::string watched_then;
  } cases[] = {
      {"Accounting", QString("Accounting (ожидание)"), "Accounting"},
      {nullptr, QString("Ожидание принтера сервера печати"), "Office-Laser"},
  };
  for (const auto& c : cases) {
    form_.reset();
    QFile::remove(dir_->filePath("pagorix.ini"));
    if (c.stored) platform::TIniFile(dir_->filePath("pagorix.ini").toStdString()).WriteString("Main", "Printer name", c.stored);
    spooler_->SetAnswering(false);
    form_ = std::make_unique<ui::TMainForm>(*spooler_, dir_->filePath("pagorix").toStdString());
    form_->OnCloseQuery = [](ui::TMainForm&, bool& can_close) { can_close = true; };
    QCOMPARE(form_->Core().MonitoredPrinter(), std::string());
    QCOMPARE(form_->PrintersCB->currentIndex(), -1);
    QCOMPARE(form_->PrintersCB->placeholderText(), c.shown);
    spooler_->SetAnswering(true);
    QTRY_COMPARE_WITH_TIMEOUT(form_->Core().MonitoredPrinter(), c.watched_then, 10000);
    QCOMPARE(form_->PrintersCB->currentText(), QString::fromStdString(c.watched_then));
  }
}

void MainFormTest::hidesOneSecondAfterStart() {
  QVERIFY(form_->HideTimer != nullptr);
  QCOMPARE(form_->HideTimer->interval(), 1000);
  QVERIFY(!form_->TrayIcon1->Active());
  // It fires once, a second after the start (a loaded machine may serve
  // the timer late).
  QTRY_VERIFY_WITH_TIMEOUT(form_->HideTimer == nullptr, 10000);
  QVERIFY(form_->TrayIcon1->Active());
  QCOMPARE(form_->StatusPanel0->text(), QString("Мониторинг..."));
  if (QSystemTrayIcon::isSystemTrayAvailable()) {
    QVERIFY(!form_->isVisible());
  } else {
    // No notification area here: the window stays reachable, minimised.
    QVERIFY(form_->isVisible());
    QVERIFY(form_->isMinimized());
  }
}

void MainFormTest::trayTransitions() {
  QCOMPARE(form_->TrayIcon1->ToolTip(), QString("Pagorix"));
  QVERIFY(!form_->TrayIcon1->Icon().isNull());
  Action("ContinueMnu")->trigger();
  QVERIFY(form_->TrayIcon1->Active());
  QVERIFY(!form_->isVisible() || form_->isMinimized());
  // A double click begins with a button release, which already shows it.
  form_->TrayIcon1->HandleActivation(QSystemTrayIcon::Trigger, QPoint(1, 1));
  QVERIFY(form_->isVisible());
  QVERIFY(!form_->isMinimized());
  QVERIFY(!form_->TrayIcon1->Active());
  form_->TrayIcon1->HandleActivation(QSystemTrayIcon::DoubleClick, QPoint(1, 1));
  QVERIFY(form_->isVisible());
  QVERIFY(!form_->TrayIcon1->Active());
  form_->HideToTray();
  form_->HideToTray();  // twice: still one icon, still reachable
  QVERIFY(form_->TrayIcon1->Active());
  form_->ShowFromTray();
  QVERIFY(form_->isVisible() && !form_->isMinimized());
}

void MainFormTest::closeQueryDecides() {
  int asked = 0;
  bool answer = false;
  form_->OnCloseQuery = [&](ui::TMainForm&, bool& can_close) {
    ++asked;
    can_close = answer;
  };
  const QString settings = dir_->filePath("pagorix.ini");
  const auto contents = [&] {
    QFile file(settings);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
  };
  const QByteArray before = contents();
  Action("CloseMnu")->trigger();
  QCOMPARE(asked, 1);
  QVERIFY(form_->isVisible());
  QCOMPARE(contents(), before);  // nothing ended
  answer = true;
  QVERIFY(form_->close());
  QCOMPARE(asked, 2);
  QVERIFY(!form_->isVisible());
  QVERIFY(!form_->TrayIcon1->Active());
}

void MainFormTest::aLogOffAsksTheCloseQuery() {
  int asked = 0;
  bool answer = false;
  form_->OnCloseQuery = [&](ui::TMainForm&, bool& can_close) {
    ++asked;
    can_close = answer;
  };
  // Refused: the log-off is cancelled, and the toolkit's own attempt to
  // close the windows right after it is refused without a second question.
  QVERIFY(!form_->SessionCloseQuery(true));
  QVERIFY(!form_->close());
  QCOMPARE(asked, 1);
  QVERIFY(form_->isVisible());
  QCoreApplication::processEvents();
  // Later closes ask again; an accepted log-off closes the window once.
  answer = true;
  QVERIFY(form_->SessionCloseQuery(true));
  QCOMPARE(asked, 2);
  QVERIFY(!form_->isVisible());
}

void MainFormTest::aFailingMenuCommandShowsTheErrorBox() {
  PrintJob(1);  // a log with something to archive
  QStringList shown;
  ui::SetErrorBoxPresenter([&](const QString& caption, const QString& text) { shown << caption + "|" + text; });
  // The archive cannot be written: its folder is a file.
  const QString reports = QString::fromStdString(form_->Core().ReportsPath());
  QVERIFY(QDir(reports).removeRecursively());
  QFile blocker(reports.chopped(1));
  QVERIFY(blocker.open(QIODevice::WriteOnly));
  blocker.close();
  Action("ArchiveAndClearMnu")->trigger();
  ui::SetErrorBoxPresenter({});
  QCOMPARE(shown.size(), 1);
  QVERIFY2(shown[0].startsWith("Pagorix|"), qPrintable(shown[0]));
  QVERIFY(form_->isVisible());
  QVERIFY(form_->ProgressBarOperations->isHidden());
  QVERIFY(form_->Core().Dbf_Main().Active());
  QCOMPARE(form_->Core().Dbf_Main().RecordCount(), 1);
}

void MainFormTest::theArchiveTellsTheFileItWentTo() {
  // Two archives, likely within one second: each box names its own file.
  QStringList named;
  for (int round = 1; round <= 2; ++round) {
    spooler::JobEntry job;
    job.job_id = round;
    job.user_name = "anna";
    job.total_pages = 1;
    job.submitted_at = platform::UnixSecondsFromUtc({2024, 3, 5, 14, 7, 33});
    spooler_->AddJob("Office-Laser", job);
    QTRY_COMPARE(form_->Core().Dbf_Main().RecordCount(), 1);
    // The job leaves the queue first: one still queued is recorded again by
    // the next scan after the log was emptied (a scan may run while the box
    // is open).
    const int listings = spooler_->listing_count();
    spooler_->RemoveJob("Office-Laser", round);
    QTRY_VERIFY(spooler_->listing_count() > listings);
    const QStringList boxes = AnsweringBoxes([&] { Action("ArchiveAndClearMnu")->trigger(); });
    QCOMPARE(boxes.size(), 1);
    QVERIFY2(boxes[0].startsWith("Информация|Журнал заданий перенесен в архив"), qPrintable(boxes[0]));
    const QString path = boxes[0].section('\n', -1);
    QVERIFY2(path.startsWith(dir_->filePath("reports/")) && path.endsWith(".xls"), qPrintable(path));
    QVERIFY(QFile::exists(path));
    QVERIFY(!named.contains(path));
    named << path;
    QCOMPARE(form_->Core().Dbf_Main().RecordCount(), 0);
  }
  QCOMPARE(QDir(dir_->filePath("reports")).entryList({"*.xls"}, QDir::Files).size(), 2);
  // The log is empty now: nothing is archived, and the box says so.
  const QStringList boxes = AnsweringBoxes([&] { Action("ArchiveAndClearMnu")->trigger(); });
  QCOMPARE(boxes.size(), 1);
  QVERIFY2(boxes[0].startsWith("Информация|Журнал заданий пуст: архивировать нечего."), qPrintable(boxes[0]));
  QCOMPARE(QDir(dir_->filePath("reports")).entryList({"*.xls"}, QDir::Files).size(), 2);
  QCOMPARE(QDir(dir_->filePath("reports")).entryList({"*.dbf"}, QDir::Files).size(), 2);
}

void MainFormTest::aFailedHandOverLeavesTheReportDone() {
  // No spreadsheet application takes the workbook: the box names the file,
  // and the status no longer says the workbook is being written.
  struct NoSpreadsheet : workbook::DesktopOpener {
    bool Open(const std::string&, std::string& reason) override {
      reason = "no application";
      return false;
    }
  };
  static NoSpreadsheet opener;  // outlives the window, as the opener must
  form_->SetSpreadsheetOpener(opener);
  PrintJob(1);
  QStringList shown;
  ui::SetErrorBoxPresenter([&](const QString&, const QString& text) { shown << text; });
  Action("FullReportMnu")->trigger();
  ui::SetErrorBoxPresenter({});
  QCOMPARE(shown.size(), 1);
  QVERIFY2(shown[0].contains(dir_->filePath("reports/")), qPrintable(shown[0]));
  QCOMPARE(form_->StatusPanel0->text(), QString("Готово"));
  QVERIFY(form_->ProgressBarOperations->isHidden());
}

void MainFormTest::aScanDuringTheDeleteQuestionDeletesTheChosenRecord_data() {
  QTest::addColumn<int>("row");
  QTest::addColumn<QList<int>>("left");
  QTest::newRow("first record") << 0 << QList<int>{2, 3, 41};
  QTest::newRow("last record") << 2 << QList<int>{1, 2, 41};
}

void MainFormTest::aScanDuringTheDeleteQuestionDeletesTheChosenRecord() {
  QFETCH(int, row);
  QFETCH(QList<int>, left);
  for (int id = 1; id <= 3; ++id) PrintJob(id);
  ChooseRow(row);
  // While "Удалить запись?" is open a job comes; then the operator confirms.
  bool printed = false;
  QTimer answer;
  connect(&answer, &QTimer::timeout, [&] {
    auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
    if (!box || printed) return;
    printed = true;
    QCOMPARE(box->text(), QString("Удалить запись?"));
    PrintJob(41);
    box->button(QMessageBox::Ok)->click();
  });
  answer.start(10);
  QTest::keyClick(form_->DBGrid1, Qt::Key_Delete, Qt::ControlModifier);
  QVERIFY(printed);
  QCOMPARE(JobIds(), left);
}

void MainFormTest::anEditInProgressSurvivesAScan_data() {
  QTest::addColumn<int>("row");
  QTest::newRow("first record") << 0;
  QTest::newRow("last record") << 2;
}

void MainFormTest::anEditInProgressSurvivesAScan() {
  QFETCH(int, row);
  for (int id = 1; id <= 3; ++id) PrintJob(id);
  ChooseRow(row);
  const QModelIndex cell = form_->DBGrid1->Model().index(row, kUserColumn);
  form_->DBGrid1->edit(cell);
  QVERIFY(form_->DBGrid1->Editing());
  auto* editor = form_->DBGrid1->viewport()->findChild<QLineEdit*>();
  QVERIFY(editor);
  editor->selectAll();
  editor->insert(QString("Опер"));
  QTest::keyClicks(editor, "ator");
  PrintJob(4);
  // The editor is still open on its record with what was typed.
  QVERIFY(form_->DBGrid1->Editing());
  QCOMPARE(editor->text(), QString("Оперator"));
  QTest::keyClick(editor, Qt::Key_Return);
  QTRY_VERIFY(!form_->DBGrid1->Editing());
  QCOMPARE(UserOf(row + 1), QString("Оперator"));
  QCOMPARE(UserOf(4), QString("user4"));
  QCOMPARE(JobIds(), (QList<int>{1, 2, 3, 4}));
}

void MainFormTest::aNewRowInProgressSurvivesAScan() {
  for (int id = 1; id <= 2; ++id) PrintJob(id);
  ChooseRow(1);
  QTest::keyClick(form_->DBGrid1, Qt::Key_Insert);
  QCOMPARE(form_->Core().Dbf_Main().State(), dataset::dsInsert);
  PrintJob(3);
  // The empty row is there again, after the new job, and takes what is typed.
  QCOMPARE(form_->Core().Dbf_Main().State(), dataset::dsInsert);
  const int new_row = form_->DBGrid1->Model().CurrentRow();
  QCOMPARE(form_->DBGrid1->Model().index(new_row, kUserColumn).data().toString(), QString());
  QCOMPARE(form_->DBGrid1->Model().index(new_row - 1, kUserColumn).data().toString(), QString("user3"));
  QVERIFY(form_->DBGrid1->Model().setData(form_->DBGrid1->Model().index(new_row, kUserColumn), QString("added"),
                                          Qt::EditRole));
  QCOMPARE(JobIds(), (QList<int>{1, 2, 3, 0}));
  QCOMPARE(UserOf(3), QString("user3"));
  QCOMPARE(UserOf(0), QString("added"));
}

void MainFormTest::theGridFollowsNewJobsOnlyFromTheLastRecord() {
  for (int id = 1; id <= 3; ++id) PrintJob(id);
  // On the last record the operator is watching the log's end.
  ChooseRow(2);
  PrintJob(4);
  QCOMPARE(form_->Core().Dbf_Main().FieldByName("JOB_ID").AsInteger(), 4);
  // Elsewhere the chosen record stays, on its row.
  ChooseRow(1);
  PrintJob(5);
  QCOMPARE(form_->Core().Dbf_Main().FieldByName("JOB_ID").AsInteger(), 2);
  QCOMPARE(form_->DBGrid1->Model().CurrentRow(), 1);
  QCOMPARE(form_->DBGrid1->currentIndex().row(), 1);
}

void MainFormTest::aSignalDuringAScanBoxEndsInOrder() {
  // A scan fails while the watcher runs; its error box is open (a nested
  // event loop inside the watcher's hand-over) when the termination signal
  // comes. Every loop ends, and the stop after the main loop neither waits
  // for ever on the watcher nor loses the settings.
  ChooseTheWatchedPrinterAndForgetTheFile();
  bool box_shown = false;
  bool box_closed = false;
  ui::SetErrorBoxPresenter([&](const QString&, const QString&) {
    box_shown = true;
    form_->Terminate();
    QEventLoop modal;
    QTimer::singleShot(5000, &modal, &QEventLoop::quit);
    QElapsedTimer waited;
    waited.start();
    modal.exec();
    box_closed = waited.elapsed() < 4000;
  });
  FailTheNextScan();
  QTRY_VERIFY_WITH_TIMEOUT(box_shown, 8000);
  QVERIFY(box_closed);
  QVERIFY(form_->Terminating());
  QElapsedTimer stopping;
  stopping.start();
  form_->FinishAfterEventLoop();
  QVERIFY(stopping.elapsed() < 5000);
  ui::SetErrorBoxPresenter({});
  ui::SetErrorBoxesSuppressed(false);
  QVERIFY(!form_->Core().Dbf_Main().Active());
  platform::TIniFile ini(dir_->filePath("pagorix.ini").toStdString());
  QCOMPARE(ini.ReadInteger("Main", "Printer to monitor", 99), 0);
  QCOMPARE(ini.ReadString("Main", "Printer name", ""), std::string("Office-Laser"));
}

void MainFormTest::aStopInsideAScanBoxRunsAfterTheLoop() {
  // The stop asked for inside a scan's error box is put off by the core;
  // the stop after the main loop then does it: watcher stopped, settings
  // saved.
  ChooseTheWatchedPrinterAndForgetTheFile();
  bool box_shown = false;
  ui::SetErrorBoxPresenter([&](const QString&, const QString&) {
    box_shown = true;
    form_->FormDestroy();
  });
  FailTheNextScan();
  QTRY_VERIFY_WITH_TIMEOUT(box_shown, 8000);
  ui::SetErrorBoxPresenter({});
  QVERIFY(form_->Core().ShutdownDeferred());
  QVERIFY(form_->Core().NotifyThread() != nullptr);
  form_->FinishAfterEventLoop();
  QVERIFY(form_->Core().NotifyThread() == nullptr);
  platform::TIniFile ini(dir_->filePath("pagorix.ini").toStdString());
  QCOMPARE(ini.ReadInteger("Main", "Printer to monitor", 99), 0);
  QCOMPARE(ini.ReadString("Main", "Printer name", ""), std::string("Office-Laser"));
}

void MainFormTest::aTableThatCannotBeOpenedStopsTheStart() {
  // The data folder cannot be made: a file has its name.
  QTemporaryDir dir;
  QFile blocker(dir.filePath("data"));
  QVERIFY(blocker.open(QIODevice::WriteOnly));
  blocker.close();
  QStringList shown;
  const std::unique_ptr<ui::TMainForm> started = StartShowingErrorBoxes(dir, shown);
  ui::TMainForm& form = *started;
  QCOMPARE(shown.size(), 1);
  QVERIFY(shown[0].startsWith("Pagorix|"));
  QVERIFY(shown[0].endsWith('.'));
  // No watcher, no hide timer: the window stays, its menu works.
  QVERIFY(form.HideTimer == nullptr);
  QVERIFY(!form.Core().NotifyThread());
  QCOMPARE(form.PrintersCB->count(), 0);
  form.OnCloseQuery = [](ui::TMainForm&, bool& can_close) { can_close = true; };
  form.show();
  QTest::qWait(1100);
  QVERIFY(form.isVisible() && !form.isMinimized());
  QVERIFY(form.findChild<QAction*>("ContinueMnu")->isEnabled());
}

void MainFormTest::aDamagedJobLogIsNamedInTheErrorBox() {
  for (const QByteArray& damaged : {QByteArray(), QByteArray("this is no table")}) {
    QTemporaryDir dir;
    QDir().mkpath(dir.filePath("data"));
    QFile log(dir.filePath("data/main.dbf"));
    QVERIFY(log.open(QIODevice::WriteOnly));
    log.write(damaged);
    log.close();
    QStringList shown;
    StartShowingErrorBoxes(dir, shown)->OnCloseQuery = [](ui::TMainForm&, bool& can_close) { can_close = true; };
    QCOMPARE(shown.size(), 1);
    QCOMPARE(shown[0], "Pagorix|Table file \"" + dir.filePath("data/main.dbf") + "\" cannot be opened: Invalid DBF file.");
  }
}

}  // namespace

void MainFormTest::accountingColumnsAreSwitchedOnFromTheTitlesMenu() {
  spooler::JobEntry job;
  job.job_id = 9;
  job.user_name = "anna";
  job.pages_printed = 6;
  job.submitted_at = platform::UnixSecondsFromUtc({2024, 3, 5, 14, 7, 33});
  job.state = spooler::JobState::kCompleted;
  job.copies = 2;
  job.sides = "two-sided-long-edge";
  job.media = "na_letter_8.5x11in";
  spooler_->AddJob("Office-Laser", job);
  ui::TGridModel& model = form_->DBGrid1->Model();
  QTRY_COMPARE(model.rowCount(), 1);
  QCOMPARE(model.columnCount(), 6);  // the job log's six columns by default

  for (const char* field : {"OUTCOME", "COPIES", "SIDES", "MEDIA"}) {
    std::unique_ptr<QMenu> menu = form_->MakeColumnsMenu();
    QAction* action = menu->findChild<QAction*>(field);
    QVERIFY(action);
    QVERIFY(!action->isChecked());
    action->trigger();
  }
  QCOMPARE(model.columnCount(), 10);
  QCOMPARE(model.headerData(6, Qt::Horizontal, Qt::DisplayRole).toString(), QString("Состояние"));
  QCOMPARE(model.headerData(7, Qt::Horizontal, Qt::DisplayRole).toString(), QString("Копий"));
  QCOMPARE(model.data(model.index(0, 6), Qt::DisplayRole).toString(), QString("выполнено"));
  QCOMPARE(model.data(model.index(0, 7), Qt::DisplayRole).toString(), QString("2"));
  QCOMPARE(model.data(model.index(0, 8), Qt::DisplayRole).toString(), QString("двусторонняя (длинный край)"));
  // Paper by its usual name.
  QCOMPARE(model.headerData(9, Qt::Horizontal, Qt::DisplayRole).toString(), QString("Бумага"));
  QCOMPARE(model.data(model.index(0, 9), Qt::DisplayRole).toString(), QString("Letter"));
  QVERIFY(!(model.flags(model.index(0, 7)) & Qt::ItemIsEditable));

  // A change of the accounting record alone shows at once.
  spooler_->UpdateJob("Office-Laser", 9, [](spooler::JobEntry& entry) { entry.copies = 3; });
  QTRY_COMPARE(model.data(model.index(0, 7), Qt::DisplayRole).toString(), QString("3"));

  // The choice is kept for the next start.
  form_.reset();
  form_ = std::make_unique<ui::TMainForm>(*spooler_, dir_->filePath("pagorix").toStdString());
  form_->OnCloseQuery = [](ui::TMainForm&, bool& can_close) { can_close = true; };
  QCOMPARE(form_->DBGrid1->Model().columnCount(), 10);
  std::unique_ptr<QMenu> menu = form_->MakeColumnsMenu();
  menu->findChild<QAction*>("COPIES")->trigger();
  QCOMPARE(form_->DBGrid1->Model().columnCount(), 9);
  QCOMPARE(form_->AccountingColumns(), (std::vector<std::string>{"OUTCOME", "SIDES", "MEDIA"}));
}

// Ticking columns one after the other: the menu stays open for the next
// tick (by mouse or keyboard); Escape closes it.
void MainFormTest::theColumnsMenuStaysOpenWhileTicking() {
  std::unique_ptr<QMenu> menu = form_->MakeColumnsMenu();
  menu->popup(form_->DBGrid1->horizontalHeader()->mapToGlobal(QPoint(10, 5)));
  QVERIFY(QTest::qWaitForWindowExposed(menu.get()));
  for (const char* field : {"OUTCOME", "MEDIA", "OUTCOME"}) {
    QAction* action = menu->findChild<QAction*>(field);
    QVERIFY(action);
    const bool was = action->isChecked();
    QTest::mouseClick(menu.get(), Qt::LeftButton, {}, menu->actionGeometry(action).center());
    QVERIFY2(menu->isVisible(), field);
    QCOMPARE(action->isChecked(), !was);
  }
  QCOMPARE(form_->AccountingColumns(), (std::vector<std::string>{"MEDIA"}));
  QAction* copies = menu->findChild<QAction*>("COPIES");
  menu->setActiveAction(copies);
  QTest::keyClick(menu.get(), Qt::Key_Space);
  QVERIFY(menu->isVisible());
  QVERIFY(copies->isChecked());
  QCOMPARE(form_->AccountingColumns(), (std::vector<std::string>{"COPIES", "MEDIA"}));
  QTest::keyClick(menu.get(), Qt::Key_Escape);
  QTRY_VERIFY(!menu->isVisible());
}

void MainFormTest::trayAndStatusSayWhenItCannotSee() {
  const QString monitoring = QString::fromUtf8("Мониторинг...");
  form_->HideToTray();
  QCOMPARE(form_->StatusPanel0->text(), monitoring);
  const QImage watching_icon = form_->TrayIcon1->Icon().pixmap(16, 16).toImage();

  form_->SetWatchStatus(app::TWatchStatus::kSpoolerSilent, "Office-Laser");
  QCOMPARE(form_->StatusPanel0->text(), QString::fromUtf8("Нет связи с сервером печати"));
  QCOMPARE(form_->TrayIcon1->ToolTip(), QString::fromUtf8("Pagorix: Нет связи с сервером печати"));
  QVERIFY(form_->TrayIcon1->Icon().pixmap(16, 16).toImage() != watching_icon);
  QCOMPARE(form_->TrayMessages.size(), size_t{1});
  QVERIFY(form_->TrayMessages[0].second.contains(QString::fromUtf8("Office-Laser")));
  // Showing and hiding the window keeps saying it.
  form_->ShowFromTray();
  QCOMPARE(form_->StatusPanel0->text(), QString::fromUtf8("Нет связи с сервером печати"));

  form_->SetWatchStatus(app::TWatchStatus::kWatching, "Office-Laser");
  QCOMPARE(form_->StatusPanel0->text(), monitoring);
  QCOMPARE(form_->TrayIcon1->ToolTip(), QString("Pagorix"));
  QCOMPARE(form_->TrayIcon1->Icon().pixmap(16, 16).toImage(), watching_icon);
  QCOMPARE(form_->TrayMessages.size(), size_t{2});
  QCOMPARE(form_->TrayMessages[1].second, QString::fromUtf8("Связь с сервером печати восстановлена, задания записываются"));
}

void MainFormTest::trayAndStatusSayHowFullTheLogIs() {
  form_->HideToTray();
  const QImage watching_icon = form_->TrayIcon1->Icon().pixmap(16, 16).toImage();
  const std::string warning = app::JobLogFillNotice(app::TJobLogFill::kPast80, 16, 20);
  form_->SetJobLogFill(app::TJobLogFill::kPast80, app::JobLogFillStatus(app::TJobLogFill::kPast80), warning);
  QCOMPARE(form_->StatusPanel0->text(), QString::fromUtf8("Журнал заполнен на 80 %"));
  QCOMPARE(form_->TrayIcon1->ToolTip(), QString::fromUtf8("Pagorix: Журнал заполнен на 80 %"));
  QCOMPARE(form_->TrayIcon1->Icon().pixmap(16, 16).toImage(), watching_icon);  // still recording
  QCOMPARE(form_->TrayMessages.size(), size_t{1});
  QCOMPARE(form_->TrayMessages[0].second, QString::fromStdString(warning));
  // A start with the log that full: said in the status, no second message.
  form_->SetJobLogFill(app::TJobLogFill::kFull, app::JobLogFillStatus(app::TJobLogFill::kFull), "");
  QCOMPARE(form_->StatusPanel0->text(), QString::fromUtf8("Журнал заполнен: задания не записываются"));
  QVERIFY(form_->TrayIcon1->Icon().pixmap(16, 16).toImage() != watching_icon);
  QCOMPARE(form_->TrayMessages.size(), size_t{1});
  form_->SetJobLogFill(app::TJobLogFill::kRoomy, "", "");
  QCOMPARE(form_->StatusPanel0->text(), QString::fromUtf8("Мониторинг..."));
  QCOMPARE(form_->TrayIcon1->ToolTip(), QString("Pagorix"));
}

// The central log's trouble: in the status bar in place of "Мониторинг..."
// (the watch's own trouble comes first), in the tooltip beside it, and its
// messages in the tray; gone again once the records are in.
void MainFormTest::trayAndStatusSayWhenTheCentralLogIsAway() {
  const QString monitoring = QString::fromUtf8("Мониторинг...");
  const QString away = QString::fromUtf8("Центральный журнал недоступен: 3 записи ждут отправки");
  form_->HideToTray();
  form_->SetCentralLogStatus(away.toStdString(), "Нет связи с центральным журналом", true);
  QCOMPARE(form_->StatusPanel0->text(), away);
  QCOMPARE(form_->TrayIcon1->ToolTip(), QString::fromUtf8("Pagorix: ") + away);
  QCOMPARE(form_->TrayMessages.size(), size_t{1});
  QCOMPARE(form_->TrayMessages[0].second, QString::fromUtf8("Нет связи с центральным журналом"));
  // The count changes without a message.
  const QString five = QString::fromUtf8("Центральный журнал недоступен: 5 записей ждут отправки");
  form_->SetCentralLogStatus(five.toStdString(), "", true);
  QCOMPARE(form_->StatusPanel0->text(), five);
  QCOMPARE(form_->TrayMessages.size(), size_t{1});

  form_->SetWatchStatus(app::TWatchStatus::kSpoolerSilent, "Office-Laser");
  QCOMPARE(form_->StatusPanel0->text(), QString::fromUtf8("Нет связи с сервером печати"));
  // The tooltip holds 62 characters: the watch's trouble first.
  QCOMPARE(form_->TrayIcon1->ToolTip(),
           (QString::fromUtf8("Pagorix: Нет связи с сервером печати. ") + five).left(ui::TTrayIcon::kMaxToolTipLength));
  form_->SetWatchStatus(app::TWatchStatus::kWatching, "Office-Laser");
  QCOMPARE(form_->StatusPanel0->text(), five);

  form_->SetCentralLogStatus("", "Связь с центральным журналом восстановлена: 5 записей отправлены.", false);
  QCOMPARE(form_->StatusPanel0->text(), monitoring);
  QCOMPARE(form_->TrayIcon1->ToolTip(), QString("Pagorix"));
  QCOMPARE(form_->TrayMessages.back().second,
           QString::fromUtf8("Связь с центральным журналом восстановлена: 5 записей отправлены."));
}

// Who is over a quota: in the status bar while nothing else is to be said,
// after the central log in the tooltip; each notice once in the tray.
void MainFormTest::trayAndStatusSayWhoIsOverAQuota() {
  const QString over = QString::fromUtf8("Квота исчерпана: ivanov");
  const std::string notice = "Квота пользователя ivanov исчерпана: 12 стр. из 10 стр., январь 2027";
  form_->HideToTray();
  form_->SetQuotaStatus(over.toStdString(), notice);
  QCOMPARE(form_->StatusPanel0->text(), over);
  QCOMPARE(form_->TrayIcon1->ToolTip(), QString::fromUtf8("Pagorix: ") + over);
  QCOMPARE(form_->TrayMessages.size(), size_t{1});
  QCOMPARE(form_->TrayMessages[0].second, QString::fromStdString(notice));
  const QString away = QString::fromUtf8("Центральный журнал недоступен");
  form_->SetCentralLogStatus(away.toStdString(), "", true);
  QCOMPARE(form_->StatusPanel0->text(), away);
  QCOMPARE(form_->TrayIcon1->ToolTip(), (QString::fromUtf8("Pagorix: ") + away + QString::fromUtf8(". ") + over)
                                            .left(ui::TTrayIcon::kMaxToolTipLength));
  form_->SetCentralLogStatus("", "", false);
  form_->SetQuotaStatus("", "");
  QCOMPARE(form_->StatusPanel0->text(), QString::fromUtf8("Мониторинг..."));
  QCOMPARE(form_->TrayIcon1->ToolTip(), QString("Pagorix"));
  QCOMPARE(form_->TrayMessages.size(), size_t{1});  // no message without a notice
}

// While the window is shown there is no tray icon: the window itself says
// that it cannot see, with the tray's red-crossed mark, and a report's
// status texts do not take that away.
void MainFormTest::theWindowShowsTheAlarmToo() {
  QVERIFY(!form_->TrayIcon1->Active());
  auto* alarm = form_->findChild<QWidget*>("WatchAlarm");
  QVERIFY(alarm);
  QVERIFY(!alarm->isVisible());
  const QImage usual_icon = form_->windowIcon().pixmap(16, 16).toImage();
  const int grid_top = form_->DBGrid1->geometry().top();

  form_->SetWatchStatus(app::TWatchStatus::kPrinterMissing, "Office-Laser");
  QVERIFY(alarm->isVisible());
  QString shown;
  for (const QLabel* label : alarm->findChildren<QLabel*>()) shown += label->text();
  QVERIFY2(shown.contains(QString::fromUtf8("Принтер не найден на сервере печати")), qPrintable(shown));
  QVERIFY2(shown.contains("Office-Laser"), qPrintable(shown));
  QVERIFY(form_->windowIcon().pixmap(16, 16).toImage() != usual_icon);
  // The grid makes room: nothing covers its rows.
  QVERIFY(form_->DBGrid1->geometry().top() >= alarm->geometry().bottom());
  QCOMPARE(form_->StatusPanel0->text(), QString::fromUtf8("Принтер не найден на сервере печати"));
  form_->SetStatusText("Готово");
  QVERIFY(alarm->isVisible());

  form_->SetWatchStatus(app::TWatchStatus::kWatching, "Office-Laser");
  QVERIFY(!alarm->isVisible());
  QCOMPARE(form_->windowIcon().pixmap(16, 16).toImage(), usual_icon);
  QCOMPARE(form_->DBGrid1->geometry().top(), grid_top);
}

// A printer added on the print server while the program runs appears in
// the list, one removed goes; the watched one stays, also when the server
// no longer lists it.
void MainFormTest::thePrinterListFollowsTheSpooler() {
  form_.reset();
  app::TMainCore::SetPrinterListIntervalForTesting(std::chrono::milliseconds(50));
  form_ = std::make_unique<ui::TMainForm>(*spooler_, dir_->filePath("pagorix").toStdString());
  app::TMainCore::SetPrinterListIntervalForTesting({});
  form_->OnCloseQuery = [](ui::TMainForm&, bool& can_close) { can_close = true; };
  form_->show();
  const auto listed = [&] {
    QStringList names;
    for (int i = 0; i < form_->PrintersCB->count(); ++i) names << form_->PrintersCB->itemText(i);
    return names;
  };
  QCOMPARE(listed(), (QStringList{"Office-Laser", "Accounting"}));
  spooler_->AddPrinter("Склад");
  QTRY_COMPARE(listed(), (QStringList{"Office-Laser", "Accounting", "Склад"}));
  QCOMPARE(form_->PrintersCB->currentText(), QString("Office-Laser"));
  spooler_->RemovePrinter("Accounting");
  QTRY_COMPARE(listed(), (QStringList{"Office-Laser", "Склад"}));
  spooler_->RemovePrinter("Office-Laser");
  QTRY_COMPARE(listed(), (QStringList{"Склад", "Office-Laser"}));
  QCOMPARE(form_->PrintersCB->currentText(), QString("Office-Laser"));
  QCOMPARE(form_->Core().MonitoredPrinter(), std::string("Office-Laser"));
  // A printer chosen from the new list is watched.
  ChooseInTheList(0);
  QCOMPARE(form_->Core().MonitoredPrinter(), std::string("Склад"));
}

QTEST_MAIN(MainFormTest)
#include "main_form_test.moc"
