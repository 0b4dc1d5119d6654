// TMainCore: the program's heart below its window. It owns what the main
// window owns besides its controls: the settings file, the two tables and
// their data sources, the printer list and the chosen printer, the open
// printer and the watcher. The Qt window (TMainForm) holds one TMainCore,
// shows what the core reports through TMainCoreObserver and forwards its
// events to it. Nothing here includes Qt.
//
// Threads: everything runs on the main thread (the thread that constructs
// the core) except the watcher, which only waits on the spooler and hands
// each change to the main thread through HandOvers(). The UI watches
// HandOvers().NotifyDescriptor() with a QSocketNotifier and calls
// RunPendingHandOvers() when it becomes readable.
//
// Start (FormCreate), in this order:
//   1. DataPath and ReportsPath (and the settings folder when it lies in
//      the user's configuration folder) are created; a failure is not
//      reported here, it surfaces when a table or file is used; the data
//      folder's lock is taken (data_folder_lock.h): when another program
//      holds it, EDataFolderInUse leaves FormCreate before anything is
//      opened or written;
//   2. the settings file is opened (it appears with the first write);
//   3. the job log main.dbf is opened shared in physical order, created
//      with its index when missing; an index that is damaged or missing,
//      or that lacks one of the newest records, is rebuilt, and the
//      operator told so (job_log_index.h); then report.dbf the same way
//      (an error names the file);
//      then the accounting table jobs_detail.dbf (see job_detail.h), whose
//      failure is shown but does not end the start (the job log goes on
//      without it); the installation's options are read from
//      pagorix-install.ini beside the executable (defaults when it is
//      absent), and with CentralLog= the central log's forwarder starts
//      (app/core/central/central_link.h; a string that cannot be used is
//      told, and the start goes on without it);
//   4. the printer list is read from the spooler (and read again every
//      few seconds from then on, see printer_list_watch.h);
//   5. LoadSettings: the stored printer is selected and watched
//      (StartMonitoring): by its name when the settings file holds one,
//      else by its position in the list (an older settings file; none:
//      the first), and the printer watched has its name stored. A printer
//      that cannot be opened yet (the spooler does not answer, or lacks
//      it) is tried again until it opens (TPrinterWaiter); meanwhile the
//      window is told that nothing is recorded, and a first start (no
//      catch-up mark yet) keeps its own time in capture.ini, so that the
//      jobs that end before the printer opens are caught up then.
// Then the whole job log is checked against its index on a thread of its
// own (IndexCheckRunning()); an index found out of step then is rebuilt on
// the main thread with watching stopped meanwhile, and the operator told.
// An error in steps 2-3 leaves FormCreate (the UI shows it in the standard
// error box and skips what would follow, the hide timer among it).
//
// Scans never wait for the operator: what a scan has to tell (its error,
// the notices about hidden attributes and unstorable text) is shown once
// the scan is done, from the event loop (TMainThreadQueue::PostYielding),
// or at the end of StartMonitoring; while such a box is open the watcher's
// scans go on. A job whose record could not be written (a full disk, a
// locked record) is kept and tried again at every scan, and the watcher
// scans every few seconds while one is kept, until it is written.
//
// Stop (FormDestroy), in this order: SaveSettings (which writes only a
// choice the operator made), the settings file released, StopMonitoring,
// the central log's forwarder stopped (what the server did not confirm is
// sent at the next start), the tables closed, the data folder's lock let
// go. Every step runs even when an
// earlier one fails; the first error is thrown at the end. Shutdown() is
// the same and may be called any number of times (a signal handler's path,
// the window's destruction): only the first call does the work.
//
// A stop asked for while the core is in the middle of something that
// shows a message box (the start, a scan and its error box), from the
// box's nested event loop, cannot run there: the watcher may be waiting for
// that very scan. It is put off (ShutdownDeferred() turns true) and
// returns at once; the UI leaves its event loops, and the next Shutdown()
// (the window's destruction at the latest) does the work.
#pragma once

