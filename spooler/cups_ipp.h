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

// Where the scheduler is and who asks it. libcups keeps its defaults per
// thread, so they are taken once, on the thread that creates the spooler,
// and every connection uses the same.
struct Server {
  std::string host;  // a host name or the path of a local socket
  int port = 0;
  http_encryption_t encryption = HTTP_ENCRYPTION_IF_REQUESTED;
  std::string requesting_user;

  // libcups' defaults on the calling thread: CUPS_SERVER, the client
  // configuration or the local socket; CUPS_USER or the process's user.
  static Server Default(const std::string& requesting_user);
};

// One connection to the scheduler. Used by one thread at a time; connects on
// first use and again after a transport failure.
class Connection {
 public:
  // A request that gets no answer within reply_timeout_seconds fails
  // instead of blocking its thread.
  explicit Connection(Server server, double reply_timeout_seconds = 10.0);
  ~Connection();
  Connection(const Connection&) = delete;
  Connection& operator=(const Connection&) = delete;

  // A request with the operation attributes every request carries
  // (charset, language, the target URI as "printer-uri", the user).
  IppPtr NewRequest(ipp_op_t operation, const std::string& printer_uri) const;
  // Sends the request (consumed) and waits for the reply.
  Reply Send(IppPtr request);
  // The connected handle for libcups calls of its own; null when the
  // scheduler cannot be reached (*message says why).
  http_t* Http(std::string* message);

 private:
  bool Connect(std::string* message);

  const Server server_;
  const double reply_timeout_seconds_;
  http_t* http_ = nullptr;  // owned; null while not connected
};

// "ipp://localhost/printers/NAME" (or /classes/) with every byte of the name
// but letters, digits and "-._~" percent-encoded, so that no name can reach
// another resource of the scheduler or add a query to the URI.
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

// What a printer does when a job names no value of its own.
struct PrinterDefaults {
  int32_t copies = 0;
  int32_t number_up = 0;
  std::string sides;
  std::string color_mode;
  std::string media;
};

// The attributes that Get-Printer-Attributes asks for to fill PrinterDefaults.
const std::vector<const char*>& PrinterDefaultNames();
PrinterDefaults ReadPrinterDefaults(ipp_t* response);
// Fills the values the job leaves open with the printer's.
void ApplyPrinterDefaults(const PrinterDefaults& defaults, JobEntry& job);

// A media name as its PWG keyword ("A4" -> "iso_a4_210x297mm"); a name
// that names no known size is kept.
std::string MediaKeyword(const char* name);

}  // namespace pagorix::spooler::cups_ipp
