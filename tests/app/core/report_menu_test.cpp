// The window's report and archive commands over a running core: the
// selected cell's value, the reports folder, and the status texts and
// progress bar reaching the core's observer.
#include "app/core/report_menu.h"

#include <gtest/gtest.h>

#include <filesystem>

#include "app/core/core_test_support.h"
#include "app/core/report_test_support.h"

namespace pagorix::app {
namespace {

// Keeps each change of the bar's visibility but only the latest position, enough to check how a
// run ended.
struct ProgressObserver : testing::RecordingObserver {
  void ShowProgress(bool visible) override { shown.push_back(visible); }
  void SetProgress(int position, int maximum) override { last = {position, maximum}; }
  std::vector<bool> shown;
  std::pair<int, int> last{0, 0};
};

class ReportMenuTest : public ::testing::Test {
 protected:
  ReportMenuTest() {
    core = std::make_unique<TMainCore>(spooler, observer, dir.File("pagorix"));
    core->FormCreate();
    for (const char* user : {"u1", "u2", "u1"}) {
      core->Dbf_Main().Append();
      core->Dbf_Main().FieldByName("PRINTER").SetAsString("P1");
      core->Dbf_Main().FieldByName("DDATE").SetAsDateTime(45356);
      core->Dbf_Main().FieldByName("USERNAME").SetAsString(user);
      core->Dbf_Main().FieldByName("TOTALPGS").SetAsLargeInt(2);
      core->Dbf_Main().Post();
    }
  }
  ~ReportMenuTest() override { core->FormDestroy(); }

  pagorix::testing::TempDir dir;
  testing::FixedTimeFormat time_format;
  spooler::SimulatedSpooler spooler;
  ProgressObserver observer;
  testing::RecordingOpener opener;
  // Declared last and so destroyed first, while the spooler and observer it refers to still exist.
  std::unique_ptr<TMainCore> core;
};

TEST_F(ReportMenuTest, FullReportGoesToTheReportsFolder) {
  const std::string written = RunFullReport(*core, opener);
  EXPECT_EQ(opener.paths, std::vector<std::string>{written});
  EXPECT_EQ(std::filesystem::path(written).parent_path(), std::filesystem::path(core->ReportsPath()).parent_path());
  EXPECT_EQ(testing::RowsOf(core->Dbf_Report()),
            (std::vector<std::string>{"P1|2024-03-05|||u1|4", "P1|2024-03-05|||u2|2"}));
  EXPECT_EQ(observer.statuses, (std::vector<std::string>{"Формирование отчета", "Запись в Excel", "Готово"}));
  ASSERT_FALSE(observer.shown.empty());
  EXPECT_FALSE(observer.shown.back());
  EXPECT_EQ(observer.last, (std::pair<int, int>{3, 3}));
}

TEST_F(ReportMenuTest, CustomReportTakesTheCurrentRecordsValue) {
  core->Dbf_Main().First();
  core->Dbf_Main().Next();  // the grid on the record of u2
  RunCustomReport(*core, core->Dbf_Main().FieldByName("USERNAME"), opener);
  EXPECT_EQ(testing::RowsOf(core->Dbf_Report()), std::vector<std::string>{"P1|2024-03-05|||u2|2"});
}

TEST_F(ReportMenuTest, ArchiveAndClearEmptiesTheLog) {
  const std::string written = RunArchiveAndClear(*core);
  EXPECT_EQ(std::filesystem::path(written).parent_path(), std::filesystem::path(core->ReportsPath()).parent_path());
  EXPECT_EQ(std::filesystem::path(written).extension(), ".xls");
  EXPECT_EQ(core->Dbf_Main().RecordCount(), 0);
  EXPECT_EQ(observer.statuses, (std::vector<std::string>{"Запись в файл", "Готово"}));
  // The emptied log, with its index, serves the next start.
  core->FormDestroy();
  core = std::make_unique<TMainCore>(spooler, observer, dir.File("pagorix"));
  core->FormCreate();
  EXPECT_TRUE(core->Dbf_Main().Active());
  EXPECT_EQ(core->Dbf_Main().RecordCount(), 0);
}

TEST_F(ReportMenuTest, SummaryGoesToTheReportsFolderWithTheReportsStatusTexts) {
  TSummaryRequest request;
  request.period = {45356, 45356};
  const std::string written = RunSummaryReport(*core, request, opener);
  EXPECT_EQ(opener.paths, std::vector<std::string>{written});
  EXPECT_EQ(std::filesystem::path(written).parent_path(), std::filesystem::path(core->ReportsPath()).parent_path());
  EXPECT_EQ(std::filesystem::path(written).filename().string().rfind("Сводка ", 0), 0u) << written;
  EXPECT_EQ(observer.statuses, (std::vector<std::string>{"Формирование отчета", "Запись в Excel", "Готово"}));
  ASSERT_FALSE(observer.shown.empty());
  EXPECT_FALSE(observer.shown.back());
  // The grid's log stays where it was.
  EXPECT_TRUE(core->Dbf_Main().Active());
  EXPECT_EQ(core->Dbf_Main().RecordCount(), 3);
}

}  // namespace
}  // namespace pagorix::app
