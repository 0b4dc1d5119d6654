// TServiceCore: the print server's service without its command line. It
// watches every queue of its scheduler (or those its settings name) with
// one change object for the whole scheduler (spooler.h), and records each
// job once in the same tables as the desktop program: the job log main.dbf
// and the accounting table jobs_detail.dbf, in one data folder, where the
// PRINTER column tells the queues apart. No display, no window, no Qt.
//
// Start, in order:
//   1. the data folder is created and its lock taken (data_folder_lock.h:
//      a desktop program or another service on the folder stops the start
//      with EDataFolderInUse, before anything is opened); the job log is
//      opened (created when missing) and its index checked and rebuilt
//      when it is out of step (job_log_index.h), then the accounting table
//      (when it cannot be used, jobs go on into the job log alone);
//   2. the price list is read (prices.ini beside the settings), an older
//      accounting table gains its cost field, the quotas start (the
//      limits of the same file, app/core/quota/quota_keeper.h: per user
//      over all the queues watched; their notices go to the events file
//      and the journal, and with Hold=yes the jobs of a user over a limit
//      are held at the scheduler, which the service may do as a member of
//      lpadmin);
//      the events file says that the service started; the first start
//      leaves its mark in capture.ini (catch_up.h); with a central log
//      (CentralLog=), its forwarder starts (app/core/central/central_link.h),
//      and sends what is recorded from then on, and what it had not sent;
//   3. the scheduler's change object is made, so that what happens while
//      the queues are opened is heard;
//   4. the scheduler's queues are listed; each one to watch is opened,
//      caught up from the scheduler's history (what ended while the service
//      was not running) and listed once;
//   5. the watcher starts.
//
// While it runs, each change the watcher hands over names the queues whose
// jobs changed: each is listed, and its jobs recorded together with those
// that earlier steps could not write (job_recorder.h), which are tried
// again every few seconds while one waits. Printers added or deleted, lost
// events, or a hand-over that names nothing (the scheduler took no
// subscription, or records wait) make the queue list read again; it is
// also read every kQueueListingInterval in case an event was missed:
//   - a queue that appears is caught up from its history (every job of it
//     since the first start: all of them came while the service watched
//     other queues) and watched from then on;
//   - a queue deleted from the scheduler is no longer watched, and the
//     events file and the journal say so; one added again under the same
//     name is watched anew.
//
// The scheduler away: at start the journal says so, the watcher keeps
// trying every few seconds, and once the scheduler answers its queues are
// opened and caught up as at a start. Later, the watcher says when the
// scheduler has not answered for a few seconds and when it answers again;
// every queue is then listed anew.
//
// Stop (Stop(), also from the destructor), in order: the watcher stopped
// (its hand-overs served meanwhile), the jobs still waiting tried once more
// (those that still cannot be written are caught up at the next start),
// the central log's forwarder stopped (what the server did not confirm is
// sent at the next start), the queues closed, the events file told, the
// tables closed, the data folder's lock let go.
//
// Threads: everything but the watcher runs on the thread that made the
// core, its main thread, which serves the watcher's hand-overs (Serve).
#pragma once

#include <chrono>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <span>
#include <string>
#include <vector>

#include "app/core/accounting/job_detail.h"
#include "app/core/central/central_link.h"
#include "app/core/costs/price_list_file.h"
#include "app/core/capture/catch_up.h"
#include "app/core/capture/job_recorder.h"
#include "app/core/capture/main_thread_queue.h"
#include "app/core/capture/notify_thread.h"
#include "app/core/capture/watch_events.h"
#include "app/core/quota/quota_keeper.h"
#include "app/core/quota/quota_ticker.h"
#include "app/core/service/service_journal.h"
#include "app/core/settings/data_folder_lock.h"
#include "app/core/tables/job_log_capacity.h"
#include "dbf/Dbf.h"
#include "spooler/spooler.h"

