/*
 * Keeps printers, jobs and failure counters in memory, in one State that the spooler shares with
 * the printer handles and change objects it gives out. Calls that add, edit, hold or take jobs
 * work under the State's mutex and end in Signal, which marks the matching change objects pending
 * and wakes the threads blocked in Wait. The watcher then takes the flags with FindNext and lists
 * the queue again. The mutex is not recursive, so code that holds it must not call a method that
 * locks it.
 */
#include "spooler/simulated_spooler.h"

#include <algorithm>
#include <cassert>
#include <chrono>
#include <condition_variable>
#include <map>
#include <mutex>
#include <utility>
#include <vector>

namespace pagorix::spooler {

namespace {
class SimulatedChange;
}  // namespace

// Held through shared_ptr by the spooler, its printers and its change objects, so a handle that
// outlives the spooler still finds a valid mutex in its destructor.
struct SimulatedSpooler::State {
  struct Queue {
    bool is_connection = false;
    std::vector<JobEntry> jobs;   // in the order they were added
    std::vector<JobEntry> ended;  // left the queue, kept in the history
  };

  mutable std::mutex mutex;
  // Watchers waiting for a change and tests waiting for watchers share this, so it needs
  // notify_all: notify_one could wake a thread whose predicate is still false and leave the right
  // one asleep.
  mutable std::condition_variable changed;  // a change became pending, or a waiter came
  std::vector<std::string> printer_order;
  std::map<std::string, Queue> printers;
  // Not owned: an object takes itself out in its destructor, so Signal never meets a destroyed
  // one.
  std::vector<SimulatedChange*> changes;  // live change objects
  int server_changes = 0;                 // of them, the whole server's
  ServerChanges gathered;                 // what they heard, for TakeServerChanges

  int fail_listings = 0;
  int fail_printer_listings = 0;
  int fail_find_first = 0;
  int fail_waits = 0;
  int fail_find_next = 0;

  int listings = 0;
  int open_printers = 0;
  int waiting = 0;
  int32_t newest_job_id = 0;  // the highest id of a job ever added
  bool answering = true;
  bool refuse_holds = false;
  std::map<int32_t, std::string> hold_reasons;  // held jobs by id

  // The lowest id of a job any printer holds, queued or ended (newest + 1
  // when none is held).
  int32_t OldestHeldJobId() const {  // REQUIRES: mutex held
    // If the newest id ever added is 7 and jobs 3 and 5 are held, the result is 3; once both are
    // gone it is 8, which says that nothing is left.
    int32_t oldest = newest_job_id + 1;
    for (const auto& [name, queue] : printers) {
      for (const JobEntry& job : queue.jobs) oldest = std::min(oldest, job.job_id);
      for (const JobEntry& job : queue.ended) oldest = std::min(oldest, job.job_id);
    }
    return oldest;
  }

  // Takes one failure from a counter; true when the call is to fail.
  static bool TakeFailure(int& counter) {
    // A negative count is never stepped, so it fails without end; 2 goes to 1, then to 0, and the
    // third call passes.
    if (counter == 0) return false;
    if (counter > 0) --counter;
    return true;
  }

  void Signal(const std::string& printer, uint32_t flags);  // REQUIRES: mutex held
};

namespace {

// The change object of one printer, or (an empty printer name) of the
// whole spooler.
class SimulatedChange : public ChangeNotification {
 public:
  SimulatedChange(std::shared_ptr<SimulatedSpooler::State> state, std::string printer,
                  uint32_t filter)
      : state_(std::move(state)), printer_(std::move(printer)), filter_(filter) {}

  ~SimulatedChange() override {
    std::lock_guard lock(state_->mutex);
    auto& changes = state_->changes;
    changes.erase(std::remove(changes.begin(), changes.end(), this), changes.end());
    if (WholeServer()) --state_->server_changes;
  }

  bool WholeServer() const { return printer_.empty(); }

