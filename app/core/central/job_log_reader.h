// The job log's records as the central log takes them: main.dbf with the
// accounting record of each job from jobs_detail.dbf, read beneath the
// datasets (record scans) through handles of their own, shared and read
// only, so that the program's own handles go on writing meanwhile (the
// engine's shared access: appends and edits under the tables' locks, the
// record count from the file's length, record locks that never block a
// read). A record is read whole, as one transfer.
//
// A record names a job when its NUM_DATE and JOB_ID are numbers (a row an
// operator added in the grid names none) and a submission time fits its
// key (submission_time.h). Its accounting record is the one of the same
// record number in jobs_detail.dbf when that holds the same key (capture
// writes both in one step, so the numbers go together), else the first
// one the NUM_DATE tag finds. Texts are converted from the tables' code
// page to UTF-8. Records marked deleted are read as they stand.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "central/central_log.h"
#include "dbf/Dbf.h"

namespace pagorix::app {

struct TLoggedJob {
  int32_t rec_no = 0;
  std::string key_text;                     // NUM_DATE as stored
  std::optional<central::TCentralJob> job;  // none: the record names no job
  bool has_detail = false;                  // an accounting record was found
  bool ended = false;                       // it says canceled, aborted or completed
};

// An accounting record's fields as the central log takes them (the
// accounting fields of `job`), with its SUBMITTED text.
struct TAccountingRecord {
  central::TCentralJob job;
  std::string submitted;
  bool ended = false;
};

// The accounting records of a jobs_detail.dbf, for job log records read
// in order: the record of the same number when it holds the job's key and
// is not marked deleted, else the first one not marked deleted that the
// NUM_DATE tag finds (the one capture keeps up to date).
class TAccountingLookup {
 public:
  // Opens the table shared and read only; throws what the table throws.
  explicit TAccountingLookup(const std::string& path);
  ~TAccountingLookup();
  TAccountingLookup(const TAccountingLookup&) = delete;
  TAccountingLookup& operator=(const TAccountingLookup&) = delete;

  // Whether the table has what the lookup needs (a NUM_DATE field).
  bool Usable() const;
  std::optional<TAccountingRecord> Find(int32_t rec_no, std::string_view key_text);
  // Forgets what it read ahead: the records may have changed since.
  void Restart();

 private:
  struct TState;
  std::unique_ptr<TState> state_;
};

// Fills `job` (its job log fields) with the submission time its key gives
// with `year_hint` and `time_text` (TTIME) and the accounting record, if
// any, whose fields it takes; false when no time fits the key.
bool CompleteJob(central::TCentralJob& job, int year_hint, std::string_view time_text,
                 const TAccountingRecord* accounting);

class TJobLogReader {
 public:
  // The tables at these paths; the accounting table need not exist.
  TJobLogReader(std::string job_log_path, std::string detail_path);
  ~TJobLogReader();
  TJobLogReader(const TJobLogReader&) = delete;
  TJobLogReader& operator=(const TJobLogReader&) = delete;

  // Closes both handles (the next read opens them again): a job log about
  // to be emptied or moved is let go.
  void Close();
  // The job log's records now; 0 when it does not exist. Opens the tables.
  int32_t RecordCount();
  // Appends records first..last (clipped to the log) to `out`, in order.
  void ReadRange(int32_t first, int32_t last, std::vector<TLoggedJob>& out);
  // NUM_DATE of a record ("" when there is none).
  std::string KeyText(int32_t rec_no);
  // The record of the job with this key (the first one not marked deleted).
  std::optional<int32_t> FindJob(int32_t key);

 private:
  bool Open();
  struct TTables;
  std::string job_log_path_, detail_path_;
  std::unique_ptr<TTables> tables_;
};

}  // namespace pagorix::app
