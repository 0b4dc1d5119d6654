#include "spooler/cups_spooler.h"

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <iterator>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <span>
#include <thread>
#include <utility>
#include <vector>

#include "spooler/cups_ipp.h"
#include "spooler/cups_listing.h"
#include "spooler/cups_subscription.h"

namespace pagorix::spooler {

namespace {

using cups_ipp::Connection;
using cups_ipp::IppPtr;
using cups_ipp::Reply;
using cups_ipp::ReportedJob;
using cups_ipp::Server;
using cups_ipp::Subscription;

// What a printer and its change object share: the events' harvest, which
// the change object gathers on the watcher thread and the listing consumes
// on the main thread. A server's change object has one too, without a
// printer name.
struct WatchState {
  explicit WatchState(std::string printer) : printer_name(std::move(printer)) {}

  const std::string printer_name;

  std::mutex mutex;
  std::condition_variable wake;  // pending set, or Interrupt called
  std::set<int32_t> event_jobs;  // jobs named by events since the last listing
  uint32_t pending = 0;  // change flags not yet taken by FindNext
  bool interrupted = false;
};

// What the spooler, its open printers and its server change objects share:
// the printers' harvests, so that a server's change object hands each
// printer the jobs its events named, and what the server's change objects
// gathered for TakeServerChanges.
struct SpoolerShared {
  std::mutex mutex;
  std::multimap<std::string, std::weak_ptr<WatchState>> printers;  // by printer name
  int server_watches = 0;  // server change objects alive
  ServerChanges gathered;
};

constexpr double kEventReplyTimeoutSeconds = 2.0;

uint32_t FlagsOfEvent(const std::string& kind) {
  if (kind == "job-created") return kPrinterChangeAddJob;
  if (kind == "job-completed") return kPrinterChangeDeleteJob;
  if (kind == "job-progress") return kPrinterChangeWriteJob;
  if (kind == "printer-added") return kPrinterChangeAddPrinter;
  if (kind == "printer-deleted") return kPrinterChangeDeletePrinter;
  return kPrinterChangeSetJob;
}

// The change object of one printer (`uri` its queue's), or of the whole
// server (`uri` empty: every printer's events count, and they are passed
// on through `shared`).
class CupsChange : public ChangeNotification {
 public:
  CupsChange(std::shared_ptr<WatchState> state, std::shared_ptr<SpoolerShared> shared,
             std::unique_ptr<Connection> connection, Subscription subscription, uint32_t filter,
             const CupsSpoolerOptions& options, std::string uri)
      : state_(std::move(state)),
        shared_(std::move(shared)),
        uri_(std::move(uri)),
        connection_(std::move(connection)),
        subscription_(subscription),
        filter_(filter),
        options_(options) {
    if (WholeServer()) {
      std::lock_guard lock(shared_->mutex);
      ++shared_->server_watches;
    }
  }

  ~CupsChange() override {
    subscription_.Cancel(*connection_);
    if (WholeServer()) {
      std::lock_guard lock(shared_->mutex);
      --shared_->server_watches;
    }
  }

  WaitResult Wait(int timeout_ms) override {
    using Clock = std::chrono::steady_clock;
    const auto deadline = Clock::now() + std::chrono::milliseconds(std::max(timeout_ms, 0));
    const auto interval = std::chrono::milliseconds(std::max(options_.poll_interval_ms, 1));
    bool answered = false;
    // Whether the printer is still there, asked once a wait; the events
    // alone do not say that it was deleted.
    bool printer_missing = false;
    for (bool first = true;; first = false) {
      {
        std::lock_guard lock(state_->mutex);
        if (state_->interrupted) {
          state_->interrupted = false;
          return WaitResult::kTimeout;
        }
        if (state_->pending) return WaitResult::kSignalled;
      }
      if (Poll() != PollResult::kNoAnswer) {
        answered = true;
        if (first && !WholeServer()) printer_missing = PrinterMissing();
      }
      std::unique_lock lock(state_->mutex);
      if (state_->pending) return WaitResult::kSignalled;
      const auto now = Clock::now();
      if (now >= deadline) {
        if (!answered) return WaitResult::kFailed;
        if (printer_missing) return WaitResult::kPrinterMissing;
        // Without a subscription nothing signals: the queue is listed
        // at every wait instead, until the scheduler takes one again.
        if (!subscription_.valid()) {
          MarkEventsLostLocked();
          return WaitResult::kSignalled;
        }
        return WaitResult::kTimeout;
      }
      state_->wake.wait_until(lock, std::min(now + interval, deadline),
                              [&] { return state_->interrupted || state_->pending; });
    }
  }

