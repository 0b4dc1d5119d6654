// An in-process spooler for deterministic tests. Test code adds printers and
// jobs, changes and removes jobs, and makes operations fail; every change to a
// printer's jobs signals the change objects of that printer, as a real
// spooler does, and the server's change objects hear every printer's
// changes and the printers added and removed. All methods are safe to call
// from any thread.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "spooler/spooler.h"

namespace pagorix::spooler {

class SimulatedSpooler : public Spooler {
 public:
  struct State;  // shared with the printers and change objects handed out

  SimulatedSpooler();
  ~SimulatedSpooler() override;

  // --- Spooler
  std::vector<PrinterInfo> ListPrinters() override;
  std::unique_ptr<Printer> OpenPrinter(const std::string& name, std::string* error) override;
  PrinterListing ListPrinterQueues() override;
  std::unique_ptr<ChangeNotification> FindFirstServerChange(uint32_t filter, std::string* error) override;
  ServerChanges TakeServerChanges() override;
  bool Answers() override;
  // A spooler that does not answer (false) lists no printers and opens
  // none, as a scheduler that is not running; printers opened before are
  // failed with FailListings and FailWaits.
  void SetAnswering(bool answering);

  // --- Printers, listed in the order they were added.
  void AddPrinter(const std::string& name, bool is_connection = false);
  // Removes the printer and its jobs; open handles stay valid, but their
  // listings fail from then on.
  void RemovePrinter(const std::string& name);

  // --- Jobs. An empty job.printer_name is filled with the printer's name.
  // Each call signals the printer's change objects with the matching flag.
  void AddJob(const std::string& printer, JobEntry job);
  // Applies edit to the queued job; returns false when there is no such job.
  bool UpdateJob(const std::string& printer, int32_t job_id,
                 const std::function<void(JobEntry&)>& edit);
  bool RemoveJob(const std::string& printer, int32_t job_id);
  // The job ends as completed: it leaves the queue and stays in the
  // printer's history, as a scheduler keeps the jobs it completed.
  bool EndJob(const std::string& printer, int32_t job_id);
  // Signals a change without touching any job.
  void SignalChange(const std::string& printer, uint32_t flags = kPrinterChangeSetJob);
  // Drops the ended jobs with ids below `job_id` from every printer's
  // history, as a scheduler that keeps a limited history does.
  void ForgetHistoryBelow(int32_t job_id);

  // --- Holding (Spooler): a pending or printing job becomes held with its
  // reason, and pending again when released; a job that has ended cannot
  // be held. RefuseHolds makes both refused, as a scheduler does
  // for a requester without the right.
  bool HoldJob(int32_t job_id, const std::string& reason, std::string* error) override;
  bool ReleaseJob(int32_t job_id, std::string* error) override;
  std::vector<HeldJob> ListHeldJobs(const std::string& reason_prefix, bool* ok) override;
  void RefuseHolds(bool refuse);
  // The reason a job is held for; empty when it is not held.
  std::string HoldReason(int32_t job_id) const;

  // --- Failure injection. A count of n makes the next n calls fail; -1
  // makes every call fail until the count is set again; 0 clears it.
  void FailListings(int count);
  void FailPrinterListings(int count);  // ListPrinterQueues: the spooler does not answer
  void FailFindFirstChange(int count);  // a printer's change object and the server's
  void FailWaits(int count);     // Wait returns kFailed at once
  void FailFindNext(int count);  // FindNext returns false (the change stays pending)

  // --- Observations for tests.
  int listing_count() const;         // ListJobs calls so far, failed ones included
  int open_printer_count() const;    // printer handles not yet destroyed
  int open_change_count() const;     // change objects not yet destroyed
  int waiting_count() const;         // threads inside ChangeNotification::Wait now
  // Blocks until at least n threads are inside Wait, at most timeout_ms;
  // returns whether that happened.
  bool WaitUntilWaiting(int n, int timeout_ms) const;

 private:
  bool TakeJob(const std::string& printer, int32_t job_id, bool keep_in_history);
  std::shared_ptr<State> state_;
};

}  // namespace pagorix::spooler
