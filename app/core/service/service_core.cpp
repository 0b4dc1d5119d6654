#include "app/core/service/service_core.h"

#include <poll.h>

#include <algorithm>
#include <cerrno>
#include <ctime>
#include <exception>
#include <filesystem>
#include <system_error>
#include <unordered_set>
#include <utility>
#include <vector>

#include "app/core/accounting/detail_upgrade.h"
#include "app/core/central/central_connection.h"
#include "app/core/central/central_notices.h"
#include "app/core/central/central_state.h"
#include "app/core/costs/departments.h"
#include "app/core/error_text.h"
#include "app/core/plural.h"
#include "app/core/tables/job_log_capacity.h"
#include "app/core/tables/job_log_index.h"
#include "app/core/tables/job_tables.h"
#include "app/core/tables/program_code_page.h"

namespace pagorix::app {
namespace {

namespace fs = std::filesystem;

std::string Quoted(const std::string& name) { return "«" + name + "»"; }

std::string MessageOf(const std::exception_ptr& error) {
  try {
    std::rethrow_exception(error);
  } catch (const std::exception& e) {
    return OperatorErrorText(e);
  } catch (...) {
    return "Неизвестная ошибка";
  }
}

}  // namespace

std::string ServiceJobLogFillNotice(TJobLogFill fill, int64_t records, int64_t capacity,
                                    const std::string& job_log) {
  const std::string held = GroupedNumber(records) + " " + std::string(NounAfter(records, kRecordNoun)) + " из " +
                           GroupedNumber(capacity) + " возможных: файл main.dbf не может превысить 2 ГиБ";
  const std::string folder = std::filesystem::path(job_log).parent_path().string();
  const std::string remedy =
      "Остановите службу (systemctl stop pagorix), перенесите файлы main.dbf, main.mdx, jobs_detail.dbf и "
      "jobs_detail.mdx из папки " + folder + " в архив и запустите службу снова: она начнёт новый журнал. "
      "С центральным журналом переносите их, когда все записи отправлены, или загрузите перенесённый журнал "
      "командой pagorix central import.";
  switch (fill) {
    case TJobLogFill::kRoomy: break;
    case TJobLogFill::kPast80:
    case TJobLogFill::kPast95:
      return std::string("Журнал заданий службы заполнен на ") + (fill == TJobLogFill::kPast80 ? "80" : "95") +
             " % (" + held + "). Когда он заполнится, задания перестанут записываться. " + remedy;
    case TJobLogFill::kFull:
      return "Журнал заданий службы заполнен (" + held + "). Новые задания не записываются. " + remedy +
             " Задания, напечатанные тем временем, будут записаны при следующем запуске, пока сервер печати хранит "
             "их в истории.";
  }
  return {};
}

TServiceCore::TServiceCore(spooler::Spooler& spooler, TServiceOptions options, TServiceJournal& journal)
    : spooler_(spooler),
      options_(std::move(options)),
      journal_(journal),
      recorder_(dbf_main_, dbf_detail_) {
  DeclareJobLog(dbf_main_);
  recorder_.SetDetailOptions(options_.detail);
}

TServiceCore::~TServiceCore() {
  try {
    Stop();
  } catch (...) {
    // Nothing is left to tell it to.
  }
}

void TServiceCore::OpenTables() {
  std::error_code error;
  fs::create_directories(options_.data_path, error);  // a failure surfaces when the lock or the job log opens
  // One program per data folder, a desktop's or a service's: a second one
  // ends here, before it opens anything (EDataFolderInUse).
  data_lock_.Take(options_.data_path);
  watch_events_ = TWatchEvents(options_.data_path + kWatchEventsFileName);
  capture_state_ = TCaptureState(options_.data_path + kCaptureStateFileName);
  dbf_main_.SetIndexName("");
  dbf_main_.SetFilePath(options_.data_path);
  dbf_main_.SetTableName("main.dbf");
  OpenNamingTheFile(dbf_main_);
  if (const std::string reason = JobLogIndexFault(dbf_main_); !reason.empty()) {
    bool rebuilt = false;
    const std::string notice = RepairJobLogIndex(dbf_main_, options_.data_path, reason, rebuilt);
    if (rebuilt)
      journal_.Warning(notice);
    else
      journal_.Error(notice);
  }
  if (!options_.prices_path.empty()) price_list_ = std::make_unique<TPriceListFile>(options_.prices_path);
  RefreshPrices();
  UpgradeDetailTable();
  try {
    OpenJobDetail(dbf_detail_, options_.data_path);
  } catch (const std::exception& failure) {
    try {
      dbf_detail_.Close();
    } catch (...) {
    }
    journal_.Error(dbf_detail_.FullTableName() + ": " + OperatorErrorText(failure) +
                   "; задания записываются только в журнал заданий");
  }
}

void TServiceCore::RefreshPrices() {
  if (!price_list_) return;
  std::string problem;
  prices_ = price_list_->Current(&problem);
  TJobDetailOptions detail = options_.detail;
  detail.prices = prices_;
  recorder_.SetDetailOptions(detail);
  if (problem.empty()) return;
  const std::string notice = PriceListProblemNotice(problem);
  watch_events_.Add("prices-unusable", "", notice);
  journal_.Error(notice);
}

void TServiceCore::UpgradeDetailTable() {
  try {
    const TDetailUpgrade upgrade =
        UpgradeJobDetail(options_.data_path, options_.data_path + "main.dbf", prices_ ? *prices_ : TPriceList());
    if (!upgrade.gained_cost) return;
    const std::string notice = DetailUpgradeNotice(upgrade.records, upgrade.priced);
    watch_events_.Add("accounting-upgraded", "", notice);
    journal_.Notice(notice);
    if (upgrade.priced > 0) ResendToCentralLog(options_.data_path);
  } catch (const std::exception& error) {
    // The table stays as it was; jobs go on into it, without their cost.
    journal_.Error(std::string(kJobDetailFileName) + ": " + OperatorErrorText(error));
  }
}

void TServiceCore::PriceUnpricedDetails() {
  if (!prices_ || !dbf_detail_.Active()) return;
  try {
    if (PriceUnpricedJobs(dbf_detail_, dbf_main_, *prices_) > 0) ResendToCentralLog(options_.data_path);
  } catch (const std::exception& error) {
    journal_.Error(dbf_detail_.FullTableName() + ": " + OperatorErrorText(error));
  }
}

void TServiceCore::StartQuotas() {
  if (options_.prices_path.empty()) return;
  TQuotaSetup setup;
  setup.prices_path = options_.prices_path;
  setup.departments_path = DepartmentsPathBeside(options_.prices_path);
  setup.data_path = options_.data_path;
  setup.spooler = &spooler_;
  // A user's limit counts the jobs of every queue; the service releases the
  // jobs held on the queues it watches (on every one, unless Queues= names
  // some): a desktop program may hold those of another queue by its own count.
  setup.watches = [this](const std::string& printer) {
    return options_.queues.empty() ||
           std::find(options_.queues.begin(), options_.queues.end(), printer) != options_.queues.end();
  };
  if (!options_.central_log.empty()) {
    try {
      setup.central = CentralConnectionOptions(options_.central_log, TCentralUse::kSummary);
      setup.central_answered = [this] { hand_overs_.Post([this] { QuotaTick(); }); };
    } catch (const std::exception& error) {
      // The forwarder tells what is wrong with the setting; without the
      // organisation's use no quota is counted on this computer's alone.
      TellQuota("quota-trouble", std::string("Квоты не действуют: ") + error.what());
      return;
    }
  }
  quota_ = std::make_unique<TQuotaKeeper>(
      std::move(setup), [this](const std::string& event, const std::string& text) { TellQuota(event, text); });
  GuardQuota([&] { quota_->Start(dbf_main_, options_.data_path + kJobDetailFileName); });
  const std::chrono::milliseconds interval =
      options_.quota_tick_interval.count() > 0 ? options_.quota_tick_interval : TQuotaTicker::kInterval;
  quota_ticker_ = std::make_unique<TQuotaTicker>(interval, [this] { hand_overs_.Post([this] { QuotaTick(); }); });
}

void TServiceCore::TellQuota(const std::string& event, const std::string& text) {
  watch_events_.Add(event, "", text);
  if (event == "quota-100" || event == "quota-trouble")
    journal_.Warning(text);
  else
    journal_.Notice(text);
}

void TServiceCore::GuardQuota(const std::function<void()>& step) {
  try {
    step();
  } catch (const std::exception& error) {
    TellQuota("quota-trouble", std::string("Квоты: ") + error.what());
  }
}

void TServiceCore::QuotaTick() {
  if (!quota_ || !dbf_main_.Active()) return;
  GuardQuota([&] { quota_->Tick(dbf_main_); });
}

void TServiceCore::QuotaRecorded(std::span<const TKeyedJob> listed, const TRecorderStep& step) {
  if (!quota_ || !dbf_main_.Active()) return;
  // The jobs that waited for their record and were written now count as
  // well: a step that no longer lists them (they ended meanwhile) names
  // them by their keys alone (of no state: none is held for it).
  std::vector<TKeyedJob> jobs(listed.begin(), listed.end());
  std::unordered_set<int32_t> keys;
  for (const TKeyedJob& job : listed) keys.insert(job.key);
  for (const int32_t key : step.appended)
    if (!keys.contains(key)) jobs.push_back(TKeyedJob{spooler::JobEntry{}, key});
  GuardQuota([&] { quota_->Recorded(dbf_main_, dbf_detail_, jobs); });
}

void TServiceCore::Start() {
  OpenTables();
  PriceUnpricedDetails();
  started_at_ = static_cast<int64_t>(std::time(nullptr));
  started_ = true;
  watch_events_.Add("started", "", "Служба Pagorix запущена");
  std::string queues = "все, кроме очередей других серверов";
  if (!options_.queues.empty()) {
    queues.clear();
    for (const std::string& queue : options_.queues) queues += (queues.empty() ? "" : ", ") + Quoted(queue);
  }
  journal_.Notice("Служба Pagorix запущена: журнал заданий " + dbf_main_.FullTableName() + ", сервер печати " +
                  options_.scheduler + ", очереди: " + queues);
  NoteJobLogFill();
  StartCentralLog();
  StartQuotas();
  StartWatcher();
}

void TServiceCore::StartCentralLog() {
  if (options_.central_log.empty()) return;
  TForwarderSetup setup;
  setup.data_path = options_.data_path;
  try {
    setup.connection = CentralConnectionOptions(options_.central_log, TCentralUse::kDelivery);
    if (options_.central_tuning) options_.central_tuning(setup);
    central_ = std::make_unique<TCentralLink>(
        std::move(setup), dbf_main_, dbf_detail_, hand_overs_,
        [this](const TCentralNotice& notice) {
          if (!notice.event.empty()) watch_events_.Add(notice.event, "", notice.event_text);
          if (notice.message.empty()) return;
          if (notice.trouble)
            journal_.Warning(notice.message);
          else
            journal_.Notice(notice.message);
        },
        options_.central_notice_after);
    journal_.Notice("Записи пересылаются в центральный журнал (установка " + central_->Forwarder().InstallationId() +
                    ")");
  } catch (const std::exception& error) {
    watch_events_.Add("central-off", "", CentralOffEventText(error.what()));
    journal_.Error(std::string("Центральный журнал не используется: ") + error.what() +
                   "; задания записываются только в журнал заданий службы. Проверьте ключ CentralLog в настройках "
                   "службы");
  }
}

void TServiceCore::StartWatcher() {
  watcher_ = std::make_unique<TNotifyThread>(
      [this](uint32_t filter, std::string* error) { return spooler_.FindFirstServerChange(filter, error); },
      spooler::kPrinterChangeJob | spooler::kPrinterChangePrinter, hand_overs_);
  // Made before the queues are opened, so that their jobs' changes meanwhile
  // are heard. When the scheduler refuses it, the watcher says so and tries
  // again every few seconds, handing over a listing each time.
  watcher_->Prepare();
  RefreshQueues();
  watcher_->BlindAfterMs = blind_after_ms_;
  watcher_->OnChange = [this] { ServerChanged(); };
  watcher_->OnWatchStatus = [this](TWatchStatus status) { WatchStatusChanged(status); };
  watcher_->OnCreateFailed = [this](const std::string& error) {
    // The scheduler that does not answer at all was told of by the listing.
    if (!scheduler_away_)
      journal_.Warning("Сервер печати " + options_.scheduler + " не принимает подписку на события (" + error +
                       "): пока он её не примет, очереди проверяются каждые 3 секунды");
  };
  watcher_->SetRetryWanted(recorder_.Waiting() > 0);
  watcher_->Resume();
}

bool TServiceCore::Wanted(const spooler::PrinterInfo& printer) const {
  if (options_.queues.empty()) return !printer.is_connection;
  return std::find(options_.queues.begin(), options_.queues.end(), printer.name) != options_.queues.end();
}

void TServiceCore::RefreshQueues() {
  next_listing_ = std::chrono::steady_clock::now() + kQueueListingInterval;
  const spooler::PrinterListing listing = spooler_.ListPrinterQueues();
  if (!listing.ok) {
    if (!listed_once_) {
      // Jobs printed from now on are this run's, even if the scheduler
      // answers only later.
      try {
        capture_state_.KeepFirstStart(started_at_);
      } catch (const std::exception& error) {
        ReportError(OperatorErrorText(error));
      }
    }
    SchedulerAnswers(false, listing.error);
    return;
  }
  // The first listing that answers is the start's: its queues are caught
  // up against the mark the last run left, all against the same one, and
  // the mark moves once they all are.
  std::optional<TStartRound> start_round;
  if (!listed_once_) start_round.emplace(TStartRound{capture_state_.Mark(), capture_state_.OlderNewestJob()});
  {
    std::set<std::string> listed;
    listed_names_.clear();
    for (const spooler::PrinterInfo& printer : listing.printers) {
      listed_names_.insert(printer.name);
      if (!Wanted(printer)) continue;
      listed.insert(printer.name);
      if (!queues_.contains(printer.name)) Watch(printer.name, start_round ? &*start_round : nullptr);
    }
    std::vector<std::string> gone;
    for (const auto& [name, queue] : queues_)
      if (!listed.contains(name)) gone.push_back(name);
    for (const std::string& name : gone) Unwatch(name, "удалена с сервера печати");
    for (const std::string& name : options_.queues) {
      if (listed.contains(name)) {
        missing_told_.erase(name);
      } else if (missing_told_.insert(name).second) {
        journal_.Warning("Очереди " + Quoted(name) + ", указанной в настройках (Queues=), нет на сервере печати " +
                         options_.scheduler + ": она будет отслеживаться, как только появится");
      }
    }
    if (start_round) FinishStartRound(*start_round);
  }
  listed_once_ = true;
  AdvanceMark();
  SchedulerAnswers(true, std::string());
}

void TServiceCore::FinishStartRound(const TStartRound& round) {
  if (round.renumbered)
    watch_events_.Add("renumbered", "",
                      "Сервер печати нумерует задания заново (его история заданий очищена, или это другой сервер): "
                      "пропущенные задания найдены по времени их отправки");
  if (round.lost_first > 0) {
    const std::string notice =
        "Задания с номерами " + std::to_string(round.lost_first) + "–" + std::to_string(round.lost_last) + " (" +
        CountOf(int64_t{round.lost_last} - round.lost_first + 1, kJobNoun) +
        ") уже удалены из истории сервера печати: он хранит ограниченное число заданий (MaxJobs). Те из них, что "
        "были напечатаны, пока служба не работала, записать в журнал нельзя";
    watch_events_.Add("lost", "", notice);
    journal_.Warning(notice);
  }
  // The mark the last run left stays, unless the scheduler numbers anew;
  // the first start's is what every queue covered.
  std::optional<TCaptureMark> after = CoveredMark();
  if (round.mark && !round.renumbered && (!after || after->job_id < round.mark->job_id)) after = round.mark;
  // A first start without a queue: every job to come is new.
  if (!after && !round.mark && round.older_newest == 0) after = TCaptureMark{};
  start_floor_ = round.mark ? *round.mark : after.value_or(TCaptureMark{});
  start_older_newest_ = round.older_newest;
  started_watching_ = true;
  if (!after) return;
  try {
    capture_state_.SetMark(*after);
  } catch (const std::exception& error) {
    ReportError(OperatorErrorText(error));
  }
}

std::optional<TCaptureMark> TServiceCore::CoveredMark() const {
  // Every job up to the lowest of the queues' covered ids was recorded, or
  // is waiting (the mark stays below those).
  std::optional<TCaptureMark> lowest;
  for (const auto& [name, queue] : queues_)
    if (!lowest || queue.covered.job_id < lowest->job_id) lowest = queue.covered;
  if (!lowest) return lowest;
  return recorder_.BelowWaiting(*lowest);
}

void TServiceCore::AdvanceMark() {
  if (!started_watching_) return;  // the start's round moves it once it is done
  const std::optional<TCaptureMark> mark = CoveredMark();
  if (!mark) return;
  try {
    capture_state_.Advance(*mark);
  } catch (const std::exception& error) {
    ReportError(OperatorErrorText(error));
  }
}

void TServiceCore::Saw(const spooler::JobListing& listing) {
  for (const spooler::JobEntry& job : listing.jobs) {
    seen_.job_id = std::max(seen_.job_id, job.job_id);
    seen_.submitted_at = std::max(seen_.submitted_at, job.submitted_at);
  }
  seen_.job_id = std::max(seen_.job_id, listing.newest_job_id);
}

void TServiceCore::SchedulerAnswers(bool answers, const std::string& why) {
  if (answers == !scheduler_away_) return;
  scheduler_away_ = !answers;
  if (!answers) {
    watch_events_.Add("spooler-silent", "", "сервер печати не отвечает; задания этого времени могут быть не записаны");
    journal_.Warning("Нет связи с сервером печати " + options_.scheduler + (why.empty() ? "" : " (" + why + ")") +
                     ": служба пытается снова каждые несколько секунд и запишет задания, когда связь восстановится");
  } else {
    watch_events_.Add("watching", "", "сервер печати снова отвечает; мониторинг продолжается");
    journal_.Notice("Связь с сервером печати " + options_.scheduler + " восстановлена; отслеживается очередей: " +
                    std::to_string(queues_.size()));
  }
}

void TServiceCore::Watch(const std::string& queue, TStartRound* start_round) {
  std::string error;
  std::unique_ptr<spooler::Printer> printer = spooler_.OpenPrinter(queue, &error);
  if (!printer) {
    auto [told, first] = not_opened_told_.try_emplace(queue, error);
    if (first || told->second != error) {
      told->second = error;
      watch_events_.Add("not-watching", queue, "очередь не удалось открыть: " + error);
      journal_.Error("Очередь " + Quoted(queue) + " не удалось открыть: " + error);
    }
    return;
  }
  not_opened_told_.erase(queue);
  watch_events_.Add("queue-added", queue,
                    start_round ? "очередь отслеживается" : "очередь появилась на сервере печати и отслеживается");
  journal_.Notice(start_round ? "Очередь " + Quoted(queue) + " отслеживается"
                              : "Очередь " + Quoted(queue) + " появилась на сервере печати и отслеживается");
  // What ended while nobody watched, then the jobs queued now, are recorded
  // before the queue's first change is handed over.
  TWatchedQueue& watched = queues_[queue];
  watched.printer = std::move(printer);
  CatchUp(*watched.printer, start_round);
  Scan(watched);
}

void TServiceCore::Unwatch(const std::string& queue, const std::string& why) {
  auto watched = queues_.find(queue);
  if (watched == queues_.end()) return;
  queues_.erase(watched);
  watch_events_.Add("queue-removed", queue, "очередь " + why + " и больше не отслеживается");
  journal_.Notice("Очередь " + Quoted(queue) + " удалена с сервера печати и больше не отслеживается");
}

void TServiceCore::CatchUp(spooler::Printer& printer, TStartRound* start_round) {
  try {
    const spooler::JobListing history = printer.ListHistory();
    if (!history.ok) return;
    // At the start, against the mark the last run left; a queue that
    // appears later, against the mark of this run's start.
    // (The start's mark and this run's: every queue is planned against the
    // same, the mark the last run left, whatever the others moved it to.)
    Saw(history);
    const TCatchUpPlan plan =
        start_round ? PlanCatchUpFrom(history, start_round->mark, start_round->older_newest, dbf_main_)
                    : PlanCatchUpFrom(history, start_floor_, start_older_newest_, dbf_main_);
    if (start_round) {
      start_round->renumbered = start_round->renumbered || plan.renumbered;
      if (plan.lost_first > 0) {
        start_round->lost_first = start_round->lost_first > 0 ? std::min(start_round->lost_first, plan.lost_first)
                                                              : plan.lost_first;
        start_round->lost_last = std::max(start_round->lost_last, plan.lost_last);
      }
    }
    if (plan.jobs.empty()) return;
    RefreshPrices();
    const TRecorderStep step = recorder_.CatchUp(plan.jobs);
    QuotaRecorded(plan.jobs, step);
    // Only what was written counts: not a job whose write failed, nor one
    // still queued or held (it has not ended).
    int64_t ended = 0;
    for (size_t i = 0; i < plan.jobs.size(); ++i) {
      const spooler::JobEntry& job = plan.jobs[i].entry;
      ended += plan.is_new[i] && (job.ended || spooler::JobEnded(job.state)) && step.appended.contains(plan.jobs[i].key);
    }
    if (ended > 0) {
      const std::string jobs = CountOf(ended, kJobNoun);
      if (start_round) {
        watch_events_.Add("recovered", printer.name(),
                          "в журнал записано " + jobs + " из тех, что завершились, пока служба не работала");
        journal_.Notice("Очередь " + Quoted(printer.name()) + ": в журнал записано " + jobs +
                        " из тех, что завершились, пока служба не работала");
      } else {
        watch_events_.Add("recovered", printer.name(), "в журнал записано " + jobs + " из истории очереди");
        journal_.Notice("Очередь " + Quoted(printer.name()) + ": в журнал записано " + jobs + " из её истории");
      }
    }
    Told(step, printer.name());
  } catch (const std::exception& error) {
    ReportError(OperatorErrorText(error));
  }
}

void TServiceCore::Scan(TWatchedQueue& queue) {
  try {
    // Every job of the scheduler seen so far existed before this listing:
    // what the queue holds of them, the listing has.
    const TCaptureMark before = seen_;
    const spooler::JobListing listing = queue.printer->ListJobs();
    if (listing.ok) {
      queue.covered = before;
      Saw(listing);
    }
    RefreshPrices();
    const TRecorderStep step = recorder_.Record(listing);
    QuotaRecorded(WithKeys(listing.jobs), step);
    if (listing.attributes_hidden && !hidden_attributes_told_) {
      hidden_attributes_told_ = true;
      journal_.Warning("Сервер печати скрывает от службы часть сведений о заданиях (имя пользователя или "
                       "компьютера): задания записываются с теми сведениями, которые доступны. Запустите службу "
                       "от пользователя из группы lpadmin или задайте на сервере JobPrivateValues none");
    }
    Told(step, queue.printer->name());
  } catch (const std::exception& error) {
    ReportError(OperatorErrorText(error));
  }
}

void TServiceCore::RecordWaiting() {
  if (recorder_.Waiting() == 0) return;
  RefreshPrices();
  const TRecorderStep step = recorder_.Record(spooler::JobListing{});
  QuotaRecorded({}, step);
  Told(step, std::string());
}

void TServiceCore::Told(const TRecorderStep& step, const std::string& queue) {
  if (step.jobs == 0) return;
  if (!step.appended.empty() || step.log_full) NoteJobLogFill();
  if (!step.substituted_text.empty() && !substituted_text_told_) {
    substituted_text_told_ = true;
    journal_.Warning("Часть символов в именах заданий не может быть записана в журнал заданий: в его кодовой "
                     "странице " + std::to_string(ProgramCodePage()) + " их нет, и вместо них записан знак «?» "
                     "(например: «" + step.substituted_text + "»). Кодовую страницу журнала задаёт ключ "
                     "JobLogCodePage в настройках службы");
  }
  const size_t waiting = recorder_.Waiting();
  if (step.first_error) {
    const std::string message = MessageOf(step.first_error);
    if (waiting > 0 && waiting_told_ == 0) {
      waiting_told_ = waiting;
      last_error_ = message;
      journal_.Error("Задания не удалось записать в журнал заданий (" + message + "); ждут записи " +
                     CountOf(static_cast<int64_t>(waiting), kJobNoun) + ". Попытки повторяются каждые 3 секунды");
    } else if (waiting == 0) {
      ReportError((queue.empty() ? std::string() : "Очередь " + Quoted(queue) + ": ") + message);
    }
  } else {
    last_error_.clear();
  }
  if (waiting == 0 && waiting_told_ > 0) {
    waiting_told_ = 0;
    journal_.Notice("Задания, ждавшие записи, записаны в журнал заданий");
  }
  // A full log takes nothing until it is emptied: no retries meanwhile.
  if (watcher_) watcher_->SetRetryWanted(waiting > 0 && job_log_fill_ != TJobLogFill::kFull);
}

void TServiceCore::NoteJobLogFill() {
  if (!dbf_main_.Active()) return;
  const int32_t capacity = options_.job_log_capacity > 0 ? options_.job_log_capacity : TableCapacity(dbf_main_);
  recorder_.SetCapacity(capacity);
  const int64_t records = dbf_main_.RecordCount();
  job_log_fill_ = JobLogFillOf(records, capacity);
  static constexpr int kPercent[] = {0, 80, 95, 100};
  const int percent = kPercent[static_cast<int>(job_log_fill_)];
  try {
    const int told = capture_state_.FillTold();
    if (percent > told) {
      // Each level is told once, also across starts.
      const std::string notice = ServiceJobLogFillNotice(job_log_fill_, records, capacity, dbf_main_.FullTableName());
      watch_events_.Add(job_log_fill_ == TJobLogFill::kFull ? "log-full" : "log-filling", "", notice);
      if (job_log_fill_ == TJobLogFill::kFull)
        journal_.Error(notice);
      else
        journal_.Warning(notice);
    }
    if (percent != told) capture_state_.SetFillTold(percent);
  } catch (const std::exception& error) {
    ReportError(OperatorErrorText(error));
  }
}

void TServiceCore::ReportError(const std::string& message) {
  if (message == last_error_) return;
  last_error_ = message;
  journal_.Error(message);
}

void TServiceCore::ServerChanged() {
  spooler::ServerChanges changes = spooler_.TakeServerChanges();
  // A hand-over that names nothing comes while the scheduler takes no
  // subscription, or while records wait: every queue is looked at.
  const bool everything = changes.anything || changes.empty();
  // A queue deleted now cannot be listed any more; one of the same name
  // added again meanwhile is another queue, opened anew below.
  for (const std::string& name : changes.printers_deleted) Unwatch(name, "удалена с сервера печати");
  bool relist = everything || !listed_once_ || !changes.printers_added.empty() || !changes.printers_deleted.empty();
  size_t scanned = 0;
  for (auto& [name, queue] : queues_) {
    if (!everything && !changes.jobs_changed.contains(name)) continue;
    Scan(queue);
    ++scanned;
  }
  // Jobs of a queue the last listing did not have: it came since.
  for (const std::string& name : changes.jobs_changed)
    if (!listed_names_.contains(name)) relist = true;
  if (scanned == 0) RecordWaiting();
  if (relist) RefreshQueues();
  AdvanceMark();
}

void TServiceCore::WatchStatusChanged(TWatchStatus status) {
  // The whole server's change object never misses a printer.
  if (status != TWatchStatus::kPrinterMissing) SchedulerAnswers(status == TWatchStatus::kWatching, std::string());
}

void TServiceCore::Serve(int stop_descriptor) {
  using Clock = std::chrono::steady_clock;
  for (;;) {
    const auto wait = std::chrono::duration_cast<std::chrono::milliseconds>(next_listing_ - Clock::now());
    pollfd watched[2] = {{stop_descriptor, POLLIN, 0}, {hand_overs_.NotifyDescriptor(), POLLIN, 0}};
    const int ready = ::poll(watched, 2, static_cast<int>(std::clamp<int64_t>(wait.count(), 0, 60000)));
    if (ready < 0 && errno != EINTR) break;
    if (watched[0].revents != 0) break;
    hand_overs_.RunPending();
    if (Clock::now() >= next_listing_) {
      RefreshQueues();
      Sweep();
    }
  }
}

void TServiceCore::Sweep() {
  for (auto& [name, queue] : queues_) Scan(queue);
  AdvanceMark();
}

std::vector<std::string> TServiceCore::WatchedQueues() const {
  std::vector<std::string> names;
  for (const auto& [name, queue] : queues_) names.push_back(name);
  return names;
}

void TServiceCore::Stop() {
  if (stopped_) return;
  stopped_ = true;
  std::exception_ptr first_error;
  if (watcher_) {
    watcher_->Terminate();
    watcher_->WaitFor();
    watcher_.reset();
  }
  if (started_) {
    // The mark stays where the last listings left it: what came since is
    // caught up at the next start.
    RecordWaiting();
    AdvanceMark();
    if (const size_t waiting = recorder_.Waiting(); waiting > 0)
      journal_.Error("Не удалось записать " + CountOf(static_cast<int64_t>(waiting), kJobNoun) +
                     "; они будут записаны при следующем запуске службы");
  }
  // The quotas' beat and their central log's thread end before the tables close.
  quota_ticker_.reset();
  quota_.reset();
  // What the server has not confirmed waits in the tables for the next start.
  central_.reset();
  queues_.clear();  // the watcher is gone before the queues close
  if (started_) {
    watch_events_.Add("stopped", "", "Служба Pagorix остановлена: задания не записываются, пока она не запущена снова");
    journal_.Notice("Служба Pagorix остановлена");
  }
  CloseTable(dbf_main_, first_error);
  CloseTable(dbf_detail_, first_error);
  data_lock_.Release();
  if (first_error) std::rethrow_exception(first_error);
}

}  // namespace pagorix::app
