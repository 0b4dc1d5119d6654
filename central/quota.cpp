/*
 * Adds up what users printed in a period and keeps the moments of their quota resets and releases.
 * The marks live in one row per user, written by the two Mark functions, listed by QuotaMarks and
 * joined in by QuotaUse.
 */
#include "central/quota.h"

#include "central/copy_text.h"

namespace pagorix::central {

// The left join keeps users who have no marks, and user_name is the key of quota_resets, so no job
// is counted twice. A job submitted exactly at the reset still counts. A user without a counted
// job gets no entry.
std::vector<TUserUse> QuotaUse(TPgConnection& connection, int64_t from, int64_t to, bool with_resets) {
  TPgResult rows = connection.Exec(
      "SELECT j.user_name, count(*), coalesce(sum(j.pages), 0), (coalesce(sum(j.cost), 0) * 100)::bigint "
      "FROM pagorix.jobs j LEFT JOIN pagorix.quota_resets r ON r.user_name = j.user_name "
      "WHERE j.submitted >= to_timestamp($1) AND j.submitted < to_timestamp($2) "
      "AND (NOT $3::boolean OR r.reset_at IS NULL OR j.submitted >= r.reset_at) "
      "GROUP BY j.user_name ORDER BY j.user_name",
      {std::to_string(from), std::to_string(to), with_resets ? "true" : "false"}, "adding up the quotas' use");
  std::vector<TUserUse> use;
  for (int row = 0; row < rows.Rows(); ++row)
    use.push_back({std::string(rows.Text(row, 0)), rows.Int(row, 1), rows.Int(row, 2), rows.Int(row, 3)});
  return use;
}

// A user with just one of the two marks has null for the other, returned as 0.
std::vector<TQuotaMarks> QuotaMarks(TPgConnection& connection) {
  TPgResult rows = connection.Exec(
      "SELECT user_name, coalesce(extract(epoch FROM reset_at)::bigint, 0), "
      "coalesce(extract(epoch FROM released_at)::bigint, 0) FROM pagorix.quota_resets ORDER BY user_name",
      "reading the quotas' resets");
  std::vector<TQuotaMarks> marks;
  for (int row = 0; row < rows.Rows(); ++row)
    marks.push_back({std::string(rows.Text(row, 0)), rows.Int(row, 1), rows.Int(row, 2)});
  return marks;
}

// The upsert touches reset_at alone, so an earlier release of the user stays.
void MarkQuotaReset(TPgConnection& connection, const std::string& user, int64_t at) {
  connection.Exec(
      "INSERT INTO pagorix.quota_resets (user_name, reset_at) VALUES ($1, to_timestamp($2)) "
      "ON CONFLICT (user_name) DO UPDATE SET reset_at = EXCLUDED.reset_at",
      {ValidUtf8(user), std::to_string(at)}, "resetting a quota");
}

void MarkQuotaRelease(TPgConnection& connection, const std::string& user, int64_t at) {
  connection.Exec(
      "INSERT INTO pagorix.quota_resets (user_name, released_at) VALUES ($1, to_timestamp($2)) "
      "ON CONFLICT (user_name) DO UPDATE SET released_at = EXCLUDED.released_at",
      {ValidUtf8(user), std::to_string(at)}, "releasing a quota");
}

}  // namespace pagorix::central