  bool FindNext(uint32_t* flags) override {
    std::lock_guard lock(state_->mutex);
    *flags = state_->pending;
    state_->pending = 0;
    return true;
  }

  void Interrupt() override {
    std::lock_guard lock(state_->mutex);
    state_->interrupted = true;
    state_->wake.notify_all();
  }

 private:
  bool WholeServer() const { return uri_.empty(); }

  // Whether the scheduler says it has no such printer (an unanswered
  // question counts as not missing: the caller learns of that otherwise).
  bool PrinterMissing() {
    IppPtr request = connection_->NewRequest(IPP_OP_GET_PRINTER_ATTRIBUTES, uri_);
    static const char* const kName[] = {"printer-name"};
    ippAddStrings(request.get(), IPP_TAG_OPERATION, IPP_TAG_KEYWORD, "requested-attributes", 1, nullptr, kName);
    return connection_->Send(std::move(request)).status == IPP_STATUS_ERROR_NOT_FOUND;
  }

  enum class PollResult { kNoAnswer, kRefused, kAnswered };

  // Asks the scheduler for new events once.
  PollResult Poll() {
    if (!subscription_.valid()) {
      // The scheduler lost the subscription (a restart, an expired lease):
      // subscribe again, at most every kResubscribePause; the listing
      // catches what happened meanwhile.
      const auto now = std::chrono::steady_clock::now();
      // Meanwhile the last try's answer stands: a scheduler that did not
      // answer it is not taken for one that refused.
      if (now < next_subscribe_) return last_subscribe_result_;
      next_subscribe_ = now + kResubscribePause;
      bool answered = false;
      subscription_ = Subscription::Create(*connection_, options_.lease_seconds, nullptr, &answered, EventNames());
      last_subscribe_result_ = answered ? PollResult::kRefused : PollResult::kNoAnswer;
      if (!subscription_.valid()) return last_subscribe_result_;
      MarkEventsLost();
    }
    cups_ipp::FetchResult fetched = subscription_.Fetch(*connection_);
    if (fetched.subscription_gone) {
      subscription_.Release();
      next_subscribe_ = {};
      return PollResult::kRefused;
    }
    if (!fetched.ok) return PollResult::kNoAnswer;

    if (WholeServer()) PassOn(fetched);
    std::lock_guard lock(state_->mutex);
    for (const cups_ipp::JobEvent& event : fetched.events) {
      // Server-wide events: only the watched printer's count. An event
      // without a printer name is kept; the listing checks the job's printer.
      if (!WholeServer() && !event.printer.empty() && event.printer != state_->printer_name) continue;
      if (event.job_id > 0 && !WholeServer()) state_->event_jobs.insert(event.job_id);
      state_->pending |= FlagsOfEvent(event.kind) & filter_;
    }
    if (fetched.events_lost) MarkEventsLostLocked();
    if (state_->pending) state_->wake.notify_all();
    return PollResult::kAnswered;
  }

  // A server's events: gathered for TakeServerChanges, and each job that an
  // event names handed to the open printers of its printer's name.
  void PassOn(const cups_ipp::FetchResult& fetched) {
    std::lock_guard lock(shared_->mutex);
    ServerChanges& gathered = shared_->gathered;
    for (const cups_ipp::JobEvent& event : fetched.events) {
      const uint32_t flags = FlagsOfEvent(event.kind) & filter_;
      if (flags == 0) continue;
      if (event.printer.empty()) {
        gathered.anything = true;  // a job event names its printer; one that does not could be any
        continue;
      }
      if (flags & kPrinterChangeAddPrinter) gathered.printers_added.insert(event.printer);
      if (flags & kPrinterChangeDeletePrinter) gathered.printers_deleted.insert(event.printer);
      if (!(flags & kPrinterChangeJob)) continue;
      gathered.jobs_changed.insert(event.printer);
      if (event.job_id <= 0) continue;
      const auto [first, last] = shared_->printers.equal_range(event.printer);
      for (auto it = first; it != last; ++it) {
        if (const std::shared_ptr<WatchState> printer = it->second.lock()) {
          std::lock_guard printer_lock(printer->mutex);
          printer->event_jobs.insert(event.job_id);
        }
      }
    }
    if (fetched.events_lost) gathered.anything = true;
  }

