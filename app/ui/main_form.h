// TMainForm: the main window. It holds the program's core (TMainCore: the
// settings file, the tables and their data sources, the printer list and
// the watcher), shows the job log in DBGrid1, offers the commands in its
// menu, reports status texts in panel 0 of the status bar and hints in
// panel 1, and hides itself behind the tray icon TrayIcon1.
//
// Window: caption "Pagorix 1.0", 597 x 406 and no smaller, centred, no
// caption buttons. It does not stay on top of other windows, so a report
// it opens in the spreadsheet application comes in front of it. Every
// close request (the menu's "Выгрузить", the window manager, a log-off)
// passes FormCloseQuery. A window manager may offer more than the window
// asks for: a minimise hides the window behind the tray icon as
// "Продолжить" does (while a box is open, the window and the box stay in
// sight), a maximise only makes it larger.
#pragma once

#include <QComboBox>
#include <QFrame>
#include <QLabel>
#include <QLineEdit>
#include <QMainWindow>
#include <QMenu>
#include <QProgressBar>
#include <QSocketNotifier>
#include <QStatusBar>
#include <QTimer>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "app/core/grid/job_log_totals.h"
#include "app/core/grid/job_log_view.h"
#include "app/core/main_core.h"
#include "app/core/summary/summary.h"
#include "app/ui/db_grid.h"
#include "app/ui/tray_icon.h"

class QSessionManager;

namespace pagorix::app {
class TExitProtection;
struct InstallSettings;
}

namespace pagorix::workbook {
class DesktopOpener;
}

namespace pagorix::ui {

// Closes the modal window that is open, if any, and ends every event loop.
// A timer runs it repeatedly while the program ends, so that a box that
// opens while code unwinds closes too.
void EndEventLoops();

class TMainForm : public QMainWindow, public app::TMainCoreObserver {
  Q_OBJECT

 public:
  static constexpr int kWidth = 597;
  static constexpr int kHeight = 406;

  // Runs FormCreate. `spooler` must outlive the window; `executable_path`
  // decides where the data and the settings file live.
  TMainForm(spooler::Spooler& spooler, std::string executable_path, QWidget* parent = nullptr);
  // Runs FormDestroy unless it ran already.
  ~TMainForm() override;

  app::TMainCore& Core() { return *core_; }
  // Another program records into this data folder: the start ended before
  // it opened anything; the text says so (UTF-8), empty otherwise.
  const std::string& DataFolderInUse() const { return data_folder_in_use_; }

  // Start and stop (see TMainCore for the order of the core's steps).
  void FormCreate();
  // Saves the settings, stops the watcher, closes the tables; only the
  // first call that the core does not put off does the work. An error (a
  // settings file that cannot be written) is thrown after every step has
  // run.
  void FormDestroy();

  // The close query: every close request asks it. `can_close` starts true.
  void FormCloseQuery(bool& can_close);
  // The installation's settings (initial exit password, cipher key), read
  // at start. Until they are given, the close query reads them from
  // pagorix-install.ini beside the executable.
  void UseInstallSettings(const app::InstallSettings& settings);
  // Replaces the exit password question (tests).
  std::function<void(TMainForm&, bool& can_close)> OnCloseQuery;
  // Replaces the summary dialog (tests): the request, or none to cancel.
  std::function<std::optional<app::TSummaryRequest>(TMainForm&, const app::TSummaryChoices&)> OnSummaryQuery;
  // What opens a report's workbook: the desktop's spreadsheet application
  // unless another is given (tests). It must outlive the window.
  void SetSpreadsheetOpener(workbook::DesktopOpener& opener) { spreadsheet_opener_ = &opener; }
  // A log-off or shut-down: the close query decides, a refusal cancels it.
  void SessionCommitDataRequest(QSessionManager& manager);
  // Its decision: true lets the log-off go on (the window closes), false
  // cancels it. Without interaction nobody can be asked: it goes on.
  bool SessionCloseQuery(bool allows_interaction);
  // Ends the program without the close query (a termination signal): every
  // event loop ends; FinishAfterEventLoop then runs FormDestroy.
  void Terminate();
  bool Terminating() const { return terminating_; }
  // After the main event loop: FormDestroy, its error shown in the error
  // box (written to standard error after a termination signal).
  void FinishAfterEventLoop();

  void HideToTray();
  void ShowFromTray();
  // The first copy's answer to a second start: the window comes forward.
  void BringToFront();

  // Event handlers.
  void ContinueMnuClick();
  void CloseMnuClick();
  void CustomReportMnuClick();
  void FullReportMnuClick();
  void SummaryReportMnuClick();
  void ArchiveAndClearMnuClick();
  void PasswordMnuClick();
  // The search box's Enter (and F3): the next record whose printer,
  // computer or user contains its text; none found leaves the grid where
  // it was and says so in panel 1.
  void SearchEditReturnPressed();
  // A click on a column title: sorted by that column ascending, then
  // descending, then back in the log's own order.
  void DBGrid1TitleClick(int column);
  void TrayIcon1Click();
  void ApplicationEvents1Hint(const QString& hint);
  void StatusBar1Resize();

