// The submission time of a job log record, as the central log keys it.
//
// The central log's row is named by the installation, the job key and the
// submission time, so the time must come out the same whenever and from
// wherever the record is read: the job log, an archive file, the outbox,
// before and after the accounting record is written, and after the
// operator retyped the date or the time in the grid. It is worked out from
// the job key, which nobody edits:
//
//   key = ((Y*365 + M*31 + D - 730730) * 1440 + h*60 + m) * 1000 + J
//
// wrapped modulo 2^32. Knowing J (JOB_ID), key - J is T*1000 modulo 2^32,
// T being the minutes of the formula, which gives T modulo 2^29 and so T
// itself for the years 1491 to 2512. T gives the minute of the day (h, m)
// and the sum Y*365 + M*31 + D, which names one calendar day, or two: 25 to
// 31 December of a year have the sums of 1 to 7 January of the next. The
// year the record's date names (the accounting record's SUBMITTED, else
// DDATE, else the year an archive's date text holds) picks one of two;
// without it, December is taken.
//
// The seconds, which the key lacks, come from the accounting record's
// SUBMITTED (2026-12-19T09:13:05+03:00) when it names the same minute,
// else from TTIME (14:07:33, or another form of hours, minutes and seconds)
// when it names the same hour and minute, else they are 0.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

namespace pagorix::app {

// The UTC seconds of an ISO 8601 time with its offset
// (2026-12-19T09:13:05+03:00, or with Z); none when it is not one.
std::optional<int64_t> ParseIsoTime(std::string_view text);

// The year a date text names in any of the usual forms (05.03.2024,
// 2024-03-05, 3/5/24: a number of four digits, else the last number as a
// year of this century); 0 when it names none.
int YearOfDateText(std::string_view text);

// The record's submission time in UTC seconds; none when the key cannot be
// a key of that job id (key - job id is no multiple of 8) or falls outside
// the years above. `year_hint` is the year the record's date names (0:
// unknown), `time_text` TTIME, `submitted_iso` SUBMITTED ("" without an
// accounting record).
std::optional<int64_t> SubmissionTime(int32_t key, int32_t job_id, int year_hint, std::string_view time_text,
                                      std::string_view submitted_iso);

}  // namespace pagorix::app
