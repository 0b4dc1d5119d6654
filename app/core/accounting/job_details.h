// The accounting columns of a job listing, from the companion table
// jobs_detail.dbf beside the job log: one record per job, joined on
// NUM_DATE (the job key's text exactly as the job log stores it). The
// summary reads them (app/core/summary/detail_index.h).
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <variant>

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

}  // namespace pagorix::app
