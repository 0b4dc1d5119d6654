#include "app/core/main_core.h"

#include <unistd.h>

#include <algorithm>
#include <climits>
#include <cstdint>
#include <ctime>
#include <cstdlib>
#include <exception>
#include <filesystem>
#include <optional>
#include <span>
#include <system_error>
#include <unordered_set>
#include <utility>

#include "app/core/capture/job_capture.h"
#include "app/core/central/central_link.h"
#include "app/core/error_text.h"
#include "app/core/grid/kept_position.h"
#include "app/core/plural.h"
#include "app/core/settings/install_settings.h"
#include "app/core/tables/job_log_index.h"
#include "app/core/tables/job_record.h"
#include "app/core/tables/job_tables.h"
#include "app/core/tables/program_code_page.h"
#include "dbf/Dbf_TableCheck.h"

namespace pagorix::app {
namespace {

namespace fs = std::filesystem;

// The submission the mark of the newest job recorded may take after `jobs`
// were recorded: the newest of them, but below the oldest job still waiting
// for its record, so that a start after a stop catches that one up.
int64_t NewestToMark(std::span<const TKeyedJob> jobs, std::span<const TKeyedJob> unrecorded) {
  int64_t newest = 0;
  for (const TKeyedJob& job : jobs) newest = std::max(newest, job.entry.submitted_at);
  for (const TKeyedJob& job : unrecorded) newest = std::min(newest, job.entry.submitted_at - 1);
  return newest;
}

void CreateFolder(const std::string& folder) {
  std::error_code ignored;  // a failure surfaces when the folder is used
  fs::create_directories(folder, ignored);
}

// Ends the table's pending edit so that closing loses nothing: a changed
// record is posted, one that cannot be is cancelled. Then closes the table.
void CloseTable(dbf::TDbf& table, std::exception_ptr& first_error) {
  if (!table.Active()) return;
  try {
    table.CheckBrowseMode();
  } catch (...) {
    if (!first_error) first_error = std::current_exception();
    try {
      table.Cancel();
    } catch (...) {
    }
  }
  try {
    table.Close();
  } catch (...) {
    if (!first_error) first_error = std::current_exception();
  }
}

// The interval of the printer list's reading for the cores made next.
std::chrono::milliseconds& PrinterListIntervalOfNewCores() {
  static std::chrono::milliseconds interval = TPrinterListWatch::kInterval;
  return interval;
}

}  // namespace

void TMainCore::SetPrinterListIntervalForTesting(std::chrono::milliseconds interval) {
  PrinterListIntervalOfNewCores() = interval.count() > 0 ? interval : TPrinterListWatch::kInterval;
}

std::string UnstorableTextNotice(int code_page, std::string_view text) {
  return "Часть символов в именах заданий не может быть записана в журнал заданий: в его кодовой странице " +
         std::to_string(code_page) + " их нет, и вместо них записан знак «?» (например: «" + std::string(text) +
         "»). Кодовую страницу журнала задаёт ключ JobLogCodePage в файле pagorix-install.ini.";
}

class TMainCore::BusyScope {
 public:
  explicit BusyScope(TMainCore& core) : core_(core) { ++core_.busy_; }
  ~BusyScope() { --core_.busy_; }
  BusyScope(const BusyScope&) = delete;
  BusyScope& operator=(const BusyScope&) = delete;

