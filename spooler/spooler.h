// The print spooler as the job logger sees it: a list of printers, a printer
// opened by name, the jobs of that printer, and a change object that is
// signalled when those jobs change.
//
// Two implementations: CupsSpooler (cups_spooler.h, what the program uses)
// and SimulatedSpooler (simulated_spooler.h, deterministic tests).
//
// Typical use by the program:
//
//   std::unique_ptr<Spooler> spooler = MakeCupsSpooler();
//   for (const PrinterInfo& p : spooler->ListPrinters()) combo.add(p.name);
//
//   std::string error;
//   std::unique_ptr<Printer> printer = spooler->OpenPrinter(name, &error);
//   if (!printer) { show "cannot open printer"; return; }
//   JobListing first = printer->ListJobs();            // jobs already queued
//
//   // watcher thread:
//   std::unique_ptr<ChangeNotification> change =
//       printer->FindFirstChange(kPrinterChangeJob, &error);
//   if (!change) { show "cannot create change object"; return; }
//   while (!terminated) {
//     if (change->Wait(3000) != WaitResult::kSignalled) continue;
//     uint32_t flags = 0;
//     if (!change->FindNext(&flags)) continue;          // re-arms the signal
//     hand over to the main thread, which calls printer->ListJobs();
//   }
//   change.reset();                                     // closes the change object
//
// A print server's service watches every printer at once with one change
// object for the whole spooler instead of one per printer:
//
//   std::unique_ptr<ChangeNotification> change =
//       spooler->FindFirstServerChange(kPrinterChangeJob | kPrinterChangePrinter, &error);
//   PrinterListing queues = spooler->ListPrinterQueues();   // open each one
//   // watcher thread: Wait and FindNext as above; main thread, then:
//   ServerChanges changes = spooler->TakeServerChanges();
//   // list the jobs of changes.printers; read the list again when
//   // printers were added or deleted
//
// Threads: a Printer and its ChangeNotification may be used from two threads
// at once (the listing on the main thread, the waiting on the watcher
// thread); each object on its own is used by one thread at a time, except
// ChangeNotification::Interrupt, which any thread may call. The change
// object must be destroyed before its printer (a server's change object
// before its spooler). TakeServerChanges may be called from any thread.
#pragma once

#include <cstdint>
#include <memory>
#include <set>
#include <string>
#include <vector>

namespace pagorix::spooler {

// A printer as the spooler lists it.
struct PrinterInfo {
  std::string name;            // UTF-8; what OpenPrinter takes
  bool is_connection = false;  // a printer of another server (or discovered), not a local queue
};

// Where a job stands, as the scheduler last reported it (IPP job-state).
enum class JobState { kUnknown, kPending, kHeld, kProcessing, kStopped, kCanceled, kAborted, kCompleted };

// The IPP keyword of a state ("pending", "held", "processing", "stopped",
// "canceled", "aborted", "completed"); empty for kUnknown.
constexpr const char* JobStateKeyword(JobState state) {
  switch (state) {
    case JobState::kPending: return "pending";
    case JobState::kHeld: return "held";
    case JobState::kProcessing: return "processing";
    case JobState::kStopped: return "stopped";
    case JobState::kCanceled: return "canceled";
    case JobState::kAborted: return "aborted";
    case JobState::kCompleted: return "completed";
    case JobState::kUnknown: break;
  }
  return "";
}
// Whether the job has reached its end (canceled, aborted or completed).
inline bool JobEnded(JobState state) {
  return state == JobState::kCanceled || state == JobState::kAborted || state == JobState::kCompleted;
}

// One job as the spooler reports it (the level-1 job entry). Texts are UTF-8.
// A text that the spooler does not reveal to this user is empty, with its
// *_hidden flag set; a text the spooler simply does not have is empty with
// the flag clear. Moments are Unix seconds (platform/datetime.h), as IPP
// gives them.
struct JobEntry {
  int32_t job_id = 0;
  std::string printer_name;
  std::string machine_name;  // the submitting computer ("localhost" for local jobs under CUPS)
  std::string user_name;
  bool printer_name_hidden = false;
  bool machine_name_hidden = false;
  bool user_name_hidden = false;
  int32_t total_pages = 0;    // pages of the document when the spooler knows them, else 0
  int32_t pages_printed = 0;  // pages printed so far
  int64_t submitted_at = 0;   // when it was submitted
  // The job has ended (completed, cancelled or aborted): its counts are
  // final. total_pages is what the submitting client declared;
  // pages_printed what the spooler counted.
  bool ended = false;

