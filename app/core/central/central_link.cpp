/*
 * Keeps the forwarder informed of edits to the two tables and turns its reports into notices.
 * Before a post, a handler notes the record or job as changing; after the post or a cancel, the
 * same note is closed as written and the forwarder is woken. Reports travel the other way, through
 * the main thread's queue, to a small state machine that decides what is worth telling. Handlers
 * and queued reports can outlive the link, so they hold shared or weak state rather than the link
 * itself.
 */
#include "app/core/central/central_link.h"

#include <charconv>
#include <mutex>

#include "app/core/central/central_connection.h"
#include "app/core/central/central_notices.h"
#include "app/core/central/central_summary_source.h"

namespace pagorix::app {
namespace {

using TNotifyEvent = dataset::TDataSet::TDataSetNotifyEvent;

// The earlier handler runs first; if it throws to refuse the post, the action is skipped and
// nothing is noted for a write that does not happen.
TNotifyEvent Chained(TNotifyEvent earlier, std::function<void(dataset::TDataSet&)> action) {
  return [earlier = std::move(earlier), action = std::move(action)](dataset::TDataSet& dataset) {
    if (earlier) earlier(dataset);
    action(dataset);
  };
}

// Nothing comes back for an empty text, trailing characters or a number beyond 32 bits, so a
// damaged key is not noted as some other job.
std::optional<int32_t> KeyOf(const std::string& text) {
  int32_t key = 0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), key);
  if (text.empty() || error != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return key;
}

std::string TrimmedText(dataset::TDataSet& table, const char* field) {
  const dataset::TField* found = table.FindField(field);
  std::string text = found ? found->AsString() : std::string();
  while (!text.empty() && text.back() == ' ') text.pop_back();
  while (!text.empty() && text.front() == ' ') text.erase(text.begin());
  return text;
}

}  // namespace

// What the tables' handlers reach; cut off when the link goes.
struct TCentralLink::THooks {
  // What a table's post noted, told to the forwarder as written once the
  // post is over (done, cancelled, or the table's next post began).
  struct TWriting {
    // At most one of the two is set: the record number when the job log's record is known, else
    // the job's key.
    std::optional<int32_t> rec_no, key;
  };
  // Guards all the members below. It is held while the forwarder is called, so the link's
  // destructor waits for a handler in progress.
  std::mutex mutex;
  TCentralForwarder* forwarder = nullptr;
  dbf::TDbf* job_log = nullptr;
  TWriting log_writing, detail_writing;

  // Closes what an earlier NoteRecordChanging or NoteJobChanging opened. With nothing noted, or
  // the forwarder gone, it merely clears the note.
  void Written(TWriting& writing) {  // mutex held
    if (forwarder && writing.rec_no) forwarder->NoteRecordWritten(*writing.rec_no);
    if (forwarder && writing.key) forwarder->NoteJobWritten(*writing.key);
    writing = {};
  }
};

// The main thread's view of the forwarder's reports.
struct TCentralLink::TNotices {
  // These members need no mutex, as reports reach them through the main thread's queue.
  TNotify notify;
  std::chrono::milliseconds notice_after;
  std::optional<std::chrono::steady_clock::time_point> trouble_since;
  bool told = false;
  int64_t delivered_since = 0;
  std::string last_status;

  void OnReport(const TForwarderReport& report) {
    TCentralNotice notice;
    if (!report.ok) {
      const auto now = std::chrono::steady_clock::now();
      if (!trouble_since) trouble_since = now;
      const bool needs_someone = !report.local && report.failure != central::TCentralFailure::kUnreachable;
      // With a limit of 10 s, unreachable reports at 0 s and 6 s stay silent and one at 12 s is
      // told. A good report in between restarts the count. Refusals and local errors do not wait.
      if (!told && !needs_someone && now - *trouble_since < notice_after) return;
      notice.trouble = true;
      notice.status =
          report.local ? CentralUnreadableStatus(report.waiting) : CentralTroubleStatus(report.failure, report.waiting);
      if (!told) {
        told = true;
        delivered_since = 0;
        notice.message = report.local
                             ? CentralUnreadableMessage(report.message, report.waiting)
                             : CentralTroubleMessage(report.failure, report.server, report.message, report.waiting);
        notice.event = report.local ? "central-local-error" : CentralTroubleEvent(report.failure);
        notice.event_text = CentralTroubleEventText(report.server, report.message, report.waiting);
      }
    } else {
      trouble_since.reset();
      // Trouble that was not told needs no message that it is over.
      if (!told) return;
      // Sums the rounds since the trouble was told: 500 with more waiting, then 300 with none
      // left, gives one message about 800.
      delivered_since += report.delivered;
      if (report.waiting > 0) {
        notice.status = CentralSendingStatus(report.waiting);
      } else {
        told = false;
        notice.message = CentralBackMessage(delivered_since);
        notice.event = "central-delivered";
        notice.event_text = CentralBackEventText(report.server, delivered_since);
      }
    }
    // Repeated reports with an unchanged status are dropped; a message goes through even when the
    // status is the same.
    if (notice.message.empty() && notice.status == last_status) return;
    last_status = notice.status;
    if (notify) notify(notice);
  }
};