  // The listing finds what the lost events would have named: it is asked
  // for at once.
  void MarkEventsLost() {
    std::lock_guard lock(state_->mutex);
    MarkEventsLostLocked();
  }
  void MarkEventsLostLocked() {
    state_->pending |= filter_ & (kPrinterChangeJob | kPrinterChangePrinter);
    if (WholeServer()) {
      std::lock_guard lock(shared_->mutex);
      shared_->gathered.anything = true;
    }
  }

  std::span<const char* const> EventNames() const { return EventNamesFor(WholeServer(), filter_); }

 public:
  // What a subscription asks for: a server's change object that watches
  // printers also hears them added and deleted.
  static std::span<const char* const> EventNamesFor(bool whole_server, uint32_t filter) {
    return whole_server && (filter & kPrinterChangePrinter) ? cups_ipp::JobAndPrinterEventNames()
                                                           : cups_ipp::JobEventNames();
  }

 private:

  static constexpr std::chrono::seconds kResubscribePause{3};

  std::shared_ptr<WatchState> state_;
  const std::shared_ptr<SpoolerShared> shared_;
  const std::string uri_;  // the watched queue's; empty for the whole server
  std::unique_ptr<Connection> connection_;  // used by the waiting thread only
  Subscription subscription_;
  std::chrono::steady_clock::time_point next_subscribe_{};
  PollResult last_subscribe_result_ = PollResult::kRefused;
  const uint32_t filter_;
  const CupsSpoolerOptions options_;
};

class CupsPrinter : public Printer {
 public:
  CupsPrinter(std::string name, std::string uri, int32_t first_new_job, const Server& server,
              std::unique_ptr<Connection> connection, std::shared_ptr<WatchState> state,
              std::shared_ptr<SpoolerShared> shared, Subscription subscription, const CupsSpoolerOptions& options)
      : server_(server),
        name_(std::move(name)),
        uri_(std::move(uri)),
        jobs_(name_, uri_, first_new_job),
        connection_(std::move(connection)),
        state_(std::move(state)),
        shared_(std::move(shared)),
        early_subscription_(subscription),
        options_(options) {}

  ~CupsPrinter() override {
    {
      std::lock_guard lock(subscription_mutex_);
      early_subscription_.Cancel(*connection_);
    }
    std::lock_guard lock(shared_->mutex);
    const auto [first, last] = shared_->printers.equal_range(name_);
    for (auto it = first; it != last; ++it) {
      if (it->second.lock() == state_) {
        shared_->printers.erase(it);
        break;
      }
    }
  }

  const std::string& name() const override { return name_; }

  // What the printer does for a job that names no value of its own; a
  // job's record shows the printer's value then.
  void SetDefaults(cups_ipp::PrinterDefaults defaults) { defaults_ = std::move(defaults); }

  JobListing ListJobs() override {
    std::set<int32_t> event_jobs;
    {
      std::lock_guard lock(state_->mutex);
      event_jobs.swap(state_->event_jobs);
    }
    JobListing listing = jobs_.List(*connection_, event_jobs);
    if (!listing.ok) {
      // Nothing was reported: keep what this listing was to cover for the next.
      std::lock_guard lock(state_->mutex);
      state_->event_jobs.insert(event_jobs.begin(), event_jobs.end());
    }
    for (JobEntry& entry : listing.jobs) cups_ipp::ApplyPrinterDefaults(defaults_, entry);
    return listing;
  }

  JobListing ListHistory() override {
    JobListing listing = jobs_.History(*connection_);
    for (JobEntry& entry : listing.jobs) cups_ipp::ApplyPrinterDefaults(defaults_, entry);
    return listing;
  }

