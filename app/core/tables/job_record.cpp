#include "app/core/tables/job_record.h"

#include <cstdio>
#include <ctime>

#include "platform/codepage.h"

namespace pagorix::app {

int32_t JobKey(const spooler::UtcDateTime& submitted, int32_t job_id) {
  // Unsigned arithmetic wraps modulo 2^32 by definition; the result is the
  // same bit pattern as wrapping signed arithmetic.
  const auto u = [](int value) { return static_cast<uint32_t>(value); };
  uint32_t days = u(submitted.year) * 365u + u(submitted.month) * 31u + u(submitted.day) - 730730u;
  uint32_t minutes = days * 1440u + u(submitted.hour) * 60u + u(submitted.minute);
  return static_cast<int32_t>(minutes * 1000u + u(job_id));
}

bool FindJob(dbf::TDbf& table, int32_t key) {
  return table.FindFirstByKey("NUM_DATE", dataset::Variant(std::to_string(key)));
}

std::string ProgramText(const std::string& utf8, bool& lost) {
  bool lost_here = false;
  std::string text = platform::FromUtf8(dbf::DbfGlobals().AnsiCodePage(), utf8, &lost_here);
  lost = lost || lost_here;
  return text;
}

std::string ProgramText(const std::string& utf8) {
  bool lost = false;
  return ProgramText(utf8, lost);
}

std::string LocalIsoTime(int64_t unix_seconds) {
  if (unix_seconds == 0) return {};
  const std::time_t seconds = static_cast<std::time_t>(unix_seconds);
  std::tm local{};
  if (!::localtime_r(&seconds, &local)) return {};
  const long offset_minutes = local.tm_gmtoff / 60;
  const long offset = offset_minutes < 0 ? -offset_minutes : offset_minutes;
  char text[96];
  std::snprintf(text, sizeof text, "%04d-%02d-%02dT%02d:%02d:%02d%c%02ld:%02ld", local.tm_year + 1900,
                local.tm_mon + 1, local.tm_mday, local.tm_hour, local.tm_min, local.tm_sec,
                offset_minutes < 0 ? '-' : '+', offset / 60, offset % 60);
  return text;
}

int64_t UnixSeconds(const spooler::UtcDateTime& utc) {
  std::tm parts{};
  parts.tm_year = utc.year - 1900;
  parts.tm_mon = utc.month - 1;
  parts.tm_mday = utc.day;
  parts.tm_hour = utc.hour;
  parts.tm_min = utc.minute;
  parts.tm_sec = utc.second;
  return static_cast<int64_t>(::timegm(&parts));
}

}  // namespace pagorix::app
