#include "central/delivery.h"

#include <algorithm>
#include <cstdio>
#include <ctime>
#include <map>
#include <set>
#include <string>
#include <tuple>

#include "central/central_error.h"
#include "central/copy_text.h"

namespace pagorix::central {
namespace {

// The columns of pagorix.jobs as a batch sends them, in the order of its
// COPY data.
constexpr const char* kColumns =
    "installation_id, job_key, submitted, job_id, printer, computer, user_name, pages, outcome, ended, copies, "
    "doc_pages, impressions, sheets, sides, color_mode, media, number_up, document_name, cost";

// The session's table for batches that go through the upsert: the job
// table's columns; emptied at the end of each transaction.
constexpr const char* kCreateIncoming =
    "CREATE TEMPORARY TABLE pagorix_incoming (LIKE pagorix.jobs) ON COMMIT DELETE ROWS";

constexpr const char* kUpsertInstallation = R"sql(
INSERT INTO pagorix.installations AS i (installation_id, host_name) VALUES ($1, $2)
ON CONFLICT (installation_id) DO UPDATE SET host_name = EXCLUDED.host_name, last_seen = now()
)sql";

// Whether the installation has a row with a job key in the batch's range:
// when not, no record of the batch is there yet (a row's key is part of its
// name), and the batch goes straight into the table. Read through the
// primary key, which begins with the installation and the key.
constexpr const char* kAnyInRange = R"sql(
SELECT EXISTS (SELECT 1 FROM pagorix.jobs WHERE installation_id = $1 AND job_key BETWEEN $2 AND $3)
)sql";

// The batch inserted or, where the row is there and differs, updated, in
// the order of the keys (so that sessions writing the same rows lock them
// in the same order). All parts of the statement see the table as it was
// before it: `existing` counts the rows that were there (one lookup each,
// through the primary key), `written` those inserted or changed.
constexpr const char* kUpsertJobs = R"sql(
WITH existing AS (
  SELECT count(*) AS rows FROM pagorix_incoming i,
    LATERAL (SELECT 1 FROM pagorix.jobs j
             WHERE j.installation_id = i.installation_id AND j.job_key = i.job_key AND j.submitted = i.submitted
             LIMIT 1) found
), written AS (
  INSERT INTO pagorix.jobs AS j (
    installation_id, job_key, submitted, job_id, printer, computer, user_name, pages,
    outcome, ended, copies, doc_pages, impressions, sheets, sides, color_mode, media, number_up, document_name, cost)
  SELECT installation_id, job_key, submitted, job_id, printer, computer, user_name, pages,
    outcome, ended, copies, doc_pages, impressions, sheets, sides, color_mode, media, number_up, document_name, cost
  FROM pagorix_incoming
  ORDER BY job_key, submitted
  ON CONFLICT (installation_id, job_key, submitted) DO UPDATE SET
    job_id = EXCLUDED.job_id, printer = EXCLUDED.printer, computer = EXCLUDED.computer,
    user_name = EXCLUDED.user_name, pages = EXCLUDED.pages, outcome = EXCLUDED.outcome, ended = EXCLUDED.ended,
    copies = EXCLUDED.copies, doc_pages = EXCLUDED.doc_pages, impressions = EXCLUDED.impressions,
    sheets = EXCLUDED.sheets, sides = EXCLUDED.sides, color_mode = EXCLUDED.color_mode, media = EXCLUDED.media,
    number_up = EXCLUDED.number_up, document_name = EXCLUDED.document_name, cost = EXCLUDED.cost
  WHERE (j.job_id, j.printer, j.computer, j.user_name, j.pages, j.outcome, j.ended, j.copies, j.doc_pages,
         j.impressions, j.sheets, j.sides, j.color_mode, j.media, j.number_up, j.document_name, j.cost)
    IS DISTINCT FROM
        (EXCLUDED.job_id, EXCLUDED.printer, EXCLUDED.computer, EXCLUDED.user_name, EXCLUDED.pages,
         EXCLUDED.outcome, EXCLUDED.ended, EXCLUDED.copies, EXCLUDED.doc_pages, EXCLUDED.impressions,
         EXCLUDED.sheets, EXCLUDED.sides, EXCLUDED.color_mode, EXCLUDED.media, EXCLUDED.number_up,
         EXCLUDED.document_name, EXCLUDED.cost)
  RETURNING 1
)
SELECT (SELECT rows FROM existing), (SELECT count(*) FROM written)
)sql";

// SQLSTATE check_violation: among others, a row for which no partition
// exists (one dropped since this session listed them).
constexpr const char* kNoPartition = "23514";
// SQLSTATE unique_violation: a row of the batch is there after all.
constexpr const char* kDuplicate = "23505";

// "2024-03-05 14:07:33+00": a form the server reads the same whatever its
// DateStyle.
void UtcTimestamp(TCopyRow& row, int64_t seconds) {
  const time_t moment = static_cast<time_t>(seconds);
  struct tm parts {};
  gmtime_r(&moment, &parts);
  char text[48];
  std::snprintf(text, sizeof text, "%04d-%02d-%02d %02d:%02d:%02d+00", parts.tm_year + 1900, parts.tm_mon + 1,
                parts.tm_mday, parts.tm_hour, parts.tm_min, parts.tm_sec);
  row.Text(text);
}