  std::unique_ptr<ChangeNotification> FindFirstChange(uint32_t filter,
                                                      std::string* error) override {
    // The scheduler answers a fetch of events at once; a short limit keeps a
    // hung scheduler from holding the watcher (and its stop) for long.
    auto connection = std::make_unique<Connection>(server_, kEventReplyTimeoutSeconds);
    Subscription subscription;
    {
      // The subscription made at open has heard every event since; hand it on.
      std::lock_guard lock(subscription_mutex_);
      std::swap(subscription, early_subscription_);
    }
    if (!subscription.valid()) {
      std::string why;
      subscription = Subscription::Create(*connection, options_.lease_seconds, &why);
      if (!subscription.valid()) {
        if (error) *error = why;
        return nullptr;
      }
    }
    return std::make_unique<CupsChange>(state_, shared_, std::move(connection), subscription, filter, options_,
                                        uri_);
  }

 private:
  const Server server_;
  const std::string name_;
  const std::string uri_;
  cups_ipp::PrinterJobList jobs_;           // used by the listing thread
  std::unique_ptr<Connection> connection_;  // used by the listing thread
  std::shared_ptr<WatchState> state_;
  const std::shared_ptr<SpoolerShared> shared_;
  std::mutex subscription_mutex_;
  Subscription early_subscription_;  // until FindFirstChange takes it
  const CupsSpoolerOptions options_;
  cups_ipp::PrinterDefaults defaults_;
};

class CupsSpooler : public Spooler {
 public:
  explicit CupsSpooler(const CupsSpoolerOptions& options)
      : options_(options),
        server_(ServerOf(options)),
        connection_(server_),
        shared_(std::make_shared<SpoolerShared>()) {}

  std::vector<PrinterInfo> ListPrinters() override {
    const std::lock_guard lock(connection_mutex_);
    std::string why;
    http_t* http = connection_.Http(&why);
    if (!http) return {};
    cups_dest_t* dests = nullptr;
    const int count = cupsGetDests2(http, &dests);
    std::vector<PrinterInfo> printers;
    for (int i = 0; i < count; ++i) {
      const cups_dest_t& dest = dests[i];
      if (dest.instance) continue;  // an instance is the same queue with other options
      PrinterInfo info;
      info.name = dest.name;
      const char* type = cupsGetOption("printer-type", dest.num_options, dest.options);
      const unsigned long bits = type ? std::strtoul(type, nullptr, 10) : 0;
      info.is_connection = (bits & (CUPS_PRINTER_REMOTE | CUPS_PRINTER_DISCOVERED)) != 0;
      printers.push_back(std::move(info));
    }
    cupsFreeDests(count, dests);
    return printers;
  }

  std::unique_ptr<Printer> OpenPrinter(const std::string& name, std::string* error) override {
    std::string why;
    std::unique_ptr<Printer> printer = Open(name, &why);
    if (!printer && error) *error = why;
    return printer;
  }

  // The scheduler's own queues, printers and classes (CUPS-Get-Printers),
  // in its order; the shared queues of other servers it lists are
  // connections.
  PrinterListing ListPrinterQueues() override {
    PrinterListing listing;
    const std::lock_guard lock(connection_mutex_);
    IppPtr request = connection_.NewRequest(IPP_OP_CUPS_GET_PRINTERS, cups_ipp::kServerUri);
    static const char* const kWanted[] = {"printer-name", "printer-type"};
    ippAddStrings(request.get(), IPP_TAG_OPERATION, IPP_TAG_KEYWORD, "requested-attributes",
                  static_cast<int>(std::size(kWanted)), nullptr, kWanted);
    const Reply reply = connection_.Send(std::move(request));
    if (reply.status == IPP_STATUS_ERROR_NOT_FOUND && reply.response) {
      listing.ok = true;  // no printers
      return listing;
    }
    if (!reply.ok()) {
      listing.error = "cannot list the printers: " + reply.message;
      return listing;
    }
    listing.ok = true;
    ipp_t* response = reply.response.get();
    for (ipp_attribute_t* attr = ippFirstAttribute(response); attr;) {
      while (attr && ippGetGroupTag(attr) != IPP_TAG_PRINTER) attr = ippNextAttribute(response);
      if (!attr) break;
      PrinterInfo info;
      unsigned long type = 0;
      for (; attr && ippGetGroupTag(attr) == IPP_TAG_PRINTER; attr = ippNextAttribute(response)) {
        const char* name = ippGetName(attr);
        if (!name) break;
        if (!std::strcmp(name, "printer-name")) info.name = ippGetString(attr, 0, nullptr);
        if (!std::strcmp(name, "printer-type")) type = static_cast<unsigned long>(ippGetInteger(attr, 0));
      }
      info.is_connection = (type & (CUPS_PRINTER_REMOTE | CUPS_PRINTER_DISCOVERED)) != 0;
      if (!info.name.empty()) listing.printers.push_back(std::move(info));
    }
    return listing;
  }