#include <chrono>
#include <cstdint>
#include <deque>
#include <functional>
#include <limits>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "app/core/accounting/job_detail.h"
#include "app/core/capture/catch_up.h"
#include "app/core/capture/main_thread_queue.h"
#include "app/core/capture/notify_thread.h"
#include "app/core/capture/printer_waiter.h"
#include "app/core/capture/watch_events.h"
#include "app/core/printer_list_watch.h"
#include "app/core/reports/report_progress.h"
#include "app/core/settings/data_folder_lock.h"
#include "app/core/settings/program_paths.h"
#include "app/core/tables/job_log_capacity.h"
#include "app/core/tables/job_log_index.h"
#include "app/core/tables/job_record.h"
#include "dataset/DataSource.h"
#include "dbf/Dbf.h"
#include "platform/ini_file.h"
#include "spooler/spooler.h"

namespace pagorix::app {

class TCentralLink;
struct TForwarderSetup;
class TPriceListFile;
class TQuotaKeeper;
class TQuotaTicker;

// The settings file's section and keys.
inline constexpr std::string_view kSettingsSection = "Main";
// The watched printer: its name, and its position in the printer list,
// which older settings files hold alone.
inline constexpr std::string_view kPrinterNameKey = "Printer name";
inline constexpr std::string_view kPrinterKey = "Printer to monitor";

// Texts of the message boxes the core asks for (UTF-8).
inline constexpr std::string_view kErrorCaption = "Ошибка";
inline constexpr std::string_view kInformationCaption = "Информация";
inline constexpr std::string_view kOpenPrinterError = "Ошибка при открытии принтера!";
// Shown once when the spooler refuses the change object; watching goes on.
inline constexpr std::string_view kMonitoringByListingNotice =
    "Ошибка при создании объекта мониторинга!\n"
    "Сервер печати не принимает подписку на события заданий. Пока он её не примет, "
    "задания проверяются каждые 3 секунды, и программа продолжает попытки подписаться.";
// What the window says while it cannot see (the status bar, the tray
// icon's tooltip and its one message), and when it sees again.
inline constexpr std::string_view kSpoolerSilentText = "Нет связи с сервером печати";
inline constexpr std::string_view kPrinterMissingText = "Принтер не найден на сервере печати";
inline constexpr std::string_view kListingFailsText = "Сервер печати не выдаёт список заданий";
inline constexpr std::string_view kNotWatchingText = "Задания не записываются";
inline constexpr std::string_view kBlindNotice =
    "Задания этого времени могут быть не записаны, пока связь не восстановится.";
// Told only once the printer is open again and its jobs are listed.
inline constexpr std::string_view kWatchingAgainText = "Связь с сервером печати восстановлена, задания записываются";
inline constexpr std::string_view kHiddenAttributesNotice =
    "Сервер печати скрывает от этой учётной записи часть сведений о заданиях "
    "(имя пользователя или компьютера). Задания записываются с теми сведениями, "
    "которые доступны.";

// The notice that a job's text had characters the job log's code page
// lacks (they are stored as '?'), naming the code page and the first such
// text (UTF-8).
std::string UnstorableTextNotice(int code_page, std::string_view text);

// The notice that the scheduler's history no longer holds the jobs with
// ids first..last, so those the printer printed while Pagorix was not
// running cannot be recorded (UTF-8).
std::string LostJobsNotice(const std::string& printer, int32_t first, int32_t last);

enum class TMessageIcon { kError, kInformation };

// How the operator is using the job log's grid when a scan comes.
enum class TJobLogAttention {
  // The window is not shown: the scan leaves the log on the last job it
  // found or appended.
  kAway,
  // The window is shown: the record the operator is on stays current (see
  // TKeptPosition), but one on the log's last record follows the log's end.
  kWatching,
  // The operator is answering a box, typing into a cell, adding a row or
  // has a menu open: the record and its row in the grid stay as they are.
  kBusy,
};

// How the core tells the window things; reports and the archive show their
// progress through it too. Every call comes on the main thread. Texts are
// UTF-8 for the program's own messages; an error's message may carry text
// from a table or the spooler in the ANSI code page.
class TMainCoreObserver : public TProgressObserver {
 public:
  // A modal message box owned by the main window.
  virtual void ShowMessageBox(std::string_view caption, std::string_view text, TMessageIcon icon) = 0;
  // The standard error box (caption "Pagorix", error icon, the full-stop
  // rule applied by the window) for an error that left an operation.
  virtual void ShowErrorBox(std::string_view message) = 0;
  // Status panel 0.
  void SetStatusText(std::string_view /*text*/) override {}
  // What watching comes to changed (see TWatchStatus; the window starts
  // out taking it for kWatching): the window says so in the status bar and
  // on the tray icon, with one tray message each time jobs are not
  // recorded and one when they are again. `printer` is the printer
  // watched or waited for.
  virtual void SetWatchStatus(TWatchStatus /*status*/, std::string_view /*printer*/) {}
  // How full the job log is changed (the window starts out taking it for
  // roomy): `status` for the status bar and the tray icon's tooltip ("" when
  // roomy); `notice`, when not empty, the warning to give once (a tray
  // message): the log just passed 80 % or 95 %, or reached the wall.
  virtual void SetJobLogFill(TJobLogFill /*fill*/, std::string_view /*status*/, std::string_view /*notice*/) {}
  // A scan wrote to the tables (the accounting record may have changed
  // while the job log's record did not).
  virtual void JobsRecorded() {}
  // The progress bar in the status bar (reports and exports).
  void ShowProgress(bool /*visible*/) override {}
  void SetProgress(int /*position*/, int /*maximum*/) override {}
  // Watching started (MonitoredPrinter() names the printer) or could not
  // start (it is empty).
  virtual void WatchedPrinterChanged() {}
  // PrinterNames() changed: the spooler lists printers added or removed,
  // or answered only after the start.
  virtual void PrinterListChanged() {}
  // Asked before every scan.
  virtual TJobLogAttention JobLogAttention() { return TJobLogAttention::kAway; }
  // The central log (app/core/central/central_link.h): `status` for the
  // status bar and the tray icon's tooltip (empty: nothing to say),
  // `message` to show once (the tray; empty: none), `trouble` while the
  // server does not take the records.
  virtual void SetCentralLogStatus(std::string_view /*status*/, std::string_view /*message*/, bool /*trouble*/) {}
  // The quotas (app/core/quota/quota_keeper.h): `status` for the status bar
  // and the tray icon's tooltip (who is over a limit; empty: nobody),
  // `message` to show once (the tray; empty: none): a limit at 80 % or
  // 100 %, a job held or released, a trouble.
  virtual void SetQuotaStatus(std::string_view /*status*/, std::string_view /*message*/) {}
};

class TMainCore {
  // Declared first: it outlives the watcher, which hands work through it.
  TMainThreadQueue hand_overs_;

