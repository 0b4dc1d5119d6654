// IPP plumbing shared by the CUPS spooler: a connection to the scheduler
// that reconnects after a failure, request building, and the reading of job
// attributes into job entries.
#pragma once

#include <cups/cups.h>

#include <cstdint>
#include <ctime>
#include <memory>
#include <string>
#include <vector>

#include "spooler/spooler.h"

namespace pagorix::spooler::cups_ipp {

struct IppDeleter {
  void operator()(ipp_t* ipp) const { ippDelete(ipp); }
};
using IppPtr = std::unique_ptr<ipp_t, IppDeleter>;

// The URI that stands for the scheduler itself (server-wide requests).
inline constexpr const char* kServerUri = "ipp://localhost/";

// The result of one request: the response (null when the scheduler could
// not be reached or answered nothing readable) and its status.
struct Reply {
  IppPtr response;
  ipp_status_t status = IPP_STATUS_ERROR_SERVICE_UNAVAILABLE;
  std::string message;  // the status as text, for error reports
  bool ok() const { return response && status <= IPP_STATUS_OK_EVENTS_COMPLETE; }
};

// One connection to libcups' default scheduler. Used by one thread at a time;
// connects on first use and again after a transport failure.
class Connection {
 public:
  // requesting_user: the name requests carry; empty means libcups' user.
  explicit Connection(std::string requesting_user);
  ~Connection();
  Connection(const Connection&) = delete;
  Connection& operator=(const Connection&) = delete;

  // A request with the operation attributes every request carries
  // (charset, language, the target URI as "printer-uri", the user).
  IppPtr NewRequest(ipp_op_t operation, const std::string& printer_uri) const;
  // Sends the request (consumed) and waits for the reply.
  Reply Send(IppPtr request);

 private:
  bool Connect(std::string* message);

  std::string requesting_user_;
  http_t* http_ = nullptr;  // owned; null while not connected
};

// "ipp://localhost/printers/NAME" (or /classes/) with the name percent-encoded,
// so no name can reach another resource of the scheduler.
std::string QueueUri(const std::string& name, bool is_class);

// The attributes a job listing asks for.
const std::vector<const char*>& JobAttributeNames();

// A job as Get-Jobs or Get-Job-Attributes reports it.
struct ReportedJob {
  JobEntry entry;
  ipp_jstate_t state = IPP_JSTATE_PENDING;
  time_t created = 0;  // scheduler's clock, Unix seconds
};

// The job groups of a response, in the order the scheduler sent them.
std::vector<ReportedJob> ReadJobs(ipp_t* response);

// Unix seconds as UTC calendar date and time.
UtcDateTime UtcFromUnix(time_t seconds);

}  // namespace pagorix::spooler::cups_ipp