  std::unique_ptr<ChangeNotification> FindFirstServerChange(uint32_t filter, std::string* error) override {
    auto connection = std::make_unique<Connection>(server_, kEventReplyTimeoutSeconds);
    std::string why;
    Subscription subscription = Subscription::Create(*connection, options_.lease_seconds, &why, nullptr,
                                                     CupsChange::EventNamesFor(true, filter));
    if (!subscription.valid()) {
      if (error) *error = why;
      return nullptr;
    }
    return std::make_unique<CupsChange>(std::make_shared<WatchState>(std::string()), shared_, std::move(connection),
                                        subscription, filter, options_, std::string());
  }

  ServerChanges TakeServerChanges() override {
    std::lock_guard lock(shared_->mutex);
    return std::exchange(shared_->gathered, ServerChanges{});
  }

  bool Answers() override {
    const std::lock_guard lock(connection_mutex_);
    // Any answer will do; a scheduler without a default printer answers
    // this one with an error.
    return connection_.Send(connection_.NewRequest(IPP_OP_CUPS_GET_DEFAULT, cups_ipp::kServerUri)).response != nullptr;
  }

  bool HoldJob(int32_t job_id, const std::string& reason, std::string* error) override {
    const std::lock_guard lock(connection_mutex_);
    const ipp_jstate_t before = HeldState(job_id);
    IppPtr hold = JobRequest(IPP_OP_HOLD_JOB, job_id);
    ippAddString(hold.get(), IPP_TAG_OPERATION, IPP_TAG_KEYWORD, "job-hold-until", nullptr, "indefinite");
    const Reply held = connection_.Send(std::move(hold));
    if (!held.ok()) {
      if (error) *error = held.message;
      return false;
    }
    // A job that had begun is stopped first, and the scheduler then sets
    // its state message itself: the reason goes in once the job is held
    // (within a second or two; a job not held by then gets it anyway).
    const bool begun = before == IPP_JSTATE_PROCESSING || before == IPP_JSTATE_STOPPED;
    for (int wait = 0; wait < 40 && begun; ++wait) {
      const ipp_jstate_t now = HeldState(job_id);
      if (now != IPP_JSTATE_PROCESSING && now != IPP_JSTATE_STOPPED) break;
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    // The reason as the job's state message, which lpstat -l and the web
    // page show; a scheduler that refuses it still holds the job.
    SetStateMessage(job_id, reason);
    // The stopped job's filters may still report when they end, after it
    // is held, and their last word replaces the reason: it is set again
    // while that can happen.
    for (int look = 0; begun && look < 20; ++look) {
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
      if (StateMessage(job_id).value_or(reason) != reason) SetStateMessage(job_id, reason);
    }
    return true;
  }

  bool ReleaseJob(int32_t job_id, std::string* error) override {
    const std::lock_guard lock(connection_mutex_);
    const Reply released = connection_.Send(JobRequest(IPP_OP_RELEASE_JOB, job_id));
    if (!released.ok()) {
      if (error) *error = released.message;
      return false;
    }
    // The hold's reason no longer holds: the message goes.
    IppPtr note = JobRequest(IPP_OP_SET_JOB_ATTRIBUTES, job_id);
    ippAddOutOfBand(note.get(), IPP_TAG_JOB, IPP_TAG_DELETEATTR, "job-printer-state-message");
    connection_.Send(std::move(note));
    return true;
  }

  std::vector<HeldJob> ListHeldJobs(const std::string& reason_prefix, bool* ok) override {
    const std::lock_guard lock(connection_mutex_);
    IppPtr request = connection_.NewRequest(IPP_OP_GET_JOBS, cups_ipp::kServerUri);
    ippAddString(request.get(), IPP_TAG_OPERATION, IPP_TAG_KEYWORD, "which-jobs", nullptr, "not-completed");
    ippAddBoolean(request.get(), IPP_TAG_OPERATION, "my-jobs", 0);
    const char* wanted[] = {"job-id", "job-state", "job-printer-state-message", "job-originating-user-name",
                            "job-printer-uri"};
    ippAddStrings(request.get(), IPP_TAG_OPERATION, IPP_TAG_KEYWORD, "requested-attributes",
                  static_cast<int>(std::size(wanted)), nullptr, wanted);
    const Reply reply = connection_.Send(std::move(request));
    if (ok) *ok = reply.ok();
    std::vector<HeldJob> held;
    if (!reply.ok()) return held;
    HeldJob job;
    ipp_jstate_t state = IPP_JSTATE_PENDING;
    const auto take = [&] {
      if (job.job_id > 0 && state == IPP_JSTATE_HELD && job.reason.starts_with(reason_prefix)) held.push_back(job);
      job = HeldJob{};
      state = IPP_JSTATE_PENDING;
    };
    for (ipp_attribute_t* attribute = ippFirstAttribute(reply.response.get()); attribute;
         attribute = ippNextAttribute(reply.response.get())) {
      const char* name = ippGetName(attribute);
      if (!name) {
        take();  // the end of a job's group
        continue;
      }
      const std::string_view key = name;
      if (key == "job-id") job.job_id = ippGetInteger(attribute, 0);
      if (key == "job-state") state = static_cast<ipp_jstate_t>(ippGetInteger(attribute, 0));
      if (key == "job-printer-state-message" && ippGetString(attribute, 0, nullptr))
        job.reason = ippGetString(attribute, 0, nullptr);
      if (key == "job-originating-user-name" && ippGetString(attribute, 0, nullptr))
        job.user_name = ippGetString(attribute, 0, nullptr);
      if (key == "job-printer-uri" && ippGetString(attribute, 0, nullptr)) {
        const std::string uri = ippGetString(attribute, 0, nullptr);
        job.printer_name = uri.substr(uri.rfind('/') + 1);
      }
    }
    take();
    return held;
  }

 private:
  // The job's state now (IPP_JSTATE_PENDING when it cannot be asked).
  ipp_jstate_t HeldState(int32_t job_id) {
    IppPtr request = JobRequest(IPP_OP_GET_JOB_ATTRIBUTES, job_id);
    ippAddString(request.get(), IPP_TAG_OPERATION, IPP_TAG_KEYWORD, "requested-attributes", nullptr, "job-state");
    const Reply reply = connection_.Send(std::move(request));
    if (!reply.ok()) return IPP_JSTATE_PENDING;
    ipp_attribute_t* state = ippFindAttribute(reply.response.get(), "job-state", IPP_TAG_ENUM);
    return state ? static_cast<ipp_jstate_t>(ippGetInteger(state, 0)) : IPP_JSTATE_PENDING;
  }

  void SetStateMessage(int32_t job_id, const std::string& message) {
    IppPtr note = JobRequest(IPP_OP_SET_JOB_ATTRIBUTES, job_id);
    ippAddString(note.get(), IPP_TAG_JOB, IPP_TAG_TEXT, "job-printer-state-message", nullptr, message.c_str());
    connection_.Send(std::move(note));
  }
  // The job's state message now ("" when it has none); none when the
  // scheduler cannot be asked.
  std::optional<std::string> StateMessage(int32_t job_id) {
    IppPtr request = JobRequest(IPP_OP_GET_JOB_ATTRIBUTES, job_id);
    ippAddString(request.get(), IPP_TAG_OPERATION, IPP_TAG_KEYWORD, "requested-attributes", nullptr,
                 "job-printer-state-message");
    const Reply reply = connection_.Send(std::move(request));
    if (!reply.ok()) return std::nullopt;
    ipp_attribute_t* message = ippFindAttribute(reply.response.get(), "job-printer-state-message", IPP_TAG_ZERO);
    const char* text = message ? ippGetString(message, 0, nullptr) : nullptr;
    return text ? std::string(text) : std::string();
  }

  // A request about one job, by its URI on this scheduler.
  IppPtr JobRequest(ipp_op_t operation, int32_t job_id) {
    IppPtr request(ippNewRequest(operation));
    const std::string uri = "ipp://localhost/jobs/" + std::to_string(job_id);
    ippAddString(request.get(), IPP_TAG_OPERATION, IPP_TAG_URI, "job-uri", nullptr, uri.c_str());
    ippAddString(request.get(), IPP_TAG_OPERATION, IPP_TAG_NAME, "requesting-user-name", nullptr,
                 server_.requesting_user.c_str());
    return request;
  }

  std::unique_ptr<Printer> Open(const std::string& name, std::string* error) {
    if (name.empty()) {
      *error = "no printer name given";
      return nullptr;
    }
    auto connection = std::make_unique<Connection>(server_);
    std::string uri;
    Reply reply;
    for (bool is_class : {false, true}) {
      uri = cups_ipp::QueueUri(name, is_class);
      IppPtr request = connection->NewRequest(IPP_OP_GET_PRINTER_ATTRIBUTES, uri);
      std::vector<const char*> wanted = {"printer-name"};
      for (const char* attribute : cups_ipp::PrinterDefaultNames()) wanted.push_back(attribute);
      ippAddStrings(request.get(), IPP_TAG_OPERATION, IPP_TAG_KEYWORD, "requested-attributes",
                    static_cast<int>(wanted.size()), nullptr, wanted.data());
      reply = connection->Send(std::move(request));
      if (reply.status != IPP_STATUS_ERROR_NOT_FOUND) break;
    }
    if (reply.status == IPP_STATUS_ERROR_NOT_FOUND) {
      *error = "no printer named " + name;
      return nullptr;
    }
    if (!reply.ok()) {
      *error = "cannot open the printer " + name + ": " + reply.message;
      return nullptr;
    }
    // The jobs created from now on are listed; those that had finished
    // before are not.
    const int32_t first_new_job = cups_ipp::PrinterJobList::FirstNewJobId(*connection, uri, error);
    if (first_new_job <= 0) return nullptr;
    auto state = std::make_shared<WatchState>(name);
    bool server_watched = false;
    {
      // From now on a server's change object hands this printer its jobs.
      std::lock_guard lock(shared_->mutex);
      shared_->printers.emplace(name, state);
      server_watched = shared_->server_watches > 0;
    }
    // Subscribe at once, so the events between opening and watching are
    // heard too (a server's change object hears them already). A refusal
    // here is not fatal: FindFirstChange tries again.
    Subscription subscription;
    if (!server_watched) subscription = Subscription::Create(*connection, options_.lease_seconds, nullptr);
    auto printer = std::make_unique<CupsPrinter>(name, uri, first_new_job, server_, std::move(connection),
                                                 std::move(state), shared_, subscription, options_);
    printer->SetDefaults(cups_ipp::ReadPrinterDefaults(reply.response.get()));
    return printer;
  }

  static Server ServerOf(const CupsSpoolerOptions& options) {
    Server server = Server::Default(options.requesting_user);
    if (!options.server.empty()) {
      server.host = options.server;
      if (options.server.front() != '/') server.port = options.port > 0 ? options.port : 631;
    }
    if (options.require_tls) server.encryption = HTTP_ENCRYPTION_REQUIRED;
    return server;
  }

  const CupsSpoolerOptions options_;
  const Server server_;
  std::mutex connection_mutex_;
  Connection connection_;  // for the printer list and Answers, under the mutex
  const std::shared_ptr<SpoolerShared> shared_;
};

}  // namespace

std::unique_ptr<Spooler> MakeCupsSpooler(const CupsSpoolerOptions& options) {
  return std::make_unique<CupsSpooler>(options);
}

std::unique_ptr<Spooler> MakeCupsSpooler() { return MakeCupsSpooler(CupsSpoolerOptions{}); }

}  // namespace pagorix::spooler
