#include "spooler/cups_spooler.h"

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <map>
#include <mutex>
#include <set>

#include "spooler/cups_ipp.h"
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
// on the main thread.
struct WatchState {
  WatchState(std::string printer, time_t start) : printer_name(std::move(printer)), watch_start(start) {}

  const std::string printer_name;
  const time_t watch_start;  // scheduler's clock when the printer was opened

  std::mutex mutex;
  std::condition_variable wake;  // pending set, or Interrupt called
  std::set<int32_t> event_jobs;  // jobs named by events since the last listing
  // The next listing takes every job created since watch_start: set at the
  // start and whenever events may have been missed.
  bool full_listing = true;
  uint32_t pending = 0;  // change flags not yet taken by FindNext
  bool interrupted = false;
};

constexpr double kEventReplyTimeoutSeconds = 2.0;

uint32_t FlagsOfEvent(const std::string& kind) {
  if (kind == "job-created") return kPrinterChangeAddJob;
  if (kind == "job-completed") return kPrinterChangeDeleteJob;
  if (kind == "job-progress") return kPrinterChangeWriteJob;
  return kPrinterChangeSetJob;
}

class CupsChange : public ChangeNotification {
 public:
  CupsChange(std::shared_ptr<WatchState> state, std::unique_ptr<Connection> connection,
             Subscription subscription, uint32_t filter, const CupsSpoolerOptions& options, std::string uri)
      : state_(std::move(state)),
        uri_(std::move(uri)),
        connection_(std::move(connection)),
        subscription_(subscription),
        filter_(filter),
        options_(options) {}

  ~CupsChange() override { subscription_.Cancel(*connection_); }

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
      if (Poll()) {
        answered = true;
        if (first) printer_missing = PrinterMissing();
      }
      std::unique_lock lock(state_->mutex);
      if (state_->pending) return WaitResult::kSignalled;
      const auto now = Clock::now();
      if (now >= deadline) {
        if (!answered) return WaitResult::kFailed;
        return printer_missing ? WaitResult::kPrinterMissing : WaitResult::kTimeout;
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
  // Whether the scheduler says it has no such printer (an unanswered
  // question counts as not missing: the caller learns of that otherwise).
  bool PrinterMissing() {
    IppPtr request = connection_->NewRequest(IPP_OP_GET_PRINTER_ATTRIBUTES, uri_);
    static const char* const kName[] = {"printer-name"};
    ippAddStrings(request.get(), IPP_TAG_OPERATION, IPP_TAG_KEYWORD, "requested-attributes", 1, nullptr, kName);
    return connection_->Send(std::move(request)).status == IPP_STATUS_ERROR_NOT_FOUND;
  }

  // Asks the scheduler for new events once; returns whether it answered.
  bool Poll() {
    if (!subscription_.valid()) {
      // The scheduler lost the subscription (a restart, an expired lease):
      // subscribe again; what happened meanwhile is caught by a full listing.
      subscription_ = Subscription::Create(*connection_, options_.lease_seconds, nullptr);
      if (!subscription_.valid()) return false;
      MarkEventsLost();
    }
    cups_ipp::FetchResult fetched = subscription_.Fetch(*connection_);
    if (fetched.subscription_gone) {
      subscription_.Release();
      return false;
    }
    if (!fetched.ok) return false;

    std::lock_guard lock(state_->mutex);
    for (const cups_ipp::JobEvent& event : fetched.events) {
      // Server-wide events: only the watched printer's count. An event
      // without a printer name is kept; the listing checks the job's printer.
      if (!event.printer.empty() && event.printer != state_->printer_name) continue;
      if (event.job_id > 0) state_->event_jobs.insert(event.job_id);
      state_->pending |= FlagsOfEvent(event.kind) & filter_;
    }
    if (fetched.events_lost) MarkEventsLostLocked();
    if (state_->pending) state_->wake.notify_all();
    return true;
  }

  void MarkEventsLost() {
    std::lock_guard lock(state_->mutex);
    MarkEventsLostLocked();
  }
  void MarkEventsLostLocked() {
    state_->full_listing = true;
    state_->pending |= filter_ & kPrinterChangeJob;
  }

  std::shared_ptr<WatchState> state_;
  const std::string uri_;  // the watched queue's
  std::unique_ptr<Connection> connection_;  // used by the waiting thread only
  Subscription subscription_;
  const uint32_t filter_;
  const CupsSpoolerOptions options_;
};

class CupsPrinter : public Printer {
 public:
  CupsPrinter(std::string name, std::string uri, const Server& server,
              std::unique_ptr<Connection> connection, std::shared_ptr<WatchState> state,
              Subscription subscription, const CupsSpoolerOptions& options)
      : server_(server),
        name_(std::move(name)),
        uri_(std::move(uri)),
        connection_(std::move(connection)),
        state_(std::move(state)),
        early_subscription_(subscription),
        options_(options) {}

  ~CupsPrinter() override {
    std::lock_guard lock(subscription_mutex_);
    early_subscription_.Cancel(*connection_);
  }

  const std::string& name() const override { return name_; }

  // What the printer does for a job that names no value of its own; a
  // job's record shows the printer's value then.
  void SetDefaults(cups_ipp::PrinterDefaults defaults) { defaults_ = std::move(defaults); }