  WaitResult Wait(int timeout_ms) override {
    std::unique_lock lock(state_->mutex);
    // An injected failure returns before the thread is counted as waiting, so WaitUntilWaiting
    // does not see it, and an earlier Interrupt stays set for the next Wait.
    if (SimulatedSpooler::State::TakeFailure(state_->fail_waits)) return WaitResult::kFailed;
    ++state_->waiting;
    state_->changed.notify_all();
    // A fixed deadline keeps wake-ups meant for other objects from stretching the timeout. A
    // negative timeout counts as 0, and a change already pending is still reported.
    const auto deadline =
        std::chrono::steady_clock::now() + std::chrono::milliseconds(std::max(timeout_ms, 0));
    const bool signalled = state_->changed.wait_until(
        lock, deadline, [&] { return pending_ != 0 || interrupted_; });
    const bool interrupted = interrupted_;
    // Cleared whether or not it ended the wait, so one Interrupt cuts short at most one Wait.
    interrupted_ = false;
    --state_->waiting;
    // A pending change goes before an interrupt, and its flags stay for FindNext to take.
    if (signalled && pending_ != 0) return WaitResult::kSignalled;
    // Looked up only after the timeout ran out, so a printer added again under its name meanwhile
    // gives kTimeout. An interrupted wait says nothing about the printer, and the server's object
    // has no name to look up.
    if (!interrupted && !WholeServer() && state_->printers.count(printer_) == 0) return WaitResult::kPrinterMissing;
    return WaitResult::kTimeout;
  }

  bool FindNext(uint32_t* flags) override {
    std::lock_guard lock(state_->mutex);
    *flags = 0;
    // The injected failure comes before the flags are cleared, so a retry still gets them.
    if (SimulatedSpooler::State::TakeFailure(state_->fail_find_next)) return false;
    *flags = pending_;
    pending_ = 0;
    return true;
  }

  void Interrupt() override {
    std::lock_guard lock(state_->mutex);
    // Remembered in a flag, because a notification alone would be lost when no thread is waiting
    // yet.
    interrupted_ = true;
    state_->changed.notify_all();
  }

  // REQUIRES: state mutex held.
  void Notify(const std::string& printer, uint32_t flags) {
    if ((!WholeServer() && printer != printer_) || (flags & filter_) == 0) return;
    // Bits pile up until FindNext: with filter 0xFF00, flags 0x0200 and then 0x0800 leave 0x0A00
    // pending. The waking is left to Signal.
    pending_ |= flags & filter_;
  }

 private:
  std::shared_ptr<SimulatedSpooler::State> state_;
  const std::string printer_;
  const uint32_t filter_;
  uint32_t pending_ = 0;  // guarded by state mutex
  bool interrupted_ = false;
};

class SimulatedPrinter : public Printer {
 public:
  SimulatedPrinter(std::shared_ptr<SimulatedSpooler::State> state, std::string name)
      : state_(std::move(state)), name_(std::move(name)) {}

  ~SimulatedPrinter() override {
    std::lock_guard lock(state_->mutex);
    --state_->open_printers;
  }

  const std::string& name() const override { return name_; }

  // The history: the queue and the jobs that ended. Neither counted as a
  // listing nor failed by FailListings.
  JobListing ListHistory() override {
    std::lock_guard lock(state_->mutex);
    JobListing listing = QueueByJobId(/*with_ended=*/true);
    // The ids span all printers: with jobs 2 and 9 on two queues, either printer's history reports
    // 2 to 9. Before the first job is added both stay 0.
    if (listing.ok && state_->newest_job_id > 0) {
      listing.newest_job_id = state_->newest_job_id;
      listing.oldest_job_id = state_->OldestHeldJobId();
    }
    return listing;
  }

  JobListing ListJobs() override {
    std::lock_guard lock(state_->mutex);
    ++state_->listings;
    JobListing listing;
    if (SimulatedSpooler::State::TakeFailure(state_->fail_listings)) {
      listing.error = "the simulated spooler refused the listing";
      return listing;
    }
    listing = QueueByJobId(/*with_ended=*/false);
    for (const JobEntry& job : listing.jobs) {
      if (job.printer_name_hidden || job.machine_name_hidden || job.user_name_hidden)
        listing.attributes_hidden = true;
    }
    return listing;
  }

  std::unique_ptr<ChangeNotification> FindFirstChange(uint32_t filter,
                                                      std::string* error) override {
    {
      std::lock_guard lock(state_->mutex);
      if (SimulatedSpooler::State::TakeFailure(state_->fail_find_first)) {
        if (error) *error = "the simulated spooler refused the change object";
        return nullptr;
      }
    }
    auto change = std::make_unique<SimulatedChange>(state_, name_, filter);
    std::lock_guard lock(state_->mutex);
    // The object hears changes from here on; jobs added earlier leave nothing pending, so a caller
    // finds them by listing.
    state_->changes.push_back(change.get());
    return change;
  }

