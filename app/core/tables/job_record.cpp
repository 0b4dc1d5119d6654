/*
 * Turns the spooler's job entries into keyed jobs, finds their records by that key, and prepares
 * the texts and times written with them. A key depends on the submission minute in UTC and the job
 * number alone, so the same job gets the same key at every scan.
 */
#include "app/core/tables/job_record.h"

#include <cstdio>
#include <cstdlib>
#include <utility>

#include "app/core/tables/program_code_page.h"
#include "platform/codepage.h"
#include "platform/datetime.h"

namespace pagorix::app {

int32_t JobKey(int64_t submitted_at, int32_t job_id) {
  const platform::UtcDateTime submitted = platform::UtcFromUnixSeconds(submitted_at);
  // Unsigned arithmetic wraps modulo 2^32 by definition; the result is the
  // same bit pattern as wrapping signed arithmetic.
  const auto u = [](int value) { return static_cast<uint32_t>(value); };
  // Example: job 7 submitted 2026-12-19 06:13 UTC gives 9151 days, then 13177813 minutes, then
  // 13177813007, which wraps to the key 292911119.
  uint32_t days = u(submitted.year) * 365u + u(submitted.month) * 31u + u(submitted.day) - 730730u;
  uint32_t minutes = days * 1440u + u(submitted.hour) * 60u + u(submitted.minute);
  return static_cast<int32_t>(minutes * 1000u + u(job_id));
}

TKeyedJob WithKey(spooler::JobEntry entry) {
  // The key is worked out before the entry is moved from.
  const int32_t key = JobKey(entry.submitted_at, entry.job_id);
  return {std::move(entry), key};
}

std::vector<TKeyedJob> WithKeys(std::span<const spooler::JobEntry> entries) {
  std::vector<TKeyedJob> jobs;
  jobs.reserve(entries.size());
  for (const spooler::JobEntry& entry : entries) jobs.push_back(WithKey(entry));
  return jobs;
}

bool FindJob(dbf::TDbf& table, int32_t key) {
  // The tag holds text, so the number is looked up as decimal digits, with a minus sign when the
  // key wrapped below zero.
  return table.FindFirstByKey("NUM_DATE", dataset::Variant(std::to_string(key)));
}

std::string ProgramText(const std::string& utf8, bool& lost) {
  bool lost_here = false;
  std::string text = platform::FromUtf8(ProgramCodePage(), utf8, &lost_here);
  // The flag is only ever raised, so one variable can gather the losses of several calls.
  lost = lost || lost_here;
  return text;
}

std::string ProgramText(const std::string& utf8) {
  bool lost = false;
  return ProgramText(utf8, lost);
}

std::string LocalIsoTime(int64_t unix_seconds) {
  platform::LocalDateTime local;
  if (unix_seconds == 0 || !platform::LocalFromUnixSeconds(unix_seconds, local)) return {};
  // The sign is taken from the whole offset and the digits from its absolute value: -1800 seconds
  // gives -30 minutes and "-00:30", where the hours alone would be 0 and lose the sign.
  const int64_t offset_minutes = local.utc_offset_seconds / 60;
  const int64_t offset = std::llabs(offset_minutes);
  char text[96];
  std::snprintf(text, sizeof text, "%04d-%02d-%02dT%02d:%02d:%02d%c%02lld:%02lld", local.year, local.month,
                local.day, local.hour, local.minute, local.second, offset_minutes < 0 ? '-' : '+',
                static_cast<long long>(offset / 60), static_cast<long long>(offset % 60));
  return text;
}

}  // namespace pagorix::app