 public:
  // `spooler` and `observer` must outlive the core. `executable_path` is
  // the program's full path (RunningExecutablePath() in the program, a
  // file in a temporary folder in tests).
  TMainCore(spooler::Spooler& spooler, TMainCoreObserver& observer, std::string executable_path);
  ~TMainCore();  // Shutdown(), with errors dropped
  TMainCore(const TMainCore&) = delete;
  TMainCore& operator=(const TMainCore&) = delete;

  // The start and stop sequences (see above).
  void FormCreate();
  void FormDestroy();
  void Shutdown() { FormDestroy(); }
  bool Created() const { return created_; }
  bool ShutdownDeferred() const { return shutdown_deferred_; }

  // Watches (or waits for) the printer StartPrinter() names.
  void LoadSettings();
  // Writes the printer the operator chose in this run, its name and its
  // position; nothing when they chose none, so that a start that found no
  // printer list (the scheduler did not answer, the job log could not be
  // opened) keeps the stored choice. Throws platform::EIniFileException
  // "Unable to write to PATH".
  void SaveSettings();

  // Stops any watcher, opens the named printer (UTF-8), catches up with
  // what ended meanwhile, scans its jobs once and starts the watcher, and
  // the settings file gets its name when it names another. When the
  // spooler does not answer or has no printer of the name, it keeps
  // trying (TPrinterWaiter) and says so: the status, the tray icon and
  // the events file; once the printer opens, watching starts as above. An
  // empty name shows the open-printer error box; nothing is watched then.
  void StartMonitoring(const std::string& printer_name);
  // Stops the watcher (serving its hand-over meanwhile), any waiting for a
  // printer, and closes the printer. Does nothing when nothing runs.
  void StopMonitoring();
  // Scans the watched printer (nothing when no printer is open).
  void RefreshJobs();
  // Lists the printer's jobs and records them (see job_capture.h), with the
  // jobs that earlier scans could not record, keeping the grid's record as
  // the observer's JobLogAttention asks. The first error is thrown once
  // every job was tried; what the scan has to tell waits for ShowNotices.
  void ScanJobs(spooler::Printer& printer);
  // Jobs not recorded yet because their record could not be written.
  size_t UnrecordedJobs() const { return unrecorded_jobs_.size(); }