TCentralLink::TCentralLink(TForwarderSetup setup, dbf::TDbf& job_log, dbf::TDbf& detail, TMainThreadQueue& main_thread,
                           TNotify notify, std::chrono::milliseconds notice_after)
    : hooks_(std::make_shared<THooks>()), notices_(std::make_shared<TNotices>()) {
  notices_->notify = std::move(notify);
  notices_->notice_after = notice_after;
  // A report still queued when the link is destroyed finds the weak pointer empty and does
  // nothing.
  std::weak_ptr<TNotices> notices = notices_;
  setup.on_report = [notices, &main_thread](const TForwarderReport& report) {
    main_thread.Post([notices, report] {
      if (const std::shared_ptr<TNotices> alive = notices.lock()) alive->OnReport(report);
    });
  };
  // Copied before `setup` is moved into the forwarder; SummarySource needs it later.
  conninfo_ = setup.connection.conninfo;
  forwarder_ = std::make_unique<TCentralForwarder>(std::move(setup));
  hooks_->forwarder = forwarder_.get();
  hooks_->job_log = &job_log;

  const std::shared_ptr<THooks> hooks = hooks_;
  // A record changed in place: noted before it is written.
  job_log.BeforePost = Chained(job_log.BeforePost, [hooks](dataset::TDataSet& table) {
    std::lock_guard lock(hooks->mutex);
    // A post that failed may have reached neither AfterPost nor AfterCancel; its note is closed
    // here before a new one replaces it.
    hooks->Written(hooks->log_writing);
    if (!hooks->forwarder || table.State() != dataset::dsEdit) return;
    const int32_t rec_no = static_cast<dbf::TDbf&>(table).PhysicalRecNo();
    if (rec_no <= 0) return;
    hooks->forwarder->NoteRecordChanging(rec_no);
    hooks->log_writing.rec_no = rec_no;
  });
  // An accounting record: the job log's record of its job is the current
  // one there (capture writes both in one step), else the job is noted by
  // its key.
  detail.BeforePost = Chained(detail.BeforePost, [hooks](dataset::TDataSet& table) {
    std::lock_guard lock(hooks->mutex);
    hooks->Written(hooks->detail_writing);
    if (!hooks->forwarder) return;
    const std::string key_text = TrimmedText(table, "NUM_DATE");
    const std::optional<int32_t> key = KeyOf(key_text);
    if (!key) return;
    dbf::TDbf& log = *hooks->job_log;
    // The log's current record is used only while it is merely being browsed and holds the same
    // key; otherwise it may belong to another job.
    if (log.Active() && log.State() == dataset::dsBrowse && !log.IsEmpty() &&
        TrimmedText(log, "NUM_DATE") == key_text) {
      if (const int32_t rec_no = log.PhysicalRecNo(); rec_no > 0) {
        hooks->forwarder->NoteRecordChanging(rec_no);
        hooks->detail_writing.rec_no = rec_no;
        return;
      }
    }
    hooks->forwarder->NoteJobChanging(*key);
    hooks->detail_writing.key = *key;
  });
  // The change is on the disk (or was given up): a round may read it now.
  const auto written = [hooks](THooks::TWriting THooks::*writing) {
    return [hooks, writing](dataset::TDataSet&) {
      std::lock_guard lock(hooks->mutex);
      // The member pointer picks the note of the table that fired, so one table's post does not
      // close the other's.
      hooks->Written((*hooks).*writing);
      if (hooks->forwarder) hooks->forwarder->Wake();
    };
  };
  job_log.AfterPost = Chained(job_log.AfterPost, written(&THooks::log_writing));
  detail.AfterPost = Chained(detail.AfterPost, written(&THooks::detail_writing));
  job_log.AfterCancel = Chained(job_log.AfterCancel, written(&THooks::log_writing));
  detail.AfterCancel = Chained(detail.AfterCancel, written(&THooks::detail_writing));
  // Started last, so that the hooks are in place before the forwarder begins its work.
  forwarder_->Start();
}

std::shared_ptr<TSummarySource> TCentralLink::SummarySource(TMainThreadQueue& main_thread) const {
  TCentralWaiting waiting;
  // The wait has no time limit of its own; it ends when `ready` holds. The queue is held by
  // reference and must outlive the source.
  waiting.wait = [&main_thread](const std::function<bool()>& ready) {
    main_thread.ServeUntil(ready, std::chrono::steady_clock::time_point::max());
  };
  waiting.wake = [&main_thread] { main_thread.Wake(); };
  return std::make_shared<TCentralSummarySource>(CentralConnectionOptions(conninfo_, TCentralUse::kSummary),
                                                 std::move(waiting));
}

TCentralLink::~TCentralLink() {
  {
    // The handlers stay in the tables, so they are cut off first; later posts find no forwarder
    // and leave the closed job log alone.
    std::lock_guard lock(hooks_->mutex);
    hooks_->forwarder = nullptr;
    hooks_->job_log = nullptr;
  }
  forwarder_->Stop();
}

}  // namespace pagorix::app
