// A pull subscription to the events of a whole CUPS scheduler: the job
// events, and on request the printers added and deleted.
//
// The scheduler keeps the last events of each subscription (100 by
// default), numbered 1, 2, 3... A fetch asks for the events from the next
// expected number on; when the first number it gets is larger, the events
// between were dropped, and the fetch says so.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "spooler/cups_ipp.h"

namespace pagorix::spooler::cups_ipp {

struct JobEvent {
  int sequence = 0;
  std::string kind;     // notify-subscribed-event, e.g. "job-created" or "printer-added"
  std::string printer;  // printer-name; empty when the event carries none
  int job_id = 0;       // 0 when the event names no job
};

// The events that concern a job's presence, state, pages or attributes.
std::span<const char* const> JobEventNames();
// Those and the printers added and deleted.
std::span<const char* const> JobAndPrinterEventNames();

struct FetchResult {
  bool ok = false;
  bool subscription_gone = false;  // the scheduler no longer knows it (restart, lease)
  bool events_lost = false;        // a gap in the sequence numbers
  std::vector<JobEvent> events;    // new events, in sequence order
  std::string error;
};

class Subscription {
 public:
  Subscription() = default;  // no subscription

  // Subscribes to the scheduler's `events` (of every printer). On failure
  // the result is not valid(), *error says why and *answered whether the
  // scheduler answered (and refused) or could not be asked.
  static Subscription Create(Connection& connection, int lease_seconds, std::string* error,
                             bool* answered = nullptr, std::span<const char* const> events = JobEventNames());

  bool valid() const { return id_ > 0; }
  int id() const { return id_; }

  // The events since the last fetch. Renews the lease first when a third
  // of it has passed.
  FetchResult Fetch(Connection& connection);

  // Cancels the subscription on the scheduler (best effort) and forgets it.
  void Cancel(Connection& connection);
  // Forgets the subscription without telling the scheduler.
  void Release() { id_ = 0; }

 private:
  bool RenewIfDue(Connection& connection, FetchResult* result);

  int id_ = 0;
  int next_sequence_ = 1;
  int lease_seconds_ = 0;
  int64_t renewed_at_ms_ = 0;  // steady clock
};

}  // namespace pagorix::spooler::cups_ipp
