// The summary counts by the local day of each submission while the job
// log keeps UTC: at 01:00 in Kyiv "today" holds the jobs printed minutes
// before (their UTC date is yesterday's), a job printed at 00:30 on
// 1 February belongs to February, and zones east and west of UTC move the
// day their own way, daylight saving time included. A job's accounting
// record gives its local time as it was recorded. The sheets and CSV files
// say which clock their days and times are of.
#include <gtest/gtest.h>

#include "app/core/summary/submission_time.h"
#include "app/core/summary/summary.h"
#include "app/core/summary/summary_csv.h"
#include "app/core/summary/summary_workbook.h"
#include "app/core/summary_test_support.h"
#include "workbook/xlsx_book.h"

namespace pagorix::app {
namespace {

using pagorix::testing::ReadXlsxBook;
using pagorix::testing::ScopedTimeZone;

class SummaryClockTest : public testing::SummaryFixture {
 protected:
  // A job submitted at the UTC date and time given (as the job log keeps it).
  void AddUtc(const char* date, const char* time, const char* user, int id) {
    Add({"P1", date, "A", user, 1, time}, id);
  }
  TSummary Summary(const TSummaryPeriod& period) {
    TSummaryRequest request;
    request.period = period;
    TProgressBar bar(progress);
    return BuildSummary(job_log, data_path + "/jobs_detail.dbf", request, bar);
  }
  static std::vector<std::string> Users(const TSummary& summary) {
    std::vector<std::string> users;
    for (const TSummaryTotal& total : summary.users) users.push_back(total.name);
    std::sort(users.begin(), users.end());
    return users;
  }
  static void SetClock(int year, int month, int day, int hour, int minute) {
    platform::SetClockForTesting([=] { return platform::LocalTime{year, month, day, hour, minute, 0, 0}; });
  }
};

// The jobs of the night of 31 January to 1 February in Kyiv (UTC+2): two
// after local midnight (one with an accounting record), one before it.
TEST_F(SummaryClockTest, TodayAndLastMonthFollowTheLocalClockAtNightAndAtNoon) {
  const ScopedTimeZone kyiv("Europe/Kyiv");
  AddUtc("2026-01-31", "21:59:59", "before-midnight", 1);  // 23:59:59 on 31 January
  AddUtc("2026-01-31", "22:30:00", "after-midnight", 2);   // 00:30 on 1 February
  AddUtc("2026-01-31", "22:45:00", "recorded", 3);
  testing::CreateJobDetails(data_path, {{"1000003", "completed", 1, 1, "", ""}});
  {
    dbf::TDbf details;
    details.SetTableName(data_path + "/jobs_detail.dbf");
    details.Open();
    details.First();
    details.Edit();
    details.FieldByName("SUBMITTED").SetAsString("2026-02-01T00:45:00+02:00");
    details.Post();
  }
  // At 01:00 and at noon of 1 February; and the monthly timer's run at 00:15.
  for (const int hour : {1, 12}) {
    SetClock(2026, 2, 1, hour, 0);
    const TSummary today = Summary(PresetPeriod(TPeriodPreset::kToday, platform::Now()));
    EXPECT_EQ(today.jobs, 2) << hour;
    EXPECT_EQ(Users(today), (std::vector<std::string>{"after-midnight", "recorded"})) << hour;
    ASSERT_EQ(today.days.size(), 1u);
    EXPECT_EQ(IsoDate(today.days[0].day), "2026-02-01");
  }
  SetClock(2026, 2, 1, 0, 15);
  const TSummary january = Summary(PresetPeriod(TPeriodPreset::kLastMonth, platform::Now()));
  EXPECT_EQ(Users(january), std::vector<std::string>{"before-midnight"});
  EXPECT_EQ(IsoDate(january.days.at(0).day), "2026-01-31");

  // The jobs are listed with their local date and time, under titles that
  // say so; the overview names the clock.
  SetClock(2026, 2, 1, 1, 0);
  const TSummary today = Summary(PresetPeriod(TPeriodPreset::kToday, platform::Now()));
  excel.opener = nullptr;
  const pagorix::testing::XlsxBook book = ReadXlsxBook(WriteSummaryWorkbook(today, excel, progress));
  EXPECT_EQ(book.Rows("Задания", 1, 'B'),
            (std::vector<std::string>{"Дата (местное время)|Время (местное)", "2026-02-01T00:00:00|00:30:00",
                                      "2026-02-01T00:00:00|00:45:00"}));
  EXPECT_EQ(book.Value("Задания", "H1"), "Отправлено");
  EXPECT_EQ(book.Value("Задания", "H3"), "2026-02-01 00:45:00 +02:00");
  EXPECT_EQ(book.Value("Дни", "A1"), "Дата (местное время)");
  EXPECT_EQ(book.Value("Сводка", "A10"), "Даты и время");
  EXPECT_EQ(book.Value("Сводка", "B10"), "местное время, пояс Europe/Kyiv (UTC+02:00)");
  const std::string csv = dir.File("jobs.csv");
  WriteSummaryCsv(today, "jobs", csv);
  const std::vector<std::string> rows = testing::CsvRows(csv);
  ASSERT_EQ(rows.size(), 3u);
  EXPECT_EQ(rows[0].substr(0, rows[0].find("|Принтер")), "Дата (местное время)|Время (местное)");
  EXPECT_EQ(rows[1].substr(0, 27), "2026-02-01|00:30:00|P1|A|af");
}

// UTC date and time to the local day and time of the process's zone.
TEST_F(SummaryClockTest, ZonesEastAndWestAndDaylightSavingTimeMoveTheDay) {
  const struct {
    const char* zone;
    const char* utc_date;
    const char* utc_time;
    const char* local_date;
    const char* local_time;
  } cases[] = {
      {"Asia/Vladivostok", "2026-01-31", "15:00:00", "2026-02-01", "01:00:00"},  // UTC+10
      {"Asia/Vladivostok", "2026-01-31", "13:59:59", "2026-01-31", "23:59:59"},
      {"America/New_York", "2026-02-01", "03:00:00", "2026-01-31", "22:00:00"},  // UTC-5
      {"America/New_York", "2026-07-01", "03:30:00", "2026-06-30", "23:30:00"},  // UTC-4 in summer
      {"America/New_York", "2026-07-01", "04:30:00", "2026-07-01", "00:30:00"},
      {"Europe/Kyiv", "2026-03-28", "22:30:00", "2026-03-29", "00:30:00"},  // UTC+2 before the change
      {"Europe/Kyiv", "2026-03-29", "21:30:00", "2026-03-30", "00:30:00"},  // UTC+3 after it
      {"Europe/Kyiv", "2026-03-29", "20:59:59", "2026-03-29", "23:59:59"},
      {"Europe/Kyiv", "2026-01-31", "10:30 PM", "2026-02-01", "00:30:00"},  // a 12-hour time
      {"UTC", "2026-01-31", "23:59:59", "2026-01-31", "23:59:59"},
  };
  int id = 0;
  for (const auto& c : cases) {
    const ScopedTimeZone zone(c.zone);
    ++id;
    Add({"P1", c.utc_date, "A", "u", 1, c.utc_time}, id);
    TSummaryRequest request;
    request.period = Days("2026-01-01", "2026-12-31");
    request.user = "u";
    TProgressBar bar(progress);
    const TSummary summary = BuildSummary(job_log, data_path + "/jobs_detail.dbf", request, bar);
    ASSERT_EQ(summary.jobs, 1) << c.zone << " " << c.utc_time;
    EXPECT_EQ(IsoDate(summary.days.at(0).day), c.local_date) << c.zone << " " << c.utc_date << " " << c.utc_time;
    TSummaryJob job;
    ASSERT_TRUE(summary.Jobs()->Next(job));
    EXPECT_EQ(IsoDate(job.date), c.local_date) << c.zone;
    EXPECT_EQ(job.time, c.local_time) << c.zone << " " << c.utc_time;
    job_log.Last();
    job_log.Delete();
  }
}

// A job with an accounting record counts on the local day it was recorded
// with, wherever the summary is made.
TEST_F(SummaryClockTest, TheAccountingRecordsLocalTimeCountsAsItWasRecorded) {
  AddUtc("2026-01-31", "22:30:00", "recorded-in-kyiv", 1);
  testing::CreateJobDetails(data_path, {{"1000001", "completed", 1, 1, "", ""}});
  {
    dbf::TDbf details;
    details.SetTableName(data_path + "/jobs_detail.dbf");
    details.Open();
    details.Edit();
    details.FieldByName("SUBMITTED").SetAsString("2026-02-01T00:30:00+02:00");
    details.Post();
  }
  const ScopedTimeZone new_york("America/New_York");
  const TSummary february = Summary(Days("2026-02-01", "2026-02-28"));
  EXPECT_EQ(february.jobs, 1);
  TSummaryJob job;
  ASSERT_TRUE(february.Jobs()->Next(job));
  EXPECT_EQ(job.time, "00:30:00");
  EXPECT_EQ(Summary(Days("2026-01-01", "2026-01-31")).jobs, 0);
}

TEST(SubmissionTime, ReadsTheFormsTheTablesHold) {
  EXPECT_EQ(LocalMomentFromIso("2026-12-19T09:13:05+03:00"),
            (TLocalMoment{platform::DaysFromCivil(2026, 12, 19), 9 * 3600 + 13 * 60 + 5}));
  for (const char* bad : {"", "2026-12-19", "2026-13-19T09:13:05+03:00", "2026-12-19 09:13:05", "2026-12-19T25:00:00"})
    EXPECT_FALSE(LocalMomentFromIso(bad)) << bad;
  const ScopedTimeZone utc("UTC");
  const int64_t day = platform::DaysFromCivil(2026, 1, 31);
  const struct {
    const char* text;
    int32_t second;
  } times[] = {{"14:07:33", 50853}, {"2:07:33 PM", 50853}, {"12:00 AM", 0}, {"12:30:00 PM", 45000}, {"9:05", 32700},
               {"23.59.59", 86399}};
  for (const auto& t : times) EXPECT_EQ(LocalMomentFromUtc(day, t.text), (TLocalMoment{day, t.second})) << t.text;
  for (const char* bad : {"", "14", "25:00:00", "13:00 PM", "0:00 AM", "1:2:3:4", "10:61:00"})
    EXPECT_FALSE(LocalMomentFromUtc(day, bad)) << bad;
}

}  // namespace
}  // namespace pagorix::app