namespace pagorix::app {

struct TServiceOptions {
  std::string data_path;            // the data folder, ending with '/'
  std::vector<std::string> queues;  // the queues to watch; empty: every queue but connections
  TJobDetailOptions detail;
  std::string scheduler;            // the scheduler, as messages name it
  std::string central_log;          // CentralLog=: the central log's connection; empty: none
  // prices.ini: the price list and the quotas' limits (departments.ini
  // beside it); empty: nothing is priced and no quota is in force.
  std::string prices_path;
  // For tests: how often the quotas look at the clock and their files
  // (0: every TQuotaTicker::kInterval).
  std::chrono::milliseconds quota_tick_interval{0};
  // For tests: the forwarder's pauses, and how long the central log may be
  // away before the journal says so.
  std::function<void(TForwarderSetup&)> central_tuning;
  std::chrono::milliseconds central_notice_after{10000};
  // For tests: the records the job log can hold (0: what its file allows).
  int32_t job_log_capacity = 0;
};

// The warning of a job log past 80 % or 95 % of what it can hold, or full
// (Russian, UTF-8), with the service's remedy; `job_log` is its file.
std::string ServiceJobLogFillNotice(TJobLogFill fill, int64_t records, int64_t capacity, const std::string& job_log);

class TServiceCore {
  // Declared first: it outlives the watcher, which hands work through it.
  TMainThreadQueue hand_overs_;

 public:
  static constexpr std::chrono::seconds kQueueListingInterval{30};

  // `spooler` and `journal` must outlive the core.
  TServiceCore(spooler::Spooler& spooler, TServiceOptions options, TServiceJournal& journal);
  ~TServiceCore();  // Stop(), with errors dropped
  TServiceCore(const TServiceCore&) = delete;
  TServiceCore& operator=(const TServiceCore&) = delete;

  // The start (see above). Throws what stops it: a job log that cannot be
  // opened, a data folder that cannot be written.
  void Start();
  // The stop (see above); does the work once. Throws the first error of
  // closing the tables, once every step has run.
  void Stop();

  // Main thread: serves the watcher's hand-overs, and reads the queue list
  // every kQueueListingInterval, until `stop_descriptor` becomes readable
  // (the termination signals' pipe).
  void Serve(int stop_descriptor);
  // Reads the queue list now: watches what appeared, stops watching what
  // went (see above).
  void RefreshQueues();

  // The queues watched now, by name.
  std::vector<std::string> WatchedQueues() const;
  // Jobs not recorded yet because their record could not be written.
  size_t WaitingJobs() const { return recorder_.Waiting(); }

  TMainThreadQueue& HandOvers() { return hand_overs_; }
  // The central log's link; null without one, or when it could not start.
  TCentralLink* CentralLog() const { return central_.get(); }
  dbf::TDbf& Dbf_Main() { return dbf_main_; }
  dbf::TDbf& Dbf_Detail() { return dbf_detail_; }
  // The quotas; null without a price list.
  const TQuotaKeeper* Quotas() const { return quota_.get(); }
  // Looks at the quotas now (a new period, a changed file), as their beat does.
  void QuotaTick();
  // For tests: how long the scheduler may fail before the watcher says so.
  void SetBlindAfterMs(int milliseconds) { blind_after_ms_ = milliseconds; }

 private:
  // What the start's catch-up of every queue gathers, to move the mark
  // once all are caught up.
  struct TStartRound {
    std::optional<TCaptureMark> mark;  // as the last run left it
    int64_t older_newest = 0;          // an older version's mark
    bool renumbered = false;           // the scheduler numbers anew
    int32_t lost_first = 0, lost_last = 0;
  };
  struct TWatchedQueue {
    std::unique_ptr<spooler::Printer> printer;
    // Every job up to this id that the queue holds was recorded (or waits):
    // the jobs seen anywhere before its last listing existed before it.
    TCaptureMark covered;
  };

