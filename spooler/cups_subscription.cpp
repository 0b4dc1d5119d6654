#include "spooler/cups_subscription.h"

#include <chrono>
#include <cstring>

namespace pagorix::spooler::cups_ipp {

namespace {

const char* const kJobAndPrinterEvents[] = {
    "job-created",   "job-state-changed", "job-progress",    "job-completed",
    "job-stopped",   "job-config-changed", "printer-added", "printer-deleted",
};
constexpr size_t kJobEventCount = 6;

// A steady clock, so setting the system time can neither hasten nor delay a renewal.
int64_t SteadyMs() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

}  // namespace

std::span<const char* const> JobEventNames() { return std::span(kJobAndPrinterEvents).first(kJobEventCount); }
std::span<const char* const> JobAndPrinterEventNames() { return kJobAndPrinterEvents; }

Subscription Subscription::Create(Connection& connection, int lease_seconds, std::string* error,
                                  bool* answered, std::span<const char* const> events) {
  // Create-Printer-Subscriptions on the scheduler's own URI subscribes to
  // the whole server: unlike a printer's subscription it also hears the
  // cancel of a job that never started.
  IppPtr request = connection.NewRequest(IPP_OP_CREATE_PRINTER_SUBSCRIPTIONS, kServerUri);
  ipp_t* ipp = request.get();
  ippAddString(ipp, IPP_TAG_SUBSCRIPTION, IPP_TAG_KEYWORD, "notify-pull-method", nullptr,
               "ippget");
  ippAddStrings(ipp, IPP_TAG_SUBSCRIPTION, IPP_TAG_KEYWORD, "notify-events", static_cast<int>(events.size()),
                nullptr, events.data());
  ippAddInteger(ipp, IPP_TAG_SUBSCRIPTION, IPP_TAG_INTEGER, "notify-lease-duration",
                lease_seconds);
  Reply reply = connection.Send(std::move(request));
  if (answered) *answered = reply.response != nullptr;
  Subscription subscription;
  if (!reply.ok()) {
    if (error) *error = "cannot subscribe to the scheduler's events: " + reply.message;
    return subscription;
  }
  ipp_attribute_t* id =
      ippFindAttribute(reply.response.get(), "notify-subscription-id", IPP_TAG_INTEGER);
  if (!id || ippGetInteger(id, 0) <= 0) {
    if (error) *error = "the scheduler created no subscription";
    return subscription;
  }
  subscription.id_ = ippGetInteger(id, 0);
  subscription.lease_seconds_ = lease_seconds;
  subscription.renewed_at_ms_ = SteadyMs();
  return subscription;
}

// Returns true when nothing was due or the renewal succeeded. With a lease of 600 seconds the
// first renewal is sent once 200000 ms have passed. A lease of 0 or less is never renewed.
bool Subscription::RenewIfDue(Connection& connection, FetchResult* result) {
  // A third of the lease, so that a renewal is well in time.
  if (lease_seconds_ <= 0 || SteadyMs() - renewed_at_ms_ < lease_seconds_ * 1000 / 3) return true;
  IppPtr request = connection.NewRequest(IPP_OP_RENEW_SUBSCRIPTION, kServerUri);
  ippAddInteger(request.get(), IPP_TAG_OPERATION, IPP_TAG_INTEGER, "notify-subscription-id", id_);
  ippAddInteger(request.get(), IPP_TAG_SUBSCRIPTION, IPP_TAG_INTEGER, "notify-lease-duration",
                lease_seconds_);
  Reply reply = connection.Send(std::move(request));
  // Told apart from other errors because trying again with the same id cannot help; id_ itself
  // stays set until Cancel or Release.
  if (reply.status == IPP_STATUS_ERROR_NOT_FOUND) {
    result->subscription_gone = true;
    result->error = "the scheduler lost the subscription";
    return false;
  }
  if (!reply.ok()) {
    result->error = "cannot renew the subscription: " + reply.message;
    return false;
  }
  // Moved only on success, so after a failed renewal the next Fetch tries again.
  renewed_at_ms_ = SteadyMs();
  return true;
}

FetchResult Subscription::Fetch(Connection& connection) {
  FetchResult result;
  if (!valid()) {
    result.subscription_gone = true;
    result.error = "no subscription";
    return result;
  }
  // A failed renewal ends the fetch with ok still false; next_sequence_ is untouched, so no event
  // is skipped.
  if (!RenewIfDue(connection, &result)) return result;

  IppPtr request = connection.NewRequest(IPP_OP_GET_NOTIFICATIONS, kServerUri);
  ippAddInteger(request.get(), IPP_TAG_OPERATION, IPP_TAG_INTEGER, "notify-subscription-ids",
                id_);
  ippAddInteger(request.get(), IPP_TAG_OPERATION, IPP_TAG_INTEGER, "notify-sequence-numbers",
                next_sequence_);
  ippAddBoolean(request.get(), IPP_TAG_OPERATION, "notify-wait", 0);
  Reply reply = connection.Send(std::move(request));
  if (reply.status == IPP_STATUS_ERROR_NOT_FOUND) {
    result.subscription_gone = true;
    result.error = "the scheduler lost the subscription";
    return result;
  }
  if (!reply.ok()) {
    result.error = "cannot fetch the scheduler's events: " + reply.message;
    return result;
  }
  result.ok = true;

  ipp_t* response = reply.response.get();
  ipp_attribute_t* attr = ippFirstAttribute(response);
  // Each round skips to the next event group, reads its attributes into one JobEvent and then
  // decides whether to keep it.
  while (attr) {
    while (attr && ippGetGroupTag(attr) != IPP_TAG_EVENT_NOTIFICATION)
      attr = ippNextAttribute(response);
    if (!attr) break;
    JobEvent event;
    for (; attr && ippGetGroupTag(attr) == IPP_TAG_EVENT_NOTIFICATION;
         attr = ippNextAttribute(response)) {
      const char* name = ippGetName(attr);
      if (!name) break;  // a separator between two events
      if (!std::strcmp(name, "notify-sequence-number")) {
        event.sequence = ippGetInteger(attr, 0);
      } else if (!std::strcmp(name, "notify-subscribed-event")) {
        event.kind = ippGetString(attr, 0, nullptr);
      } else if (!std::strcmp(name, "printer-name")) {
        event.printer = ippGetString(attr, 0, nullptr);
      } else if (!std::strcmp(name, "notify-job-id")) {
        event.job_id = ippGetInteger(attr, 0);
      }
    }
    // With 5 expected, an event numbered 4 is dropped, while 8 is kept, sets events_lost and makes
    // 9 the next expected. An event without a number stays at 0 and is dropped too, as counting
    // starts at 1.
    if (event.sequence < next_sequence_) continue;  // seen before
    if (event.sequence > next_sequence_) result.events_lost = true;
    next_sequence_ = event.sequence + 1;
    result.events.push_back(std::move(event));
  }
  return result;
}

// The reply is ignored and the id is forgotten either way, so a second call does nothing.
void Subscription::Cancel(Connection& connection) {
  if (!valid()) return;
  IppPtr request = connection.NewRequest(IPP_OP_CANCEL_SUBSCRIPTION, kServerUri);
  ippAddInteger(request.get(), IPP_TAG_OPERATION, IPP_TAG_INTEGER, "notify-subscription-id", id_);
  connection.Send(std::move(request));
  id_ = 0;
}

}  // namespace pagorix::spooler::cups_ipp
