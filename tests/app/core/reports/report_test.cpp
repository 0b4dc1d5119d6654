// Reports: the full report's rows and sums, the selection report's copies,
// the columns that select nothing, the job log's position afterwards, the
// status texts and progress bar, and the clean-up after failures.
#include "app/core/reports/report.h"

#include <gtest/gtest.h>

#include <random>

#include "app/core/report_test_support.h"

namespace pagorix::app {
namespace {

using testing::LogRecord;
using testing::RowsOf;

class ReportTest : public testing::ReportFixture {
 protected:
  std::string Build(const std::optional<TReportSelection>& selection = std::nullopt) {
    return BuildReport(job_log, report, selection, excel, progress);
  }
  TReportSelection Select(const char* field_name, std::string value) {
    return TReportSelection{&job_log.FieldByName(field_name), std::move(value)};
  }
};

TEST_F(ReportTest, FullReportSumsPagesPerPrinterDateComputerAndUser) {
  Add({"P1", "2024-03-05", "A", "u1", 3});
  Add({"P1", "2024-03-05", "A", "u1", 2});
  Add({"P1", "2024-03-06", "A", "u1", 1});
  const std::string written = Build();
  EXPECT_EQ(RowsOf(report), (std::vector<std::string>{"P1|2024-03-05||A|u1|5", "P1|2024-03-06||A|u1|1"}));
  EXPECT_EQ(opener.paths, std::vector<std::string>{written});
  EXPECT_EQ(std::filesystem::path(written).parent_path(), std::filesystem::path(reports_path));
}

TEST_F(ReportTest, UserNamesDifferingInCaseAreTwoRows) {
  Add({"P1", "2024-03-05", "A", "u1", 3});
  Add({"P1", "2024-03-05", "A", "U1", 2});
  Add({"P1", "2024-03-05", "A", "u1", 4});
  Build();
  EXPECT_EQ(RowsOf(report), (std::vector<std::string>{"P1|2024-03-05||A|u1|7", "P1|2024-03-05||A|U1|2"}));
}

TEST_F(ReportTest, RowsFollowTheFirstOccurrenceOfTheirCombination) {
  Add({"P2", "2024-03-05", "B", "u2", 1});
  Add({"P1", "2024-03-05", "A", "u1", 1});
  Add({"P2", "2024-03-05", "B", "u2", 1});
  Add({"P1", "2024-03-04", "A", "u1", 1});
  Add({"P1", "", "A", "u1", 1});
  Add({"P1", "", "A", "u1", 2});
  Build();
  EXPECT_EQ(RowsOf(report), (std::vector<std::string>{"P2|2024-03-05||B|u2|2", "P1|2024-03-05||A|u1|1",
                                                      "P1|2024-03-04||A|u1|1", "P1|||A|u1|3"}));
}

TEST_F(ReportTest, PageSumsDoNotWrapAt32Bits) {
  Add({"P1", "2024-03-05", "A", "u1", 3000000000LL});
  Add({"P1", "2024-03-05", "A", "u1", 2000000000LL});
  Add({"P1", "2024-03-05", "A", "u2", 5000000000LL});
  Build();
  EXPECT_EQ(RowsOf(report),
            (std::vector<std::string>{"P1|2024-03-05||A|u1|5000000000", "P1|2024-03-05||A|u2|5000000000"}));
}

TEST_F(ReportTest, SelectionByUserCopiesEveryRecordWithItsTime) {
  Add({"P1", "2024-03-05", "A", "u1", 3, "09:00:00"});
  Add({"P2", "2024-03-05", "B", "u2", 2, "09:30:00"});
  Add({"P1", "2024-03-05", "A", "u1", 2, "10:00:00"});
  Add({"P1", "2024-03-06", "C", "u1", 1, "11:00:00"});
  Build(Select("USERNAME", "u1"));
  EXPECT_EQ(RowsOf(report), (std::vector<std::string>{"P1|2024-03-05|09:00:00|A|u1|3", "P1|2024-03-05|10:00:00|A|u1|2",
                                                      "P1|2024-03-06|11:00:00|C|u1|1"}));
}

TEST_F(ReportTest, SelectionComparesExactlyOnEachSelectableColumn) {
  Add({"Принтер Бухгалтерии", "2024-03-05", "A", "Иванов", 3, "09:00:00"});
  Add({"принтер бухгалтерии", "2024-03-06", "B", "иванов", 2, "09:30:00"});
  struct Case {
    const char* field;
    std::string value;
    std::vector<std::string> rows;
  };
  const std::string first = Ansi("Принтер Бухгалтерии") + "|2024-03-05|09:00:00|A|" + Ansi("Иванов") + "|3";
  const std::string second = Ansi("принтер бухгалтерии") + "|2024-03-06|09:30:00|B|" + Ansi("иванов") + "|2";
  const Case cases[] = {
      {"PRINTER", Ansi("Принтер Бухгалтерии"), {first}},
      {"DDATE", "06.03.2024", {second}},
      {"COMPNAME", "A", {first}},
      {"USERNAME", Ansi("иванов"), {second}},
      {"USERNAME", Ansi("Иванов "), {}},
  };
  for (const Case& c : cases) {
    Build(Select(c.field, c.value));
    EXPECT_EQ(RowsOf(report), c.rows) << c.field << " = " << c.value;
  }
}

TEST_F(ReportTest, TimeAndPagesColumnsGiveAnEmptyReport) {
  Add({"P1", "2024-03-05", "A", "u1", 3, "09:00:00"});
  for (const char* field : {"TTIME", "TOTALPGS", "JOB_ID"}) {
    Build(Select(field, job_log.FieldByName(field).AsString()));
    EXPECT_TRUE(RowsOf(report).empty()) << field;
  }
}

TEST_F(ReportTest, AnEmptyCellSelectsEveryRecordWhoseFieldIsEmpty) {
  Add({"P1", "2024-03-05", "", "u1", 3});
  Add({"P1", "2024-03-05", "A", "u1", 2});
  Add({"P1", "2024-03-06", "", "u2", 1});
  Build(Select("COMPNAME", ""));
  EXPECT_EQ(RowsOf(report), (std::vector<std::string>{"P1|2024-03-05|14:07:33||u1|3", "P1|2024-03-06|14:07:33||u2|1"}));
}

TEST_F(ReportTest, TheJobLogStandsOnItsLastRecordAfterwards) {
  for (int i = 0; i < 5; ++i) Add({"P1", "2024-03-05", "A", "u" + std::to_string(i), 1});
  job_log.First();
  job_log.Next();
  Build();
  EXPECT_EQ(job_log.PhysicalRecNo(), 5);
  EXPECT_FALSE(job_log.ControlsDisabled());
  Build(Select("USERNAME", "u0"));
  EXPECT_EQ(job_log.PhysicalRecNo(), 5);
}

TEST_F(ReportTest, StatusTextsAndProgressBar) {
  for (int i = 0; i < 3; ++i) Add({"P1", "2024-03-05", "A", "u1", 1});
  Build();
  EXPECT_EQ(progress.statuses, (std::vector<std::string>{"Формирование отчета", "Запись в Excel", "Готово"}));
  EXPECT_EQ(progress.maximum, 2);  // the export's bar: one report row + 1
  EXPECT_EQ(progress.position, 2);
  EXPECT_FALSE(progress.visible);
}

TEST_F(ReportTest, AnEmptyLogGivesAnEmptyReport) {
  Add({"P1", "2024-03-05", "A", "u1", 1});
  Build();
  ASSERT_EQ(RowsOf(report).size(), 1u);
  job_log.Close();
  CreateJobLogTable(job_log.FullTableName());
  job_log.Open();
  Build();
  EXPECT_TRUE(RowsOf(report).empty());
  EXPECT_EQ(opener.paths.size(), 2u);
}

TEST_F(ReportTest, AFailedTableKeepsItsStatusAndEnablesControls) {
  Add({"P1", "2024-03-05", "A", "u1", 1});
  report.Close();
  report.SetFilePath(dir.File("no/such/folder"));
  EXPECT_ANY_THROW(Build());
  EXPECT_EQ(progress.statuses, std::vector<std::string>{"Формирование отчета"});
  EXPECT_FALSE(job_log.ControlsDisabled());
  EXPECT_FALSE(progress.visible);
  EXPECT_TRUE(opener.paths.empty());
}

TEST_F(ReportTest, AnUnreachableSpreadsheetKeepsTheWrittenReport) {
  Add({"P1", "2024-03-05", "A", "u1", 1});
  opener.succeed = false;
  try {
    Build();
    FAIL() << "the report should fail";
  } catch (const workbook::ESpreadsheetUnreachable& error) {
    EXPECT_TRUE(std::filesystem::exists(error.Path()));
    EXPECT_NE(std::string(error.what()).find(error.Path()), std::string::npos);
  }
  // The workbook is complete: the status does not say it is still written.
  EXPECT_EQ(progress.statuses, (std::vector<std::string>{"Формирование отчета", "Запись в Excel", "Готово"}));
  EXPECT_FALSE(job_log.ControlsDisabled());
  EXPECT_FALSE(report.ControlsDisabled());
  EXPECT_FALSE(progress.visible);
  EXPECT_EQ(RowsOf(report).size(), 1u);
}

TEST(ProgressBar, ReportsAtMostAThousandMovesAndAlwaysTheLast) {
  struct Counting final : TProgressObserver {
    void SetStatusText(std::string_view) override {}
    void ShowProgress(bool) override {}
    void SetProgress(int value, int) override {
      ++calls;
      position = value;
    }
    int calls = 0;
    int position = 0;
  } counting;
  for (const int maximum : {1, 2, 7, 1000, 1001, 123457}) {
    counting.calls = 0;
    TProgressBar bar(counting);
    bar.Start(maximum);
    for (int step = 1; step < maximum; ++step) bar.Step();
    EXPECT_EQ(counting.position, maximum);
    EXPECT_LE(counting.calls, 1002) << maximum;
    if (maximum <= 1000) {
      EXPECT_EQ(counting.calls, maximum) << maximum;  // every step shows
    }
  }
}

// The full report made the slow way, finding the row of each record by
// searching the report table from its start (Locate on the four key
// fields); the hash map must give the same rows, order and sums.
std::vector<std::string> ReferenceFullReport(dbf::TDbf& job_log, dbf::TDbf& report) {
  report.Close();
  report.CreateTableFile();
  report.Open();
  for (job_log.First(); !job_log.Eof(); job_log.Next()) {
    const dataset::Variant key = dataset::Variant::Array(
        {dataset::Variant(job_log.FieldByName("PRINTER").AsString()), job_log.FieldByName("DDATE").AsVariant(),
         dataset::Variant(job_log.FieldByName("COMPNAME").AsString()),
         dataset::Variant(job_log.FieldByName("USERNAME").AsString())});
    if (report.Locate("PRINTER;DDATE;COMPNAME;USERNAME", key, 0)) {
      report.Edit();
      report.FieldByName("TOTALPGS")
          .SetAsLargeInt(report.FieldByName("TOTALPGS").AsLargeInt() + job_log.FieldByName("TOTALPGS").AsLargeInt());
    } else {
      report.Append();
      for (const char* name : {"DDATE", "PRINTER", "USERNAME", "COMPNAME", "TOTALPGS"})
        report.FieldByName(name).SetAsVariant(job_log.FieldByName(name).AsVariant());
    }
    report.Post();
  }
  return RowsOf(report);
}

TEST_F(ReportTest, FullReportMatchesTheSearchingAlgorithm) {
  std::mt19937 random(7);
  const char* printers[] = {"P1", "p1", "HP LaserJet", "Принтер"};
  const char* users[] = {"u1", "U1", "анна", "Анна", ""};
  for (int i = 0; i < 600; ++i) {
    const int day = static_cast<int>(random() % 4);
    Add({printers[random() % 4], day == 3 ? "" : "2024-03-0" + std::to_string(day + 1),
         random() % 3 == 0 ? "" : "WS-" + std::to_string(random() % 3), users[random() % 5],
         static_cast<int64_t>(random() % 50)});
  }
  Build();
  const std::vector<std::string> built = RowsOf(report);
  EXPECT_GT(built.size(), 50u);
  EXPECT_EQ(built, ReferenceFullReport(job_log, report));
}

}  // namespace
}  // namespace pagorix::app
