/*
 * Turns a connection string into the keyword list for opening a libpq connection, and such a list
 * into a short name for the server. libpq itself parses the string, so both its forms, keywords
 * and URI, end up as the same pairs. Settings the string names come first; defaults are then
 * appended only for keywords still absent.
 */
#include "central/connection_options.h"

#include <libpq-fe.h>

#include <memory>

#include "central/central_error.h"

namespace pagorix::central {
namespace {

// Frees the whole parsed array on each way out, including the throw for a password.
struct TConninfoFree {
  void operator()(PQconninfoOption* options) const { PQconninfoFree(options); }
};

bool Has(const std::vector<std::pair<std::string, std::string>>& keywords, const std::string& name) {
  for (const auto& [keyword, value] : keywords)
    if (keyword == name) return true;
  return false;
}

}  // namespace

std::vector<std::pair<std::string, std::string>> ConnectionKeywords(const TConnectionOptions& options) {
  char* error = nullptr;
  std::unique_ptr<PQconninfoOption, TConninfoFree> parsed(PQconninfoParse(options.conninfo.c_str(), &error));
  if (!parsed) {
    // libpq leaves the error null when it ran out of memory; otherwise the text is copied before
    // it is freed.
    std::string reason = error ? error : "out of memory";
    if (error) PQfreemem(error);
    while (!reason.empty() && (reason.back() == '\n' || reason.back() == ' ')) reason.pop_back();
    throw ECentralError(TCentralFailure::kConfiguration, "The central log's connection string cannot be used: " + reason);
  }
  std::vector<std::pair<std::string, std::string>> keywords;
  for (const PQconninfoOption* option = parsed.get(); option->keyword; ++option) {
    // A null value means the string did not name this option, so libpq's own defaults still apply
    // on connecting.
    if (!option->val) continue;
    const std::string keyword = option->keyword;
    if (keyword == "password") {
      // An empty password counts as none and is dropped.
      if (*option->val == '\0') continue;
      throw ECentralError(TCentralFailure::kConfiguration,
                          "The central log's connection string holds a password; keep it in ~/.pgpass "
                          "(or the file PGPASSFILE names) or in the desktop keyring instead");
    }
    if (keyword == "client_encoding") continue;  // texts go as UTF-8, whatever the string says
    keywords.emplace_back(keyword, option->val);
  }
  keywords.emplace_back("client_encoding", "UTF8");
  // The floor matters for 0 or less, which libpq takes as waiting without limit: 0 becomes 2, 5
  // stays 5.
  if (!Has(keywords, "connect_timeout"))
    keywords.emplace_back("connect_timeout", std::to_string(std::max(2, options.connect_timeout_seconds)));
  if (!Has(keywords, "application_name")) keywords.emplace_back("application_name", "pagorix");
  // Over TCP, a server that vanishes without a word (a cable pulled, a
  // machine gone) is noticed within a minute instead of the system's hours.
  if (!Has(keywords, "keepalives_idle")) keywords.emplace_back("keepalives_idle", "20");
  if (!Has(keywords, "keepalives_interval")) keywords.emplace_back("keepalives_interval", "5");
  if (!Has(keywords, "keepalives_count")) keywords.emplace_back("keepalives_count", "4");
  // In milliseconds, matching the keepalives: 20 s idle plus 4 probes 5 s apart is 40 s.
  if (!Has(keywords, "tcp_user_timeout")) keywords.emplace_back("tcp_user_timeout", "40000");
  return keywords;
}

std::string DescribeServer(const std::vector<std::pair<std::string, std::string>>& keywords) {
  std::string description;
  // The outer loop fixes the order of the parts, whatever the order of the keywords, and lets
  // nothing but these five into messages.
  for (const char* name : {"host", "hostaddr", "port", "dbname", "user"}) {
    for (const auto& [keyword, value] : keywords) {
      if (keyword != name || value.empty()) continue;
      if (!description.empty()) description += ' ';
      description += keyword + "=" + value;
    }
  }
  return description.empty() ? "(libpq's defaults)" : description;
}

}  // namespace pagorix::central
