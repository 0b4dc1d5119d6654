// The submission time the central log keys a record by: worked out from
// the job key, the same whatever else the record holds, with the seconds
// of the accounting record or of TTIME.
#include "app/core/central/submission_time.h"

#include <gtest/gtest.h>

#include "app/core/core_test_support.h"
#include "app/core/tables/job_record.h"
#include "platform/datetime.h"

namespace pagorix::app {
namespace {

using testing::At;

std::string Hms(int64_t seconds) {
  const platform::UtcDateTime utc = platform::UtcFromUnixSeconds(seconds);
  char text[16];
  std::snprintf(text, sizeof text, "%02d:%02d:%02d", utc.hour, utc.minute, utc.second);
  return text;
}

// Every moment comes back from its key, with its seconds from TTIME: keys
// that wrapped and keys that did not, both sides of the wrap, leap days,
// and the days of December whose sums January shares.
TEST(SubmissionTime, ComesBackFromTheKeyWithTheSecondsOfTtime) {
  const int64_t moments[] = {
      At(2024, 3, 5, 14, 7, 33),    At(2003, 1, 2, 10, 30, 5),    At(2005, 12, 24, 7, 23, 59),
      At(2005, 12, 24, 7, 24, 0),   At(2024, 2, 29, 23, 59, 59),  At(2026, 12, 25, 0, 0, 1),
      At(2026, 12, 31, 23, 59, 58), At(2027, 1, 1, 0, 0, 0),      At(2027, 1, 7, 12, 0, 30),
      At(2001, 6, 15, 8, 0, 0),     At(2099, 12, 31, 18, 45, 12), At(1999, 12, 31, 23, 59, 59),
  };
  for (const int64_t moment : moments) {
    for (const int32_t job_id : {1, 12, 999, 65535, 2147483647}) {
      const int32_t key = JobKey(moment, job_id);
      const int year = platform::UtcFromUnixSeconds(moment).year;
      SCOPED_TRACE(std::to_string(moment) + " job " + std::to_string(job_id));
      EXPECT_EQ(SubmissionTime(key, job_id, year, Hms(moment), ""), moment);
    }
  }
}

// The accounting record's SUBMITTED (local, with its offset) gives the
// seconds and the year; what the operator typed into DDATE or TTIME then
// changes nothing, so a record edited in the grid keeps its row.
TEST(SubmissionTime, TheAccountingRecordsTimeOutweighsEditedDateAndTime) {
  const int64_t moment = At(2026, 12, 28, 21, 5, 17);
  const int32_t key = JobKey(moment, 44);
  const std::string submitted = "2026-12-29T00:05:17+03:00";
  EXPECT_EQ(SubmissionTime(key, 44, 2026, "21:05:17", submitted), moment);
  EXPECT_EQ(SubmissionTime(key, 44, 2031, "09:00:00", submitted), moment);
  EXPECT_EQ(SubmissionTime(key, 44, 0, "", submitted), moment);
  // A SUBMITTED of another minute (a damaged record) is not taken.
  EXPECT_EQ(SubmissionTime(key, 44, 2026, "21:05:17", "2026-12-29T00:06:17+03:00"), moment);
}

TEST(SubmissionTime, SecondsFromTheTimeTextOnlyWhenItNamesTheKeysMinute) {
  const int64_t moment = At(2024, 3, 5, 14, 7, 33);
  const int32_t key = JobKey(moment, 12);
  const int64_t minute = At(2024, 3, 5, 14, 7, 0);
  struct Case {
    const char* time_text;
    int64_t expected;
  };
  const Case cases[] = {
      {"14:07:33", moment}, {"14.07.33", moment}, {"2:07:33 PM", moment},  // other forms of the same time
      {"14:07", minute},    {"", minute},         {"15:07:33", minute},    // no seconds, or another minute
      {"14:07:61", minute},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.time_text);
    EXPECT_EQ(SubmissionTime(key, 12, 2024, c.time_text, ""), c.expected);
  }
}

// 25 to 31 December of a year and 1 to 7 January of the next have the same
// keys; the record's year decides, and without one December is taken.
TEST(SubmissionTime, TheYearPicksBetweenDecemberAndTheJanuaryAfter) {
  const int64_t december = At(2026, 12, 27, 10, 0, 0);
  const int64_t january = At(2027, 1, 3, 10, 0, 0);
  ASSERT_EQ(JobKey(december, 7), JobKey(january, 7));
  const int32_t key = JobKey(december, 7);
  EXPECT_EQ(SubmissionTime(key, 7, 2026, "10:00:00", ""), december);
  EXPECT_EQ(SubmissionTime(key, 7, 2027, "10:00:00", ""), january);
  EXPECT_EQ(SubmissionTime(key, 7, 0, "10:00:00", ""), december);
  EXPECT_EQ(SubmissionTime(key, 7, 1990, "10:00:00", ""), december);
}

TEST(SubmissionTime, AKeyThatNoTimeOfThatJobGivesIsRefused) {
  const int32_t key = JobKey(At(2024, 3, 5, 14, 7, 33), 12);
  EXPECT_FALSE(SubmissionTime(key, 13, 2024, "14:07:33", ""));
  EXPECT_FALSE(SubmissionTime(key + 4, 12, 2024, "14:07:33", ""));
  // The key of 2003-01-02 10:30 belongs to job 5 (key - id is a multiple
  // of 1000 there), and no other id within it.
  EXPECT_TRUE(SubmissionTime(573750005, 5, 2003, "", ""));
  EXPECT_FALSE(SubmissionTime(573750005, 6, 2003, "", ""));
}

TEST(ParseIsoTime, OffsetsAndForms) {
  EXPECT_EQ(ParseIsoTime("2026-12-19T09:13:05+03:00"), At(2026, 12, 19, 6, 13, 5));
  EXPECT_EQ(ParseIsoTime("2026-12-19T09:13:05-05:30"), At(2026, 12, 19, 14, 43, 5));
  EXPECT_EQ(ParseIsoTime("2026-12-19T09:13:05Z"), At(2026, 12, 19, 9, 13, 5));
  EXPECT_EQ(ParseIsoTime("2026-01-01T01:00:00+10:00"), At(2025, 12, 31, 15, 0, 0));
  for (const char* bad : {"", "2026-12-19", "2026-12-19T09:13:05", "2026-13-19T09:13:05+03:00",
                          "2026-02-30T09:13:05+03:00", "2026-12-19T25:13:05+03:00", "2026-12-19T09:13:05+3:00"})
    EXPECT_FALSE(ParseIsoTime(bad)) << bad;
}

TEST(YearOfDateText, TheUsualShortDateForms) {
  struct Case {
    const char* text;
    int year;
  };
  const Case cases[] = {
      {"05.03.2024", 2024}, {"2024-03-05", 2024}, {"3/5/2024", 2024}, {"05/03/24", 2024}, {"5.3.26", 2026}, {"", 0},
      {"нет даты", 0},      {"05.03.123", 0},
  };
  for (const Case& c : cases) EXPECT_EQ(YearOfDateText(c.text), c.year) << c.text;
}

}  // namespace
}  // namespace pagorix::app
