#include "app/core/main_core.h"

#include <unistd.h>

#include <algorithm>
#include <climits>
#include <ctime>
#include <cstdint>
#include <cstdlib>
#include <exception>
#include <filesystem>
#include <system_error>

#include "app/core/install_settings.h"
#include "app/core/job_capture.h"
#include "app/core/job_tables.h"
#include "app/core/kept_position.h"
#include "app/core/program_code_page.h"

namespace pagorix::app {
namespace {

namespace fs = std::filesystem;

std::string WithSlash(const fs::path& folder) {
  std::string text = folder.string();
  if (text.empty() || text.back() != '/') text += '/';
  return text;
}

fs::path UserFolder(const char* variable, const char* fallback_below_home) {
  const char* value = std::getenv(variable);
  // Relative values are invalid by the XDG rules and are ignored.
  if (value && value[0] == '/') return value;
  const char* home = std::getenv("HOME");
  return fs::path(home && home[0] ? home : "/tmp") / fallback_below_home;
}

// Whether the executable's folder may hold the program's data, as a build
// tree or a folder of one's own does. Not so when it cannot be written or
// when it is the bin folder of an installed layout (the install step writes
// share/applications/pagorix.desktop beside it): an installed copy keeps its
// data in the user's folders, also when root runs it.
bool HoldsProgramData(const fs::path& folder) {
  if (::access(folder.c_str(), W_OK | X_OK) != 0) return false;
  std::error_code error;
  return !(folder.filename() == "bin" &&
           fs::exists(folder.parent_path() / "share/applications/pagorix.desktop", error));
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

}  // namespace

std::string UnstorableTextNotice(int code_page, std::string_view text) {
  return "Часть символов в именах заданий не может быть записана в журнал заданий: в его кодовой странице " +
         std::to_string(code_page) + " их нет, и вместо них записан знак «?» (например: «" + std::string(text) +
         "»). Кодовую страницу журнала задаёт ключ JobLogCodePage в файле pagorix-install.ini.";
}

TProgramPaths ResolveProgramPaths(const std::string& executable_path) {
  const fs::path executable(executable_path);
  const fs::path folder = executable.parent_path();
  TProgramPaths paths;
  if (HoldsProgramData(folder)) {
    paths.DataPath = WithSlash(folder / "data");
    paths.ReportsPath = WithSlash(folder / "reports");
    paths.SettingsFile = fs::path(executable).replace_extension(".ini").string();
    return paths;
  }
  const fs::path data = UserFolder("XDG_DATA_HOME", ".local/share") / "pagorix";
  const fs::path config = UserFolder("XDG_CONFIG_HOME", ".config") / "pagorix";
  paths.DataPath = WithSlash(data / "data");
  paths.ReportsPath = WithSlash(data / "reports");
  paths.SettingsFile = (config / executable.filename()).replace_extension(".ini").string();
  paths.InUserFolders = true;
  return paths;
}

std::string RunningExecutablePath() {
  std::error_code error;
  const fs::path path = fs::read_symlink("/proc/self/exe", error);
  return error ? std::string("pagorix") : path.string();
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
    : spooler_(spooler), observer_(observer), executable_path_(std::move(executable_path)) {
  paths_ = ResolveProgramPaths(executable_path_);
  DeclareJobLog(Dbf_Main);
  DeclareReport(Dbf_Report);
  DS_Main.SetDataSet(&Dbf_Main);
  DS_Report.SetDataSet(&Dbf_Report);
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
  table.SetFilePath(DataPath);
  table.SetTableName(file_name);
  table.Open();
}

// The accounting table is a companion of the job log: when it cannot be
// used, the operator is told (the message names the file) and jobs go on
// into the job log.
void TMainCore::OpenDetailTable() {
  try {
    OpenJobDetail(Dbf_Detail, DataPath);
  } catch (const std::exception& error) {
    try {
      Dbf_Detail.Close();
    } catch (...) {
    }
    observer_.ShowErrorBox(Dbf_Detail.FullTableName() + ": " + error.what());
  }
}

void TMainCore::FormCreate() {
  const BusyScope busy(*this);
  DataPath = paths_.DataPath;
  ReportsPath = paths_.ReportsPath;
  CreateFolder(DataPath);
  CreateFolder(ReportsPath);
  if (paths_.InUserFolders) CreateFolder(fs::path(paths_.SettingsFile).parent_path().string());

  IniFile = std::make_unique<platform::TIniFile>(paths_.SettingsFile);
  watch_events_ = TWatchEvents(DataPath + kWatchEventsFileName);
  capture_state_ = TCaptureState(DataPath + kCaptureStateFileName);

  // The job log is read in physical record order; its index is still kept
  // up to date on every change.
  Dbf_Main.SetIndexName("");
  OpenTable(Dbf_Main, "main.dbf");
  OpenTable(Dbf_Report, "report.dbf");
  detail_options_.record_document_names =
      LoadInstallOptions(InstallSettingsPathFor(executable_path_)).record_document_names;
  OpenDetailTable();

  printer_names_.clear();
  for (const spooler::PrinterInfo& printer : spooler_.ListPrinters()) printer_names_.push_back(printer.name);
  printer_index_ = -1;

  watch_events_.Add("started", MonitoredPrinter(), "Pagorix started");
  try {
    capture_state_.StartAt(static_cast<int64_t>(std::time(nullptr)));
  } catch (const std::exception& error) {
    observer_.ShowErrorBox(error.what());
  }
  LoadSettings();
  created_ = true;
}

void TMainCore::FormDestroy() {
  if (destroyed_) return;
  if (busy_ > 0) {
    shutdown_deferred_ = true;
    return;
  }
  destroyed_ = true;
  std::exception_ptr first_error;
  try {
    SaveSettings();
  } catch (...) {
    first_error = std::current_exception();
  }
  IniFile.reset();
  const std::string printer = MonitoredPrinter();
  try {
    StopMonitoring();
  } catch (...) {
    if (!first_error) first_error = std::current_exception();
  }
  if (created_) watch_events_.Add("stopped", printer, "Pagorix stopped: nothing is recorded until it starts again");
  CloseTable(Dbf_Main, first_error);
  CloseTable(Dbf_Report, first_error);
  CloseTable(Dbf_Detail, first_error);
  if (first_error) std::rethrow_exception(first_error);
}

void TMainCore::LoadSettings() {
  int32_t position = IniFile->ReadInteger(kSettingsSection, kPrinterKey, 0);
  if (position < 0) position = 0;
  SetPrinterIndex(position);
  StartMonitoring(printer_index_ >= 0 ? printer_names_[static_cast<size_t>(printer_index_)] : std::string());
}

void TMainCore::SaveSettings() {
  if (IniFile) IniFile->WriteInteger(kSettingsSection, kPrinterKey, printer_index_);
}

void TMainCore::SetPrinterIndex(int index) {
  printer_index_ = index >= 0 && static_cast<size_t>(index) < printer_names_.size() ? index : -1;
}

void TMainCore::StartMonitoring(const std::string& printer_name) {
  const BusyScope busy(*this);
  StopMonitoring();
  std::string error;
  PrinterHandle = spooler_.OpenPrinter(printer_name, &error);
  if (!PrinterHandle) {
    watch_events_.Add("not-watching", printer_name, "the printer cannot be opened: " + error);
    observer_.ShowMessageBox(kErrorCaption, kOpenPrinterError, TMessageIcon::kError);
    return;
  }
  NotifyThread = std::make_unique<TNotifyThread>(*PrinterHandle, TNotifyThread::kJobChangeFilter, hand_overs_);
  // The change object exists before the first scan, so a job that arrives
  // between the scan and the watcher's start still signals it.
  NotifyThread->Prepare();
  // What ended while nobody watched, then the jobs already queued, are
  // recorded before any change arrives. An error here is reported like any
  // scan error; watching starts anyway.
  CatchUp(*PrinterHandle);
  WatcherChanged();
  NotifyThread->OnChange = [this] { WatcherChanged(); };
  NotifyThread->BlindAfterMs = blind_after_ms_;
  NotifyThread->OnWatchStatus = [this](TWatchStatus status) { WatchStatusChanged(status); };
  NotifyThread->OnCreateFailed = [this](const std::string&) {
    observer_.ShowMessageBox(kErrorCaption, kMonitoringObjectError, TMessageIcon::kError);
  };
  NotifyThread->Resume();
}

void TMainCore::StopMonitoring() {
  if (NotifyThread) {
    NotifyThread->Terminate();
    NotifyThread->WaitFor();
    NotifyThread.reset();
  }
  PrinterHandle.reset();  // the watcher is gone before its printer closes
}

void TMainCore::RefreshJobs() {
  if (PrinterHandle) ScanJobs(*PrinterHandle);
}

void TMainCore::ScanJobs(spooler::Printer& printer) {
  const spooler::JobListing listing = printer.ListJobs();
  if (!listing.ok || listing.jobs.empty()) return;
  TRecordResult recorded;
  dbf::TDbf* detail = Dbf_Detail.Active() ? &Dbf_Detail : nullptr;
  const TJobLogAttention attention = observer_.JobLogAttention();
  if (attention == TJobLogAttention::kAway) {
    recorded = RecordJobs(Dbf_Main, listing, detail, detail_options_);
  } else {
    // The grid shows this dataset: the operator's record stays current.
    TKeptPosition kept(Dbf_Main, attention == TJobLogAttention::kWatching);
    recorded = RecordJobs(Dbf_Main, listing, detail, detail_options_);
    kept.Restore();
  }
  observer_.JobsRecorded();
  int64_t newest = 0;
  for (const spooler::JobEntry& job : listing.jobs) newest = std::max(newest, UnixSeconds(job.Submitted));
  capture_state_.NoteRecorded(newest);
  if (listing.attributes_hidden && !hidden_attributes_reported_) {
    hidden_attributes_reported_ = true;
    observer_.ShowMessageBox(kInformationCaption, kHiddenAttributesNotice, TMessageIcon::kInformation);
  }
  if (!recorded.substituted_text.empty() && !unstorable_text_reported_) {
    unstorable_text_reported_ = true;
    observer_.ShowMessageBox(kInformationCaption, UnstorableTextNotice(ProgramCodePage(), recorded.substituted_text),
                             TMessageIcon::kInformation);
  }
  if (recorded.first_error) std::rethrow_exception(recorded.first_error);
}

std::vector<std::string> TMainCore::DetailTexts(const std::string& key, const std::vector<std::string>& fields) {
  std::vector<std::string> texts(fields.size());
  if (!Dbf_Detail.Active() || Dbf_Detail.State() != dataset::dsBrowse) return texts;
  char* end = nullptr;
  const long value = std::strtol(key.c_str(), &end, 10);
  if (key.empty() || *end != '\0' || value < INT32_MIN || value > INT32_MAX) return texts;
  if (!FindJob(Dbf_Detail, static_cast<int32_t>(value))) return texts;
  for (size_t i = 0; i < fields.size(); ++i)
    if (const dataset::TField* field = Dbf_Detail.FindField(fields[i])) texts[i] = field->DisplayText();
  return texts;
}

void TMainCore::NoteLogCleared() { capture_state_.ClearedAt(static_cast<int64_t>(std::time(nullptr))); }

void TMainCore::CatchUp(spooler::Printer& printer) {
  const BusyScope busy(*this);
  try {
    const spooler::JobListing history = printer.ListHistory();
    if (!history.ok) return;
    int new_jobs = 0;
    const spooler::JobListing missed = JobsToCatchUp(history, capture_state_, Dbf_Main, &new_jobs);
    if (missed.jobs.empty()) return;
    const TRecordResult recorded =
        RecordJobs(Dbf_Main, missed, Dbf_Detail.Active() ? &Dbf_Detail : nullptr, detail_options_);
    observer_.JobsRecorded();
    int64_t newest = 0;
    for (const spooler::JobEntry& job : missed.jobs) newest = std::max(newest, UnixSeconds(job.Submitted));
    capture_state_.NoteRecorded(newest);
    if (new_jobs > 0)
      watch_events_.Add("recovered", printer.name(),
                        std::to_string(new_jobs) + " jobs that ended while Pagorix was not running were recorded");
    if (recorded.first_error) std::rethrow_exception(recorded.first_error);
  } catch (const std::exception& error) {
    ReportScanError(error.what());
  }
}

// A scan for a change (or the first one): its error is shown in the
// standard error box, once while scans keep failing the same way, and the
// watcher goes on, so the next change scans again.
void TMainCore::WatcherChanged() {
  const BusyScope busy(*this);
  try {
    RefreshJobs();
    last_scan_error_.clear();
  } catch (const std::exception& error) {
    ReportScanError(error.what());
  } catch (...) {
    ReportScanError("Unknown error");
  }
}

void TMainCore::WatchStatusChanged(TWatchStatus status) {
  if (status == watch_status_) return;
  watch_status_ = status;
  const std::string printer = MonitoredPrinter();
  switch (status) {
    case TWatchStatus::kSpoolerSilent:
      watch_events_.Add("spooler-silent", printer, "the print server does not answer; jobs may go unrecorded");
      break;
    case TWatchStatus::kPrinterMissing:
      watch_events_.Add("printer-missing", printer, "the print server has no printer of this name");
      break;
    case TWatchStatus::kWatching:
      watch_events_.Add("watching", printer, "the print server answers again; watching goes on");
      break;
  }
  observer_.SetWatchStatus(status, printer);
}

void TMainCore::ReportScanError(const std::string& message) {
  if (message == last_scan_error_) return;
  last_scan_error_ = message;
  observer_.ShowErrorBox(message);
}

}  // namespace pagorix::app