  JobListing ListJobs() override {
    std::set<int32_t> event_jobs;
    bool full_listing;
    {
      std::lock_guard lock(state_->mutex);
      event_jobs.swap(state_->event_jobs);
      full_listing = state_->full_listing;
      state_->full_listing = false;
    }
    JobListing listing = List(event_jobs, full_listing);
    if (!listing.ok) {
      // Nothing was reported: keep what this listing was to cover for the next.
      std::lock_guard lock(state_->mutex);
      state_->event_jobs.insert(event_jobs.begin(), event_jobs.end());
      state_->full_listing = state_->full_listing || full_listing;
    }
    return listing;
  }

  JobListing ListHistory() override {
    JobListing listing;
    Reply all = GetJobs("all");
    if (!all.ok()) {
      listing.error = "cannot list the job history of " + name_ + ": " + all.message;
      return listing;
    }
    std::map<int32_t, JobEntry> jobs;
    for (ReportedJob& job : cups_ipp::ReadJobs(all.response.get())) jobs.emplace(job.entry.JobId, std::move(job.entry));
    listing.ok = true;
    for (auto& [id, entry] : jobs) {
      cups_ipp::ApplyPrinterDefaults(defaults_, entry);
      listing.attributes_hidden |= entry.UserNameHidden || entry.MachineNameHidden || entry.PrinterNameHidden;
      listing.jobs.push_back(std::move(entry));
    }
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
      std::lock_guard lock(state_->mutex);
      state_->full_listing = true;
    }
    return std::make_unique<CupsChange>(state_, std::move(connection), subscription, filter,
                                        options_, uri_);
  }

 private:
  Reply GetJobs(const char* which) {
    IppPtr request = connection_->NewRequest(IPP_OP_GET_JOBS, uri_);
    ippAddString(request.get(), IPP_TAG_OPERATION, IPP_TAG_KEYWORD, "which-jobs", nullptr, which);
    const auto& names = cups_ipp::JobAttributeNames();
    ippAddStrings(request.get(), IPP_TAG_OPERATION, IPP_TAG_KEYWORD, "requested-attributes",
                  static_cast<int>(names.size()), nullptr, names.data());
    return connection_->Send(std::move(request));
  }

  JobListing List(const std::set<int32_t>& event_jobs, bool full_listing) {
    JobListing listing;
    Reply queued = GetJobs("not-completed");
    if (!queued.ok()) {
      listing.error = "cannot list the jobs of " + name_ + ": " + queued.message;
      return listing;
    }
    std::map<int32_t, JobEntry> jobs;
    for (ReportedJob& job : cups_ipp::ReadJobs(queued.response.get()))
      jobs.emplace(job.entry.JobId, std::move(job.entry));

    const bool events_missing = std::any_of(event_jobs.begin(), event_jobs.end(),
                                            [&](int32_t id) { return jobs.count(id) == 0; });
    if (full_listing || events_missing) {
      // Jobs that finished since the last listing are in the job history.
      Reply all = GetJobs("all");
      if (!all.ok()) {
        listing.error = "cannot list the finished jobs of " + name_ + ": " + all.message;
        return listing;
      }
      for (ReportedJob& job : cups_ipp::ReadJobs(all.response.get())) {
        const int32_t id = job.entry.JobId;
        if (jobs.count(id)) continue;
        if (event_jobs.count(id) || (full_listing && job.created >= state_->watch_start))
          jobs.emplace(id, std::move(job.entry));
      }
    }

    listing.ok = true;
    listing.jobs.reserve(jobs.size());
    for (auto& [id, entry] : jobs) {
      cups_ipp::ApplyPrinterDefaults(defaults_, entry);
      if (entry.UserNameHidden || entry.MachineNameHidden || entry.PrinterNameHidden)
        listing.attributes_hidden = true;
      listing.jobs.push_back(std::move(entry));
    }
    return listing;
  }

  const Server server_;
  const std::string name_;
  const std::string uri_;
  std::unique_ptr<Connection> connection_;  // used by the listing thread
  std::shared_ptr<WatchState> state_;
  std::mutex subscription_mutex_;
  Subscription early_subscription_;  // until FindFirstChange takes it
  const CupsSpoolerOptions options_;
  cups_ipp::PrinterDefaults defaults_;
};

class CupsSpooler : public Spooler {
 public:
  explicit CupsSpooler(const CupsSpoolerOptions& options)
      : options_(options), server_(ServerOf(options)), connection_(server_) {}

  std::vector<PrinterInfo> ListPrinters() override {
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

 private:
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
      std::vector<const char*> wanted = {"printer-name", "printer-up-time"};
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
    // The scheduler reports its current time as the printer's up-time; the
    // job times it reports are on that clock.
    ipp_attribute_t* up_time =
        ippFindAttribute(reply.response.get(), "printer-up-time", IPP_TAG_INTEGER);
    const time_t watch_start = up_time ? ippGetInteger(up_time, 0) : time(nullptr);
    auto state = std::make_shared<WatchState>(name, watch_start);
    // Subscribe at once, so the events between opening and watching are
    // heard too. A refusal here is not fatal: FindFirstChange tries again.
    Subscription subscription =
        Subscription::Create(*connection, options_.lease_seconds, nullptr);
    auto printer = std::make_unique<CupsPrinter>(name, uri, server_, std::move(connection),
                                                 std::move(state), subscription, options_);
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
  Connection connection_;  // for the printer list
};

}  // namespace

std::unique_ptr<Spooler> MakeCupsSpooler(const CupsSpoolerOptions& options) {
  return std::make_unique<CupsSpooler>(options);
}

std::unique_ptr<Spooler> MakeCupsSpooler() { return MakeCupsSpooler(CupsSpoolerOptions{}); }

}  // namespace pagorix::spooler
