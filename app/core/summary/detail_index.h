// The accounting records of jobs_detail.dbf, found by job key while a
// summary reads the job log (the table beside it, joined on NUM_DATE: the
// key's text exactly as the job log stores it). The table is read once
// into a sorted list of keys, each with its record number, the local
// day of its submission and its cost (36 bytes a record), and a record's values are
// read when its job is written; the records themselves are never all
// held.
//
// Fields are found by name: a field the table lacks gives no column, a
// missing table gives none at all, and a table that cannot be read gives
// none and says why. When several records share a key, the last one
// counts (it was written last); records marked deleted do not count.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app/core/accounting/job_details.h"
#include "app/core/summary/submission_time.h"
#include "dbf/Dbf.h"
#include "dbf/Dbf_RecordScan.h"

namespace pagorix::app {

class TDetailIndex {
 public:
  // The key field's width: a longer key has no record.
  static constexpr size_t kKeyWidth = 20;
  struct Entry {
    std::array<char, kKeyWidth> key;  // blank-free text, NUL-padded
    int32_t record;
    int32_t submitted_day;  // kNoDay when SUBMITTED is empty or of another form
    int64_t cost;           // COST in minor units; kNoCost when empty or missing
  };
  static constexpr int32_t kNoDay = INT32_MIN;
  static constexpr int64_t kNoCost = INT64_MIN;

  // Reads the table at `table_path` (shared, read-only).
  explicit TDetailIndex(const std::string& table_path);
  TDetailIndex(const TDetailIndex&) = delete;
  TDetailIndex& operator=(const TDetailIndex&) = delete;

  // The columns the table has, in DetailColumns() order.
  const std::vector<const TDetailColumn*>& Columns() const { return columns_; }
  // Why the table could not be read (UTF-8); empty when it was read or
  // does not exist.
  const std::string& Problem() const { return problem_; }

  // The entry of the key's last record; null when it has none.
  const Entry* Find(std::string_view key) const;
  // The entry's record: one value per column, and the local time of the
  // job's submission when SUBMITTED holds one.
  void Read(const Entry& entry, std::vector<TDetailValue>& values, std::optional<TLocalMoment>& submitted);

 private:
  void Load();

  std::string path_;
  dbf::TDbf table_;
  std::vector<const TDetailColumn*> columns_;
  std::vector<dbf::TScanField> fields_;  // one per column
  std::optional<dbf::TScanField> submitted_;
  std::optional<dbf::TScanField> cost_;
  std::vector<Entry> entries_;           // by key
  std::vector<uint8_t> image_;
  std::string problem_;
};

}  // namespace pagorix::app
