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

#include "app/core/accounting/detail_upgrade.h"
#include "app/core/capture/job_capture.h"
#include "app/core/central/central_link.h"
#include "app/core/central/central_state.h"
#include "app/core/costs/price_list_file.h"
#include "app/core/quota/quota_keeper.h"
#include "app/core/quota/quota_ticker.h"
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

void CreateFolder(const std::string& folder) {
  std::error_code ignored;  // a failure surfaces when the folder is used
  fs::create_directories(folder, ignored);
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

std::string LostJobsNotice(const std::string& printer, int32_t first, int32_t last) {
  return "Задания с номерами " + std::to_string(first) + "–" + std::to_string(last) + " (" +
         CountOf(int64_t{last} - first + 1, kJobNoun) +
         ") уже удалены из истории сервера печати: он хранит ограниченное число заданий (MaxJobs). "
         "Те из них, что были напечатаны на принтере «" + printer +
         "», пока программа не работала, записать в журнал нельзя.";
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
  // index is rebuilt and resumes (catching up what ended meanwhile) after;
  // so does the waiting for a printer that cannot be opened yet.
  const std::string printer = watched_name_;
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

void TMainCore::RefreshPrices() {
  if (!price_list_) return;
  std::string problem;
  detail_options_.prices = price_list_->Current(&problem);
  if (problem.empty()) return;
  const std::string notice = PriceListProblemNotice(problem);
  watch_events_.Add("prices-unusable", watched_name_, notice);
  Tell({std::string(kErrorCaption), notice, TMessageIcon::kError, false});
}

void TMainCore::UpgradeDetailTable() {
  try {
    const TDetailUpgrade upgrade =
        UpgradeJobDetail(data_path_, data_path_ + "main.dbf", detail_options_.prices ? *detail_options_.prices : TPriceList());
    if (!upgrade.gained_cost) return;
    watch_events_.Add("accounting-upgraded", watched_name_, DetailUpgradeNotice(upgrade.records, upgrade.priced));
    if (upgrade.priced > 0) ResendToCentralLog(data_path_);
  } catch (const std::exception& error) {
    // The table stays as it was; jobs go on into it, without their cost.
    Tell({std::string(), std::string(kJobDetailFileName) + ": " + error.what(), TMessageIcon::kError, true});
  }
}

void TMainCore::PriceUnpricedDetails() {
  if (!detail_options_.prices || !dbf_detail_.Active()) return;
  try {
    if (PriceUnpricedJobs(dbf_detail_, dbf_main_, *detail_options_.prices) > 0) ResendToCentralLog(data_path_);
  } catch (const std::exception& error) {
    Tell({std::string(), dbf_detail_.FullTableName() + ": " + error.what(), TMessageIcon::kError, true});
  }
}

void TMainCore::FormCreate() {
  const BusyScope busy(*this);
  data_path_ = paths_.DataPath;
  reports_path_ = paths_.ReportsPath;
  CreateFolder(data_path_);
  // One program per data folder: a second one ends here, before it opens
  // anything (EDataFolderInUse).
  data_lock_.Take(data_path_);
  CreateFolder(reports_path_);
  if (paths_.InUserFolders) CreateFolder(fs::path(paths_.SettingsFile).parent_path().string());

  ini_file_ = std::make_unique<platform::TIniFile>(paths_.SettingsFile);
  watch_events_ = TWatchEvents(data_path_ + kWatchEventsFileName);
  capture_state_ = TCaptureState(data_path_ + kCaptureStateFileName);
  started_at_ = static_cast<int64_t>(std::time(nullptr));

  // The job log is read in physical record order; its index is still kept
  // up to date on every change.
  dbf_main_.SetIndexName("");
  OpenTable(dbf_main_, "main.dbf");
  const std::string index_fault = QuickJobLogIndexFault(dbf_main_, newest_records_checked_);
  if (!index_fault.empty()) RepairJobLogIndex(index_fault);
  OpenTable(dbf_report_, "report.dbf");
  const InstallOptions install_options = LoadInstallOptions(InstallSettingsPathFor(executable_path_));
  detail_options_.record_document_names = install_options.record_document_names;
  price_list_ = std::make_unique<TPriceListFile>(PriceListPathBeside(InstallSettingsPathFor(executable_path_)));
  RefreshPrices();
  UpgradeDetailTable();
  OpenDetailTable();
  PriceUnpricedDetails();
  NoteJobLogFill();
  StartCentralLog(install_options.central_log);
  StartQuotas(install_options.central_log);

  printer_names_ = TPrinterListWatch::PrinterNames(spooler_);
  printer_index_ = -1;

  // Nothing is watched yet: the line names the printer the start is about
  // to watch or wait for.
  watch_events_.Add("started", StartPrinter().name, "Pagorix запущен");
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
  const std::string printer = watched_name_;
  try {
    StopMonitoring();
  } catch (...) {
    if (!first_error) first_error = std::current_exception();
  }
  StopQuotas();
  // What the server has not confirmed is sent at the next start.
  central_.reset();
  if (created_)
    watch_events_.Add("stopped", printer, "Pagorix остановлен: задания не записываются, пока он не запущен снова");
  CloseTable(dbf_main_, first_error);
  CloseTable(dbf_report_, first_error);
  CloseTable(dbf_detail_, first_error);
  data_lock_.Release();
  if (first_error) std::rethrow_exception(first_error);
}

TMainCore::TStartPrinter TMainCore::StartPrinter() const {
  TStartPrinter start;
  const std::string stored_name = ini_file_->ReadString(kSettingsSection, kPrinterNameKey, "");
  if (!stored_name.empty()) {
    // By name, also when the list lacks it (the spooler decides, or it is
    // waited for): the position of another printer is never taken for it.
    const auto listed = std::find(printer_names_.begin(), printer_names_.end(), stored_name);
    start.name = stored_name;
    start.position = listed == printer_names_.end() ? -1 : static_cast<int>(listed - printer_names_.begin());
    return start;
  }
  // Nothing stored by name: the position of an older settings file, or the
  // first printer. Once it is watched its name is stored (a printer added
  // later shifts the positions).
  start.stored_position = std::max(ini_file_->ReadInteger(kSettingsSection, kPrinterKey, 0), 0);
  if (static_cast<size_t>(start.stored_position) < printer_names_.size()) {
    start.position = start.stored_position;
    start.name = printer_names_[static_cast<size_t>(start.position)];
  }
  return start;
}

void TMainCore::LoadSettings() {
  const TStartPrinter start = StartPrinter();
  SetPrinterIndex(start.position);
  if (!start.name.empty()) {
    StartMonitoring(start.name);
  } else if (printer_names_.empty()) {
    // The spooler listed nothing (it does not answer yet, or has no
    // printer yet): the printer at the position, once it lists one.
    StopMonitoring();
    StartWaiting(std::string(), start.stored_position);
  } else {
    StartMonitoring(std::string());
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
  for (const std::string& kept : {MonitoredPrinter(), selected, watched_name_})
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
  std::unique_ptr<spooler::Printer> printer = spooler_.OpenPrinter(printer_name, &error);
  if (printer) {
    StartWatching(std::move(printer));
    return;
  }
  if (!printer_name.empty()) {
    StartWaiting(printer_name, -1);
    // What was told meanwhile, as watching that starts tells it.
    ShowNotices();
    return;
  }
  watched_name_.clear();
  observer_.WatchedPrinterChanged();
  watch_events_.Add("not-watching", printer_name, "принтер не выбран, задания не записываются: " + error);
  SetWatchStatus(TWatchStatus::kNotWatching);
  observer_.ShowMessageBox(kErrorCaption, kOpenPrinterError, TMessageIcon::kError);
}

void TMainCore::StartWaiting(const std::string& printer_name, int position) {
  watched_name_ = printer_name;
  watch_events_.Add("waiting", printer_name,
                    "принтер пока не удаётся открыть; Pagorix пробует снова каждые " +
                        std::to_string(std::max(retry_open_ms_ / 1000, 1)) +
                        " с, задания пока не записываются");
  SetWatchStatus(TWatchStatus::kNotWatching);
  // Jobs printed from the start on are this run's, also those that end
  // before the printer opens: a first start (nothing marked yet) keeps its
  // own time as the boundary, so they are caught up once it opens, or at
  // the next start.
  try {
    capture_state_.KeepFirstStart(started_at_);
  } catch (const std::exception& error) {
    ReportScanError(OperatorErrorText(error));
  }
  waiter_ = std::make_unique<TPrinterWaiter>(spooler_, printer_name, position, hand_overs_);
  observer_.WatchedPrinterChanged();  // what is waited for, once the waiter exists
  const uint64_t generation = watch_generation_;
  waiter_->OnOpened = [this, generation](TPrinterWaiter::TOpened opened) {
    if (!destroyed_ && generation == watch_generation_) AdoptOpenedPrinter(std::move(opened));
  };
  waiter_->OnStatus = [this, generation](TWatchStatus status) {
    if (!destroyed_ && generation == watch_generation_) SetWatchStatus(status);
  };
  waiter_->RetryMs = retry_open_ms_;
  waiter_->Resume();
}

void TMainCore::AdoptOpenedPrinter(TPrinterWaiter::TOpened opened) {
  const BusyScope busy(*this);
  waiter_.reset();  // it ended once it handed the printer over
  // The spooler answered later than the start: its list is read now.
  printer_names_.clear();
  for (const spooler::PrinterInfo& printer : opened.printers) printer_names_.push_back(printer.name);
  const auto listed = std::find(printer_names_.begin(), printer_names_.end(), opened.printer->name());
  SetPrinterIndex(listed == printer_names_.end() ? -1 : static_cast<int>(listed - printer_names_.begin()));
  observer_.PrinterListChanged();
  StartWatching(std::move(opened.printer));
}

void TMainCore::StartWatching(std::unique_ptr<spooler::Printer> printer) {
  const BusyScope busy(*this);
  printer_handle_ = std::move(printer);
  watched_name_ = printer_handle_->name();
  observer_.WatchedPrinterChanged();
  StoreWatchedPrinter();
  notify_thread_ = std::make_unique<TNotifyThread>(*printer_handle_, TNotifyThread::kJobChangeFilter, hand_overs_);
  // The change object exists before the first scan, so a job that arrives
  // between the scan and the watcher's start still signals it.
  notify_thread_->Prepare();
  // What ended while nobody watched, then the jobs already queued, are
  // recorded before any change arrives. An error here is reported like any
  // scan error; watching starts anyway.
  CatchUp(*printer_handle_);
  listing_failing_since_.reset();
  WatcherChanged();
  // Recording only once the printer's jobs could be listed.
  SetWatchStatus(listing_failing_since_ ? TWatchStatus::kListingFails : TWatchStatus::kWatching);
  notify_thread_->OnChange = [this] {
    WatcherChanged();
    // Told from the event loop once the hand-over is done, so that the
    // watcher goes on while the operator reads it.
    if (!notices_.empty()) hand_overs_.PostYielding([this] { ShowNotices(); });
  };
  notify_thread_->BlindAfterMs = blind_after_ms_;
  notify_thread_->OnWatchStatus = [this](TWatchStatus status) { WatcherStatusChanged(status); };
  notify_thread_->OnCreateFailed = [this](const std::string&) {
    Tell({std::string(kErrorCaption), std::string(kMonitoringByListingNotice), TMessageIcon::kError, false});
    hand_overs_.PostYielding([this] { ShowNotices(); });
  };
  if (listing_failing_since_) notify_thread_->SetRetryWanted(true);
  notify_thread_->Resume();
  ShowNotices();
}

void TMainCore::StoreWatchedPrinter() {
  if (!ini_file_ || !printer_handle_) return;
  const std::string& name = printer_handle_->name();
  try {
    if (ini_file_->ReadString(kSettingsSection, kPrinterNameKey, "") == name) return;
    ini_file_->WriteString(kSettingsSection, kPrinterNameKey, name);
    // Beside it its position, which older versions read, unless one is
    // stored: then that position selected this printer.
    if (printer_index_ >= 0 && !ini_file_->ValueExists(kSettingsSection, kPrinterKey))
      ini_file_->WriteInteger(kSettingsSection, kPrinterKey, printer_index_);
  } catch (const platform::EIniFileException&) {
    // Watching goes on; the next start that can write stores it.
  }
}

void TMainCore::StopMonitoring() {
  ++watch_generation_;
  if (waiter_) {
    waiter_->Terminate();
    waiter_->WaitFor();
    waiter_.reset();
  }
  if (notify_thread_) {
    notify_thread_->Terminate();
    notify_thread_->WaitFor();
    notify_thread_.reset();
  }
  printer_handle_.reset();  // the watcher is gone before its printer closes
}

void TMainCore::ReopenLater(uint64_t generation) {
  // Yielding: the stop of the watcher waits for it while serving its
  // hand-overs.
  hand_overs_.PostYielding([this, generation] {
    if (destroyed_ || generation != watch_generation_) return;
    const std::string name = watched_name_;
    if (!name.empty()) StartMonitoring(name);
  });
}

void TMainCore::RefreshJobs() {
  if (printer_handle_) ScanJobs(*printer_handle_);
}

void TMainCore::NoteListing(bool ok) {
  if (ok) {
    listing_failing_since_.reset();
    if (watch_status_ == TWatchStatus::kListingFails) SetWatchStatus(TWatchStatus::kWatching);
    return;
  }
  const auto now = std::chrono::steady_clock::now();
  if (!listing_failing_since_) listing_failing_since_ = now;
  // Listings that keep failing while the watcher sees the printer record
  // nothing: the operator is told, and the printer is opened afresh.
  if (watch_status_ == TWatchStatus::kWatching && now - *listing_failing_since_ >= std::chrono::milliseconds(blind_after_ms_)) {
    SetWatchStatus(TWatchStatus::kListingFails);
    ReopenLater(watch_generation_);
  }
}

void TMainCore::ScanJobs(spooler::Printer& printer) {
  const spooler::JobListing listing = printer.ListJobs();
  NoteListing(listing.ok);
  if (notify_thread_) notify_thread_->SetRetryWanted(!unrecorded_jobs_.empty() || !listing.ok);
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
  RefreshPrices();
  dbf::TDbf* detail = dbf_detail_.Active() ? &dbf_detail_ : nullptr;
  const TJobLogAttention attention = observer_.JobLogAttention();
  // While the grid shows this dataset, the operator's record stays current.
  std::optional<TKeptPosition> kept;
  if (attention != TJobLogAttention::kAway) kept.emplace(dbf_main_, attention == TJobLogAttention::kWatching);
  TRecordResult recorded = RecordJobs(dbf_main_, jobs, detail, detail_options_, job_log_capacity_);
  unrecorded_jobs_ = std::move(recorded.unrecorded);
  if (!recorded.appended.empty() || recorded.log_full) NoteJobLogFill();
  // A full log takes nothing until it is archived: no retries meanwhile.
  if (notify_thread_)
    notify_thread_->SetRetryWanted((!unrecorded_jobs_.empty() && job_log_fill_ != TJobLogFill::kFull) || !listing.ok);
  NoteLogged(jobs);
  QuotaRecorded(jobs);
  if (const std::optional<TCaptureMark> mark = MarkAfterScan(jobs, unrecorded_jobs_)) capture_state_.Advance(*mark);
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

void TMainCore::NoteLogged(std::span<const TKeyedJob> jobs) {
  std::unordered_set<int32_t> waiting;
  for (const TKeyedJob& job : unrecorded_jobs_) waiting.insert(job.key);
  for (const TKeyedJob& job : jobs) {
    if (waiting.contains(job.key)) continue;  // not in the log yet
    if (!newest_logged_ || job.entry.job_id > newest_logged_->job_id)
      newest_logged_ = TCaptureMark{job.entry.job_id, job.entry.submitted_at};
  }
}

// The archived jobs never come back: the mark passes the newest job the
// log held in this run.
void TMainCore::NoteLogCleared() {
  // What waited for room (the log was full) is written at the next scan.
  NoteJobLogFill();
  if (notify_thread_) notify_thread_->SetRetryWanted(!unrecorded_jobs_.empty());
  if (newest_logged_) capture_state_.Advance(*newest_logged_);
}

void TMainCore::NoteJobLogFill() {
  if (!dbf_main_.Active()) return;
  job_log_capacity_ = capacity_for_testing_ > 0 ? capacity_for_testing_ : TableCapacity(dbf_main_);
  const int64_t records = dbf_main_.RecordCount();
  const TJobLogFill fill = JobLogFillOf(records, job_log_capacity_);
  job_log_fill_ = fill;
  static constexpr int kPercent[] = {0, 80, 95, 100};
  const int percent = kPercent[static_cast<int>(fill)];
  std::string notice;
  try {
    const int told = capture_state_.FillTold();
    if (percent > told) {
      // Each level is told once, also across starts.
      notice = JobLogFillNotice(fill, records, job_log_capacity_);
      watch_events_.Add(fill == TJobLogFill::kFull ? "log-full" : "log-filling", watched_name_, notice);
      if (fill == TJobLogFill::kFull) Tell({std::string(kInformationCaption), notice, TMessageIcon::kInformation, false});
    }
    if (percent != told) capture_state_.SetFillTold(percent);
  } catch (const std::exception& error) {
    ReportScanError(error.what());
  }
  if (fill == observed_fill_ && notice.empty()) return;
  observed_fill_ = fill;
  observer_.SetJobLogFill(fill, JobLogFillStatus(fill), notice);
}

void TMainCore::CatchUp(spooler::Printer& printer) {
  const BusyScope busy(*this);
  try {
    const spooler::JobListing history = printer.ListHistory();
    if (!history.ok) return;
    const std::optional<TCaptureMark> mark = capture_state_.Mark();
    const TCatchUpPlan plan = PlanCatchUp(history, capture_state_, dbf_main_);
    TRecordResult recorded;
    if (!plan.jobs.empty()) {
      RefreshPrices();
      const TJobLogAttention attention = observer_.JobLogAttention();
      std::optional<TKeptPosition> kept;
      if (attention != TJobLogAttention::kAway) kept.emplace(dbf_main_, attention == TJobLogAttention::kWatching);
      recorded = RecordJobs(dbf_main_, plan.jobs, dbf_detail_.Active() ? &dbf_detail_ : nullptr, detail_options_,
                            job_log_capacity_);
      // Tried again with the scans.
      unrecorded_jobs_.insert(unrecorded_jobs_.end(), recorded.unrecorded.begin(), recorded.unrecorded.end());
      if (!recorded.appended.empty() || recorded.log_full) NoteJobLogFill();
      if (notify_thread_)
        notify_thread_->SetRetryWanted(!unrecorded_jobs_.empty() && job_log_fill_ != TJobLogFill::kFull);
      QuotaRecorded(plan.jobs);
      if (kept) kept->Restore();
      observer_.JobsRecorded();
      NoteLogged(plan.jobs);
    }
    // Only what was written counts: not a job whose write failed, nor one
    // that is still queued or held (it has not ended).
    int64_t ended = 0;
    for (const size_t i : recorded.appended) {
      const spooler::JobEntry& job = plan.jobs[i].entry;
      ended += plan.is_new[i] && (job.ended || spooler::JobEnded(job.state));
    }
    if (ended > 0)
      watch_events_.Add("recovered", printer.name(),
                        "в журнал записано " + CountOf(ended, kJobNoun) +
                            " из тех, что завершились, пока Pagorix не работал");
    if (plan.renumbered)
      watch_events_.Add("renumbered", printer.name(),
                        "сервер печати нумерует задания заново (его история заданий очищена, или это другой "
                        "сервер): пропущенные задания найдены по времени их отправки");
    if (plan.lost_first > 0) TellLostJobs(printer.name(), plan.lost_first, plan.lost_last);
    capture_state_.SetMark(MarkAfterCatchUp(history, plan, mark, unrecorded_jobs_));
    if (recorded.first_error) std::rethrow_exception(recorded.first_error);
  } catch (const std::exception& error) {
    ReportScanError(OperatorErrorText(error));
  }
}

void TMainCore::TellLostJobs(const std::string& printer, int32_t first, int32_t last) {
  const std::string notice = LostJobsNotice(printer, first, last);
  watch_events_.Add("lost", printer, notice);
  Tell({std::string(kInformationCaption), notice, TMessageIcon::kInformation, false});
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

void TMainCore::WatcherStatusChanged(TWatchStatus status) {
  if (status != TWatchStatus::kWatching) {
    SetWatchStatus(status);
    return;
  }
  // The watcher sees the printer again. It may be a printer deleted and
  // made again, or a scheduler that started afresh: it is opened anew (a
  // new subscription, and what ended meanwhile caught up), and jobs count
  // as recorded once its jobs are listed.
  if (watch_status_ == TWatchStatus::kSpoolerSilent || watch_status_ == TWatchStatus::kPrinterMissing)
    ReopenLater(watch_generation_);
}

void TMainCore::SetWatchStatus(TWatchStatus status) {
  if (status == watch_status_) return;
  watch_status_ = status;
  const std::string& printer = watched_name_;
  switch (status) {
    case TWatchStatus::kSpoolerSilent:
      watch_events_.Add("spooler-silent", printer,
                        "сервер печати не отвечает; задания этого времени могут быть не записаны");
      break;
    case TWatchStatus::kPrinterMissing:
      watch_events_.Add("printer-missing", printer,
                        "на сервере печати нет принтера с этим именем; задания не записываются, пока он не появится");
      break;
    case TWatchStatus::kListingFails:
      watch_events_.Add("listing-fails", printer, "сервер печати не выдаёт список заданий; задания не записываются");
      break;
    case TWatchStatus::kWatching:
      // Only once the printer is open and its jobs are listed.
      watch_events_.Add("watching", printer, "принтер открыт, задания записываются");
      break;
    case TWatchStatus::kNotWatching:
      break;
  }
  if (status == observed_status_) return;
  observed_status_ = status;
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