  // What the accounting record keeps besides. Unknown numbers are 0 and
  // unknown texts empty.
  JobState state = JobState::kUnknown;
  int64_t ended_at = 0;              // when the job ended; 0 while it has not
  int32_t copies = 0;                // copies asked for
  int32_t document_pages = 0;        // pages of one copy of the document, when the spooler knows them
  int32_t impressions_completed = 0;  // sides printed so far, every copy counted
  int32_t sheets_completed = 0;       // sheets printed so far
  std::string sides;       // one-sided, two-sided-long-edge, two-sided-short-edge
  std::string color_mode;  // color, monochrome, auto, ...
  std::string media;       // media keyword, e.g. iso_a4_210x297mm
  int32_t number_up = 0;   // document pages on one side of a sheet
  std::string document_name;  // the job's name (what the submitting program called it)
};

// The result of one listing. Every job is listed: there is no limit on the
// number of entries or the length of their texts.
struct JobListing {
  bool ok = false;    // false: the spooler could not be asked; jobs is empty
  std::string error;  // why, when !ok (for a log or a message, not for parsing)
  std::vector<JobEntry> jobs;  // ordered by job_id
  // Set when the spooler withheld some job attributes (user, computer)
  // from this user; the affected entries carry their *_hidden flags.
  bool attributes_hidden = false;
  // ListHistory only: the job ids the spooler's history spans, over all
  // its printers (job ids are one numbering across them): the lowest job
  // it still holds and the highest id it gave. 0 when it does not say.
  // Jobs below oldest_job_id are gone from its history for good.
  int32_t oldest_job_id = 0;
  int32_t newest_job_id = 0;
};

// The result of listing the spooler's printers.
struct PrinterListing {
  bool ok = false;    // false: the spooler could not be asked; printers is empty
  std::string error;  // why, when !ok
  std::vector<PrinterInfo> printers;
};

// Change flags, as FindFirstChange takes them and FindNext reports them.
// Printers added to or deleted from the spooler (only a server's change
// object reports them):
inline constexpr uint32_t kPrinterChangeAddPrinter = 0x0001;
inline constexpr uint32_t kPrinterChangeDeletePrinter = 0x0004;
inline constexpr uint32_t kPrinterChangePrinter = 0x00FF;  // every printer change
// A printer's jobs:
inline constexpr uint32_t kPrinterChangeAddJob = 0x0100;
inline constexpr uint32_t kPrinterChangeSetJob = 0x0200;
inline constexpr uint32_t kPrinterChangeDeleteJob = 0x0400;
inline constexpr uint32_t kPrinterChangeWriteJob = 0x0800;
inline constexpr uint32_t kPrinterChangeJob = 0xFF00;  // every job change

enum class WaitResult {
  kSignalled,  // a change happened; call FindNext
  kTimeout,    // nothing happened within the timeout (or Interrupt was called)
  kFailed,     // the spooler could not be asked (under CUPS: not once during the
               // whole timeout, so a caller that waits again does not spin);
               // waiting again may succeed
  kPrinterMissing,  // the spooler answers but has no printer of that name (it
                    // was deleted); nothing happened within the timeout. The
                    // printer may come back under its name.
};

// A change object for one printer's jobs. Destroying it closes it (and,
// under CUPS, cancels its subscription).
class ChangeNotification {
 public:
  virtual ~ChangeNotification() = default;
  ChangeNotification(const ChangeNotification&) = delete;
  ChangeNotification& operator=(const ChangeNotification&) = delete;

  // Waits until a change is pending, at most timeout_ms milliseconds. A
  // change that happened before the call and was not yet taken by FindNext
  // makes it return kSignalled at once.
  virtual WaitResult Wait(int timeout_ms) = 0;

  // Takes the pending changes: stores in *flags the kPrinterChange* bits of
  // what happened since the last call and re-arms the object, so the next
  // Wait blocks until something new happens. Returns false when the spooler
  // could not be asked (*flags is then 0).
  virtual bool FindNext(uint32_t* flags) = 0;

  // Makes a Wait that is running on another thread return (kTimeout) soon;
  // when no Wait runs, the next one returns at once. Safe to call from any
  // thread. Lets a watcher stop without sitting out its timeout.
  virtual void Interrupt() = 0;

 protected:
  ChangeNotification() = default;
};

// What a server's change object heard since the last TakeServerChanges.
struct ServerChanges {
  std::set<std::string> jobs_changed;      // printers (UTF-8 names) whose jobs changed
  std::set<std::string> printers_added;    // printers added to the spooler
  std::set<std::string> printers_deleted;  // printers deleted from it (one may be added again since)
  // Events may have been lost (a gap in their numbers, a subscription made
  // anew, a spooler that takes none): any printer's jobs and the printer
  // list may have changed.
  bool anything = false;