  void OpenTables();
  // The price list as its file holds it now, for the jobs recorded next.
  void RefreshPrices();
  // An older accounting table gains its cost field (before it opens), and
  // the ended jobs it holds without a cost are priced (once it is open).
  void UpgradeDetailTable();
  void PriceUnpricedDetails();
  void StartQuotas();
  // After a capture step: the quotas count its jobs (those listed, and
  // those it wrote) and hold what is due.
  void QuotaRecorded(std::span<const TKeyedJob> listed, const TRecorderStep& step);
  // A quota's trouble never stops the capture: it is told.
  void GuardQuota(const std::function<void()>& step);
  void TellQuota(const std::string& event, const std::string& text);
  void StartCentralLog();
  void StartWatcher();
  // A hand-over of the watcher: what the scheduler's change object heard.
  void ServerChanged();
  // `start_round`: the queue is one of the start's; null: it appeared later.
  void Watch(const std::string& queue, TStartRound* start_round);
  void Unwatch(const std::string& queue, const std::string& why);
  void CatchUp(spooler::Printer& printer, TStartRound* start_round);
  void FinishStartRound(const TStartRound& round);
  // How full the job log is: told once per level (job_log_capacity.h).
  void NoteJobLogFill();
  void Scan(TWatchedQueue& queue);
  // The highest job id (and submission) a listing or history showed.
  void Saw(const spooler::JobListing& listing);
  // The mark every queue has covered, below the waiting jobs.
  std::optional<TCaptureMark> CoveredMark() const;
  void AdvanceMark();
  // Lists every queue: a queue without jobs of late holds the mark back
  // until it is listed again (another queue's jobs may have come since).
  void Sweep();
  // Retries the waiting jobs alone.
  void RecordWaiting();
  // What a capture step has to tell.
  void Told(const TRecorderStep& step, const std::string& queue);
  void ReportError(const std::string& message);
  void WatchStatusChanged(TWatchStatus status);
  // The scheduler answered, or did not (`why`): said when that changes.
  void SchedulerAnswers(bool answers, const std::string& why);
  bool Wanted(const spooler::PrinterInfo& printer) const;

  spooler::Spooler& spooler_;
  const TServiceOptions options_;
  TServiceJournal& journal_;
  TDataFolderLock data_lock_;  // taken before the tables open, let go after they close
  dbf::TDbf dbf_main_;
  dbf::TDbf dbf_detail_;
  TWatchEvents watch_events_;
  TCaptureState capture_state_;
  TJobRecorder recorder_;
  std::unique_ptr<TCentralLink> central_;
  std::unique_ptr<TPriceListFile> price_list_;
  std::shared_ptr<const TPriceList> prices_;
  std::unique_ptr<TQuotaKeeper> quota_;
  std::unique_ptr<TQuotaTicker> quota_ticker_;
  std::unique_ptr<TNotifyThread> watcher_;
  // The open queues; each is listed on the main thread only.
  std::map<std::string, TWatchedQueue> queues_;
  // Every queue the last listing had, watched or not.
  std::set<std::string> listed_names_;
  std::chrono::steady_clock::time_point next_listing_{};
  int blind_after_ms_ = TNotifyThread::kBlindAfterMs;
  // What a queue that appears later in the run is caught up from: the mark
  // the last run left (on a first start, what the start's round covered).
  TCaptureMark start_floor_;
  int64_t start_older_newest_ = 0;
  // The start's round is done: the mark follows what the queues covered.
  bool started_watching_ = false;
  TCaptureMark seen_;
  TJobLogFill job_log_fill_ = TJobLogFill::kRoomy;
  int64_t started_at_ = 0;  // Start()'s time, Unix seconds
  bool started_ = false;
  bool stopped_ = false;
  // The queue list was read once in this run: the queues found later are
  // new ones.
  bool listed_once_ = false;
  // The scheduler did not answer the last listing, or the watcher said so
  // (told once, and once again when it answers).
  bool scheduler_away_ = false;
  bool hidden_attributes_told_ = false;
  bool substituted_text_told_ = false;
  // Named in the settings but not on the scheduler (said once each).
  std::set<std::string> missing_told_;
  // Queues that could not be opened, with what was said (said once each).
  std::map<std::string, std::string> not_opened_told_;
  // The message of the last error while errors repeat it (said once).
  std::string last_error_;
  size_t waiting_told_ = 0;
};

}  // namespace pagorix::app