  // The log was archived and emptied: none of its jobs is brought back
  // at a later start (see catch_up.h).
  void NoteLogCleared();

  // What watching comes to now, and the log of such events.
  TWatchStatus WatchStatus() const { return watch_status_; }
  // Whether jobs are recorded now: the printer is open and listed, and the
  // job log has room.
  bool Recording() const { return watch_status_ == TWatchStatus::kWatching && job_log_fill_ != TJobLogFill::kFull; }
  // How full the job log is, and how many records it can hold.
  TJobLogFill JobLogFill() const { return job_log_fill_; }
  int32_t JobLogCapacity() const { return job_log_capacity_; }
  // For tests: the job log holds no more than `records` (0: as many as its
  // file can), from the next start or change on.
  void SetJobLogCapacityForTesting(int32_t records) { capacity_for_testing_ = records; }
  // The printer watched, or waited for while it cannot be opened; "" when
  // none is.
  const std::string& WatchedPrinterName() const { return watched_name_; }
  // A printer is waited for: the named one, or (no name) the first the
  // spooler lists once it answers.
  bool WaitingForPrinter() const { return waiter_ != nullptr; }
  TWatchEvents& WatchEvents() { return watch_events_; }
  // For tests: how long the spooler may fail before the watcher says so
  // (also how long listings may fail), and the pause between tries to
  // open a printer that cannot be opened.
  void SetBlindAfterMs(int milliseconds) { blind_after_ms_ = milliseconds; }
  void SetRetryOpenMs(int milliseconds) { retry_open_ms_ = milliseconds; }

  // The start's check of the whole job log against its index runs.
  bool IndexCheckRunning() const { return index_check_ != nullptr; }
  // For tests: how many of the newest records the start checks at once.
  void SetNewestRecordsCheckedAtStart(int32_t records) { newest_records_checked_ = records; }

  // The hand-over from the watcher.
  TMainThreadQueue& HandOvers() { return hand_overs_; }
  int RunPendingHandOvers() { return hand_overs_.RunPending(); }

  // The printer list (UTF-8 names, spooler order) and the selection. The
  // printer watched and the one selected stay in it when the spooler no
  // longer lists them (at the end), so the window always shows them and a
  // stop stores the operator's choice.
  const std::vector<std::string>& PrinterNames() const { return printer_names_; }
  // For tests: how often the printer list is read again, by this core or
  // (before they are made) by every core made from now on; zero gives back
  // the usual interval.
  void SetPrinterListInterval(std::chrono::milliseconds interval) { printer_list_interval_ = interval; }
  static void SetPrinterListIntervalForTesting(std::chrono::milliseconds interval);
  int PrinterIndex() const { return printer_index_; }
  void SetPrinterIndex(int index);  // -1 or out of range: none selected
  // The operator's choice in the window: selected, watched at once and
  // written to the settings file (throws as SaveSettings does).
  void ChoosePrinter(int index);
  // The printer being watched ("" when none is open).
  std::string MonitoredPrinter() const { return printer_handle_ ? printer_handle_->name() : std::string(); }

  // The display texts (program code page) of `fields` of jobs_detail.dbf
  // in the record of the job whose NUM_DATE text is `key`; empty texts when
  // there is none or the table is not open.
  std::vector<std::string> DetailTexts(const std::string& key, const std::vector<std::string>& fields);

  // The organisation's central log (CentralLog= in pagorix-install.ini),
  // running from FormCreate to FormDestroy; null when none is set or it
  // could not start (the operator was told why).
  TCentralLink* CentralLog() const { return central_.get(); }
  // For tests, before FormCreate: the forwarder's pauses and limits, and
  // how long the server may be away before the operator is told.
  void SetCentralTuningForTesting(std::function<void(TForwarderSetup&)> tune, int notice_after_ms) {
    central_tuning_ = std::move(tune);
    central_notice_after_ms_ = notice_after_ms;
  }