 private:
  // The printer's queue (`with_ended`: and the jobs that ended) in job-id
  // order; an error when the printer is gone. The caller holds the state's
  // mutex.
  JobListing QueueByJobId(bool with_ended) const {
    JobListing listing;
    auto queue = state_->printers.find(name_);
    if (queue == state_->printers.end()) {
      listing.error = "the printer no longer exists";
      return listing;
    }
    listing.ok = true;
    listing.jobs = queue->second.jobs;
    if (with_ended) listing.jobs.insert(listing.jobs.end(), queue->second.ended.begin(), queue->second.ended.end());
    // Queued jobs are stored in the order they were added and ended ones in the order they ended,
    // so the joined list needs sorting by id.
    std::stable_sort(listing.jobs.begin(), listing.jobs.end(),
                     [](const JobEntry& a, const JobEntry& b) { return a.job_id < b.job_id; });
    return listing;
  }

  std::shared_ptr<SimulatedSpooler::State> state_;
  const std::string name_;
};

}  // namespace

// Defined only here because Notify needs the complete SimulatedChange. Names are gathered only
// while a server's change object exists; changes made before that are not recorded.
void SimulatedSpooler::State::Signal(const std::string& printer, uint32_t flags) {
  for (SimulatedChange* change : changes) change->Notify(printer, flags);
  if (server_changes > 0) {
    if (flags & kPrinterChangeJob) gathered.jobs_changed.insert(printer);
    if (flags & kPrinterChangeAddPrinter) gathered.printers_added.insert(printer);
    if (flags & kPrinterChangeDeletePrinter) gathered.printers_deleted.insert(printer);
  }
  changed.notify_all();
}

SimulatedSpooler::SimulatedSpooler() : state_(std::make_shared<State>()) {}
SimulatedSpooler::~SimulatedSpooler() = default;

std::vector<PrinterInfo> SimulatedSpooler::ListPrinters() {
  std::lock_guard lock(state_->mutex);
  std::vector<PrinterInfo> printers;
  if (!state_->answering) return printers;
  // AddPrinter and RemovePrinter keep the same names in printer_order and printers; at() would
  // throw on a name missing from the map.
  for (const std::string& name : state_->printer_order)
    printers.push_back({name, state_->printers.at(name).is_connection});
  return printers;
}

PrinterListing SimulatedSpooler::ListPrinterQueues() {
  PrinterListing listing;
  {
    // Locked only within this block, because ListPrinters below takes the same mutex.
    std::lock_guard lock(state_->mutex);
    if (State::TakeFailure(state_->fail_printer_listings) || !state_->answering) {
      listing.error = "the simulated spooler does not answer";
      return listing;
    }
  }
  listing.ok = true;
  listing.printers = ListPrinters();
  return listing;
}

std::unique_ptr<ChangeNotification> SimulatedSpooler::FindFirstServerChange(uint32_t filter, std::string* error) {
  std::lock_guard lock(state_->mutex);
  if (State::TakeFailure(state_->fail_find_first) || !state_->answering) {
    if (error) *error = "the simulated spooler refused the change object";
    return nullptr;
  }
  // The empty printer name is what marks the object as the whole server's.
  auto change = std::make_unique<SimulatedChange>(state_, std::string(), filter);
  state_->changes.push_back(change.get());
  ++state_->server_changes;
  return change;
}

ServerChanges SimulatedSpooler::TakeServerChanges() {
  std::lock_guard lock(state_->mutex);
  return std::exchange(state_->gathered, ServerChanges{});
}

std::unique_ptr<Printer> SimulatedSpooler::OpenPrinter(const std::string& name,
                                                      std::string* error) {
  std::lock_guard lock(state_->mutex);
  if (!state_->answering) {
    if (error) *error = "the simulated spooler does not answer";
    return nullptr;
  }
  if (name.empty() || state_->printers.count(name) == 0) {
    if (error) *error = name.empty() ? "no printer name given" : "no printer named " + name;
    return nullptr;
  }
  ++state_->open_printers;
  return std::make_unique<SimulatedPrinter>(state_, name);
}

bool SimulatedSpooler::Answers() {
  std::lock_guard lock(state_->mutex);
  return state_->answering;
}

void SimulatedSpooler::SetAnswering(bool answering) {
  std::lock_guard lock(state_->mutex);
  state_->answering = answering;
}

void SimulatedSpooler::AddPrinter(const std::string& name, bool is_connection) {
  std::lock_guard lock(state_->mutex);
  // try_emplace leaves an existing printer's jobs and history alone: adding a known name again
  // only sets is_connection, with no second place in the order and no signal.
  auto [queue, added] = state_->printers.try_emplace(name);
  queue->second.is_connection = is_connection;
  if (!added) return;
  state_->printer_order.push_back(name);
  state_->Signal(name, kPrinterChangeAddPrinter);
}

void SimulatedSpooler::RemovePrinter(const std::string& name) {
  std::lock_guard lock(state_->mutex);
  // Queued and ended jobs go with the printer. Open handles keep just the name and look it up at
  // each listing, so they work again if a printer of that name is added later.
  state_->printers.erase(name);
  auto& order = state_->printer_order;
  order.erase(std::remove(order.begin(), order.end(), name), order.end());
  state_->Signal(name, kPrinterChangeDeleteJob | kPrinterChangeDeletePrinter);
}

void SimulatedSpooler::AddJob(const std::string& printer, JobEntry job) {
  std::lock_guard lock(state_->mutex);
  auto queue = state_->printers.find(printer);
  assert(queue != state_->printers.end() && "AddJob: the printer must exist");
  if (queue == state_->printers.end()) return;
  if (job.printer_name.empty() && !job.printer_name_hidden) job.printer_name = printer;
  // Jobs may be added out of id order; the maximum keeps the newest at 9 when 4 follows 9.
  state_->newest_job_id = std::max(state_->newest_job_id, job.job_id);
  queue->second.jobs.push_back(std::move(job));
  state_->Signal(printer, kPrinterChangeAddJob);
}

bool SimulatedSpooler::UpdateJob(const std::string& printer, int32_t job_id,
                                 const std::function<void(JobEntry&)>& edit) {
  std::lock_guard lock(state_->mutex);
  auto queue = state_->printers.find(printer);
  if (queue == state_->printers.end()) return false;
  for (JobEntry& job : queue->second.jobs) {
    if (job.job_id != job_id) continue;
    const int32_t printed_before = job.pages_printed;
    // Runs with the mutex held, so edit must not call back into the spooler.
    edit(job);
    // One flag goes out per edit: pages_printed going from 3 to 4 signals kPrinterChangeWriteJob
    // even if the state changed too; otherwise it is kPrinterChangeSetJob, also for an edit that
    // changed nothing.
    state_->Signal(printer, job.pages_printed != printed_before ? kPrinterChangeWriteJob
                                                               : kPrinterChangeSetJob);
    return true;
  }
  return false;
}

bool SimulatedSpooler::HoldJob(int32_t job_id, const std::string& reason, std::string* error) {
  std::lock_guard lock(state_->mutex);
  if (state_->refuse_holds || !state_->answering) {
    if (error) *error = state_->answering ? "Not authorized" : "the spooler does not answer";
    return false;
  }
  // The caller gives no printer, so the queues are searched in turn up to the first match. Ended
  // jobs are not searched and give "no such job".
  for (auto& [name, queue] : state_->printers)
    for (JobEntry& job : queue.jobs) {
      if (job.job_id != job_id) continue;
      if (job.state != JobState::kPending && job.state != JobState::kHeld && job.state != JobState::kUnknown &&
          job.state != JobState::kProcessing) {
        if (error) *error = "the job cannot be held";
        return false;
      }
      job.state = JobState::kHeld;
      state_->hold_reasons[job_id] = reason;
      state_->Signal(name, kPrinterChangeSetJob);
      return true;
    }
  if (error) *error = "no such job";
  return false;
}

bool SimulatedSpooler::ReleaseJob(int32_t job_id, std::string* error) {
  std::lock_guard lock(state_->mutex);
  if (state_->refuse_holds || !state_->answering) {
    if (error) *error = state_->answering ? "Not authorized" : "the spooler does not answer";
    return false;
  }
  for (auto& [name, queue] : state_->printers)
    for (JobEntry& job : queue.jobs) {
      if (job.job_id != job_id || job.state != JobState::kHeld) continue;
      // A job that was processing when held also comes back as pending, since its earlier state is
      // not kept.
      job.state = JobState::kPending;
      state_->hold_reasons.erase(job_id);
      state_->Signal(name, kPrinterChangeSetJob);
      return true;
    }
  if (error) *error = "the job is not held";
  return false;
}

std::vector<HeldJob> SimulatedSpooler::ListHeldJobs(const std::string& reason_prefix, bool* ok) {
  std::lock_guard lock(state_->mutex);
  if (ok) *ok = state_->answering;
  std::vector<HeldJob> held;
  if (!state_->answering) return held;
  for (const auto& [name, queue] : state_->printers)
    for (const JobEntry& job : queue.jobs) {
      const auto reason = state_->hold_reasons.find(job.job_id);
      // A job that AddJob or UpdateJob put into kHeld, without HoldJob, has no reason recorded for
      // it and is left out.
      if (job.state != JobState::kHeld || reason == state_->hold_reasons.end()) continue;
      if (!reason->second.starts_with(reason_prefix)) continue;
      held.push_back({job.job_id, name, job.user_name, reason->second});
    }
  return held;
}

void SimulatedSpooler::RefuseHolds(bool refuse) {
  std::lock_guard lock(state_->mutex);
  state_->refuse_holds = refuse;
}

std::string SimulatedSpooler::HoldReason(int32_t job_id) const {
  std::lock_guard lock(state_->mutex);
  const auto found = state_->hold_reasons.find(job_id);
  return found == state_->hold_reasons.end() ? std::string() : found->second;
}

bool SimulatedSpooler::RemoveJob(const std::string& printer, int32_t job_id) {
  return TakeJob(printer, job_id, /*keep_in_history=*/false);
}

bool SimulatedSpooler::EndJob(const std::string& printer, int32_t job_id) {
  return TakeJob(printer, job_id, /*keep_in_history=*/true);
}

// Serves RemoveJob and EndJob. Both signal kPrinterChangeDeleteJob, so a watcher cannot tell them
// apart by the flag; the difference shows in ListHistory.
bool SimulatedSpooler::TakeJob(const std::string& printer, int32_t job_id, bool keep_in_history) {
  std::lock_guard lock(state_->mutex);
  auto queue = state_->printers.find(printer);
  if (queue == state_->printers.end()) return false;
  auto& jobs = queue->second.jobs;
  auto job = std::find_if(jobs.begin(), jobs.end(),
                          [&](const JobEntry& entry) { return entry.job_id == job_id; });
  if (job == jobs.end()) return false;
  if (keep_in_history) {
    job->state = JobState::kCompleted;
    queue->second.ended.push_back(*job);
  }
  jobs.erase(job);
  state_->Signal(printer, kPrinterChangeDeleteJob);
  return true;
}

void SimulatedSpooler::ForgetHistoryBelow(int32_t job_id) {
  std::lock_guard lock(state_->mutex);
  // Signals nothing and leaves queued jobs alone. With ended jobs 2, 5 and 8, a call with 5 keeps
  // 5 and 8, and ListHistory then reports 5 as the oldest id unless a queued job is lower.
  for (auto& [name, queue] : state_->printers)
    std::erase_if(queue.ended, [&](const JobEntry& job) { return job.job_id < job_id; });
}

void SimulatedSpooler::SignalChange(const std::string& printer, uint32_t flags) {
  std::lock_guard lock(state_->mutex);
  state_->Signal(printer, flags);
}

void SimulatedSpooler::FailListings(int count) {
  std::lock_guard lock(state_->mutex);
  state_->fail_listings = count;
}
void SimulatedSpooler::FailPrinterListings(int count) {
  std::lock_guard lock(state_->mutex);
  state_->fail_printer_listings = count;
}
void SimulatedSpooler::FailFindFirstChange(int count) {
  std::lock_guard lock(state_->mutex);
  state_->fail_find_first = count;
}
void SimulatedSpooler::FailWaits(int count) {
  std::lock_guard lock(state_->mutex);
  state_->fail_waits = count;
}
void SimulatedSpooler::FailFindNext(int count) {
  std::lock_guard lock(state_->mutex);
  state_->fail_find_next = count;
}

int SimulatedSpooler::listing_count() const {
  std::lock_guard lock(state_->mutex);
  return state_->listings;
}
int SimulatedSpooler::open_printer_count() const {
  std::lock_guard lock(state_->mutex);
  return state_->open_printers;
}
int SimulatedSpooler::open_change_count() const {
  std::lock_guard lock(state_->mutex);
  return static_cast<int>(state_->changes.size());
}
int SimulatedSpooler::waiting_count() const {
  std::lock_guard lock(state_->mutex);
  return state_->waiting;
}
bool SimulatedSpooler::WaitUntilWaiting(int n, int timeout_ms) const {
  std::unique_lock lock(state_->mutex);
  // Wait raises the count and blocks without giving up the mutex in between, so a watcher counted
  // here has reached its wait and is not merely about to.
  return state_->changed.wait_for(lock, std::chrono::milliseconds(timeout_ms),
                                  [&] { return state_->waiting >= n; });
}

}  // namespace pagorix::spooler
