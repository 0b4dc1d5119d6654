// TCentralForwarder: sends the job log's records to the central log, on a
// thread of its own, with handles of its own on main.dbf and
// jobs_detail.dbf (shared, read only: job_log_reader.h) and a connection of
// its own (central_log.h).
//
// The local tables are the outbox; data/central.ini's mark (central_state.h)
// says how far the server has them, and is written only after the server
// confirmed a batch. Each round sends, in one batch of at most 5,000:
//   1. the rows of data/central_outbox.dbf not yet delivered (what an
//      archive-and-clear kept, outbox.h), before anything else;
//   2. records before the mark that changed since they were delivered
//      ("Again", noted before the change is written: NoteRecordChanging);
//   3. records the server has but that changed since (noted in memory:
//      the mark has not passed them, so a restart sends them anyway);
//   4. the records after the last one delivered.
// The mark passes a delivered record once its job has ended (the
// accounting record says canceled, aborted or completed), or once it was
// delivered longer than `settle_after` ago: while the scheduler still
// counts a job's pages, its record stays after the mark, and the changes
// cost no write of the mark. A note is taken by a round only once its
// change is written (NoteRecordWritten): a round reading the record between
// the note and the write would send it as it stood and drop the note. A
// batch whose answer was lost is sent again; the central log keys a row by
// installation, job key and submission time, so nothing is stored twice.
//
// Threads: the constructor, the Note... calls, Wake and BeginLogClear run
// on the main thread (the one that writes the tables); the reports come on
// the forwarder's thread. One mutex guards the mark
// (held only briefly), another the forwarder's table handles (held while
// a batch is read, never while it is sent).
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <thread>

#include "app/core/central/central_state.h"
#include "app/core/central/job_log_reader.h"
#include "central/central_log.h"

namespace pagorix::app {

// What a round found, for the operator.
struct TForwarderReport {
  // The server took the batch (or there was nothing to send).
  bool ok = true;
  central::TCentralFailure failure = central::TCentralFailure::kUnreachable;
  std::string message;  // why not, in the layer's words
  // The trouble is this computer's: the tables or the mark could not be
  // read or written (tried again after a pause, like a server away).
  bool local = false;
  std::string server;  // as the layer names it
  // Records the server does not have as they stand now.
  int64_t waiting = 0;
  // Records delivered by this round.
  int64_t delivered = 0;
};

struct TForwarderSetup {
  // The program's data folder, with its trailing slash.
  std::string data_path;
  central::TConnectionOptions connection;
  int batch_size = 5000;
  // How long a delivered record of a job that has not ended keeps the mark
  // from passing it.
  std::chrono::milliseconds settle_after = std::chrono::minutes(15);
  // Pauses before a retry: after the server could not be reached (growing
  // from the first to the last), and after it refused (a password, a
  // right, a newer schema: only someone's change mends that).
  std::chrono::milliseconds first_retry = std::chrono::seconds(1);
  std::chrono::milliseconds last_retry = std::chrono::seconds(30);
  std::chrono::milliseconds refused_retry = std::chrono::minutes(5);
  // A look at the job log without a wake (records another program added).
  std::chrono::milliseconds poll_interval = std::chrono::minutes(1);
  // Wakes coming within this time are served by one round.
  std::chrono::milliseconds gather = std::chrono::milliseconds(50);
  // The connection is closed after this long without a round that sent
  // something, so that an organisation's thousands of installations do not
  // each hold a session of the server while they have nothing to send.
  std::chrono::milliseconds idle_disconnect = std::chrono::seconds(5);
  // Called on the forwarder's thread after each round and each failure.
  std::function<void(const TForwarderReport&)> on_report;
};

class TCentralForwarder {
 public:
  // Reads data/central.ini (making the installation id at the first use).
  // Throws std::runtime_error when the file cannot be written, and
  // central::ECentralError (kConfiguration) for a connection string that
  // cannot be used. Does not connect.
  explicit TCentralForwarder(TForwarderSetup setup);
  ~TCentralForwarder();  // Stop()
  TCentralForwarder(const TCentralForwarder&) = delete;
  TCentralForwarder& operator=(const TCentralForwarder&) = delete;

  const std::string& InstallationId() const { return installation_.id; }
  const std::string& HostName() const { return installation_.host_name; }

  void Start();
  // Ends the thread after the call it is in (at most the connection's
  // limits); nothing is lost: what was not confirmed is sent next time.
  void Stop();
  // Something was written: a round soon.
  void Wake();