  // The quotas of [Quotas] in prices.ini, from FormCreate to FormDestroy
  // (null otherwise). QuotaTick is what the keeper's beat runs on the main
  // thread (a new period, a changed file); tests call it with a fixed clock.
  TQuotaKeeper* Quotas() const { return quota_.get(); }
  void QuotaTick();
  // For tests, before FormCreate: the beat's interval (and how often the
  // central log is asked), and the Unix groups
  // of users (departments.ini's [Groups]).
  void SetQuotaTickIntervalForTesting(std::chrono::milliseconds interval, std::chrono::milliseconds central = {}) {
    quota_tick_interval_ = interval;
    quota_central_interval_ = central;
  }
  void SetUserGroupsForTesting(std::function<std::vector<std::string>(const std::string&)> groups) {
    quota_groups_ = std::move(groups);
  }

  TMainCoreObserver& Observer() { return observer_; }
  const std::string& ExecutablePath() const { return executable_path_; }
  const std::string& SettingsFileName() const { return paths_.SettingsFile; }

  // Members of the main window that other parts of the program use.
  spooler::Printer* PrinterHandle() const { return printer_handle_.get(); }  // null: no printer open
  TNotifyThread* NotifyThread() const { return notify_thread_.get(); }       // null: no watcher
  // Open from FormCreate to FormDestroy, null otherwise.
  platform::TIniFile* IniFile() const { return ini_file_.get(); }
  const std::string& DataPath() const { return data_path_; }
  const std::string& ReportsPath() const { return reports_path_; }
  dbf::TDbf& Dbf_Main() { return dbf_main_; }      // main.dbf, the job log
  dbf::TDbf& Dbf_Report() { return dbf_report_; }  // report.dbf
  // jobs_detail.dbf; closed when it could not be opened.
  dbf::TDbf& Dbf_Detail() { return dbf_detail_; }
  dataset::TDataSource& DS_Main() { return ds_main_; }
  dataset::TDataSource& DS_Report() { return ds_report_; }

 private:
  // The printer a start watches: the stored name (listed or not), else the
  // listed printer at the position an older settings file stored (the
  // first by default). `position` is its place in the list, -1 when the
  // list lacks it; an empty name when the list is empty or shorter.
  struct TStartPrinter {
    std::string name;
    int position = -1;
    int32_t stored_position = 0;
  };
  TStartPrinter StartPrinter() const;

  TDataFolderLock data_lock_;
  std::unique_ptr<spooler::Printer> printer_handle_;
  std::unique_ptr<TNotifyThread> notify_thread_;
  std::unique_ptr<platform::TIniFile> ini_file_;
  std::string data_path_;
  std::string reports_path_;
  dbf::TDbf dbf_main_;
  dbf::TDbf dbf_report_;
  dbf::TDbf dbf_detail_;
  dataset::TDataSource ds_main_;
  dataset::TDataSource ds_report_;

  struct TNotice {
    std::string caption, text;
    TMessageIcon icon;
    bool error_box;  // the standard error box (text: the message)
  };
  void OpenTable(dbf::TDbf& table, const char* file_name);
  // Rebuilds the job log's index for `reason` and tells the operator.
  void RepairJobLogIndex(const std::string& reason);
  void StartIndexCheck();
  void IndexCheckDone(const std::string& difference);
  void PrinterListChanged(std::vector<std::string> listed);
  void ReportScanError(const std::string& message);
  void WatcherChanged();
  // Shows the notices told so far, one after the other; one that is told
  // while they are shown waits for its turn.
  void ShowNotices();
  void Tell(TNotice notice) { notices_.push_back(std::move(notice)); }
  void OpenDetailTable();
  // The price list as its file holds it now, in the options the capture
  // step prices by; a list that cannot be used is told once per change.
  void RefreshPrices();
  // An older accounting table gains COST, before it is opened
  // (detail_upgrade.h); ended jobs without a cost are priced after.
  void UpgradeDetailTable();
  void PriceUnpricedDetails();
  // Before the first scan: what ended while nobody watched (catch_up.h).
  void CatchUp(spooler::Printer& printer);
  void TellLostJobs(const std::string& printer, int32_t first, int32_t last);
  // The jobs a scan or a catch-up found in the log or recorded (those
  // still waiting for their record do not count).
  void NoteLogged(std::span<const TKeyedJob> jobs);
  // What the watcher sees changed.
  void WatcherStatusChanged(TWatchStatus status);
  // What watching comes to changed: the events file and the window.
  void SetWatchStatus(TWatchStatus status);
  // Tries to open a printer that cannot be opened now, until it can.
  void StartWaiting(const std::string& printer_name, int position);
  void AdoptOpenedPrinter(TPrinterWaiter::TOpened opened);
  // The second half of StartMonitoring, with the printer open.
  void StartWatching(std::unique_ptr<spooler::Printer> printer);
  // Opens the watched printer afresh (from the event loop), unless the
  // watching changed since `generation`.
  void ReopenLater(uint64_t generation);
  // The watched printer's name (and position) in the settings file, when
  // it holds another.
  void StoreWatchedPrinter();
  void NoteListing(bool ok);
  // How full the job log is now: the window is told, and each rise once
  // the events file (and, at the wall, a box).
  void NoteJobLogFill();

