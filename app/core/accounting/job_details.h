// The accounting columns of a job listing, from the companion table
// jobs_detail.dbf beside the job log: one record per job, joined on
// NUM_DATE (the job key's text exactly as the job log stores it). Fields
// are found by name: a field the table lacks gives no column, a missing
// table gives none at all, and a table that cannot be read gives none and
// says why. When several records share a key, the last one counts (it was
// written last).
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace pagorix::app {

inline constexpr std::string_view kJobDetailsTable = "jobs_detail.dbf";

struct TDetailColumn {
  std::string_view field;
  std::string_view title;  // the column title in reports (UTF-8)
  bool number;
};

// Every column the table may give, in the table's field order (its
// NUM_DATE and JOB_ID are the job log's own and give none).
std::span<const TDetailColumn> DetailColumns();

// Text (UTF-8) or a number; empty when the job has no record or the value
// is empty.
using TDetailValue = std::variant<std::monostate, std::string, int64_t>;

struct TJobDetails {
  // The columns the table has, in DetailColumns() order.
  std::vector<const TDetailColumn*> columns;
  // values[i]: the values of job keys[i], one per column (all empty for a
  // job without a record).
  std::vector<std::vector<TDetailValue>> values;
  // Why the table could not be read (UTF-8); empty when it was read or
  // does not exist.
  std::string problem;
};

// Reads the table at `table_path` once and picks the records of `keys`
// (NUM_DATE texts as the job log stores them, blanks at the end removed).
TJobDetails ReadJobDetails(const std::string& table_path, const std::vector<std::string>& keys);

}  // namespace pagorix::app
