// Pieces of the report, export and archive tests: a job log and a report
// table in a temporary folder, fixed format settings and code pages, and
// observers that record what the window would show.
#pragma once

#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "app/core/reports/report_progress.h"
#include "app/core/tables/job_tables.h"
#include "dataset/FormatSettings.h"
#include "dbf/Dbf.h"
#include "platform/clock.h"
#include "platform/codepage.h"
#include "support/recording_opener.h"
#include "support/temp_dir.h"
#include "workbook/application.h"

namespace pagorix::app::testing {

// Gives report tests a job log and a report table on disk, with format settings, code pages and
// clock pinned so that expected texts can be written out literally. The fixture's constructor
// saves the process-wide settings and replaces them before it opens either table; the destructor
// closes both tables before it puts the settings back. Tests fill the log through Add, run the
// code under test and read a table back as text through RowsOf. The progress observer keeps the
// whole sequence of status texts but just the latest position.
struct RecordingProgress final : TProgressObserver {
  void SetStatusText(std::string_view text) override { statuses.emplace_back(text); }
  void ShowProgress(bool value) override {
    visible = value;
    // Counts calls, not changes: a repeated ShowProgress(true) adds one too, so one show and one
    // hide give exactly 2.
    ++visibility_changes;
  }
  void SetProgress(int value, int max) override {
    position = value;
    maximum = max;
  }
  std::vector<std::string> statuses;
  bool visible = false;
  int visibility_changes = 0;
  int position = 0;
  int maximum = 0;
};

using pagorix::testing::RecordingOpener;

struct LogRecord {
  std::string printer;
  std::string date;  // YYYY-MM-DD, empty: none
  std::string computer;
  std::string user;
  int64_t pages;
  // Same time of day as the fixture's clock.
  std::string time = "14:07:33";
};

// The report table's rows as text: PRINTER|DDATE (YYYY-MM-DD)|TTIME|COMPNAME|USERNAME|TOTALPGS.
inline std::vector<std::string> RowsOf(dbf::TDbf& table) {
  std::vector<std::string> rows;
  // Moves the table's own cursor and leaves it at the end, so a caller that needs a current record
  // must position the table again.
  for (table.First(); !table.Eof(); table.Next()) {
    std::string date;
    // A null date becomes an empty part, so such a row reads P1||14:07:33 and so on.
    if (!table.FieldByName("DDATE").IsNull()) {
      const platform::DateParts parts = platform::DecodeDateTime(table.FieldByName("DDATE").AsDateTime());
      char text[16];
      std::snprintf(text, sizeof text, "%04d-%02d-%02d", parts.year, parts.month, parts.day);
      date = text;
    }
    rows.push_back(table.FieldByName("PRINTER").AsString() + "|" + date + "|" + table.FieldByName("TTIME").AsString() +
                   "|" + table.FieldByName("COMPNAME").AsString() + "|" + table.FieldByName("USERNAME").AsString() +
                   "|" + table.FieldByName("TOTALPGS").AsString());
  }
  return rows;
}

// Day-month-year with full stops, 24-hour time with colons, code pages
// 1251/866, and a clock at 2024-03-05 14:07:33, for the whole test.
class ReportFixture : public ::testing::Test {
 protected:
  // Copied before the body installs the test's settings, since the destructor has to restore the
  // earlier ones.
  ReportFixture() : saved_settings_(dataset::FormatSettings()) {
    dataset::TFormatSettings settings;
    settings.date_separator = '.';
    settings.time_separator = ':';
    // The slash stands for the date separator set above, so 5 March 2024 reads 05.03.2024.
    settings.short_date_format = "dd/mm/yyyy";
    settings.long_time_format = "hh:nn:ss";
    dataset::SetFormatSettings(settings);
    saved_ansi_ = dbf::DbfGlobals().AnsiCodePage();
    saved_oem_ = dbf::DbfGlobals().OemCodePage();
    dbf::DbfGlobals().SetCodePagesForTesting(1251, 866);
    platform::SetClockForTesting([] { return platform::LocalTime{2024, 3, 5, 14, 7, 33, 0}; });

    data_path = dir.File("data");
    reports_path = dir.File("reports");
    std::filesystem::create_directories(data_path);
    std::filesystem::create_directories(reports_path);
    DeclareJobLog(job_log);
    job_log.SetFilePath(data_path);
    job_log.SetTableName("main.dbf");
    job_log.Open();
    DeclareReport(report);
    report.SetFilePath(data_path);
    report.SetTableName("report.dbf");
    report.Open();
    excel.reports_folder = reports_path;
    // Points into this fixture, so no copy of these options may be used after the test ends.
    excel.opener = &opener;
  }
  ~ReportFixture() override {
    job_log.Close();
    report.Close();
    platform::SetClockForTesting({});
    dbf::DbfGlobals().SetCodePagesForTesting(saved_ansi_, saved_oem_);
    dataset::SetFormatSettings(saved_settings_);
  }

  // Appends a job log record; texts are UTF-8 and stored in the ANSI code page.
  void Add(const LogRecord& record, int job_id = 0) {
    // Static, so numbering runs on from test to test within one process; a test that checks an id
    // should pass job_id. An id passed in leaves the counter where it is.
    static int next_id = 1;
    const int id = job_id ? job_id : next_id++;
    job_log.Append();
    job_log.FieldByName("JOB_ID").SetAsString(std::to_string(id));
    // The added million keeps text order equal to number order: ids 9 and 10 become 1000009 and
    // 1000010, whereas "9" would sort after "10".
    job_log.FieldByName("NUM_DATE").SetAsString(std::to_string(1000000 + id));
    // Without a date the field is never set, which gives the null that RowsOf shows as an empty
    // part.
    if (!record.date.empty()) {
      int year = 0, month = 0, day = 0;
      std::sscanf(record.date.c_str(), "%d-%d-%d", &year, &month, &day);
      job_log.FieldByName("DDATE").SetAsDateTime(static_cast<double>(platform::DaysFromCivil(year, month, day)));
    }
    job_log.FieldByName("TTIME").SetAsString(record.time);
    job_log.FieldByName("PRINTER").SetAsString(Ansi(record.printer));
    job_log.FieldByName("COMPNAME").SetAsString(Ansi(record.computer));
    job_log.FieldByName("USERNAME").SetAsString(Ansi(record.user));
    job_log.FieldByName("TOTALPGS").SetAsLargeInt(record.pages);
    job_log.Post();
  }
  // The 1251 here must match the ANSI code page set in the constructor.
  static std::string Ansi(const std::string& utf8) { return platform::FromUtf8(1251, utf8); }

  pagorix::testing::TempDir dir;
  std::string data_path;
  std::string reports_path;
  dbf::TDbf job_log;
  dbf::TDbf report;
  RecordingProgress progress;
  RecordingOpener opener;
  workbook::ApplicationOptions excel;

 private:
  dataset::TFormatSettings saved_settings_;
  int saved_ansi_ = 1252;
  int saved_oem_ = 437;
};

}  // namespace pagorix::app::testing