  // Main thread, before record `rec_no` of the job log is changed in place
  // (an append needs no note). A record the mark has passed is added to
  // "Again", which is written before this returns (when it cannot be, it
  // is kept and written with the mark later; capture goes on).
  void NoteRecordChanging(int32_t rec_no);
  // The same for the accounting record of the job with this key, when the
  // job log's record is not known.
  void NoteJobChanging(int32_t key);
  // Main thread, after the change noted is written (or failed): the note
  // may be sent now. A round that ran in between may have read the record
  // as it stood; the note is kept for one after the write.
  void NoteRecordWritten(int32_t rec_no);
  void NoteJobWritten(int32_t key);

  // Archive and clear: while an object of this class lives, the forwarder
  // keeps off the tables. Making it keeps every record the server does not
  // have as it stands in data/central_outbox.dbf, on the disk (it throws
  // when it cannot: then the log must not be emptied); Cleared() says the
  // job log is empty now (the mark starts again at record 1).
  class TLogClear {
   public:
    TLogClear(TLogClear&&) = default;
    ~TLogClear();
    void Cleared();

   private:
    friend class TCentralForwarder;
    TLogClear(TCentralForwarder& forwarder, std::unique_lock<std::mutex> tables);
    TCentralForwarder* forwarder_;
    std::unique_lock<std::mutex> tables_;
  };
  TLogClear BeginLogClear();

  // For tests and the stop: whether everything is delivered and no round
  // runs; the records waiting as last counted.
  bool AllDelivered() const;
  int64_t Waiting() const;

 private:
  using TClock = std::chrono::steady_clock;

  void Run();
  // One round; returns whether more is waiting at once.
  bool DoRound();
  bool DeliverOutbox(uint64_t generation);
  bool DeliverLog(uint64_t generation);
  void CheckMarkAgainstLog();  // tables_mutex_ held
  // A round that failed gives back what it took (mutex_ not held).
  void PutBackInflight(uint64_t generation);
  void Persist();  // mutex_ held
  // The same for a note of the main thread, which must not stop capture.
  void PersistNote();  // mutex_ held
  // Counts what waits anew (neither mutex held); returns it.
  int64_t Recount();
  // A round failed: the pause begins, the operator hears of it.
  void Failed(central::TCentralFailure failure, const std::string& message, bool refused, bool local);
  void Report(TForwarderReport report);
  std::chrono::milliseconds NextRetry();
  int64_t CountWaiting(int32_t record_count, int32_t outbox_rows) const;  // mutex_ held

  TForwarderSetup setup_;
  std::string state_path_, outbox_path_;
  central::TInstallation installation_;
  std::unique_ptr<central::TCentralLog> log_;

  // Guards the table handles; taken before mutex_ when both are needed.
  std::mutex tables_mutex_;
  TJobLogReader reader_;

  mutable std::mutex mutex_;
  std::condition_variable wake_changed_;
  TCentralState state_;
  // Records after the mark that the server has (as read then).
  int32_t delivered_upto_ = 0;
  // Of those, the records of jobs not ended, with when they were first
  // delivered.
  std::map<int32_t, TClock::time_point> unsettled_;
  // Records after the mark changed since they were read.
  TRecordNumbers changed_;
  // What the round under way took from "Again", the changed records and
  // the keys; put back when it fails.
  TRecordNumbers inflight_again_, inflight_changed_;
  std::set<int32_t> inflight_keys_;
  // Records and keys noted and not written yet: no round takes their
  // notes, which stay until the write is done.
  std::multiset<int32_t> writing_, writing_keys_;
  // Raised by an archive-and-clear: a round that began before it does not
  // touch the mark.
  uint64_t generation_ = 0;
  bool mark_checked_ = false;
  bool wake_ = false;
  bool stop_ = false;
  bool round_running_ = false;
  bool failing_ = false;
  bool refused_ = false;
  int failures_ = 0;
  central::TCentralFailure last_failure_ = central::TCentralFailure::kUnreachable;
  std::string last_message_;
  bool last_local_ = false;
  int64_t waiting_ = 0;
  int32_t last_record_count_ = 0;
  int32_t last_outbox_rows_ = 0;
  // When a round last sent something (the connection is used then).
  TClock::time_point last_sent_{};
  std::thread thread_;
};

}  // namespace pagorix::app
