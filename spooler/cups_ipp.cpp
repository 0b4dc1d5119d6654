#include "spooler/cups_ipp.h"

#include "spooler/keyring_password.h"

#include <string.h>

#include <algorithm>
#include <cstring>
#include <optional>
#include <utility>

namespace pagorix::spooler::cups_ipp {

namespace {

constexpr int kConnectTimeoutMs = 5000;

// Zero tells libcups to stop waiting once the reply timeout has passed; another value would make
// it wait again, and a hung scheduler would hold the calling thread.
int GiveUpOnTimeout(http_t*, void*) { return 0; }

// The logger runs unattended: nothing prompts. When the server asks for a
// password, the desktop's keyring is asked once per request; a refused or
// missing password makes the request fail.
struct PasswordRequest {
  std::string server;  // HOST:PORT
  std::string user;
  // libcups calls back again after the server has rejected a password; this flag makes the second
  // call answer null, which ends the exchange instead of repeating it.
  bool asked = false;
  std::string password;  // wiped when the request is done
};
// Points into the PasswordScope alive on this thread and is null between requests, so the callback
// finds its own request while other threads send theirs.
thread_local PasswordRequest* current_request = nullptr;

const char* KeyringPasswordCallback(const char*, http_t*, const char*, const char*, void*) {
  PasswordRequest* request = current_request;
  if (!request || request->asked) return nullptr;
  request->asked = true;
  std::optional<std::string> password = KeyringPassword(request->server, request->user);
  if (!password) return nullptr;
  request->password = std::move(*password);
  return request->password.c_str();
}

// For the length of one request: the callback, the user it authenticates,
// and the wiping of the password it handed out.
class PasswordScope {
 public:
  // The user and the callback are set for the calling thread only, so this has to run on the
  // thread that sends. The callback stays installed afterwards, but the null pointer left by the
  // destructor makes it answer nothing.
  PasswordScope(const Server& server) {
    request_.server = server.host + ":" + std::to_string(server.port);
    request_.user = server.requesting_user;
    cupsSetUser(server.requesting_user.c_str());
    cupsSetPasswordCB2(KeyringPasswordCallback, nullptr);
    current_request = &request_;
  }
  ~PasswordScope() {
    current_request = nullptr;
    if (!request_.password.empty()) explicit_bzero(request_.password.data(), request_.password.size());
  }
  PasswordScope(const PasswordScope&) = delete;
  PasswordScope& operator=(const PasswordScope&) = delete;

