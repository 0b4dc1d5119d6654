/*
 * Reads the job rows a summary query selects through a server-side cursor and passes them one at a
 * time to the caller's sink. RangeCondition builds the WHERE clause and fills the parameters, so a
 * stream and a summary of the same query choose rows by the same rule. The cursor exists only
 * inside its transaction, which therefore stays open from DECLARE to CLOSE while the sink runs
 * between fetches.
 */
#include "central/job_stream.h"

namespace pagorix::central {

int64_t StreamJobs(TPgConnection& connection, const TSummaryQuery& query, const TJobSink& sink, int rows_per_fetch) {
  TParams params;
  const std::string condition = RangeCondition(query, params);
  TTransaction transaction(connection, "BEGIN ISOLATION LEVEL REPEATABLE READ READ ONLY");
  connection.Exec(
      "DECLARE pagorix_jobs NO SCROLL CURSOR FOR "
      "SELECT j.installation_id, j.job_key, extract(epoch FROM j.submitted)::bigint, j.job_id, j.printer, "
      "j.computer, j.user_name, j.pages, j.outcome, extract(epoch FROM j.ended)::bigint, j.copies, j.doc_pages, "
      "j.impressions, j.sheets, j.sides, j.color_mode, j.media, j.number_up, j.document_name, "
      "(j.cost * 100)::bigint "
      "FROM pagorix.jobs j WHERE " +
          condition + " ORDER BY j.submitted, j.installation_id, j.job_key",
      params, "reading the central log's jobs");
  // The count is at least 1: FETCH 0 would return no row and end the loop at once, and a negative
  // count would ask a NO SCROLL cursor to go backward.
  const std::string fetch = "FETCH " + std::to_string(std::max(1, rows_per_fetch)) + " FROM pagorix_jobs";
  int64_t count = 0;
  // One object is reused for the whole stream, so a sink that keeps a job must copy it.
  TStreamedJob streamed;
  for (;;) {
    TPgResult rows = connection.Exec(fetch, "reading the central log's jobs");
    if (rows.Rows() == 0) break;
    for (int row = 0; row < rows.Rows(); ++row) {
      TCentralJob& job = streamed.job;
      streamed.installation_id.assign(rows.Text(row, 0));
      job.job_key = static_cast<int32_t>(rows.Int(row, 1));
      job.submitted = rows.Int(row, 2);
      job.job_id = static_cast<int32_t>(rows.Int(row, 3));
      job.printer.assign(rows.Text(row, 4));
      job.computer.assign(rows.Text(row, 5));
      job.user.assign(rows.Text(row, 6));
      job.pages = rows.Int(row, 7);
      job.outcome.assign(rows.Text(row, 8));
      job.ended = rows.Int(row, 9);
      job.copies = static_cast<int32_t>(rows.Int(row, 10));
      job.doc_pages = rows.Int(row, 11);
      job.impressions = rows.Int(row, 12);
      job.sheets = rows.Int(row, 13);
      job.sides.assign(rows.Text(row, 14));
      job.color_mode.assign(rows.Text(row, 15));
      job.media.assign(rows.Text(row, 16));
      job.number_up = static_cast<int32_t>(rows.Int(row, 17));
      job.document_name.assign(rows.Text(row, 18));
      // Cleared first, or an unpriced job would keep the cost of the row before it. A cost of
      // 12.34 arrives as 1234.
      job.cost.reset();
      if (!rows.IsNull(row, 19)) job.cost = rows.Int(row, 19);
      sink(streamed);
      ++count;
    }
  }
  connection.Exec("CLOSE pagorix_jobs", "reading the central log's jobs");
  transaction.Commit();
  return count;
}

}  // namespace pagorix::central