// Hundredths as the numeric text the server reads: 1250 → "12.50".
std::string DecimalText(int64_t hundredths) {
  const bool negative = hundredths < 0;
  const uint64_t magnitude = negative ? 0 - static_cast<uint64_t>(hundredths) : static_cast<uint64_t>(hundredths);
  char text[32];
  std::snprintf(text, sizeof text, "%s%llu.%02llu", negative ? "-" : "", static_cast<unsigned long long>(magnitude / 100),
                static_cast<unsigned long long>(magnitude % 100));
  return text;
}

// The rows in COPY's text form, in the order of kColumns.
std::string CopyData(const std::string& installation_id, const std::vector<const TCentralJob*>& jobs) {
  std::string data;
  data.reserve(jobs.size() * 200);
  for (const TCentralJob* job : jobs) {
    TCopyRow row(data);
    row.Text(installation_id).Int(job->job_key);
    UtcTimestamp(row, job->submitted);
    row.Int(job->job_id).Text(job->printer).Text(job->computer).Text(job->user).Int(job->pages);
    row.Text(job->outcome);
    if (job->ended == 0)
      row.Null();
    else
      UtcTimestamp(row, job->ended);
    row.Int(job->copies).Int(job->doc_pages).Int(job->impressions).Int(job->sheets);
    row.Text(job->sides).Text(job->color_mode).Text(job->media).Int(job->number_up).Text(job->document_name);
    if (job->cost)
      row.Text(DecimalText(*job->cost));
    else
      row.Null();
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

// The batch's last record of each job, in the order of key and submission.
std::vector<const TCentralJob*> LastOfEachJob(std::span<const TCentralJob> jobs) {
  std::map<std::pair<int32_t, int64_t>, const TCentralJob*> last;
  for (const TCentralJob& job : jobs) last[{job.job_key, job.submitted}] = &job;
  std::vector<const TCentralJob*> distinct;
  distinct.reserve(last.size());
  for (const auto& [key, job] : last) distinct.push_back(job);
  return distinct;
}

}  // namespace

TDeliveryCounts DeliverJobs(TPgConnection& connection, TDeliverySession& session, const TInstallation& installation,
                            std::span<const TCentralJob> jobs) {
  if (installation.id.empty())
    throw ECentralError(TCentralFailure::kRecord, "Central log: the installation's id is empty");
  CheckStorable(jobs);
  if (jobs.empty()) return {};
  const std::vector<const TCentralJob*> distinct = LastOfEachJob(jobs);
  std::set<TMonth> months;
  int32_t lowest_key = distinct.front()->job_key, highest_key = distinct.back()->job_key;
  for (const TCentralJob* job : distinct) months.insert(MonthOf(job->submitted));
  const std::string id = ValidUtf8(installation.id);
  const std::string data = CopyData(id, distinct);
  const std::string what = "delivering " + std::to_string(jobs.size()) + " records";
  const int64_t batch = static_cast<int64_t>(jobs.size()), rows = static_cast<int64_t>(distinct.size());

  for (int attempt = 0;; ++attempt) {
    session.partitions.Ensure(connection, months);
    try {
      TTransaction transaction(connection);
      connection.Exec(kUpsertInstallation, {id, ValidUtf8(installation.host_name)}, what);
      TPgResult any = connection.Exec(kAnyInRange, {id, std::to_string(lowest_key), std::to_string(highest_key)},
                                      what);
      if (any.Text(0, 0) == "f") {
        // New records only (a backlog, the common case): straight in, at
        // the speed of COPY. Deliveries of one installation wait for each
        // other on its row in pagorix.installations (taken above), so this
        // one saw what another committed; should a row have come in by
        // other means, the batch takes the upsert instead.
        connection.Exec("SAVEPOINT straight_in", what);
        try {
          connection.CopyIn(std::string("COPY pagorix.jobs (") + kColumns + ") FROM STDIN", data, what);
          connection.Exec("RELEASE SAVEPOINT straight_in", what);
          transaction.Commit();
          return {rows, 0, batch - rows};
        } catch (const ECentralError& error) {
          if (error.sqlstate() != kDuplicate || connection.Closed()) throw;
          connection.Exec("ROLLBACK TO SAVEPOINT straight_in", what);
        }
      }
      if (!session.incoming_table) {
        // Gone with the transaction if it fails: made again then.
        connection.Exec(kCreateIncoming, "making the session's delivery table");
      }
      connection.CopyIn(std::string("COPY pagorix_incoming (") + kColumns + ") FROM STDIN", data, what);
      TPgResult counts = connection.Exec(kUpsertJobs, what);
      transaction.Commit();
      session.incoming_table = true;
      const int64_t existing = counts.Int(0, 0), written = counts.Int(0, 1);
      TDeliveryCounts result;
      result.inserted = rows - existing;
      result.updated = std::max<int64_t>(0, written - result.inserted);
      result.unchanged = batch - result.inserted - result.updated;
      return result;
    } catch (const ECentralError& error) {
      if (attempt > 0 || error.sqlstate() != kNoPartition || connection.Closed()) throw;
      session.partitions.Forget();
    }
  }
}

}  // namespace pagorix::central