 private:
  PasswordRequest request_;
};

std::string LastSegment(const char* uri) {
  char scheme[32], userpass[256], host[256], resource[1024];
  int port = 0;
  if (httpSeparateURI(HTTP_URI_CODING_ALL, uri, scheme, sizeof scheme, userpass, sizeof userpass,
                      host, sizeof host, &port, resource,
                      sizeof resource) < HTTP_URI_STATUS_OK) {
    return {};
  }
  const char* slash = std::strrchr(resource, '/');
  return slash ? std::string(slash + 1) : std::string(resource);
}

// The largest document page count taken from the scheduler.
constexpr int32_t kMostDocumentPages = 999999999;

// The state arrives as a plain integer cast to the enum, so a number outside the cases is possible
// and becomes kUnknown.
JobState StateOf(ipp_jstate_t state) {
  switch (state) {
    case IPP_JSTATE_PENDING: return JobState::kPending;
    case IPP_JSTATE_HELD: return JobState::kHeld;
    case IPP_JSTATE_PROCESSING: return JobState::kProcessing;
    case IPP_JSTATE_STOPPED: return JobState::kStopped;
    case IPP_JSTATE_CANCELED: return JobState::kCanceled;
    case IPP_JSTATE_ABORTED: return JobState::kAborted;
    case IPP_JSTATE_COMPLETED: return JobState::kCompleted;
  }
  return JobState::kUnknown;
}

}  // namespace

std::string MediaKeyword(const char* name) {
  if (!name || !*name) return {};
  if (pwgMediaForPWG(name)) return name;
  // A PPD or legacy size name ("A4", "Letter", "na-letter") as the PWG
  // keyword that names the same size; a name neither knows stays.
  if (const pwg_media_t* pwg = pwgMediaForPPD(name); pwg && pwg->pwg) return pwg->pwg;
  if (const pwg_media_t* pwg = pwgMediaForLegacy(name); pwg && pwg->pwg) return pwg->pwg;
  return name;
}

void ApplyPrinterDefaults(const PrinterDefaults& defaults, JobEntry& job) {
  if (job.copies <= 0) job.copies = defaults.copies;
  if (job.number_up <= 0) job.number_up = defaults.number_up;
  if (job.sides.empty()) job.sides = defaults.sides;
  if (job.color_mode.empty()) job.color_mode = defaults.color_mode;
  if (job.media.empty()) job.media = defaults.media;
}

const std::vector<const char*>& PrinterDefaultNames() {
  static const std::vector<const char*> names = {"copies-default", "number-up-default", "sides-default",
                                                 "print-color-mode-default", "media-default"};
  return names;
}

PrinterDefaults ReadPrinterDefaults(ipp_t* response) {
  PrinterDefaults defaults;
  if (!response) return defaults;
  const auto integer = [&](const char* name) {
    ipp_attribute_t* attr = ippFindAttribute(response, name, IPP_TAG_INTEGER);
    return attr ? ippGetInteger(attr, 0) : 0;
  };
  const auto keyword = [&](const char* name) {
    // IPP_TAG_ZERO matches a value of any type, since a media default may come as a keyword or as
    // a name. ippGetString gives null for a type without text, which must not reach the
    // std::string constructor.
    ipp_attribute_t* attr = ippFindAttribute(response, name, IPP_TAG_ZERO);
    const char* value = attr ? ippGetString(attr, 0, nullptr) : nullptr;
    return std::string(value ? value : "");
  };
  defaults.copies = integer("copies-default");
  defaults.number_up = integer("number-up-default");
  defaults.sides = keyword("sides-default");
  defaults.color_mode = keyword("print-color-mode-default");
  defaults.media = MediaKeyword(keyword("media-default").c_str());
  return defaults;
}

Server Server::Default(const std::string& requesting_user) {
  Server server;
  server.host = cupsServer();
  server.port = ippPort();
  server.encryption = cupsEncryption();
  server.requesting_user = requesting_user.empty() ? cupsUser() : requesting_user;
  return server;
}

Connection::Connection(Server server, double reply_timeout_seconds)
    : server_(std::move(server)), reply_timeout_seconds_(reply_timeout_seconds) {}

Connection::~Connection() {
  if (http_) httpClose(http_);
}

bool Connection::Connect(std::string* message) {
  if (http_) return true;
  // The connect limit is the smaller of the two: a reply timeout of 2.0 seconds gives 2000 ms, one
  // of 10.0 gives 5000 ms and not 10000.
  http_ = httpConnect2(server_.host.c_str(), server_.port, nullptr, AF_UNSPEC, server_.encryption,
                       1, std::min(kConnectTimeoutMs, static_cast<int>(reply_timeout_seconds_ * 1000)), nullptr);
  if (!http_) {
    *message = "cannot reach the CUPS scheduler at " + server_.host + ": " + cupsLastErrorString();
    return false;
  }
  httpSetTimeout(http_, reply_timeout_seconds_, GiveUpOnTimeout, nullptr);
  return true;
}

IppPtr Connection::NewRequest(ipp_op_t operation, const std::string& printer_uri) const {
  // ippNewRequest puts the charset and language first, and IPP wants the target URI right after
  // them; callers therefore add their own attributes to the finished request.
  IppPtr request(ippNewRequest(operation));
  ippAddString(request.get(), IPP_TAG_OPERATION, IPP_TAG_URI, "printer-uri", nullptr,
               printer_uri.c_str());
  ippAddString(request.get(), IPP_TAG_OPERATION, IPP_TAG_NAME, "requesting-user-name", nullptr,
               server_.requesting_user.c_str());
  return request;
}

// The handle stays owned by the Connection and is closed by a Send that gets no response, so it
// must not be kept across one. The callback set here lasts on this thread until a Send installs
// its own.
http_t* Connection::Http(std::string* message) {
  if (!Connect(message)) return nullptr;
  // The caller's own request gets no password (it only lists printers).
  cupsSetPasswordCB2([](const char*, http_t*, const char*, const char*, void*) -> const char* { return nullptr; },
                     nullptr);
  return http_;
}

Reply Connection::Send(IppPtr request) {
  Reply reply;
  if (!Connect(&reply.message)) return reply;
  // libcups keeps the callback and the user per thread, and a connection
  // may move from the thread that made it to the watcher.
  const PasswordScope password(server_);
  // cupsDoRequest frees the request itself, hence release(); when Connect fails above, the IppPtr
  // parameter frees it instead.
  reply.response.reset(cupsDoRequest(http_, request.release(), "/"));
  reply.status = cupsLastError();
  reply.message = cupsLastErrorString();
  if (!reply.response) {
    // The connection is in an unknown state; start afresh next time.
    httpClose(http_);
    http_ = nullptr;
    // Without a response, a success code would mislead a caller that looks only at status, so it
    // is turned into an error.
    if (reply.status <= IPP_STATUS_OK_EVENTS_COMPLETE)
      reply.status = IPP_STATUS_ERROR_SERVICE_UNAVAILABLE;
  } else {
    reply.status = ippGetStatusCode(reply.response.get());
  }
  return reply;
}

// Each byte is encoded by itself: a space, 0x20, becomes %20, and the UTF-8 bytes C3 BC become
// %C3%BC. The loop variable is unsigned because a negative char would index before the start of
// kHex.
std::string QueueUri(const std::string& name, bool is_class) {
  static const char kHex[] = "0123456789ABCDEF";
  std::string uri = is_class ? "ipp://localhost/classes/" : "ipp://localhost/printers/";
  for (unsigned char c : name) {
    const bool unreserved = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') ||
                            (c >= '0' && c <= '9') || c == '-' || c == '.' || c == '_' || c == '~';
    if (unreserved) {
      uri += static_cast<char>(c);
    } else {
      uri += '%';
      uri += kHex[c >> 4];
      uri += kHex[c & 15];
    }
  }
  return uri;
}

const std::vector<const char*>& JobAttributeNames() {
  // Must stay in step with ReadJobs: without job-id here, jobs would be dropped there, and without
  // the user, host or printer attribute that name would count as hidden.
  static const std::vector<const char*> names = {
      "job-id",
      "job-state",
      "job-printer-uri",
      "job-originating-host-name",
      "job-originating-user-name",
      "job-impressions",
      "job-impressions-completed",
      "job-media-sheets-completed",
      "time-at-creation",
      "time-at-completed",
      "copies",
      "sides",
      "print-color-mode",
      "media",
      "number-up",
      "job-name",
  };
  return names;
}

std::vector<ReportedJob> ReadJobs(ipp_t* response) {
  std::vector<ReportedJob> jobs;
  if (!response) return jobs;
  ipp_attribute_t* attr = ippFirstAttribute(response);
  while (attr) {
    while (attr && ippGetGroupTag(attr) != IPP_TAG_JOB) attr = ippNextAttribute(response);
    if (!attr) break;

    ReportedJob job;
    bool has_id = false, has_user = false, has_host = false, has_printer = false;
    bool has_impressions_completed = false;
    int media_sheets_completed = 0;
    for (; attr && ippGetGroupTag(attr) == IPP_TAG_JOB; attr = ippNextAttribute(response)) {
      const char* name = ippGetName(attr);
      if (!name) break;  // a separator between two jobs
      const ipp_tag_t tag = ippGetValueTag(attr);
      const bool is_integer = tag == IPP_TAG_INTEGER || tag == IPP_TAG_ENUM;
      const bool is_keyword = tag == IPP_TAG_KEYWORD;
      const bool is_text = tag == IPP_TAG_NAME || tag == IPP_TAG_NAMELANG ||
                           tag == IPP_TAG_TEXT || tag == IPP_TAG_TEXTLANG || tag == IPP_TAG_URI;
      if (!std::strcmp(name, "job-id") && is_integer) {
        job.entry.job_id = ippGetInteger(attr, 0);
        has_id = true;
      } else if (!std::strcmp(name, "job-state") && is_integer) {
        job.state = static_cast<ipp_jstate_t>(ippGetInteger(attr, 0));
      } else if (!std::strcmp(name, "job-printer-uri") && is_text) {
        job.entry.printer_name = LastSegment(ippGetString(attr, 0, nullptr));
        has_printer = true;
      } else if (!std::strcmp(name, "job-originating-host-name") && is_text) {
        job.entry.machine_name = ippGetString(attr, 0, nullptr);
        has_host = true;
      } else if (!std::strcmp(name, "job-originating-user-name") && is_text) {
        job.entry.user_name = ippGetString(attr, 0, nullptr);
        has_user = true;
      } else if (!std::strcmp(name, "job-impressions") && is_integer) {
        job.entry.total_pages = ippGetInteger(attr, 0);
      } else if (!std::strcmp(name, "job-impressions-completed") && is_integer) {
        job.entry.pages_printed = ippGetInteger(attr, 0);
        has_impressions_completed = true;
      } else if (!std::strcmp(name, "job-media-sheets-completed") && is_integer) {
        media_sheets_completed = ippGetInteger(attr, 0);
      } else if (!std::strcmp(name, "time-at-creation") && is_integer) {
        job.created = ippGetInteger(attr, 0);
      } else if (!std::strcmp(name, "time-at-completed") && is_integer) {
        job.entry.ended_at = ippGetInteger(attr, 0);
      } else if (!std::strcmp(name, "copies") && is_integer) {
        job.entry.copies = ippGetInteger(attr, 0);
      } else if (!std::strcmp(name, "number-up") && is_integer) {
        job.entry.number_up = ippGetInteger(attr, 0);
      } else if (!std::strcmp(name, "sides") && is_keyword) {
        job.entry.sides = ippGetString(attr, 0, nullptr);
      } else if (!std::strcmp(name, "print-color-mode") && is_keyword) {
        job.entry.color_mode = ippGetString(attr, 0, nullptr);
      } else if (!std::strcmp(name, "media") && (is_keyword || is_text)) {
        job.entry.media = MediaKeyword(ippGetString(attr, 0, nullptr));
      } else if (!std::strcmp(name, "job-name") && is_text) {
        job.entry.document_name = ippGetString(attr, 0, nullptr);
      }
    }
    if (!has_impressions_completed) job.entry.pages_printed = media_sheets_completed;
    job.entry.impressions_completed = has_impressions_completed ? job.entry.pages_printed : 0;
    job.entry.sheets_completed = media_sheets_completed;
    // The declared total counts one copy; a figure a page count field
    // cannot hold is no page count.
    job.entry.document_pages =
        job.entry.total_pages > 0 && job.entry.total_pages <= kMostDocumentPages ? job.entry.total_pages : 0;
    job.entry.state = StateOf(job.state);
    // Only an ended job has an end time.
    if (!JobEnded(job.entry.state)) job.entry.ended_at = 0;
    // The scheduler leaves out the names it keeps private from this user.
    job.entry.user_name_hidden = !has_user;
    job.entry.machine_name_hidden = !has_host;
    job.entry.printer_name_hidden = !has_printer;
    job.entry.submitted_at = static_cast<int64_t>(job.created);
    job.entry.ended = job.state >= IPP_JSTATE_CANCELED;
    if (has_id) jobs.push_back(std::move(job));
  }
  return jobs;
}

}  // namespace pagorix::spooler::cups_ipp
