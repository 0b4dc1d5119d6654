// TCentralLink: the core's side of the central log (CentralLog= in
// pagorix-install.ini). It runs the forwarder (forwarder.h) for the data
// folder, notes every change the program makes to a record of the job log
// or of the accounting table (the tables' BeforePost and AfterPost, chained
// after whatever handler was there), and turns the forwarder's reports
// into what the operator is told, on the main thread:
//
//   - when the server cannot be reached for longer than `notice_after`
//     (at once when it refuses the records: a password, a right, a newer
//     schema), one message (the tray) with the number of records waiting,
//     a line in the events file, and the status bar's text, kept current;
//   - once everything waiting is in again, one message and one line more.
//
// The window shows these through TMainCoreObserver::SetCentralLogStatus; a
// program without a window writes the messages to standard error.
#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "app/core/capture/main_thread_queue.h"
#include "app/core/central/forwarder.h"
#include "app/core/summary/summary_source.h"
#include "dbf/Dbf.h"

namespace pagorix::app {

// What to tell: the status text (empty: nothing to say), a message to show
// once (empty: none), and the events file's line (empty event: none).
struct TCentralNotice {
  std::string status;
  std::string message;
  bool trouble = false;
  std::string event, event_text;
};

class TCentralLink {
 public:
  using TNotify = std::function<void(const TCentralNotice&)>;

  // Starts the forwarder over `setup.data_path` and hooks the tables
  // (`detail` may be closed; its hooks serve when it opens). Throws what
  // TCentralForwarder's constructor throws.
  TCentralLink(TForwarderSetup setup, dbf::TDbf& job_log, dbf::TDbf& detail, TMainThreadQueue& main_thread,
               TNotify notify, std::chrono::milliseconds notice_after = std::chrono::seconds(10));
  // Stops the forwarder; the hooks do nothing from then on.
  ~TCentralLink();
  TCentralLink(const TCentralLink&) = delete;
  TCentralLink& operator=(const TCentralLink&) = delete;

  TCentralForwarder& Forwarder() { return *forwarder_; }
  // The organisation's summary from this central log
  // (central_summary_source.h), asked while `main_thread` serves its
  // hand-overs, so that capture goes on meanwhile.
  std::shared_ptr<TSummarySource> SummarySource(TMainThreadQueue& main_thread) const;
  // Archive and clear (forwarder.h): keeps what the server lacks, then
  // lets the log be emptied.
  TCentralForwarder::TLogClear BeginLogClear() { return forwarder_->BeginLogClear(); }

 private:
  struct THooks;
  struct TNotices;
  std::shared_ptr<THooks> hooks_;
  std::shared_ptr<TNotices> notices_;
  std::string conninfo_;
  std::unique_ptr<TCentralForwarder> forwarder_;
};

}  // namespace pagorix::app