 private:
  TMainCore& core_;
};

TMainCore::TMainCore(spooler::Spooler& spooler, TMainCoreObserver& observer, std::string executable_path)
    : spooler_(spooler),
      observer_(observer),
      executable_path_(std::move(executable_path)),
      printer_list_interval_(PrinterListIntervalOfNewCores()) {
  paths_ = ResolveProgramPaths(executable_path_);
  DeclareJobLog(dbf_main_);
  DeclareReport(dbf_report_);
  ds_main_.SetDataSet(&dbf_main_);
  ds_report_.SetDataSet(&dbf_report_);
}

TMainCore::~TMainCore() {
  try {
    Shutdown();
  } catch (...) {
    // Nothing is left to show it to.
  }
}

void TMainCore::OpenTable(dbf::TDbf& table, const char* file_name) {
  table.Close();
  table.SetFilePath(data_path_);
  table.SetTableName(file_name);
  OpenNamingTheFile(table);
}

void TMainCore::RepairJobLogIndex(const std::string& reason) {
  bool rebuilt = false;
  std::string notice = app::RepairJobLogIndex(dbf_main_, data_path_, reason, rebuilt);
  if (rebuilt)
    Tell({std::string(kInformationCaption), std::move(notice), TMessageIcon::kInformation, false});
  else
    Tell({std::string(kErrorCaption), std::move(notice), TMessageIcon::kError, false});
}

// The whole job log against its index, while the program goes on (see
// job_log_index.h); the result comes back through the hand-over queue.
void TMainCore::StartIndexCheck() {
  const std::string path = data_path_ + "main.dbf";
  index_check_ = std::make_unique<TBackgroundCheck>(
      [path](std::stop_token stop) { return dbf::CheckTableFile(path, {}, {}, stop); },
      [this](std::string difference) {
        // It may tell the operator, and it restarts watching: the watcher's
        // hand-overs go on meanwhile.
        hand_overs_.PostYielding([this, difference = std::move(difference)] { IndexCheckDone(difference); });
      });
}

void TMainCore::IndexCheckDone(const std::string& difference) {
  index_check_.reset();  // its thread has ended
  if (destroyed_ || difference.empty()) return;
  const BusyScope busy(*this);
  // Checked again here, where no capture step runs meanwhile: the check
  // beside the capture may have read an index page while it was written.
  const std::string reason = JobLogIndexFault(dbf_main_);
  if (reason.empty()) return;
  // No job is looked up in an index out of step: watching stops while the
  // index is rebuilt and resumes (catching up what ended meanwhile) after.
  const std::string printer = MonitoredPrinter();
  StopMonitoring();
  std::exception_ptr ignored;
  CloseTable(dbf_main_, ignored);  // a pending edit of the grid is posted
  try {
    RepairJobLogIndex(reason);
  } catch (const std::exception& error) {
    // The job log could not be opened again: nothing can be recorded.
    Tell({std::string(), OperatorErrorText(error), TMessageIcon::kError, true});
    ShowNotices();
    return;
  }
  if (!printer.empty())
    StartMonitoring(printer);
  else
    ShowNotices();
}

// The accounting table is a companion of the job log: when it cannot be
// used, the operator is told (the message names the file) and jobs go on
// into the job log.
void TMainCore::OpenDetailTable() {
  try {
    OpenJobDetail(dbf_detail_, data_path_);
  } catch (const std::exception& error) {
    try {
      dbf_detail_.Close();
    } catch (...) {
    }
    Tell({std::string(), dbf_detail_.FullTableName() + ": " + error.what(), TMessageIcon::kError, true});
  }
}

void TMainCore::FormCreate() {
  const BusyScope busy(*this);
  data_path_ = paths_.DataPath;
  reports_path_ = paths_.ReportsPath;
  CreateFolder(data_path_);
  CreateFolder(reports_path_);
  if (paths_.InUserFolders) CreateFolder(fs::path(paths_.SettingsFile).parent_path().string());

  ini_file_ = std::make_unique<platform::TIniFile>(paths_.SettingsFile);
  watch_events_ = TWatchEvents(data_path_ + kWatchEventsFileName);
  capture_state_ = TCaptureState(data_path_ + kCaptureStateFileName);

  // The job log is read in physical record order; its index is still kept
  // up to date on every change.
  dbf_main_.SetIndexName("");
  OpenTable(dbf_main_, "main.dbf");
  const std::string index_fault = QuickJobLogIndexFault(dbf_main_, newest_records_checked_);
  if (!index_fault.empty()) RepairJobLogIndex(index_fault);
  OpenTable(dbf_report_, "report.dbf");
  const InstallOptions install_options = LoadInstallOptions(InstallSettingsPathFor(executable_path_));
  detail_options_.record_document_names = install_options.record_document_names;
  OpenDetailTable();
  StartCentralLog(install_options.central_log);

  printer_names_ = TPrinterListWatch::PrinterNames(spooler_);
  printer_index_ = -1;

  watch_events_.Add("started", MonitoredPrinter(), "Pagorix запущен");
  try {
    capture_state_.StartAt(static_cast<int64_t>(std::time(nullptr)));
  } catch (const std::exception& error) {
    Tell({std::string(), error.what(), TMessageIcon::kError, true});
  }
  LoadSettings();
  // An index just rebuilt needs no check.
  if (index_fault.empty()) StartIndexCheck();
  printer_list_watch_ = std::make_unique<TPrinterListWatch>(
      spooler_, printer_names_, printer_list_interval_, [this](std::vector<std::string> listed) {
        hand_overs_.Post([this, listed = std::move(listed)]() mutable { PrinterListChanged(std::move(listed)); });
      });
  created_ = true;
  // What the start has to tell and watching did not (no printer watched).
  ShowNotices();
}

void TMainCore::FormDestroy() {
  if (destroyed_) return;
  if (busy_ > 0) {
    shutdown_deferred_ = true;
    return;
  }
  destroyed_ = true;
  index_check_.reset();
  printer_list_watch_.reset();
  std::exception_ptr first_error;
  try {
    SaveSettings();
  } catch (...) {
    first_error = std::current_exception();
  }
  ini_file_.reset();
  const std::string printer = MonitoredPrinter();
  try {
    StopMonitoring();
  } catch (...) {
    if (!first_error) first_error = std::current_exception();
  }
  // What the server has not confirmed is sent at the next start.
  central_.reset();
  if (created_)
    watch_events_.Add("stopped", printer, "Pagorix остановлен: задания не записываются, пока он не запущен снова");
  CloseTable(dbf_main_, first_error);
  CloseTable(dbf_report_, first_error);
  CloseTable(dbf_detail_, first_error);
  if (first_error) std::rethrow_exception(first_error);
}

void TMainCore::LoadSettings() {
  const std::string stored_name = ini_file_->ReadString(kSettingsSection, kPrinterNameKey, "");
  if (!stored_name.empty()) {
    // By name, also when the list lacks it (the spooler decides): the
    // position of another printer is never taken for it.
    const auto listed = std::find(printer_names_.begin(), printer_names_.end(), stored_name);
    SetPrinterIndex(listed == printer_names_.end() ? -1 : static_cast<int>(listed - printer_names_.begin()));
    StartMonitoring(stored_name);
    return;
  }
  int32_t position = ini_file_->ReadInteger(kSettingsSection, kPrinterKey, 0);
  if (position < 0) position = 0;
  SetPrinterIndex(position);
  StartMonitoring(printer_index_ >= 0 ? printer_names_[static_cast<size_t>(printer_index_)] : std::string());
  // An older settings file names the printer by its position alone, which
  // a printer added later shifts: the name of the printer it selected is
  // written beside it. (Without a settings file nothing was chosen yet.)
  if (printer_handle_ && ini_file_->ValueExists(kSettingsSection, kPrinterKey)) {
    try {
      ini_file_->WriteString(kSettingsSection, kPrinterNameKey, printer_handle_->name());
    } catch (const platform::EIniFileException&) {
      // The start goes on; the position still selects the printer.
    }
  }
}

void TMainCore::SaveSettings() {
  if (!ini_file_ || !printer_chosen_) return;
  ini_file_->WriteString(kSettingsSection, kPrinterNameKey,
                       printer_index_ >= 0 ? printer_names_[static_cast<size_t>(printer_index_)] : std::string());
  ini_file_->WriteInteger(kSettingsSection, kPrinterKey, printer_index_);
}

void TMainCore::SetPrinterIndex(int index) {
  printer_index_ = index >= 0 && static_cast<size_t>(index) < printer_names_.size() ? index : -1;
}

void TMainCore::PrinterListChanged(std::vector<std::string> listed) {
  if (destroyed_) return;
  const std::string selected = printer_index_ >= 0 ? printer_names_[static_cast<size_t>(printer_index_)] : "";
  for (const std::string& kept : {MonitoredPrinter(), selected})
    if (!kept.empty() && std::find(listed.begin(), listed.end(), kept) == listed.end()) listed.push_back(kept);
  printer_names_ = std::move(listed);
  const auto at = std::find(printer_names_.begin(), printer_names_.end(), selected);
  SetPrinterIndex(selected.empty() || at == printer_names_.end() ? -1 : static_cast<int>(at - printer_names_.begin()));
  observer_.PrinterListChanged();
}

void TMainCore::ChoosePrinter(int index) {
  SetPrinterIndex(index);
  printer_chosen_ = true;
  const std::string name = printer_index_ >= 0 ? printer_names_[static_cast<size_t>(printer_index_)] : std::string();
  if (!printer_handle_ || name != printer_handle_->name()) StartMonitoring(name);
  SaveSettings();
}

void TMainCore::StartMonitoring(const std::string& printer_name) {
  const BusyScope busy(*this);
  StopMonitoring();
  std::string error;
  printer_handle_ = spooler_.OpenPrinter(printer_name, &error);
  observer_.WatchedPrinterChanged();
  if (!printer_handle_) {
    watch_events_.Add("not-watching", printer_name, "принтер не удалось открыть: " + error);
    observer_.ShowMessageBox(kErrorCaption, kOpenPrinterError, TMessageIcon::kError);
    return;
  }
  notify_thread_ = std::make_unique<TNotifyThread>(*printer_handle_, TNotifyThread::kJobChangeFilter, hand_overs_);
  // The change object exists before the first scan, so a job that arrives
  // between the scan and the watcher's start still signals it.
  notify_thread_->Prepare();
  // What ended while nobody watched, then the jobs already queued, are
  // recorded before any change arrives. An error here is reported like any
  // scan error; watching starts anyway.
  CatchUp(*printer_handle_);
  WatcherChanged();
  notify_thread_->OnChange = [this] {
    WatcherChanged();
    // Told from the event loop once the hand-over is done, so that the
    // watcher goes on while the operator reads it.
    if (!notices_.empty()) hand_overs_.PostYielding([this] { ShowNotices(); });
  };
  notify_thread_->BlindAfterMs = blind_after_ms_;
  notify_thread_->OnWatchStatus = [this](TWatchStatus status) { WatchStatusChanged(status); };
  notify_thread_->OnCreateFailed = [this](const std::string&) {
    Tell({std::string(kErrorCaption), std::string(kMonitoringByListingNotice), TMessageIcon::kError, false});
    hand_overs_.PostYielding([this] { ShowNotices(); });
  };
  notify_thread_->Resume();
  ShowNotices();
}

void TMainCore::StopMonitoring() {
  if (notify_thread_) {
    notify_thread_->Terminate();
    notify_thread_->WaitFor();
    notify_thread_.reset();
  }
  printer_handle_.reset();  // the watcher is gone before its printer closes
}

void TMainCore::RefreshJobs() {
  if (printer_handle_) ScanJobs(*printer_handle_);
}

void TMainCore::ScanJobs(spooler::Printer& printer) {
  const spooler::JobListing listing = printer.ListJobs();
  std::vector<TKeyedJob> jobs = std::move(unrecorded_jobs_);
  unrecorded_jobs_.clear();
  if (listing.ok) {
    std::vector<TKeyedJob> listed = WithKeys(listing.jobs);
    // A job the listing has again is recorded as the listing has it now.
    std::unordered_set<int32_t> listed_keys;
    for (const TKeyedJob& job : listed) listed_keys.insert(job.key);
    std::erase_if(jobs, [&](const TKeyedJob& kept) { return listed_keys.contains(kept.key); });
    jobs.insert(jobs.end(), std::make_move_iterator(listed.begin()), std::make_move_iterator(listed.end()));
    std::stable_sort(jobs.begin(), jobs.end(),
                     [](const TKeyedJob& a, const TKeyedJob& b) { return a.entry.job_id < b.entry.job_id; });
  }
  if (jobs.empty()) return;
  dbf::TDbf* detail = dbf_detail_.Active() ? &dbf_detail_ : nullptr;
  const TJobLogAttention attention = observer_.JobLogAttention();
  // While the grid shows this dataset, the operator's record stays current.
  std::optional<TKeptPosition> kept;
  if (attention != TJobLogAttention::kAway) kept.emplace(dbf_main_, attention == TJobLogAttention::kWatching);
  TRecordResult recorded = RecordJobs(dbf_main_, jobs, detail, detail_options_);
  unrecorded_jobs_ = std::move(recorded.unrecorded);
  if (notify_thread_) notify_thread_->SetRetryWanted(!unrecorded_jobs_.empty());
  capture_state_.NoteRecorded(NewestToMark(jobs, unrecorded_jobs_));
  if (kept) kept->Restore();
  observer_.JobsRecorded();
  if (listing.attributes_hidden && !hidden_attributes_reported_) {
    hidden_attributes_reported_ = true;
    Tell({std::string(kInformationCaption), std::string(kHiddenAttributesNotice), TMessageIcon::kInformation, false});
  }
  if (!recorded.substituted_text.empty() && !unstorable_text_reported_) {
    unstorable_text_reported_ = true;
    Tell({std::string(kInformationCaption), UnstorableTextNotice(ProgramCodePage(), recorded.substituted_text),
          TMessageIcon::kInformation, false});
  }
  if (recorded.first_error) std::rethrow_exception(recorded.first_error);
}

std::vector<std::string> TMainCore::DetailTexts(const std::string& key, const std::vector<std::string>& fields) {
  std::vector<std::string> texts(fields.size());
  if (!dbf_detail_.Active() || dbf_detail_.State() != dataset::dsBrowse) return texts;
  char* end = nullptr;
  const long value = std::strtol(key.c_str(), &end, 10);
  if (key.empty() || *end != '\0' || value < INT32_MIN || value > INT32_MAX) return texts;
  if (!FindJob(dbf_detail_, static_cast<int32_t>(value))) return texts;
  for (size_t i = 0; i < fields.size(); ++i)
    if (const dataset::TField* field = dbf_detail_.FindField(fields[i])) texts[i] = field->DisplayText();
  return texts;
}

void TMainCore::NoteLogCleared() { capture_state_.ClearedAt(static_cast<int64_t>(std::time(nullptr))); }

void TMainCore::CatchUp(spooler::Printer& printer) {
  const BusyScope busy(*this);
  try {
    const spooler::JobListing history = printer.ListHistory();
    if (!history.ok) return;
    int new_jobs = 0;
    const std::vector<TKeyedJob> missed = JobsToCatchUp(history, capture_state_, dbf_main_, &new_jobs);
    if (missed.empty()) return;
    TRecordResult recorded =
        RecordJobs(dbf_main_, missed, dbf_detail_.Active() ? &dbf_detail_ : nullptr, detail_options_);
    // Tried again with the scans.
    unrecorded_jobs_.insert(unrecorded_jobs_.end(), recorded.unrecorded.begin(), recorded.unrecorded.end());
    observer_.JobsRecorded();
    capture_state_.NoteRecorded(NewestToMark(missed, unrecorded_jobs_));
    if (new_jobs > 0)
      watch_events_.Add("recovered", printer.name(),
                        "в журнал записано " + CountOf(new_jobs, kJobNoun) +
                            " из тех, что завершились, пока Pagorix не работал");
    if (recorded.first_error) std::rethrow_exception(recorded.first_error);
  } catch (const std::exception& error) {
    ReportScanError(OperatorErrorText(error));
  }
}

// A scan for a change (or the first one): its error is told (shown in the
// standard error box), once while scans keep failing the same way, and the
// watcher goes on, so the next change scans again.
void TMainCore::WatcherChanged() {
  const BusyScope busy(*this);
  try {
    RefreshJobs();
    last_scan_error_.clear();
  } catch (const std::exception& error) {
    ReportScanError(OperatorErrorText(error));
  } catch (...) {
    ReportScanError("Неизвестная ошибка");
  }
}

void TMainCore::WatchStatusChanged(TWatchStatus status) {
  if (status == watch_status_) return;
  watch_status_ = status;
  const std::string printer = MonitoredPrinter();
  switch (status) {
    case TWatchStatus::kSpoolerSilent:
      watch_events_.Add("spooler-silent", printer,
                        "сервер печати не отвечает; задания этого времени могут быть не записаны");
      break;
    case TWatchStatus::kPrinterMissing:
      watch_events_.Add("printer-missing", printer, "на сервере печати нет принтера с этим именем");
      break;
    case TWatchStatus::kWatching:
      watch_events_.Add("watching", printer, "сервер печати снова отвечает; мониторинг продолжается");
      break;
  }
  observer_.SetWatchStatus(status, printer);
}

void TMainCore::ReportScanError(const std::string& message) {
  if (message == last_scan_error_) return;
  last_scan_error_ = message;
  Tell({std::string(), message, TMessageIcon::kError, true});
}

void TMainCore::ShowNotices() {
  // A stop asked for from a box is put off until the boxes are done.
  const BusyScope busy(*this);
  if (showing_notices_) return;
  showing_notices_ = true;
  struct Done {
    bool& showing;
    ~Done() { showing = false; }
  } done{showing_notices_};
  while (!notices_.empty()) {
    const TNotice notice = std::move(notices_.front());
    notices_.pop_front();
    if (notice.error_box)
      observer_.ShowErrorBox(notice.text);
    else
      observer_.ShowMessageBox(notice.caption, notice.text, notice.icon);
  }
}

}  // namespace pagorix::app
