/*
 * Collects what the central log knows of one installation in up to three queries, each run only if
 * the one before found something: its registration, its row count with the latest submission time,
 * and the job at that time.
 */
#include "central/server_state.h"

#include "central/copy_text.h"

namespace pagorix::central {

TInstallationState ReadInstallationState(TPgConnection& connection, const std::string& installation_id) {
  const TParams id{ValidUtf8(installation_id)};
  const std::string what = "reading what the central log holds of an installation";
  TInstallationState state;
  TPgResult seen = connection.Exec(
      "SELECT host_name, extract(epoch FROM first_seen)::bigint, extract(epoch FROM last_seen)::bigint "
      "FROM pagorix.installations WHERE installation_id = $1",
      id, what);
  if (seen.Rows() == 0) return state;
  state.known = true;
  state.host_name = seen.Text(0, 0);
  state.first_seen = seen.Int(0, 1);
  state.last_seen = seen.Int(0, 2);
  // The primary key begins with the installation: its entries alone are
  // read, in every partition.
  TPgResult rows = connection.Exec(
      "SELECT count(*), extract(epoch FROM max(submitted))::bigint FROM pagorix.jobs WHERE installation_id = $1",
      id, what);
  state.rows = rows.Int(0, 0);
  // An aggregate without GROUP BY returns one row even when there are no jobs, with a null
  // maximum. The installation is then known but has no newest job.
  if (rows.IsNull(0, 1)) return state;
  state.newest_submitted = rows.Int(0, 1);
  TPgResult newest = connection.Exec(
      "SELECT job_key, pages FROM pagorix.jobs WHERE installation_id = $1 AND submitted = to_timestamp($2) "
      "ORDER BY job_key DESC LIMIT 1",
      {id[0], std::to_string(*state.newest_submitted)}, what);
  // The queries are separate statements, so the row may be gone by now; the key and pages then
  // stay 0.
  if (newest.Rows() == 1) {
    state.newest_job_key = static_cast<int32_t>(newest.Int(0, 0));
    state.newest_pages = newest.Int(0, 1);
  }
  return state;
}

void Ping(TPgConnection& connection) { connection.Exec("SELECT 1", "asking whether the server answers"); }

}  // namespace pagorix::central
