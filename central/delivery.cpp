#include "central/delivery.h"

#include <algorithm>
#include <set>
#include <string>

#include "central/central_error.h"
#include "central/copy_text.h"

namespace pagorix::central {
namespace {

// The rows of one batch, as they arrive; gone at the end of each
// transaction. `ordinal` is the record's place in the batch.
constexpr const char* kCreateIncoming = R"sql(
CREATE TEMPORARY TABLE pagorix_incoming (
  ordinal integer, job_key integer, submitted bigint, job_id integer,
  printer text, computer text, user_name text, pages bigint,
  outcome text, ended bigint, copies integer, doc_pages bigint, impressions bigint, sheets bigint,
  sides text, color_mode text, media text, number_up integer, document_name text
) ON COMMIT DELETE ROWS
)sql";

constexpr const char* kCopyIncoming = "COPY pagorix_incoming FROM STDIN";

constexpr const char* kUpsertInstallation = R"sql(
INSERT INTO pagorix.installations AS i (installation_id, host_name) VALUES ($1, $2)
ON CONFLICT (installation_id) DO UPDATE SET host_name = EXCLUDED.host_name, last_seen = now()
)sql";

// The batch's last record of each job, in key order (so that sessions
// writing the same rows lock them in the same order), inserted or, where
// the row is there and differs, updated. All parts of the statement see
// the table as it was before it: `existing` counts the rows that were
// there, `written` those inserted or changed.
constexpr const char* kUpsertJobs = R"sql(
WITH incoming AS (
  SELECT DISTINCT ON (job_key, submitted)
    job_key, to_timestamp(submitted) AS submitted, job_id, printer, computer, user_name, pages,
    outcome, to_timestamp(ended) AS ended, copies, doc_pages, impressions, sheets, sides, color_mode, media,
    number_up, document_name
  FROM pagorix_incoming
  ORDER BY job_key, submitted, ordinal DESC
), existing AS (
  SELECT count(*) AS rows FROM incoming i JOIN pagorix.jobs j
    ON j.installation_id = $1 AND j.job_key = i.job_key AND j.submitted = i.submitted
), written AS (
  INSERT INTO pagorix.jobs AS j (
    installation_id, job_key, submitted, job_id, printer, computer, user_name, pages,
    outcome, ended, copies, doc_pages, impressions, sheets, sides, color_mode, media, number_up, document_name)
  SELECT $1, job_key, submitted, job_id, printer, computer, user_name, pages,
    outcome, ended, copies, doc_pages, impressions, sheets, sides, color_mode, media, number_up, document_name
  FROM incoming
  ORDER BY job_key, submitted
  ON CONFLICT (installation_id, job_key, submitted) DO UPDATE SET
    job_id = EXCLUDED.job_id, printer = EXCLUDED.printer, computer = EXCLUDED.computer,
    user_name = EXCLUDED.user_name, pages = EXCLUDED.pages, outcome = EXCLUDED.outcome, ended = EXCLUDED.ended,
    copies = EXCLUDED.copies, doc_pages = EXCLUDED.doc_pages, impressions = EXCLUDED.impressions,
    sheets = EXCLUDED.sheets, sides = EXCLUDED.sides, color_mode = EXCLUDED.color_mode, media = EXCLUDED.media,
    number_up = EXCLUDED.number_up, document_name = EXCLUDED.document_name
  WHERE (j.job_id, j.printer, j.computer, j.user_name, j.pages, j.outcome, j.ended, j.copies, j.doc_pages,
         j.impressions, j.sheets, j.sides, j.color_mode, j.media, j.number_up, j.document_name)
    IS DISTINCT FROM
        (EXCLUDED.job_id, EXCLUDED.printer, EXCLUDED.computer, EXCLUDED.user_name, EXCLUDED.pages,
         EXCLUDED.outcome, EXCLUDED.ended, EXCLUDED.copies, EXCLUDED.doc_pages, EXCLUDED.impressions,
         EXCLUDED.sheets, EXCLUDED.sides, EXCLUDED.color_mode, EXCLUDED.media, EXCLUDED.number_up,
         EXCLUDED.document_name)
  RETURNING 1
)
SELECT (SELECT count(*) FROM incoming), (SELECT rows FROM existing), (SELECT count(*) FROM written)
)sql";

// SQLSTATE check_violation: among others, a row for which no partition
// exists (one dropped since this session listed them).
constexpr const char* kNoPartition = "23514";

std::string CopyData(std::span<const TCentralJob> jobs) {
  std::string data;
  data.reserve(jobs.size() * 160);
  int32_t ordinal = 0;
  for (const TCentralJob& job : jobs) {
    TCopyRow row(data);
    row.Int(ordinal++).Int(job.job_key).Int(job.submitted).Int(job.job_id);
    row.Text(job.printer).Text(job.computer).Text(job.user).Int(job.pages);
    row.Text(job.outcome);
    if (job.ended == 0)
      row.Null();
    else
      row.Int(job.ended);
    row.Int(job.copies).Int(job.doc_pages).Int(job.impressions).Int(job.sheets);
    row.Text(job.sides).Text(job.color_mode).Text(job.media).Int(job.number_up).Text(job.document_name);
    row.End();
  }
  return data;
}

void CheckStorable(std::span<const TCentralJob> jobs) {
  for (size_t i = 0; i < jobs.size(); ++i) {
    const TCentralJob& job = jobs[i];
    for (int64_t moment : {job.submitted, job.ended}) {
      if (moment >= kFirstStorableSecond && moment <= kLastStorableSecond) continue;
      throw ECentralError(TCentralFailure::kRecord,
                          "Central log: record " + std::to_string(i + 1) + " of the batch (job key " +
                              std::to_string(job.job_key) + ") has a time outside the years 1 to 9999 (" +
                              std::to_string(moment) + " s)");
    }
  }
}

}  // namespace

TDeliveryCounts DeliverJobs(TPgConnection& connection, TDeliverySession& session, const TInstallation& installation,
                            std::span<const TCentralJob> jobs) {
  if (installation.id.empty())
    throw ECentralError(TCentralFailure::kRecord, "Central log: the installation's id is empty");
  CheckStorable(jobs);
  if (jobs.empty()) return {};
  std::set<TMonth> months;
  for (const TCentralJob& job : jobs) months.insert(MonthOf(job.submitted));
  const std::string data = CopyData(jobs);
  const std::string what = "delivering " + std::to_string(jobs.size()) + " records";
  const TParams installation_params{ValidUtf8(installation.id), ValidUtf8(installation.host_name)};
  const TParams job_params{installation_params[0]};

  for (int attempt = 0;; ++attempt) {
    session.partitions.Ensure(connection, months);
    if (!session.incoming_table) {
      connection.Exec(kCreateIncoming, "making the session's delivery table");
      session.incoming_table = true;
    }
    try {
      TTransaction transaction(connection);
      connection.Exec(kUpsertInstallation, installation_params, what);
      connection.CopyIn(kCopyIncoming, data, what);
      TPgResult counts = connection.Exec(kUpsertJobs, job_params, what);
      transaction.Commit();
      const int64_t distinct = counts.Int(0, 0), existing = counts.Int(0, 1), written = counts.Int(0, 2);
      TDeliveryCounts result;
      result.inserted = std::min(written, distinct - existing);
      result.updated = written - result.inserted;
      result.unchanged = static_cast<int64_t>(jobs.size()) - written;
      return result;
    } catch (const ECentralError& error) {
      if (attempt > 0 || error.sqlstate() != kNoPartition || connection.Closed()) throw;
      session.partitions.Forget();
    }
  }
}

}  // namespace pagorix::central
