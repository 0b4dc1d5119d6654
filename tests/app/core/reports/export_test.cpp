// The report export, read back with openpyxl: sheet, header, borders,
// date and number cells, page setup, an empty report, the table's
// position, and the spreadsheet's number formats for the user's formats.
#include "app/core/reports/export.h"

#include <gtest/gtest.h>

#include <filesystem>

#include "app/core/report_test_support.h"
#include "app/core/reports/report.h"
#include "workbook/xlsx_dump.h"

namespace pagorix::app {
namespace {

using pagorix::testing::ReadXlsx;
using pagorix::testing::XlsxDump;

class ExportTest : public testing::ReportFixture {
 protected:
  XlsxDump FullReport() {
    const std::string written = BuildReport(job_log, report, std::nullopt, excel, progress);
    return ReadXlsx(written);
  }
};

TEST_F(ExportTest, FullReportWorkbook) {
  Add({"HP LaserJet 4250 (бухгалтерия)", "2024-03-05", "WS-01", "Иванов", 3});
  Add({"HP LaserJet 4250 (бухгалтерия)", "2024-03-05", "WS-01", "Иванов", 2});
  Add({"P2", "2024-03-06", "", "u2", 1});
  const XlsxDump dump = FullReport();
  ASSERT_EQ(dump.sheets, std::vector<std::string>{"Отчет"});
  const char* headers[] = {"Принтер", "Дата UTC", "Время UTC", "Компьютер", "Пользователь", "Страниц"};
  for (int i = 0; i < 6; ++i) {
    const std::string coordinate = std::string(1, static_cast<char>('A' + i)) + "1";
    const pagorix::testing::XlsxCell& cell = dump.cells.at(coordinate);
    EXPECT_EQ(cell.value, headers[i]);
    EXPECT_TRUE(cell.bold) << coordinate;
    EXPECT_EQ(cell.color, "FF0000FF") << coordinate;
    EXPECT_EQ(cell.bottom, "thin") << coordinate;
  }
  EXPECT_EQ(dump.cells.at("A2").value, "HP LaserJet 4250 (бухгалтерия)");
  EXPECT_TRUE(dump.cells.at("B2").is_date);
  EXPECT_EQ(dump.cells.at("B2").value, "2024-03-05T00:00:00");
  EXPECT_EQ(dump.cells.at("B2").number_format, "dd.mm.yyyy");
  EXPECT_EQ(dump.cells.at("C2").value, "None");  // the full report has no time
  EXPECT_EQ(dump.cells.at("E2").value, "Иванов");
  EXPECT_EQ(dump.cells.at("F2").type, "n");
  EXPECT_EQ(dump.cells.at("F2").value, "5");
  EXPECT_EQ(dump.cells.at("D3").value, "None");  // an empty computer name
  for (const char* coordinate : {"A2", "C2", "F2", "A3", "D3", "F3"}) {
    EXPECT_EQ(dump.cells.at(coordinate).bottom, "dotted") << coordinate;
    EXPECT_FALSE(dump.cells.at(coordinate).bold) << coordinate;
  }
  EXPECT_EQ(dump.props.at("max_row"), "3");
  EXPECT_EQ(dump.props.at("orientation"), "landscape");
  EXPECT_EQ(dump.props.at("fitToPage"), "True");
  EXPECT_EQ(dump.props.at("fitToHeight"), "1000");
  EXPECT_TRUE(dump.props.at("fitToWidth") == "None" || dump.props.at("fitToWidth") == "1");
  EXPECT_EQ(dump.props.at("print_title_rows"), "$1:$1");
  // Fitted widths: the long printer name makes the widest column.
  ASSERT_EQ(dump.widths.size(), 6u);
  EXPECT_GT(dump.widths.at("A"), 20);
  EXPECT_GT(dump.widths.at("A"), dump.widths.at("E"));
  EXPECT_GT(dump.widths.at("B"), 10);
}

TEST_F(ExportTest, EmptyReportHasTheHeaderRowOnly) {
  const XlsxDump dump = FullReport();
  ASSERT_EQ(dump.sheets, std::vector<std::string>{"Отчет"});
  EXPECT_EQ(dump.props.at("max_row"), "1");
  EXPECT_EQ(dump.cells.size(), 6u);
  EXPECT_EQ(dump.cells.at("F1").value, "Страниц");
  EXPECT_TRUE(dump.cells.at("F1").bold);
  EXPECT_EQ(dump.cells.at("F1").color, "FF0000FF");
  EXPECT_EQ(dump.cells.at("F1").bottom, "thin");
  EXPECT_EQ(dump.widths.size(), 6u);
}

TEST_F(ExportTest, SelectionOnTheTimeColumnExportsTheHeaderOnly) {
  Add({"P1", "2024-03-05", "A", "u1", 3});
  const TReportSelection selection{&job_log.FieldByName("TTIME"), "14:07:33"};
  const XlsxDump dump = ReadXlsx(BuildReport(job_log, report, selection, excel, progress));
  EXPECT_EQ(dump.props.at("max_row"), "1");
}

TEST_F(ExportTest, TheTableKeepsItsRecordAndControls) {
  for (int i = 0; i < 4; ++i) Add({"P1", "2024-03-05", "A", "u" + std::to_string(i), 1});
  job_log.First();
  job_log.Next();
  ASSERT_EQ(job_log.PhysicalRecNo(), 2);
  ExportToExcel(job_log, "Журнал", excel, progress);
  EXPECT_EQ(job_log.PhysicalRecNo(), 2);
  EXPECT_FALSE(job_log.ControlsDisabled());
  EXPECT_EQ(progress.maximum, 5);
  EXPECT_EQ(progress.position, 5);
  EXPECT_FALSE(progress.visible);
  ASSERT_EQ(opener.paths.size(), 1u);
  EXPECT_EQ(ReadXlsx(opener.paths[0]).sheets, std::vector<std::string>{"Журнал"});
}

// A report that fails leaves no workbook: none is written, none opened.
TEST_F(ExportTest, AFailureLeavesNoWorkbookAndCleansUp) {
  Add({"P1", "2024-03-05", "A", "u1", 1});
  // A sheet name the spreadsheet refuses fails after the workbook exists.
  EXPECT_THROW(ExportToExcel(job_log, "bad/name", excel, progress), workbook::EWorkbookError);
  EXPECT_FALSE(job_log.ControlsDisabled());
  EXPECT_FALSE(progress.visible);
  EXPECT_TRUE(opener.paths.empty());
  EXPECT_TRUE(std::filesystem::is_empty(reports_path));
}

TEST(SpreadsheetNumberFormat, FollowsTheUsersFormats) {
  struct Case {
    const char* format;
    char date_separator, time_separator;
    const char* expected;
  };
  const Case cases[] = {
      {"dd/mm/yyyy", '.', ':', "dd.mm.yyyy"},     {"M/d/yyyy", '/', ':', "m/d/yyyy"},
      {"yyyy-mm-dd", '-', ':', "yyyy-mm-dd"},     {"d/m/yy", '-', ':', "d-m-yy"},
      {"hh:nn:ss", '.', ':', "hh:mm:ss"},         {"h:nn:ss ampm", '/', ':', "h:mm:ss AM/PM"},
      {"hh:nn:ss.zzz", '.', '.', "hh.mm.ss.000"}, {"yyyy'г.'", '.', ':', "yyyy\"г.\""},
  };
  for (const Case& c : cases) {
    dataset::TFormatSettings settings;
    settings.date_separator = c.date_separator;
    settings.time_separator = c.time_separator;
    EXPECT_EQ(SpreadsheetNumberFormat(c.format, settings), c.expected) << c.format;
  }
}

}  // namespace
}  // namespace pagorix::app