  // TMainCoreObserver.
  void ShowMessageBox(std::string_view caption, std::string_view text, app::TMessageIcon icon) override;
  void ShowErrorBox(std::string_view message) override;
  void SetStatusText(std::string_view text) override;
  void ShowProgress(bool visible) override;
  void SetProgress(int position, int maximum) override;
  void WatchedPrinterChanged() override;
  void PrinterListChanged() override;
  void JobsRecorded() override;
  void SetWatchStatus(app::TWatchStatus status, std::string_view printer) override;
  void SetJobLogFill(app::TJobLogFill fill, std::string_view status, std::string_view notice) override;
  // The central log's state: in the status bar after the watch's, in the
  // tray icon's tooltip, and its messages in the tray.
  void SetCentralLogStatus(std::string_view status, std::string_view message, bool trouble) override;
  void SetQuotaStatus(std::string_view status, std::string_view message) override;
  // The tray messages shown so far (title and text), for tests.
  std::vector<std::pair<QString, QString>> TrayMessages;

  // The accounting columns shown after the job log's six (fields of
  // jobs_detail.dbf, in the table's order). The operator switches them on
  // and off from the menu of the grid's column titles (a right click);
  // the choice is kept in the settings file ("Main", "Accounting columns").
  const std::vector<std::string>& AccountingColumns() const { return accounting_columns_; }
  void SetAccountingColumns(std::vector<std::string> fields, bool keep_choice = true);
  // The menu of the column titles, built for the columns shown now.
  std::unique_ptr<QMenu> MakeColumnsMenu();
  app::TJobLogAttention JobLogAttention() override;

  // Controls and components, by their designer names.
  TDBGrid* DBGrid1 = nullptr;
  QComboBox* PrintersCB = nullptr;
  QStatusBar* StatusBar1 = nullptr;
  QLabel* StatusPanel0 = nullptr;
  QLabel* StatusPanel1 = nullptr;
  QProgressBar* ProgressBarOperations = nullptr;
  // The records the grid shows and their pages, at the status bar's right.
  QLabel* StatusPanelCounts = nullptr;
  // Beside the printer list.
  QLineEdit* SearchEdit = nullptr;
  // At the top of the client area while the watcher cannot see: its mark
  // and what it cannot see.
  QFrame* WatchAlarm = nullptr;
  QLabel* WatchAlarmText = nullptr;
  // How the grid is sorted now.
  int SortColumn() const { return sort_column_; }
  app::TJobLogOrder SortOrder() const { return sort_order_; }
  TTrayIcon* TrayIcon1 = nullptr;
  QTimer* HideTimer = nullptr;  // null before FormCreate ends and after it fired
  QMenu* N1 = nullptr;
  QAction* ContinueMnu = nullptr;
  QAction* N2 = nullptr;
  QAction* CloseMnu = nullptr;
  QMenu* N3 = nullptr;
  QAction* CustomReportMnu = nullptr;
  QAction* FullReportMnu = nullptr;
  QAction* SummaryReportMnu = nullptr;
  QAction* N6 = nullptr;
  QAction* ArchiveAndClearMnu = nullptr;
  QAction* N8 = nullptr;
  QAction* PasswordMnu = nullptr;

 protected:
  bool event(QEvent* event) override;
  void changeEvent(QEvent* event) override;
  void closeEvent(QCloseEvent* event) override;
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  void CreateControls();
  void CreateMenu();
  void LayOutClient();
  void FillPrinterList();
  void ShowWatchedPrinter();
  void ServeHandOvers();
  // The window manager minimised the window.
  void MinimisedFromOutside();
  // "Мониторинг..." while watching (or what the central log has to say),
  // else what cannot be seen; how full the job log is when it nears its
  // largest size.
  QString MonitoringText() const;
  // "Pagorix", or what cannot be seen (or how full the job log is) and
  // what the central log says.
  QString TrayToolTip() const;
  // The status bar and the tray icon (its picture and tooltip) as watching
  // and the job log's fill are now.
  void ShowWatchState();
  // A menu command ended with an error.
  void OperationFailed();
  // The close query's answer; an error in it is shown and refuses the close.
  bool CloseQueryAllows();
  app::TExitProtection& ExitProtection();
  platform::TIniFile& SettingsFile();

  std::unique_ptr<app::TMainCore> core_;
  QWidget* client_ = nullptr;
  std::unique_ptr<QSocketNotifier> hand_over_notifier_;
  std::unique_ptr<app::TExitProtection> exit_protection_;
  std::unique_ptr<platform::TIniFile> fallback_settings_;
  workbook::DesktopOpener* spreadsheet_opener_;
  // A close the session manager's query already allowed.
  bool close_allowed_ = false;
  // A log-off the close query refused.
  bool session_refused_ = false;
  bool terminating_ = false;
  std::string data_folder_in_use_;
  std::vector<std::string> accounting_columns_;
  void CreateSearchAndCounts();
  void UpdateCounts();
  std::unique_ptr<app::TJobLogTotals> totals_;
  // The count of the log put off until the grid has painted.
  std::function<void()> pending_count_;
  bool grid_painted_ = false;
  int sort_column_ = -1;
  app::TJobLogOrder sort_order_ = app::TJobLogOrder::kPhysical;
  app::TWatchStatus watch_status_ = app::TWatchStatus::kWatching;
  app::TJobLogFill job_log_fill_ = app::TJobLogFill::kRoomy;
  QString fill_status_;
  QString central_status_;
  QString quota_status_;
  // Sets one of the status texts shown after the watching's (`field`), and
  // gives `message`, when there is one, as a tray message.
  void SetStatusAndTell(QString& field, std::string_view status, std::string_view message, bool trouble);
};

}  // namespace pagorix::ui
