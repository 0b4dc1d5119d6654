#include "app/ui/main_form.h"

#include <QApplication>
#include <QAbstractItemView>
#include <QBackingStore>
#include <QCloseEvent>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLayout>
#include <QMenuBar>
#include <QMessageBox>
#include <QScreen>
#include <QSessionManager>
#include <QShortcut>
#include <QStatusTipEvent>
#include <QWindow>
#include <cstdio>

#include "app/core/report_menu.h"
#include "app/core/settings/install_settings.h"
#include "app/core/settings/password.h"
#include "app/ui/ansi_text.h"
#include "app/ui/checkable_menu.h"
#include "app/ui/error_box.h"
#include "app/ui/job_log_columns.h"
#include "app/ui/message_box.h"
#include "app/ui/pass_form.h"
#include "app/ui/program_icon.h"
#include "app/ui/summary_form.h"

namespace pagorix::ui {
namespace {

constexpr const char* kMonitoringText = "Мониторинг...";
constexpr const char* kNoPrinterWatched = "Принтер не мониторится";
constexpr const char* kWaitedForSuffix = " (ожидание)";
constexpr const char* kFirstPrinterWaitedFor = "Ожидание принтера сервера печати";
constexpr std::string_view kAccountingColumnsKey = "Accounting columns";

// Layout of the client area, in pixels (left, top, width, height).
constexpr int kGridHeight = 305;
constexpr int kPrintersTop = 313;
constexpr int kPrintersHeight = 21;
constexpr int kPrintersRightGap = 4;
constexpr int kPrintersBottomGap = 7;  // to the status bar
// The status panel's designed width; it is wider where the font in use
// needs more room for the status texts.
constexpr int kStatusPanel0Width = 100;
constexpr int kStatusPanel1Width = 50;
// Between the text of the status bar's last panel and the window's right
// edge, in pixels (the text sat against the edge).
constexpr int kStatusBarRightMargin = 8;
constexpr int kSearchWidth = 200;  // the search box, right of the printer list
constexpr int kSearchGap = 4;

// A message box shows a carriage return and line feed (in either order) as
// one line break.
QString BoxText(std::string_view text) {
  QString result = MessageToQString(text);
  result.replace(QStringLiteral("\r\n"), QStringLiteral("\n"));
  result.replace(QStringLiteral("\n\r"), QStringLiteral("\n"));
  result.replace(QLatin1Char('\r'), QLatin1Char('\n'));
  return result;
}

}  // namespace

void EndEventLoops() {
  if (QWidget* modal = QApplication::activeModalWidget()) modal->close();
  QCoreApplication::exit(0);
}

TMainForm::TMainForm(spooler::Spooler& spooler, std::string executable_path, QWidget* parent)
    : QMainWindow(parent,
                  Qt::Window | Qt::CustomizeWindowHint | Qt::WindowTitleHint),
      spreadsheet_opener_(&app::DesktopSpreadsheetOpener()) {
  setObjectName(QStringLiteral("MainForm"));
  setWindowTitle(QStringLiteral("Pagorix 1.0"));
  setWindowIcon(ProgramIcon());
  setFont(WindowFont());
  setAttribute(Qt::WA_QuitOnClose, false);
  core_ = std::make_unique<app::TMainCore>(spooler, *this, std::move(executable_path));
  CreateControls();
  CreateMenu();
  resize(kWidth, kHeight);
  setMinimumSize(kWidth, kHeight);
  if (const QScreen* screen = QGuiApplication::primaryScreen())
    move(screen->availableGeometry().center() - QPoint(kWidth / 2, kHeight / 2));

  hand_over_notifier_ =
      std::make_unique<QSocketNotifier>(core_->HandOvers().NotifyDescriptor(), QSocketNotifier::Read);
  connect(hand_over_notifier_.get(), &QSocketNotifier::activated, this, [this] { ServeHandOvers(); });
  qApp->installEventFilter(this);
  FormCreate();
}

TMainForm::~TMainForm() {
  qApp->removeEventFilter(this);
  try {
    FormDestroy();
  } catch (...) {
    // Shown by whoever ended the program; nothing is left to show it now.
  }
  // The grid's link lets go of the data source before the core, which owns
  // the source, goes.
  DBGrid1->SetDataSource(nullptr);
}

void TMainForm::CreateControls() {
  client_ = new QWidget(this);
  setCentralWidget(client_);

  DBGrid1 = new TDBGrid(client_);
  DBGrid1->setObjectName(QStringLiteral("DBGrid1"));
  DBGrid1->setStatusTip(QStringLiteral("Перечень всех выполненных заданий печати"));
  DBGrid1->horizontalHeader()->setFont(WindowFont());
  DBGrid1->SetColumns(JobLogColumns());
  DBGrid1->Model().SetDetailLookup(
      [this](const std::string& key, const std::vector<std::string>& fields) { return core_->DetailTexts(key, fields); });
  DBGrid1->SetDataSource(&core_->DS_Main());
  DBGrid1->horizontalHeader()->setContextMenuPolicy(Qt::CustomContextMenu);
  connect(DBGrid1->horizontalHeader(), &QWidget::customContextMenuRequested, this, [this](const QPoint& at) {
    std::unique_ptr<QMenu> menu = MakeColumnsMenu();
    menu->exec(DBGrid1->horizontalHeader()->mapToGlobal(at));
  });

  PrintersCB = new QComboBox(client_);
  PrintersCB->setObjectName(QStringLiteral("PrintersCB"));
  PrintersCB->setEditable(false);
  PrintersCB->setMaxVisibleItems(10);
  PrintersCB->setStatusTip(QStringLiteral("Принтер, который мониторится"));
  // The operator's choice is watched at once (and stored); the list then
  // shows the printer that is watched.
  connect(PrintersCB, &QComboBox::activated, this, [this](int index) {
    Guarded([&] { core_->ChoosePrinter(index); });
    ShowWatchedPrinter();
  });

  // What the watcher cannot see, at the top of the client area while it
  // cannot: the red-crossed icon of the tray and the words of the status
  // bar, so the window itself says that jobs may go unrecorded.
  WatchAlarm = new QFrame(client_);
  WatchAlarm->setObjectName(QStringLiteral("WatchAlarm"));
  WatchAlarm->setFrameShape(QFrame::StyledPanel);
  WatchAlarm->setAutoFillBackground(true);
  QPalette alarm_palette = WatchAlarm->palette();
  alarm_palette.setColor(QPalette::Window, QColor(255, 235, 235));
  alarm_palette.setColor(QPalette::WindowText, QColor(160, 0, 0));
  WatchAlarm->setPalette(alarm_palette);
  auto* alarm_layout = new QHBoxLayout(WatchAlarm);
  alarm_layout->setContentsMargins(4, 1, 4, 1);
  alarm_layout->setSpacing(6);
  auto* alarm_mark = new QLabel(WatchAlarm);
  alarm_mark->setObjectName(QStringLiteral("WatchAlarmMark"));
  alarm_mark->setPixmap(BlindIcon().pixmap(16, 16));
  WatchAlarmText = new QLabel(WatchAlarm);
  WatchAlarmText->setObjectName(QStringLiteral("WatchAlarmText"));
  QFont alarm_font = WindowFont();
  alarm_font.setBold(true);
  WatchAlarmText->setFont(alarm_font);
  WatchAlarmText->setWordWrap(true);
  alarm_layout->addWidget(alarm_mark, 0, Qt::AlignTop);
  alarm_layout->addWidget(WatchAlarmText, 1);
  WatchAlarm->hide();

  // The status bar lays out its panels from left to right: the status
  // texts, as wide as the longest of them needs; the hints, taking the rest,
  // whose place the progress bar takes while a report runs. Panels added
  // with addPermanentWidget follow at the right edge.
  StatusBar1 = new QStatusBar(this);
  StatusBar1->setObjectName(QStringLiteral("StatusBar1"));
  StatusBar1->setSizeGripEnabled(false);
  StatusBar1->setMinimumHeight(19);
  StatusPanel0 = new QLabel(StatusBar1);
  StatusPanel0->setObjectName(QStringLiteral("StatusPanel0"));
  int status_width = kStatusPanel0Width;
  for (const std::string_view text :
       {std::string_view(kMonitoringText), app::kStatusBuildingReport, app::kStatusWritingExcel,
        app::kStatusWritingFile, app::kStatusDone, app::kSpoolerSilentText, app::kPrinterMissingText,
        app::kListingFailsText, app::kNotWatchingText}) {
    StatusPanel0->setText(MessageToQString(text));
    status_width = std::max(status_width, StatusPanel0->sizeHint().width());
  }
  StatusPanel0->clear();
  StatusPanel0->setMinimumWidth(status_width);
  StatusPanel1 = new QLabel(StatusBar1);
  StatusPanel1->setObjectName(QStringLiteral("StatusPanel1"));
  StatusPanel1->setMinimumWidth(kStatusPanel1Width);
  StatusBar1->addWidget(StatusPanel0);
  StatusBar1->addWidget(StatusPanel1, 1);

  ProgressBarOperations = new QProgressBar(StatusBar1);
  ProgressBarOperations->setObjectName(QStringLiteral("ProgressBarOperations"));
  ProgressBarOperations->setRange(0, 100);
  ProgressBarOperations->setTextVisible(false);
  ProgressBarOperations->setMinimumWidth(kStatusPanel1Width);
  StatusBar1->addWidget(ProgressBarOperations, 1);
  ProgressBarOperations->hide();
  setStatusBar(StatusBar1);

  TrayIcon1 = new TTrayIcon(this);
  TrayIcon1->setObjectName(QStringLiteral("TrayIcon1"));
  TrayIcon1->SetIcon(ProgramIcon());
  TrayIcon1->SetToolTip(QStringLiteral("Pagorix"));
  TrayIcon1->OnClick = [this](TTrayIcon&) { TrayIcon1Click(); };
  CreateSearchAndCounts();
}

// The grid's search box beside the printer list, the sorting by column
// titles, and the panel of the records shown and their pages.
void TMainForm::CreateSearchAndCounts() {
  SearchEdit = new QLineEdit(client_);
  SearchEdit->setObjectName(QStringLiteral("SearchEdit"));
  SearchEdit->setPlaceholderText(QStringLiteral("Поиск"));
  SearchEdit->setClearButtonEnabled(true);
  SearchEdit->setStatusTip(
      QStringLiteral("Найти следующее задание, у которого пользователь, компьютер или принтер содержит этот текст "
                     "(Enter, F3)"));
  connect(SearchEdit, &QLineEdit::returnPressed, this, [this] { Guarded([this] { SearchEditReturnPressed(); }); });
  auto* find_next = new QShortcut(QKeySequence(Qt::Key_F3), this);
  connect(find_next, &QShortcut::activated, this, [this] { Guarded([this] { SearchEditReturnPressed(); }); });
  connect(DBGrid1, &TDBGrid::TitleClick, this, [this](int column) { Guarded([&] { DBGrid1TitleClick(column); }); });

  StatusPanelCounts = new QLabel(StatusBar1);
  StatusPanelCounts->setObjectName(QStringLiteral("StatusPanelCounts"));
  StatusPanelCounts->setStatusTip(QStringLiteral("Заданий в журнале и их страниц"));
  StatusPanelCounts->setContentsMargins(0, 0, kStatusBarRightMargin, 0);
  StatusBar1->addPermanentWidget(StatusPanelCounts);
  // The count begins once the grid has painted (see eventFilter) and goes
  // on in steps from the event loop, so the window answers while a large
  // log is read.
  totals_ = std::make_unique<app::TJobLogTotals>(core_->Dbf_Main(), [this](std::function<void()> step) {
    if (grid_painted_) {
      QTimer::singleShot(0, this, [this, step = std::move(step)] { Guarded(step); });
      return;
    }
    pending_count_ = std::move(step);
    DBGrid1->viewport()->update();
  });
  totals_->OnChange = [this] { UpdateCounts(); };
  UpdateCounts();
}

void TMainForm::UpdateCounts() {
  const QLocale locale;
  StatusPanelCounts->setText(totals_->Known()
                                 ? QStringLiteral("Записей: %1   Страниц: %2")
                                       .arg(locale.toString(static_cast<qlonglong>(totals_->Records())),
                                            locale.toString(static_cast<qlonglong>(totals_->Pages())))
                                 : QStringLiteral("Записей: …"));
  // A log read again (a report, the archive) is in its own order again.
  if (!core_->Dbf_Main().RecordOrder() && sort_order_ != app::TJobLogOrder::kPhysical) {
    sort_order_ = app::TJobLogOrder::kPhysical;
    sort_column_ = -1;
    DBGrid1->ShowSortIndicator(-1, false);
  }
}

void TMainForm::CreateMenu() {
  QMenuBar* bar = menuBar();
  bar->setObjectName(QStringLiteral("MainMenu1"));
  const auto item = [this](QMenu* menu, const char* name, const char* caption, const char* hint,
                           void (TMainForm::*handler)()) {
    QAction* action = menu->addAction(QString::fromUtf8(caption));
    action->setObjectName(QString::fromLatin1(name));
    action->setStatusTip(QString::fromUtf8(hint));
    action->setShortcut(QKeySequence());
    connect(action, &QAction::triggered, this, [this, handler] {
      bool failed = false;
      Guarded([&] {
        try {
          (this->*handler)();
        } catch (...) {
          failed = true;
          throw;
        }
      });
      if (failed) OperationFailed();
    });
    return action;
  };
  const auto separator = [](QMenu* menu, const char* name) {
    QAction* action = menu->addSeparator();
    action->setObjectName(QString::fromLatin1(name));
    return action;
  };

  N1 = bar->addMenu(QStringLiteral("Программа"));
  N1->setObjectName(QStringLiteral("N1"));
  ContinueMnu = item(N1, "ContinueMnu", "Продолжить", "Продолжать мониторинг и спрятать", &TMainForm::ContinueMnuClick);
  N2 = separator(N1, "N2");
  CloseMnu = item(N1, "CloseMnu", "Выгрузить", "Закрыть программу", &TMainForm::CloseMnuClick);

  N3 = bar->addMenu(QStringLiteral("Сервис"));
  N3->setObjectName(QStringLiteral("N3"));
  CustomReportMnu = item(N3, "CustomReportMnu", "Отчет по выделенному", "Сформировать отчет по выделенному пункту",
                         &TMainForm::CustomReportMnuClick);
  FullReportMnu = item(N3, "FullReportMnu", "Полный отчет", "Сформировать полный отчет по заданиям",
                       &TMainForm::FullReportMnuClick);
  SummaryReportMnu = item(N3, "SummaryReportMnu", "Сводный отчет",
                          "Итоги по пользователям, принтерам, компьютерам и дням за период, задания и диаграммы",
                          &TMainForm::SummaryReportMnuClick);
  N6 = separator(N3, "N6");
  ArchiveAndClearMnu = item(N3, "ArchiveAndClearMnu", "Архивация и очистка", "Архивация базы и очистка",
                            &TMainForm::ArchiveAndClearMnuClick);
  N8 = separator(N3, "N8");
  PasswordMnu = item(N3, "PasswordMnu", "Пароль", "Смена пароля на выход из программы", &TMainForm::PasswordMnuClick);
}

void TMainForm::LayOutClient() {
  // The grid spans the client width at the top; the printer list keeps its
  // distance to the bottom edge and stretches with the width. The toolkit's
  // menu and status bars are lower than the designed ones, so at the
  // smallest window size the grid takes the spare height (instead of an
  // empty band above the printer list); from there on it keeps its height
  // as the window grows.
  const int width = client_->width();
  const int height = client_->height();
  const int below_grid = kPrintersTop - kGridHeight + kPrintersHeight + kPrintersBottomGap;
  const int height_at_minimum = height - std::max(this->height() - kHeight, 0);
  const int grid_height = std::max(kGridHeight, height_at_minimum - below_grid);
  // The alarm, while shown, takes the top of the grid's place.
  const int alarm_height = WatchAlarm->isHidden()             ? 0
                           : WatchAlarm->hasHeightForWidth() ? WatchAlarm->heightForWidth(width)
                                                             : WatchAlarm->sizeHint().height();
  WatchAlarm->setGeometry(0, 0, width, alarm_height);
  DBGrid1->setGeometry(0, alarm_height, width, grid_height - alarm_height);
  const int printers_top = std::max(grid_height + kPrintersTop - kGridHeight,
                                    height - kPrintersHeight - kPrintersBottomGap);
  const int search_left = std::max(width - kPrintersRightGap - kSearchWidth, 0);
  PrintersCB->setGeometry(0, printers_top, std::max(search_left - kSearchGap, 0), kPrintersHeight);
  SearchEdit->setGeometry(search_left, printers_top, std::min(kSearchWidth, width), kPrintersHeight);
}

void TMainForm::FillPrinterList() {
  const QSignalBlocker blocker(PrintersCB);
  PrintersCB->clear();
  for (const std::string& name : core_->PrinterNames()) PrintersCB->addItem(QString::fromStdString(name));
  ShowWatchedPrinter();
}

void TMainForm::ShowWatchedPrinter() {
  // The list always shows the printer that is watched: its entry, or, for
  // one the list lacks, its name in grey. One waited for (the scheduler
  // does not answer yet, or lacks it) shows in grey with "(ожидание)";
  // when none is watched or waited for, the list says so.
  const QSignalBlocker blocker(PrintersCB);
  const QString watched = QString::fromStdString(core_->MonitoredPrinter());
  if (!watched.isEmpty()) {
    PrintersCB->setPlaceholderText(watched);
    PrintersCB->setCurrentIndex(PrintersCB->findText(watched, Qt::MatchExactly));
    return;
  }
  const QString waited = QString::fromStdString(core_->WatchedPrinterName());
  PrintersCB->setPlaceholderText(!waited.isEmpty()              ? waited + QString::fromUtf8(kWaitedForSuffix)
                                 : core_->WaitingForPrinter() ? QString::fromUtf8(kFirstPrinterWaitedFor)
                                                              : QString::fromUtf8(kNoPrinterWatched));
  PrintersCB->setCurrentIndex(-1);
}

void TMainForm::WatchedPrinterChanged() { ShowWatchedPrinter(); }

void TMainForm::PrinterListChanged() {
  // Not under the operator's hand: a list dropped down is filled again once
  // it is closed.
  if (PrintersCB->view()->isVisible()) {
    QTimer::singleShot(500, this, [this] { PrinterListChanged(); });
    return;
  }
  FillPrinterList();
}

void TMainForm::FormCreate() {
  // The progress bar lies inside the status bar in panel 1's place, hidden
  // except during reports and exports.
  ProgressBarOperations->hide();
  StatusBar1Resize();
  try {
    core_->FormCreate();
  } catch (const app::EDataFolderInUse& error) {
    // Nothing was opened; the entry point says so and ends.
    data_folder_in_use_ = error.what();
    return;
  } catch (...) {
    // A table that cannot be opened ends the start here: no watcher and no
    // hide timer; the window stays visible with its menu.
    FillPrinterList();
    ShowException(std::current_exception());
    return;
  }
  FillPrinterList();
  if (core_->IniFile()) {
    std::vector<std::string> fields;
    std::string list = core_->IniFile()->ReadString(app::kSettingsSection, kAccountingColumnsKey, "");
    for (size_t start = 0; start < list.size();) {
      const size_t comma = std::min(list.find(',', start), list.size());
      if (comma > start) fields.push_back(list.substr(start, comma - start));
      start = comma + 1;
    }
    Guarded([&] { SetAccountingColumns(std::move(fields), false); });
  }
  HideTimer = new QTimer(this);
  HideTimer->setObjectName(QStringLiteral("HideTimer"));
  HideTimer->setSingleShot(true);
  HideTimer->setInterval(1000);
  connect(HideTimer, &QTimer::timeout, this, [this] {
    HideTimer->deleteLater();
    HideTimer = nullptr;
    Guarded([this] { HideToTray(); });
  });
  HideTimer->start();
}

void TMainForm::FormDestroy() {
  if (HideTimer) HideTimer->stop();
  TrayIcon1->SetActive(false);
  // The core's stop runs once; one it put off (asked for inside one of its
  // boxes) runs at the next call.
  core_->FormDestroy();
}

void TMainForm::Terminate() {
  if (terminating_) return;
  terminating_ = true;
  SetErrorBoxesSuppressed(true);
  TrayIcon1->SetActive(false);
  hide();
  // The signal may come while a box or a prompt is open, inside a scan
  // or the close query: every event loop ends, also one that opens while
  // that code unwinds, and FormDestroy runs once the main loop is left
  // (inside a scan it would wait for the watcher that waits for the scan).
  auto* unwind = new QTimer(this);
  connect(unwind, &QTimer::timeout, this, &EndEventLoops);
  unwind->start(20);
  QCoreApplication::exit(0);
}

void TMainForm::FinishAfterEventLoop() {
  if (!terminating_) {
    Guarded([this] { FormDestroy(); });
    return;
  }
  try {
    FormDestroy();
  } catch (const std::exception& error) {
    std::fprintf(stderr, "pagorix: %s\n", error.what());
  }
}

void TMainForm::ServeHandOvers() {
  Guarded([this] { core_->RunPendingHandOvers(); });
}

app::TExitProtection& TMainForm::ExitProtection() {
  if (!exit_protection_)
    exit_protection_ = std::make_unique<app::TExitProtection>(app::LoadInstallSettings(app::InstallSettingsPath()));
  return *exit_protection_;
}

void TMainForm::UseInstallSettings(const app::InstallSettings& settings) {
  exit_protection_ = std::make_unique<app::TExitProtection>(settings);
}

platform::TIniFile& TMainForm::SettingsFile() {
  if (core_->IniFile()) return *core_->IniFile();
  if (!fallback_settings_) fallback_settings_ = std::make_unique<platform::TIniFile>(core_->SettingsFileName());
  return *fallback_settings_;
}

void TMainForm::FormCloseQuery(bool& can_close) {
  if (OnCloseQuery) {
    OnCloseQuery(*this, can_close);
    return;
  }
  const app::TExitPassword password = ExitProtection().Password(SettingsFile());
  can_close = app::ExitCloseQuery(password, PasswordPrompts(this));
}

bool TMainForm::CloseQueryAllows() {
  bool can_close = true;
  try {
    FormCloseQuery(can_close);
  } catch (...) {
    // An error in the query (an unreadable settings file) is shown, and
    // the window stays.
    ShowException(std::current_exception());
    return false;
  }
  return can_close;
}

void TMainForm::closeEvent(QCloseEvent* event) {
  bool can_close = true;
  if (session_refused_) {
    can_close = false;
  } else if (close_allowed_) {
    close_allowed_ = false;
  } else {
    can_close = CloseQueryAllows();
  }
  if (!can_close) {
    event->ignore();
    return;
  }
  event->accept();
  TrayIcon1->SetActive(false);
  QMetaObject::invokeMethod(qApp, &QCoreApplication::quit, Qt::QueuedConnection);
}

void TMainForm::SessionCommitDataRequest(QSessionManager& manager) {
  const bool interactive = manager.allowsInteraction();
  const bool can_close = SessionCloseQuery(interactive);
  if (interactive) manager.release();
  if (!can_close) manager.cancel();
}

bool TMainForm::SessionCloseQuery(bool allows_interaction) {
  if (allows_interaction && !CloseQueryAllows()) {
    // The toolkit may try to close the windows after this answer; the
    // refusal stands for that close too, without asking twice.
    session_refused_ = true;
    QMetaObject::invokeMethod(this, [this] { session_refused_ = false; }, Qt::QueuedConnection);
    return false;
  }
  // The close that follows the log-off need not ask again.
  close_allowed_ = true;
  close();
  return true;
}

void TMainForm::HideToTray() {
  TrayIcon1->SetActive(true);
  // Without a notification area the icon has nowhere to go: the window is
  // minimised instead of hidden, so the operator can always get back.
  if (QSystemTrayIcon::isSystemTrayAvailable())
    hide();
  else
    showMinimized();
  StatusPanel0->setText(MonitoringText());
}

void TMainForm::OperationFailed() {
  // The status no longer says that an operation goes on.
  const QString status = StatusPanel0->text();
  for (const std::string_view text : {app::kStatusBuildingReport, app::kStatusWritingExcel, app::kStatusWritingFile})
    if (status == MessageToQString(text)) StatusPanel0->setText(MonitoringText());
}

QString TMainForm::MonitoringText() const {
  // Nothing is recorded at the wall; a warning before it shows while
  // watching goes on.
  if (job_log_fill_ == app::TJobLogFill::kFull || (watch_status_ == app::TWatchStatus::kWatching && !fill_status_.isEmpty()))
    return fill_status_;
  switch (watch_status_) {
    case app::TWatchStatus::kSpoolerSilent: return MessageToQString(app::kSpoolerSilentText);
    case app::TWatchStatus::kPrinterMissing: return MessageToQString(app::kPrinterMissingText);
    case app::TWatchStatus::kListingFails: return MessageToQString(app::kListingFailsText);
    case app::TWatchStatus::kNotWatching: return MessageToQString(app::kNotWatchingText);
    case app::TWatchStatus::kWatching: break;
  }
  // While the watch sees, what the central log has to say, then who is
  // over a quota.
  if (!central_status_.isEmpty()) return central_status_;
  if (!quota_status_.isEmpty()) return quota_status_;
  return QString::fromUtf8(kMonitoringText);
}

void TMainForm::ShowWatchState() {
  const bool recording = watch_status_ == app::TWatchStatus::kWatching && job_log_fill_ != app::TJobLogFill::kFull;
  const QString what = MonitoringText();
  TrayIcon1->SetIcon(recording ? ProgramIcon() : BlindIcon());
  TrayIcon1->SetToolTip(TrayToolTip());
  StatusPanel0->setText(what);
}

void TMainForm::SetJobLogFill(app::TJobLogFill fill, std::string_view status, std::string_view notice) {
  job_log_fill_ = fill;
  fill_status_ = MessageToQString(status);
  ShowWatchState();
  // At the wall the window's alarm says it too (while watching; otherwise
  // it says what cannot be seen).
  if (watch_status_ == app::TWatchStatus::kWatching) {
    const bool full = fill == app::TJobLogFill::kFull;
    WatchAlarmText->setText(full ? fill_status_ : QString());
    WatchAlarm->setVisible(full);
    LayOutClient();
  }
  if (notice.empty()) return;
  const QString title = QStringLiteral("Pagorix");
  const QString text = MessageToQString(notice);
  TrayMessages.emplace_back(title, text);
  if (!terminating_) TrayIcon1->Native().showMessage(title, text, QSystemTrayIcon::Warning, 10000);
}

QString TMainForm::TrayToolTip() const {
  QString text;
  // What cannot be seen, or how full the job log is, then the central log.
  if (watch_status_ != app::TWatchStatus::kWatching || !fill_status_.isEmpty()) text = MonitoringText();
  if (!central_status_.isEmpty()) text += (text.isEmpty() ? QString() : QStringLiteral(". ")) + central_status_;
  if (!quota_status_.isEmpty()) text += (text.isEmpty() ? QString() : QStringLiteral(". ")) + quota_status_;
  return text.isEmpty() ? QStringLiteral("Pagorix") : QStringLiteral("Pagorix: ") + text;
}

void TMainForm::SetStatusAndTell(QString& field, std::string_view status, std::string_view message, bool trouble) {
  field = QString::fromUtf8(status.data(), static_cast<qsizetype>(status.size()));
  TrayIcon1->SetToolTip(TrayToolTip());
  StatusPanel0->setText(MonitoringText());
  StatusBar1Resize();
  if (message.empty()) return;
  const QString title = QStringLiteral("Pagorix");
  const QString text = QString::fromUtf8(message.data(), static_cast<qsizetype>(message.size()));
  TrayMessages.emplace_back(title, text);
  if (terminating_) return;
  TrayIcon1->Native().showMessage(title, text, trouble ? QSystemTrayIcon::Warning : QSystemTrayIcon::Information,
                                  10000);
}

void TMainForm::SetCentralLogStatus(std::string_view status, std::string_view message, bool trouble) {
  SetStatusAndTell(central_status_, status, message, trouble);
}

void TMainForm::SetQuotaStatus(std::string_view status, std::string_view message) {
  SetStatusAndTell(quota_status_, status, message, false);
}

void TMainForm::SetWatchStatus(app::TWatchStatus status, std::string_view printer) {
  watch_status_ = status;
  const bool watching = status == app::TWatchStatus::kWatching;
  ShowWatchState();
  const QString what = MonitoringText();
  QString text = watching ? MessageToQString(app::kWatchingAgainText)
                          : what + QStringLiteral(" (") + QString::fromStdString(std::string(printer)) +
                                QStringLiteral("). ") + MessageToQString(app::kBlindNotice);
  // The window says it too: the tray icon is there only while it is hidden.
  setWindowIcon(watching ? ProgramIcon() : BlindIcon());
  WatchAlarmText->setText(watching ? QString() : text);
  WatchAlarm->setVisible(!watching);
  LayOutClient();
  const QString title = QStringLiteral("Pagorix");
  TrayMessages.emplace_back(title, text);
  if (terminating_) return;
  TrayIcon1->Native().showMessage(title, text,
                                  watching ? QSystemTrayIcon::Information : QSystemTrayIcon::Warning, 10000);
}

void TMainForm::ShowFromTray() {
  showNormal();
  raise();
  activateWindow();
  TrayIcon1->SetActive(false);
  StatusPanel0->setText(MonitoringText());
}

void TMainForm::changeEvent(QEvent* event) {
  QMainWindow::changeEvent(event);
  if (event->type() == QEvent::WindowStateChange && isMinimized() && !terminating_)
    QMetaObject::invokeMethod(this, [this] { Guarded([this] { MinimisedFromOutside(); }); }, Qt::QueuedConnection);
}

void TMainForm::MinimisedFromOutside() {
  if (!isVisible() || !isMinimized()) return;
  // A minimised window has no way back where there is no task bar, and a
  // box minimised with it blocks the program unseen. With a box open the
  // window comes back at once; otherwise it goes where the program hides
  // itself: behind the tray icon (or, with no notification area,
  // minimised, as HideToTray leaves it).
  if (QWidget* box = QApplication::activeModalWidget()) {
    showNormal();
    box->showNormal();
    box->raise();
    box->activateWindow();
    return;
  }
  HideToTray();
}

void TMainForm::BringToFront() {
  ShowFromTray();
}

void TMainForm::ContinueMnuClick() { HideToTray(); }

void TMainForm::CloseMnuClick() { close(); }

void TMainForm::TrayIcon1Click() { ShowFromTray(); }

void TMainForm::CustomReportMnuClick() {
  // The grid's selected field (that of the current column) with its value
  // in the current record.
  const dataset::TField* field = DBGrid1->SelectedField();
  if (!field) return;
  app::RunCustomReport(*core_, *field, *spreadsheet_opener_);
}

void TMainForm::FullReportMnuClick() { app::RunFullReport(*core_, *spreadsheet_opener_); }

void TMainForm::SummaryReportMnuClick() {
  const app::TSummaryChoices choices = app::SummaryChoices(*core_);
  const std::optional<app::TSummaryRequest> request =
      OnSummaryQuery ? OnSummaryQuery(*this, choices)
                     : AskSummaryRequest(this, choices, platform::Now(), core_->CentralLog() != nullptr);
  if (request) app::RunSummaryReport(*core_, *request, *spreadsheet_opener_);
}

void TMainForm::SearchEditReturnPressed() {
  const QString text = SearchEdit->text();
  if (text.isEmpty()) return;
  if (app::FindNextJob(core_->Dbf_Main(), text.toStdString())) {
    StatusPanel1->clear();
    return;
  }
  QApplication::beep();
  StatusPanel1->setText(QStringLiteral("Не найдено: ") + text);
}

void TMainForm::DBGrid1TitleClick(int column) {
  // Only the job log's own fields sort (not the accounting columns).
  const dataset::TField* field = DBGrid1->Model().ColumnField(column);
  if (!field || core_->Dbf_Main().FindField(field->FieldName()) != field) return;
  app::TJobLogOrder order = app::TJobLogOrder::kAscending;
  if (column == sort_column_) {
    order = sort_order_ == app::TJobLogOrder::kAscending  ? app::TJobLogOrder::kDescending
            : sort_order_ == app::TJobLogOrder::kDescending ? app::TJobLogOrder::kPhysical
                                                            : app::TJobLogOrder::kAscending;
  }
  app::SortJobLog(core_->Dbf_Main(), field->FieldName(), order, *this);
  sort_order_ = order;
  sort_column_ = order == app::TJobLogOrder::kPhysical ? -1 : column;
  DBGrid1->ShowSortIndicator(sort_column_, order == app::TJobLogOrder::kDescending);
}

void TMainForm::ArchiveAndClearMnuClick() {
  const std::string archive = app::RunArchiveAndClear(*core_);
  ShowMessageBox(app::kInformationCaption, app::ArchiveNotice(archive), app::TMessageIcon::kInformation);
}

void TMainForm::PasswordMnuClick() {
  app::TExitPassword password = ExitProtection().Password(SettingsFile());
  if (!app::PasswordChangeQuery(password, PasswordPrompts(this))) return;
  TPassForm form(password, this);
  form.exec();
}

void TMainForm::ApplicationEvents1Hint(const QString& hint) { StatusPanel1->setText(hint); }

void TMainForm::StatusBar1Resize() {
  // Operations change the panels without returning to the event loop: the
  // layout is brought up to date at once.
  if (QLayout* layout = StatusBar1->layout()) layout->activate();
}

bool TMainForm::event(QEvent* event) {
  // Hints go to panel 1 and never replace the status text in panel 0.
  if (event->type() == QEvent::StatusTip) {
    ApplicationEvents1Hint(static_cast<QStatusTipEvent*>(event)->tip());
    return true;
  }
  return QMainWindow::event(event);
}

bool TMainForm::eventFilter(QObject* watched, QEvent* event) {
  if (watched == DBGrid1->viewport() && event->type() == QEvent::Paint) grid_painted_ = true;
  if (pending_count_ && watched == DBGrid1->viewport() && event->type() == QEvent::Paint) {
    // Counted right after this paint, once the window is on the screen.
    QTimer::singleShot(0, this, [this] {
      std::function<void()> count = std::move(pending_count_);
      pending_count_ = {};
      if (count) Guarded(count);
    });
  }
  if (watched == client_ && event->type() == QEvent::Resize) LayOutClient();
  // No control shows pop-up hint windows.
  if (event->type() == QEvent::ToolTip && watched->isWidgetType() &&
      static_cast<QWidget*>(watched)->window() == this)
    return true;
  return QMainWindow::eventFilter(watched, event);
}

void TMainForm::ShowMessageBox(std::string_view caption, std::string_view text, app::TMessageIcon icon) {
  if (terminating_) {
    std::fprintf(stderr, "pagorix: %s: %s\n", std::string(caption).c_str(), std::string(text).c_str());
    return;
  }
  QMessageBox box(icon == app::TMessageIcon::kError ? QMessageBox::Critical : QMessageBox::Information,
                  MessageToQString(caption), BoxText(text), QMessageBox::Ok, this);
  FitToCaption(box);
  box.exec();
}

void TMainForm::ShowErrorBox(std::string_view message) {
  ShowException(std::make_exception_ptr(std::runtime_error(std::string(message))));
}

void TMainForm::SetStatusText(std::string_view text) {
  StatusPanel0->setText(MessageToQString(text));
  StatusBar1Resize();
  // Operations run without returning to the event loop: the whole window
  // is painted now and put on the screen, also where a menu that started
  // the operation was just closed. Nothing else would cover what the menu
  // left there until the operation ends (the repaint puts only what it
  // changed on the screen).
  if (!isVisible()) return;
  repaint();
  if (QBackingStore* store = backingStore(); store && windowHandle()) store->flush(QRegion(rect()), windowHandle());
}

void TMainForm::ShowProgress(bool visible) {
  ProgressBarOperations->setVisible(visible);
  StatusPanel1->setVisible(!visible);
  StatusBar1Resize();
  if (isVisible()) StatusBar1->repaint();
}

void TMainForm::JobsRecorded() {
  if (!accounting_columns_.empty()) DBGrid1->Model().Refresh();
}

void TMainForm::SetAccountingColumns(std::vector<std::string> fields, bool keep_choice) {
  // Kept in the table's order; a name that is no accounting field is dropped.
  std::vector<std::string> known;
  for (const TGridColumn& column : JobDetailColumns())
    if (std::find(fields.begin(), fields.end(), column.field_name) != fields.end()) known.push_back(column.field_name);
  if (known == accounting_columns_) return;
  accounting_columns_ = std::move(known);
  DBGrid1->SetColumns(GridColumns(accounting_columns_));
  std::string list;
  for (const std::string& field : accounting_columns_) list += (list.empty() ? "" : ",") + field;
  if (keep_choice && core_->IniFile()) core_->IniFile()->WriteString(app::kSettingsSection, kAccountingColumnsKey, list);
}

std::unique_ptr<QMenu> TMainForm::MakeColumnsMenu() {
  // Open while columns are ticked, one after the other.
  auto menu = std::make_unique<TCheckableMenu>(this);
  menu->setObjectName(QStringLiteral("AccountingColumnsMenu"));
  menu->setTitle(QStringLiteral("Столбцы учёта"));
  for (const TGridColumn& column : JobDetailColumns()) {
    QAction* action = menu->addAction(column.title);
    action->setObjectName(QString::fromStdString(column.field_name));
    action->setCheckable(true);
    const std::string field = column.field_name;
    action->setChecked(std::find(accounting_columns_.begin(), accounting_columns_.end(), field) !=
                       accounting_columns_.end());
    connect(action, &QAction::toggled, this, [this, field](bool on) {
      Guarded([&] {
        std::vector<std::string> fields = accounting_columns_;
        if (on)
          fields.push_back(field);
        else
          fields.erase(std::remove(fields.begin(), fields.end(), field), fields.end());
        SetAccountingColumns(std::move(fields));
      });
    });
  }
  return menu;
}

app::TJobLogAttention TMainForm::JobLogAttention() {
  if (!isVisible() || isMinimized()) return app::TJobLogAttention::kAway;
  const dataset::TDataSetState state = core_->Dbf_Main().State();
  if (QApplication::activeModalWidget() || QApplication::activePopupWidget() ||
      DBGrid1->Editing() || state == dataset::dsInsert || state == dataset::dsEdit)
    return app::TJobLogAttention::kBusy;
  return app::TJobLogAttention::kWatching;
}

void TMainForm::SetProgress(int position, int maximum) {
  ProgressBarOperations->setMaximum(std::max(maximum, 1));
  ProgressBarOperations->setValue(std::clamp(position, 0, std::max(maximum, 1)));
  ProgressBarOperations->repaint();
}

}  // namespace pagorix::ui
