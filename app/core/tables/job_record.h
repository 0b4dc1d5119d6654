// One job as the program's tables hold it: the job key that identifies it
// across scans (its decimal text is NUM_DATE in main.dbf and in
// jobs_detail.dbf), the lookup of its record by that key, the spooler's
// text in the program's code page, and the job's times as the accounting
// record and the watch log write them.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "dbf/Dbf.h"
#include "spooler/spooler.h"

namespace pagorix::app {

// ((Y*365 + M*31 + D - 730730) * 1440 + h*60 + m) * 1000 + J over the UTC
// date and time of `submitted_at` (Unix seconds), every step wrapping
// modulo 2^32 (two's complement). Seconds do not count.
int32_t JobKey(int64_t submitted_at, int32_t job_id);

// A job the spooler reported, with its key, worked out once when the job
// is taken from a listing.
struct TKeyedJob {
  spooler::JobEntry entry;
  int32_t key = 0;
};
TKeyedJob WithKey(spooler::JobEntry entry);
std::vector<TKeyedJob> WithKeys(std::span<const spooler::JobEntry> entries);

// Moves `table` (the job log or the accounting table) to the first active
// record, in physical order, whose NUM_DATE holds the key's text; false
// when there is none. Through the NUM_DATE tag: a seek, not a scan.
bool FindJob(dbf::TDbf& table, int32_t key);

// Spooler text (UTF-8) in the program's code page; `lost` is set when the
// code page lacks some of its characters (they become '?').
std::string ProgramText(const std::string& utf8);
std::string ProgramText(const std::string& utf8, bool& lost);

// Unix seconds as local time with its UTC offset, 2026-12-19T09:13:05+03:00;
// empty for 0.
std::string LocalIsoTime(int64_t unix_seconds);

}  // namespace pagorix::app
