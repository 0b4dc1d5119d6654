// The quotas of an organisation, computed by the server: each user's use
// (jobs' pages and cost) over a quota period, counting only the jobs
// submitted since the user's reset when one lies in the period; and the
// resets and releases themselves, kept in pagorix.quota_resets so that
// every installation counts the same.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "central/connection.h"

namespace pagorix::central {

struct TUserUse {
  std::string user;
  int64_t jobs = 0;
  int64_t pages = 0;
  int64_t cost = 0;  // hundredths of the price list's currency
  bool operator==(const TUserUse&) const = default;
};

// A user's marks: the moments (UTC seconds since 1970; 0: none) of the
// latest reset and release.
struct TQuotaMarks {
  std::string user;
  int64_t reset_at = 0;
  int64_t released_at = 0;
  bool operator==(const TQuotaMarks&) const = default;
};

// Every user's use over the jobs submitted from `from` up to `to` (UTC
// seconds, `to` not included), those before the user's reset left out
// unless `with_resets` is false (a department's use counts them).
std::vector<TUserUse> QuotaUse(TPgConnection& connection, int64_t from, int64_t to, bool with_resets = true);
std::vector<TQuotaMarks> QuotaMarks(TPgConnection& connection);
// Notes a reset or a release of `user` at `at`.
void MarkQuotaReset(TPgConnection& connection, const std::string& user, int64_t at);
void MarkQuotaRelease(TPgConnection& connection, const std::string& user, int64_t at);

}  // namespace pagorix::central