  spooler::Spooler& spooler_;
  TMainCoreObserver& observer_;
  std::string executable_path_;
  TProgramPaths paths_;
  std::vector<std::string> printer_names_;
  int printer_index_ = -1;
  bool printer_chosen_ = false;  // by the operator, in this run
  bool created_ = false;
  bool destroyed_ = false;
  // Depth of the operations during which a stop must wait (see above).
  int busy_ = 0;
  bool shutdown_deferred_ = false;
  class BusyScope;
  bool hidden_attributes_reported_ = false;
  TJobDetailOptions detail_options_;
  std::unique_ptr<TPriceListFile> price_list_;
  TWatchEvents watch_events_;
  TCaptureState capture_state_;
  int64_t started_at_ = 0;  // FormCreate's time, Unix seconds
  TWatchStatus watch_status_ = TWatchStatus::kNotWatching;
  // What the window was told last (it starts out taking it for watching).
  TWatchStatus observed_status_ = TWatchStatus::kWatching;
  std::string watched_name_;
  std::unique_ptr<TPrinterWaiter> waiter_;
  // Changes whenever watching stops or starts over: what a waiter or a
  // reopen hands over from an earlier watching is dropped.
  uint64_t watch_generation_ = 0;
  // Since when listings fail while the watcher sees the printer.
  std::optional<std::chrono::steady_clock::time_point> listing_failing_since_;
  int blind_after_ms_ = TNotifyThread::kBlindAfterMs;
  int retry_open_ms_ = TPrinterWaiter::kRetryMs;
  int32_t job_log_capacity_ = std::numeric_limits<int32_t>::max();
  int32_t capacity_for_testing_ = 0;
  TJobLogFill job_log_fill_ = TJobLogFill::kRoomy;
  // What the window was told last.
  TJobLogFill observed_fill_ = TJobLogFill::kRoomy;
  int32_t newest_records_checked_ = kNewestRecordsCheckedAtStart;
  bool unstorable_text_reported_ = false;
  // The message of the last failed scan while scans keep failing the same
  // way: it is shown once, not at every change.
  std::string last_scan_error_;
  std::deque<TNotice> notices_;
  bool showing_notices_ = false;
  // Jobs whose record could not be written, to be tried again.
  std::vector<TKeyedJob> unrecorded_jobs_;
  // The newest job (by the scheduler's id) the log held in this run.
  std::optional<TCaptureMark> newest_logged_;

  // The central log (app/core/central/main_core_central.cpp).
  void StartCentralLog(const std::string& conninfo);
  std::unique_ptr<TCentralLink> central_;
  std::function<void(TForwarderSetup&)> central_tuning_;
  int central_notice_after_ms_ = 10000;

  // The quotas (app/core/quota/main_core_quota.cpp).
  void StartQuotas(const std::string& central_log);
  void StopQuotas();
  void QuotaRecorded(std::span<const TKeyedJob> jobs);
  void GuardQuota(const std::function<void()>& step);
  std::unique_ptr<TQuotaKeeper> quota_;
  std::unique_ptr<TQuotaTicker> quota_ticker_;
  std::chrono::milliseconds quota_tick_interval_{0};
  std::chrono::milliseconds quota_central_interval_{0};
  std::function<std::vector<std::string>(const std::string&)> quota_groups_;
  std::vector<std::string> quota_messages_;
  std::string observed_quota_status_;

  // The check of the whole job log against its index while it runs.
  std::unique_ptr<TBackgroundCheck> index_check_;
  std::chrono::milliseconds printer_list_interval_;
  std::unique_ptr<TPrinterListWatch> printer_list_watch_;
};

}  // namespace pagorix::app