  bool empty() const {
    return jobs_changed.empty() && printers_added.empty() && printers_deleted.empty() && !anything;
  }
};

// An open printer. Destroying it closes it.
class Printer {
 public:
  virtual ~Printer() = default;
  Printer(const Printer&) = delete;
  Printer& operator=(const Printer&) = delete;

  virtual const std::string& name() const = 0;

  // Lists the printer's jobs. Under CUPS these are the jobs created since
  // the last listing and those whose state may have changed since (seen
  // before they had ended, or named by a change event), so a job that came
  // and went between two listings is still reported, with its final page
  // count; the first listing also takes the jobs queued before. Jobs that
  // had finished before the printer was opened are never listed. A failed
  // listing (ok false) loses nothing: the next one covers its jobs.
  virtual JobListing ListJobs() = 0;

  // Every job of the printer that the spooler still holds, finished ones
  // included (under CUPS its job history), whenever it was submitted, and
  // the ids the whole history spans. For catching up at start with what
  // happened while nobody watched.
  virtual JobListing ListHistory() = 0;

  // Creates the change object for this printer's jobs (filter: the
  // kPrinterChange* bits to watch; kPrinterChangeJob for all). Returns null
  // and sets *error when the spooler refuses.
  virtual std::unique_ptr<ChangeNotification> FindFirstChange(uint32_t filter,
                                                              std::string* error) = 0;

 protected:
  Printer() = default;
};

// A job the scheduler holds, as ListHeldJobs reports it.
struct HeldJob {
  int32_t job_id = 0;
  std::string printer_name;
  std::string user_name;
  std::string reason;  // the job's state message (UTF-8)
};

class Spooler {
 public:
  virtual ~Spooler() = default;
  Spooler(const Spooler&) = delete;
  Spooler& operator=(const Spooler&) = delete;

  // The three calls below may be made from any thread.

  // Local printers and printer connections, in the spooler's order (not
  // sorted). Empty when there are none or the spooler does not answer.
  virtual std::vector<PrinterInfo> ListPrinters() = 0;

  // Opens the named printer. An empty name or a name that denotes no
  // printer is refused: returns null and sets *error (error may be null).
  virtual std::unique_ptr<Printer> OpenPrinter(const std::string& name, std::string* error) = 0;

  // Whether the spooler answers now (a printer that cannot be opened is
  // then missing, not out of reach).
  virtual bool Answers() = 0;

  // Holding jobs (a print quota): HoldJob keeps a job that waits, or has
  // begun (it is stopped and printed from its start once released), in
  // the queue until it is released (under CUPS: Hold-Job with
  // job-hold-until "indefinite"), with `reason` (UTF-8) as the job's state
  // message, which the scheduler shows the user (`lpstat -l` "Status:",
  // the web page's job list). Holding and releasing another user's job
  // needs the scheduler's administrator rights (under CUPS: a member of
  // lpadmin). False, with *error saying why, when the scheduler refuses
  // or does not answer.
  virtual bool HoldJob(int32_t /*job_id*/, const std::string& /*reason*/, std::string* error) {
    if (error) *error = "this spooler holds no jobs";
    return false;
  }
  virtual bool ReleaseJob(int32_t /*job_id*/, std::string* error) {
    if (error) *error = "this spooler holds no jobs";
    return false;
  }
  // The jobs held now, on every printer, whose state message begins with
  // `reason_prefix`; `*ok` false when the scheduler could not be asked.
  virtual std::vector<HeldJob> ListHeldJobs(const std::string& /*reason_prefix*/, bool* ok) {
    if (ok) *ok = false;
    return {};
  }
  // The spooler's printers as ListPrinters gives them, saying whether the
  // spooler answered (a spooler without printers answers with none).
  virtual PrinterListing ListPrinterQueues();

  // Creates the change object for the whole spooler: the jobs of every
  // printer (kPrinterChangeJob bits of `filter`) and printers added or
  // deleted (kPrinterChangePrinter bits). What it hears is gathered for
  // TakeServerChanges. While it exists, the printers this spooler opens
  // hear their jobs' changes through it (a printer's own change object is
  // not needed). Returns null and sets *error when the spooler refuses, or
  // cannot watch a whole server.
  virtual std::unique_ptr<ChangeNotification> FindFirstServerChange(uint32_t filter, std::string* error);

  // What the server's change objects heard since the last call.
  virtual ServerChanges TakeServerChanges();

 protected:
  Spooler() = default;
};

// The CUPS scheduler that libcups finds by default (the CUPS_SERVER
// environment variable, the client configuration, or the local socket).
std::unique_ptr<Spooler> MakeCupsSpooler();

}  // namespace pagorix::spooler
