#include "app/core/central/forwarder.h"

#include <algorithm>

#include "app/core/central/outbox.h"
#include "platform/datetime.h"
#include "platform/host_name.h"

namespace pagorix::app {
namespace {

// Runs of consecutive numbers, as ranges to read.
std::vector<std::pair<int32_t, int32_t>> Runs(const TRecordNumbers& numbers) {
  std::vector<std::pair<int32_t, int32_t>> runs;
  for (const int32_t n : numbers) {
    if (!runs.empty() && runs.back().second + 1 == n)
      runs.back().second = n;
    else
      runs.emplace_back(n, n);
  }
  return runs;
}

// Moves up to `most` numbers of `from` (those `keep` accepts) into `to`.
template <typename Set, typename Keep>
void TakeInto(Set& from, Set& to, size_t most, Keep keep) {
  for (auto it = from.begin(); it != from.end() && to.size() < most;) {
    if (!keep(*it)) {
      ++it;
      continue;
    }
    to.insert(*it);
    it = from.erase(it);
  }
}

// The central log holds times of the years 1 to 9999; a job's end time
// outside them (a damaged accounting record) is sent as unknown.
bool Storable(int64_t seconds) {
  static const int64_t first = platform::UnixSecondsFromUtc({1, 1, 1, 0, 0, 0});
  static const int64_t last = platform::UnixSecondsFromUtc({9999, 12, 31, 23, 59, 59});
  return seconds >= first && seconds <= last;
}

}  // namespace

TCentralForwarder::TCentralForwarder(TForwarderSetup setup)
    : setup_(std::move(setup)),
      state_path_(setup_.data_path + kCentralStateFileName),
      outbox_path_(setup_.data_path + kCentralOutboxFileName),
      reader_(setup_.data_path + "main.dbf", setup_.data_path + "jobs_detail.dbf") {
  if (setup_.batch_size < 1) setup_.batch_size = 1;
  log_ = std::make_unique<central::TCentralLog>(setup_.connection);
  state_ = LoadCentralState(state_path_);
  installation_ = {state_.installation_id, platform::HostName()};
  delivered_upto_ = state_.mark.delivered_before - 1;
}

TCentralForwarder::~TCentralForwarder() { Stop(); }

void TCentralForwarder::Start() {
  if (thread_.joinable()) return;
  {
    std::lock_guard lock(mutex_);
    stop_ = false;
    // Nothing counts as delivered before the first round has looked.
    wake_ = true;
  }
  thread_ = std::thread([this] { Run(); });
}

void TCentralForwarder::Stop() {
  {
    std::lock_guard lock(mutex_);
    stop_ = true;
  }
  wake_changed_.notify_all();
  if (thread_.joinable()) thread_.join();
}

void TCentralForwarder::Wake() {
  {
    std::lock_guard lock(mutex_);
    wake_ = true;
  }
  wake_changed_.notify_all();
}

void TCentralForwarder::NoteRecordChanging(int32_t rec_no) {
  std::lock_guard lock(mutex_);
  // Until NoteRecordWritten no round reads it for this note: what it read
  // now could be the record as it stood before. A round under way that
  // took it already may have read it so; the note stays for the next one.
  writing_.insert(rec_no);
  if (rec_no < state_.mark.delivered_before) {
    if (state_.mark.again.contains(rec_no)) return;
    state_.mark.again.insert(rec_no);
    ++waiting_;
    // On the disk before the change is: a kill in between sends it again.
    PersistNote();
  } else {
    changed_.insert(rec_no);
  }
}

void TCentralForwarder::NoteJobChanging(int32_t key) {
  std::lock_guard lock(mutex_);
  writing_keys_.insert(key);
  if (state_.mark.again_keys.contains(key)) return;
  state_.mark.again_keys.insert(key);
  ++waiting_;
  PersistNote();
}

void TCentralForwarder::NoteRecordWritten(int32_t rec_no) {
  std::lock_guard lock(mutex_);
  if (const auto it = writing_.find(rec_no); it != writing_.end()) writing_.erase(it);
}

void TCentralForwarder::NoteJobWritten(int32_t key) {
  std::lock_guard lock(mutex_);
  if (const auto it = writing_keys_.find(key); it != writing_keys_.end()) writing_keys_.erase(it);
}

void TCentralForwarder::PersistNote() {
  try {
    Persist();
  } catch (const std::exception&) {
    // Capture goes on: the note is kept here and written with the mark
    // next time; the forwarder's round meets the same trouble and it is
    // told.
    wake_ = true;
    wake_changed_.notify_all();
  }
}

bool TCentralForwarder::AllDelivered() const {
  std::lock_guard lock(mutex_);
  return !round_running_ && !wake_ && !failing_ && waiting_ == 0;
}

int64_t TCentralForwarder::Waiting() const {
  std::lock_guard lock(mutex_);
  return waiting_;
}

void TCentralForwarder::Persist() {
  TCentralState written = state_;
  written.mark.again.insert(inflight_again_.begin(), inflight_again_.end());
  written.mark.again_keys.insert(inflight_keys_.begin(), inflight_keys_.end());
  SaveCentralState(state_path_, written);
}

int64_t TCentralForwarder::CountWaiting(int32_t record_count, int32_t outbox_rows) const {
  int64_t waiting = std::max<int64_t>(0, int64_t{outbox_rows} - state_.mark.outbox_delivered + 1);
  waiting += static_cast<int64_t>(state_.mark.again.size() + inflight_again_.size() + state_.mark.again_keys.size() +
                                  inflight_keys_.size() + inflight_changed_.size());
  for (const int32_t rec_no : changed_)
    if (rec_no <= delivered_upto_) ++waiting;
  return waiting + std::max<int64_t>(0, int64_t{record_count} - delivered_upto_);
}

void TCentralForwarder::Report(TForwarderReport report) {
  report.server = log_->Server();
  if (setup_.on_report) setup_.on_report(report);
}

std::chrono::milliseconds TCentralForwarder::NextRetry() {
  if (refused_) return setup_.refused_retry;
  std::chrono::milliseconds pause = setup_.first_retry;
  for (int i = 1; i < failures_ && pause < setup_.last_retry; ++i) pause *= 2;
  return std::min(pause, setup_.last_retry);
}

void TCentralForwarder::Run() {
  bool more = true;  // the first round at once: what an earlier run left
  TClock::time_point retry_at{};
  for (;;) {
    std::unique_lock lock(mutex_);
    while (!more && !stop_) {
      if (wake_ && !failing_) break;
      if (wake_ && failing_) {
        // While the server is away, a new record only raises the count
        // the operator is shown; the retry keeps its pause.
        wake_ = false;
        TForwarderReport report;
        report.ok = false;
        report.failure = last_failure_;
        report.message = last_message_;
        report.local = last_local_;
        lock.unlock();
        report.waiting = Recount();
        Report(report);
        lock.lock();
        continue;
      }
      TClock::time_point deadline = failing_ ? retry_at : TClock::now() + setup_.poll_interval;
      if (!failing_)
        for (const auto& [rec_no, delivered] : unsettled_)
          deadline = std::min(deadline, delivered + setup_.settle_after);
      const bool connected = log_->Connected();
      const TClock::time_point idle_end = last_sent_ + setup_.idle_disconnect;
      if (connected) deadline = std::min(deadline, idle_end);
      if (!wake_changed_.wait_until(lock, deadline, [&] { return stop_ || wake_; })) {
        if (connected && TClock::now() >= idle_end && deadline == idle_end) {
          // Nothing to send for a while: the session is given back.
          log_->Disconnect();
          continue;
        }
        break;
      }
    }
    if (stop_) return;
    if (wake_ && !more) wake_changed_.wait_for(lock, setup_.gather, [&] { return stop_; });
    if (stop_) return;
    wake_ = false;
    round_running_ = true;
    lock.unlock();
    more = DoRound();
    lock.lock();
    round_running_ = false;
    if (failing_) retry_at = TClock::now() + NextRetry();
  }
}

bool TCentralForwarder::DoRound() {
  uint64_t generation = 0;
  {
    std::lock_guard lock(mutex_);
    generation = generation_;
  }
  try {
    bool outbox_waiting = false;
    {
      std::lock_guard tables(tables_mutex_);
      const int32_t rows = OutboxRows(outbox_path_);
      std::lock_guard lock(mutex_);
      if (rows == 0 && state_.mark.outbox_delivered != 1) {
        state_.mark.outbox_delivered = 1;
        Persist();
      }
      outbox_waiting = rows >= state_.mark.outbox_delivered;
    }
    const bool more = outbox_waiting ? DeliverOutbox(generation) : DeliverLog(generation);
    std::lock_guard lock(mutex_);
    failing_ = refused_ = false;
    failures_ = 0;
    return more;
  } catch (const central::ECentralError& error) {
    Failed(error.failure(), error.what(), !error.Retryable(), false);
  } catch (const std::exception& error) {
    // The tables or the mark could not be read or written here: tried
    // again after a pause, like a server that does not answer, with the
    // tables opened anew (an index rebuilt meanwhile refuses the handle
    // that had the old one).
    {
      std::lock_guard tables(tables_mutex_);
      reader_.Close();
    }
    Failed(central::TCentralFailure::kServer, error.what(), false, true);
  }
  return false;
}

int64_t TCentralForwarder::Recount() {
  try {
    std::lock_guard tables(tables_mutex_);
    const int32_t count = reader_.RecordCount();
    const int32_t rows = OutboxRows(outbox_path_);
    std::lock_guard lock(mutex_);
    last_record_count_ = count;
    last_outbox_rows_ = rows;
    waiting_ = CountWaiting(count, rows);
    return waiting_;
  } catch (const std::exception&) {
    return Waiting();
  }
}

void TCentralForwarder::Failed(central::TCentralFailure failure, const std::string& message, bool refused, bool local) {
  TForwarderReport report;
  report.ok = false;
  report.failure = failure;
  report.message = message;
  report.local = local;
  report.waiting = Recount();
  {
    std::lock_guard lock(mutex_);
    failing_ = true;
    refused_ = refused;
    ++failures_;
    last_failure_ = failure;
    last_message_ = message;
    last_local_ = local;
  }
  Report(report);
}

bool TCentralForwarder::DeliverOutbox(uint64_t generation) {
  int32_t first = 0, last = 0, rows = 0;
  std::vector<central::TCentralJob> jobs;
  {
    std::lock_guard tables(tables_mutex_);
    rows = OutboxRows(outbox_path_);
    {
      std::lock_guard lock(mutex_);
      if (generation != generation_) return true;
      first = state_.mark.outbox_delivered;
    }
    last = std::min(rows, first + setup_.batch_size - 1);
    jobs = ReadOutbox(outbox_path_, first, last);
  }
  if (!jobs.empty()) log_->Deliver(installation_, jobs);
  last_sent_ = TClock::now();
  std::lock_guard tables(tables_mutex_);
  std::lock_guard lock(mutex_);
  if (generation != generation_) return true;
  state_.mark.outbox_delivered = last + 1;
  if (last >= rows && RemoveOutbox(outbox_path_)) {
    state_.mark.outbox_delivered = 1;
    rows = 0;
  }
  Persist();
  last_outbox_rows_ = rows;
  waiting_ = CountWaiting(last_record_count_, rows);
  TForwarderReport report;
  report.waiting = waiting_;
  report.delivered = static_cast<int64_t>(jobs.size());
  Report(report);
  return true;
}

void TCentralForwarder::CheckMarkAgainstLog() {
  // tables_mutex_ held.
  const int32_t count = reader_.RecordCount();
  std::string key;
  int32_t before = 0;
  {
    std::lock_guard lock(mutex_);
    before = state_.mark.delivered_before;
  }
  if (before > 1 && count >= before - 1) key = reader_.KeyText(before - 1);
  std::lock_guard lock(mutex_);
  mark_checked_ = true;
  if (before <= 1 || (count >= before - 1 && key == state_.mark.last_key)) return;
  // Another job log than the one the mark was made for (a backup put
  // back, a log emptied while the program did not run): all of it is sent,
  // and the server keeps what it has once.
  state_.mark.delivered_before = 1;
  state_.mark.last_key.clear();
  state_.mark.again.clear();
  delivered_upto_ = 0;
  unsettled_.clear();
  changed_.clear();
  Persist();
}

void TCentralForwarder::PutBackInflight(uint64_t generation) {
  std::lock_guard lock(mutex_);
  if (generation == generation_) {
    state_.mark.again.insert(inflight_again_.begin(), inflight_again_.end());
    changed_.insert(inflight_changed_.begin(), inflight_changed_.end());
    state_.mark.again_keys.insert(inflight_keys_.begin(), inflight_keys_.end());
  }
  inflight_again_.clear();
  inflight_changed_.clear();
  inflight_keys_.clear();
}

bool TCentralForwarder::DeliverLog(uint64_t generation) {
  std::vector<TLoggedJob> read;
  TRecordNumbers took_again, took_changed;
  std::set<int32_t> took_keys;
  int32_t range_first = 0, range_last = -1, count = 0, rows = 0;
  {
    std::lock_guard tables(tables_mutex_);
    count = reader_.RecordCount();
    rows = OutboxRows(outbox_path_);
    bool check = false;
    {
      std::lock_guard lock(mutex_);
      check = !mark_checked_ || count < state_.mark.delivered_before - 1;
    }
    if (check) CheckMarkAgainstLog();
    int32_t before = 0;
    {
      std::lock_guard lock(mutex_);
      if (generation != generation_) return true;
      const size_t batch = static_cast<size_t>(setup_.batch_size);
      before = state_.mark.delivered_before;
      const auto written = [&](int32_t rec_no) { return !writing_.contains(rec_no); };
      TakeInto(state_.mark.again, inflight_again_, batch, written);
      // A change to a record not delivered yet goes with it, unless it is
      // being written: then the range may read it as it stood, and the
      // note stays.
      std::erase_if(changed_, [&](int32_t rec_no) {
        return (rec_no > delivered_upto_ && written(rec_no)) || rec_no < before;
      });
      TakeInto(changed_, inflight_changed_, batch - std::min(batch, inflight_again_.size()), written);
      TakeInto(state_.mark.again_keys, inflight_keys_, batch,
               [&](int32_t key) { return !writing_keys_.contains(key); });
      took_again = inflight_again_;
      took_changed = inflight_changed_;
      took_keys = inflight_keys_;
      const size_t taken = took_again.size() + took_changed.size() + took_keys.size();
      const int64_t room = static_cast<int64_t>(batch - std::min(batch, taken));
      range_first = delivered_upto_ + 1;
      range_last = static_cast<int32_t>(std::min<int64_t>(count, int64_t{delivered_upto_} + room));
    }
    TRecordNumbers scattered = took_again;
    scattered.insert(took_changed.begin(), took_changed.end());
    try {
      for (const int32_t key : took_keys)
        if (const std::optional<int32_t> rec_no = reader_.FindJob(key); rec_no && *rec_no < range_first)
          scattered.insert(*rec_no);
      for (const auto& [first, last] : Runs(scattered)) reader_.ReadRange(first, last, read);
      reader_.ReadRange(range_first, range_last, read);
    } catch (...) {
      PutBackInflight(generation);
      throw;
    }
  }

  std::vector<central::TCentralJob> batch;
  batch.reserve(read.size());
  for (TLoggedJob& logged : read) {
    if (!logged.job || !Storable(logged.job->submitted)) continue;
    if (!Storable(logged.job->ended)) logged.job->ended = 0;
    batch.push_back(*logged.job);
  }
  try {
    if (!batch.empty()) {
      log_->Deliver(installation_, batch);
      last_sent_ = TClock::now();
    }
  } catch (...) {
    PutBackInflight(generation);
    throw;
  }

  std::lock_guard tables(tables_mutex_);
  std::unique_lock lock(mutex_);
  if (generation != generation_) return true;
  inflight_again_.clear();
  inflight_changed_.clear();
  inflight_keys_.clear();
  const TClock::time_point now = TClock::now();
  const int32_t before = state_.mark.delivered_before;
  for (const TLoggedJob& logged : read) {
    if (logged.rec_no < before) continue;
    if (!logged.job || logged.ended)
      unsettled_.erase(logged.rec_no);
    else
      unsettled_.try_emplace(logged.rec_no, now);
  }
  delivered_upto_ = std::max(delivered_upto_, range_last);
  // The mark passes every record up to the first one whose job may still
  // change a while; one that was delivered long enough ago counts as
  // settled, a later change of it is noted like any other.
  std::erase_if(unsettled_, [&](const auto& entry) { return entry.second + setup_.settle_after <= now; });
  const int32_t next =
      unsettled_.empty() ? delivered_upto_ + 1 : std::min(delivered_upto_ + 1, unsettled_.begin()->first);
  if (next > before) {
    // What changed after it was read and is passed now must be sent still.
    for (auto it = changed_.begin(); it != changed_.end() && *it < next;) {
      state_.mark.again.insert(*it);
      it = changed_.erase(it);
    }
    state_.mark.delivered_before = next;
    lock.unlock();
    const std::string key = reader_.KeyText(next - 1);
    lock.lock();
    if (generation != generation_) return true;
    state_.mark.last_key = key;
  }
  Persist();
  last_record_count_ = count;
  last_outbox_rows_ = rows;
  waiting_ = CountWaiting(count, rows);
  TForwarderReport report;
  report.waiting = waiting_;
  report.delivered = static_cast<int64_t>(batch.size());
  // Notes of records being written wait for the wake that follows the write.
  const auto ready = [](const auto& notes, const auto& writing) {
    return std::any_of(notes.begin(), notes.end(), [&](int32_t n) { return !writing.contains(n); });
  };
  const bool more = range_last < count || ready(state_.mark.again, writing_) ||
                    ready(state_.mark.again_keys, writing_keys_) || ready(changed_, writing_);
  lock.unlock();
  Report(report);
  return more;
}

// ---- Archive and clear ---------------------------------------------------

TCentralForwarder::TLogClear::TLogClear(TCentralForwarder& forwarder, std::unique_lock<std::mutex> tables)
    : forwarder_(&forwarder), tables_(std::move(tables)) {}

TCentralForwarder::TLogClear::~TLogClear() = default;

TCentralForwarder::TLogClear TCentralForwarder::BeginLogClear() {
  std::unique_lock tables(tables_mutex_);
  CheckMarkAgainstLog();
  TRecordNumbers records;
  std::set<int32_t> keys;
  int32_t from = 0;
  {
    std::lock_guard lock(mutex_);
    records = state_.mark.again;
    records.insert(inflight_again_.begin(), inflight_again_.end());
    for (const TRecordNumbers* changed : {&changed_, &inflight_changed_})
      for (const int32_t rec_no : *changed)
        if (rec_no <= delivered_upto_) records.insert(rec_no);
    keys = state_.mark.again_keys;
    keys.insert(inflight_keys_.begin(), inflight_keys_.end());
    from = delivered_upto_ + 1;
  }
  const int32_t count = reader_.RecordCount();
  for (const int32_t key : keys)
    if (const std::optional<int32_t> rec_no = reader_.FindJob(key); rec_no && *rec_no < from) records.insert(*rec_no);
  std::vector<TLoggedJob> read;
  for (const auto& [first, last] : Runs(records)) reader_.ReadRange(first, last, read);
  reader_.ReadRange(from, count, read);
  std::vector<central::TCentralJob> kept;
  for (TLoggedJob& logged : read) {
    if (!logged.job || !Storable(logged.job->submitted)) continue;
    if (!Storable(logged.job->ended)) logged.job->ended = 0;
    kept.push_back(*logged.job);
  }
  AppendToOutbox(outbox_path_, kept);
  // The job log and its accounting table are about to be emptied and moved.
  reader_.Close();
  return TLogClear(*this, std::move(tables));
}

void TCentralForwarder::TLogClear::Cleared() {
  TCentralForwarder& forwarder = *forwarder_;
  {
    std::lock_guard lock(forwarder.mutex_);
    ++forwarder.generation_;
    TCentralMark& mark = forwarder.state_.mark;
    mark.delivered_before = 1;
    mark.last_key.clear();
    mark.again.clear();
    mark.again_keys.clear();
    forwarder.inflight_again_.clear();
    forwarder.inflight_changed_.clear();
    forwarder.inflight_keys_.clear();
    forwarder.changed_.clear();
    forwarder.unsettled_.clear();
    forwarder.delivered_upto_ = 0;
    forwarder.mark_checked_ = true;
    forwarder.Persist();
  }
  forwarder.Wake();
}

}  // namespace pagorix::app
