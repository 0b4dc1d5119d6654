// The scheduler's job event subscriptions as any client sees and makes
// them (raw IPP through libcups, on the default scheduler: CUPS_SERVER).
#pragma once

#include <cups/cups.h>

#include <cstring>
#include <map>

namespace pagorix::spooler::testing {

inline ipp_t* NewServerRequest(ipp_op_t operation) {
  ipp_t* request = ippNewRequest(operation);
  ippAddString(request, IPP_TAG_OPERATION, IPP_TAG_URI, "printer-uri", nullptr, "ipp://localhost/");
  ippAddString(request, IPP_TAG_OPERATION, IPP_TAG_NAME, "requesting-user-name", nullptr, cupsUser());
  return request;
}

// Every subscription: its id and its lease in seconds (-1 when not said).
inline std::map<int, int> Subscriptions() {
  ipp_t* response = cupsDoRequest(CUPS_HTTP_DEFAULT, NewServerRequest(IPP_OP_GET_SUBSCRIPTIONS), "/");
  std::map<int, int> leases;
  int id = 0, lease = -1;
  const auto group_done = [&] {
    if (id) leases[id] = lease;
    id = 0;
    lease = -1;
  };
  for (ipp_attribute_t* a = ippFirstAttribute(response); a; a = ippNextAttribute(response)) {
    const char* name = ippGetName(a);
    if (!name) {
      group_done();  // a separator between two subscriptions
      continue;
    }
    if (!std::strcmp(name, "notify-subscription-id")) id = ippGetInteger(a, 0);
    if (!std::strcmp(name, "notify-lease-duration")) lease = ippGetInteger(a, 0);
  }
  group_done();
  ippDelete(response);
  return leases;
}

// A pull subscription to job-created events with the scheduler's default
// lease; its id, or 0 when the scheduler refuses it.
inline int Subscribe() {
  ipp_t* request = NewServerRequest(IPP_OP_CREATE_PRINTER_SUBSCRIPTIONS);
  ippAddString(request, IPP_TAG_SUBSCRIPTION, IPP_TAG_KEYWORD, "notify-pull-method", nullptr, "ippget");
  ippAddString(request, IPP_TAG_SUBSCRIPTION, IPP_TAG_KEYWORD, "notify-events", nullptr, "job-created");
  ipp_t* response = cupsDoRequest(CUPS_HTTP_DEFAULT, request, "/");
  ipp_attribute_t* id = ippFindAttribute(response, "notify-subscription-id", IPP_TAG_INTEGER);
  const int result = id && cupsLastError() <= IPP_STATUS_OK_EVENTS_COMPLETE ? ippGetInteger(id, 0) : 0;
  ippDelete(response);
  return result;
}

inline void CancelSubscription(int id) {
  ipp_t* request = NewServerRequest(IPP_OP_CANCEL_SUBSCRIPTION);
  ippAddInteger(request, IPP_TAG_OPERATION, IPP_TAG_INTEGER, "notify-subscription-id", id);
  ippDelete(cupsDoRequest(CUPS_HTTP_DEFAULT, request, "/"));
}

}  // namespace pagorix::spooler::testing
