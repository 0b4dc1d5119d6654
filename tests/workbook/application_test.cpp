// The automation objects over a sheet in memory: ranges, borders, fonts,
// fitted widths, page setup, refused calls, and what showing the
// application writes and opens.
#include "workbook/application.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "platform/clock.h"
#include "support/recording_opener.h"
#include "support/temp_dir.h"

namespace pagorix::workbook {
namespace {

using testing::TempDir;

using testing::RecordingOpener;

// Each test builds its own Application from Options(). The clock stands still at one moment, so
// the name of a saved file can be spelled out in full: the sheet's name, then "2024-03-05
// 14-07-33".
class ApplicationTest : public ::testing::Test {
 protected:
  void SetUp() override {
    platform::SetClockForTesting([] { return platform::LocalTime{2024, 3, 5, 14, 7, 33, 0}; });
  }
  // The clock is set through a free function, not held by the fixture, so it is cleared here to
  // keep the fixed time from reaching tests that run later.
  void TearDown() override { platform::SetClockForTesting({}); }

  // The options hold a plain pointer to the fixture's opener. An Application must therefore be
  // local to the test body, which ends before the fixture's members are destroyed.
  ApplicationOptions Options() {
    ApplicationOptions options;
    options.reports_folder = dir_.path();
    options.opener = &opener_;
    return options;
  }

  TempDir dir_;
  RecordingOpener opener_;
};

TEST_F(ApplicationTest, NewWorkbookHasOneSheetAndBecomesActive) {
  Application excel(Options());
  EXPECT_FALSE(excel.Visible());
  // Without a workbook there is no active one, so asking for its sheets throws instead of giving
  // an empty collection.
  EXPECT_THROW(excel.Sheets(), EWorkbookError);
  Workbook& first = excel.Workbooks().Add();
  Workbook& second = excel.Workbooks().Add();
  EXPECT_EQ(excel.Workbooks().Count(), 2);
  EXPECT_EQ(first.Worksheets().Count(), 1);
  // Comparing addresses shows that Sheets() follows the workbook added last and that Item() hands
  // out the sheet itself, not a copy.
  EXPECT_EQ(&excel.Sheets().Item(1), &second.Worksheets().Item(1));
  EXPECT_THROW(second.Worksheets().Item(2), EWorkbookError);
}

TEST_F(ApplicationTest, BottomBorderGoesUnderTheLastRowOfTheRange) {
  Application excel(Options());
  Worksheet& sheet = excel.Workbooks().Add().Worksheets().Item(1);
  CellRange cells = sheet.Cells();
  sheet.Range(cells.Item(1, 1), cells.Item(2, 3)).Borders().Item(xlEdgeBottom).SetLineStyle(xlContinuous);
  // The corners come in reverse, (3,3) to (3,1), and must still cover columns 1 to 3. The bare
  // index 9 has to reach the same bottom border as xlEdgeBottom above.
  sheet.Range(cells.Item(3, 3), cells.Item(3, 1)).Cells().Borders().Item(9).SetLineStyle(xlDot);
  const Sheet& data = sheet.Data();
  for (int column = 1; column <= 3; ++column) {
    EXPECT_EQ(data.StyleAt(1, column).bottom_border, LineStyle::kNone);
    EXPECT_EQ(data.StyleAt(2, column).bottom_border, LineStyle::kContinuous);
    EXPECT_EQ(data.StyleAt(3, column).bottom_border, LineStyle::kDot);
  }
  // Column 4 lies just outside the range and must stay untouched.
  EXPECT_EQ(data.StyleAt(2, 4).bottom_border, LineStyle::kNone);
}

TEST_F(ApplicationTest, FontColourIsBlueGreenRed) {
  Application excel(Options());
  Worksheet& sheet = excel.Workbooks().Add().Worksheets().Item(1);
  CellRange cells = sheet.Cells();
  CellRange header = sheet.Range(cells.Item(1, 1), cells.Item(1, 2));
  // 16711680 is 0xFF0000. The call takes blue in the high byte and red in the low one, while
  // font_rgb keeps red high, so this blue is stored as 0x0000FF and the 255 below as 0xFF0000.
  header.Cells().Font().SetColor(16711680);
  header.Cells().Font().SetBold(true);
  cells.Item(2, 1).Font().SetColor(255);
  EXPECT_EQ(sheet.Data().StyleAt(1, 2).font_rgb, 0x0000FFu);
  EXPECT_TRUE(sheet.Data().StyleAt(1, 1).bold);
  EXPECT_EQ(sheet.Data().StyleAt(2, 1).font_rgb, 0xFF0000u);
  EXPECT_FALSE(sheet.Data().StyleAt(2, 1).bold);
}

TEST_F(ApplicationTest, ValuesAndItemsCountFromTheRangeStart) {
  Application excel(Options());
  Worksheet& sheet = excel.Workbooks().Add().Worksheets().Item(1);
  CellRange cells = sheet.Cells();
  cells.Item(2, 3).SetValue(std::string("x"));
  CellRange block = sheet.Range(cells.Item(2, 2), cells.Item(4, 4));
  // The block starts at row 2, column 2, so its Item(1, 2) is row 2 + 1 - 1 = 2, column 2 + 2 - 1
  // = 3: the cell set above. In the same way Item(3, 3) lands on sheet cell (4, 4).
  EXPECT_EQ(std::get<std::string>(block.Item(1, 2).Value()), "x");
  block.Item(3, 3).SetValue(42.0);
  EXPECT_EQ(std::get<double>(sheet.Data().ValueAt(4, 4)), 42.0);
  EXPECT_EQ(sheet.Data().UsedRows(), 4);
  EXPECT_EQ(sheet.Data().UsedColumns(), 4);
}

TEST_F(ApplicationTest, RefusesWhatTheSpreadsheetRefuses) {
  Application excel(Options());
  Workbook& book = excel.Workbooks().Add();
  Worksheet& sheet = book.Worksheets().Item(1);
  CellRange cells = sheet.Cells();
  EXPECT_THROW(cells.Item(0, 1), EWorkbookError);
  EXPECT_THROW(cells.Item(1, kMaxColumns + 1), EWorkbookError);
  EXPECT_THROW(cells.Item(1, 1).Borders().Item(7), EWorkbookError);
  EXPECT_THROW(cells.Item(1, 1).Borders().Item(9).SetLineStyle(3), EWorkbookError);
  EXPECT_THROW(cells.Item(1, 1).Font().SetColor(-1), EWorkbookError);
  // A plain block of cells cannot be fitted; the range has to go through EntireColumn() first.
  EXPECT_THROW(sheet.Range(cells.Item(1, 1), cells.Item(3, 1)).AutoFit(), EWorkbookError);
  // An empty name, forbidden characters, quotes at the ends, and 32 digits, one more than the
  // longest name allowed.
  for (const char* bad :
       {"", "a/b", "a\\b", "q?", "[x]", "'quoted'", "a:b", "star*", "12345678901234567890123456789012"})
    EXPECT_THROW(sheet.SetName(bad), EWorkbookError) << bad;
  // The limit counts characters, not bytes: in UTF-8 this name takes 53 bytes and is still
  // accepted.
  sheet.SetName("Отчет по принтерам за март 2024");  // 31 characters
  EXPECT_EQ(sheet.Name(), "Отчет по принтерам за март 2024");
  PageSetupObject page = sheet.PageSetup();
  EXPECT_THROW(page.SetOrientation(3), EWorkbookError);
  // Zoom takes false, as the page layout test does, but not true.
  EXPECT_THROW(page.SetZoom(true), EWorkbookError);
  EXPECT_THROW(page.SetZoom(5), EWorkbookError);
  // In turn: no dollar signs, columns instead of rows, rows in reverse order, a row 0, and text
  // after a valid range.
  for (const char* bad : {"1:1", "$A:$B", "$2:$1", "$0:$1", "$1:$1x"})
    EXPECT_THROW(page.SetPrintTitleRows(bad), EWorkbookError) << bad;
}

TEST_F(ApplicationTest, PageSetupReachesTheLayout) {
  Application excel(Options());
  Worksheet& sheet = excel.Workbooks().Add().Worksheets().Item(1);
  PageSetupObject page = sheet.PageSetup();
  page.SetOrientation(xlLandscape);
  // False empties zoom_percent, leaving the two page counts below to set the scale.
  page.SetZoom(false);
  page.SetFitToPagesTall(1000);
  page.SetFitToPagesWide(1);
  page.SetPrintTitleRows("$1:$1");
  const PageLayout& layout = sheet.Data().Layout();
  EXPECT_TRUE(layout.landscape);
  EXPECT_FALSE(layout.zoom_percent.has_value());
  EXPECT_EQ(layout.fit_pages_tall, 1000);
  EXPECT_EQ(layout.fit_pages_wide, 1);
  EXPECT_EQ(layout.title_first_row, 1);
  EXPECT_EQ(layout.title_last_row, 1);
}

TEST_F(ApplicationTest, AutoFitFollowsTheLongestTextOfEachColumn) {
  ApplicationOptions options = Options();
  options.date_format = "dd.mm.yyyy";
  Application excel(options);
  Worksheet& sheet = excel.Workbooks().Add().Worksheets().Item(1);
  CellRange cells = sheet.Cells();
  cells.Item(1, 1).SetValue(std::string("Принтер"));
  cells.Item(2, 1).SetValue(std::string("HP LaserJet 4250 (офис)"));
  cells.Item(1, 2).SetValue(std::string("Дата"));
  // Serial day 45356 is 5 March 2024. The width must come from the text the date format gives, ten
  // characters, not from the five digits of the number.
  cells.Item(2, 2).SetValue(DateValue{45356});
  cells.Item(1, 3).SetValue(std::string("Время"));
  cells.Item(1, 4).SetValue(std::string("Страниц"));
  cells.Item(2, 4).SetValue(5.0);
  cells.Item(1, 6).SetValue(std::string("ЩШЖМ"));
  cells.Item(1, 7).SetValue(std::string("ilj."));
  sheet.Range(cells.Item(1, 1), cells.Item(3, 7)).EntireColumn().AutoFit();
  const Sheet& data = sheet.Data();
  // Longer text, wider column; a short header sets its column's width;
  // wide letters take more room than narrow ones.
  EXPECT_GT(data.ColumnWidth(1), 18);
  EXPECT_LT(data.ColumnWidth(1), 28);
  // Both texts have four characters, so a width taken from the character count alone would fail
  // here.
  EXPECT_GT(data.ColumnWidth(6), data.ColumnWidth(7) + 3);
  EXPECT_GT(data.ColumnWidth(2), 10);  // "05.03.2024"
  EXPECT_LT(data.ColumnWidth(2), data.ColumnWidth(1));
  EXPECT_GT(data.ColumnWidth(3), 5);  // "Время" over an empty column
  EXPECT_GT(data.ColumnWidth(4), 7);
  EXPECT_EQ(data.ColumnWidth(5), 0);  // nothing in it: default width
}

TEST_F(ApplicationTest, ShowingWritesANewFileAndOpensIt) {
  Application excel(Options());
  Worksheet& sheet = excel.Workbooks().Add().Worksheets().Item(1);
  sheet.SetName("Отчет");
  sheet.Cells().Item(1, 1).SetValue(std::string("x"));
  // Hiding an application that is already hidden must not count as showing it.
  excel.SetVisible(false);
  EXPECT_TRUE(excel.SavedFiles().empty());
  excel.SetVisible(true);
  const std::string expected = dir_.File("Отчет 2024-03-05 14-07-33.xlsx");
  ASSERT_EQ(excel.SavedFiles(), std::vector<std::string>{expected});
  EXPECT_EQ(opener_.paths, std::vector<std::string>{expected});
  EXPECT_GT(std::filesystem::file_size(expected), 1000u);
  // Shown once: showing again writes nothing new.
  excel.SetVisible(true);
  EXPECT_EQ(excel.SavedFiles().size(), 1u);
}

TEST_F(ApplicationTest, NeverReplacesAnExistingFile) {
  std::ofstream(dir_.File("Отчет 2024-03-05 14-07-33.xlsx")) << "keep me";
  // With the clock fixed, both rounds ask for the name already taken above, so the first has to
  // move on to "(2)" and the second to "(3)". Each round needs a new Application because one that
  // has been shown does not write again.
  for (int round = 0; round < 2; ++round) {
    Application excel(Options());
    excel.Workbooks().Add().Worksheets().Item(1).SetName("Отчет");
    excel.SetVisible(true);
  }
  // Seven bytes is the length of "keep me": the file that was there first is unchanged.
  EXPECT_EQ(std::filesystem::file_size(dir_.File("Отчет 2024-03-05 14-07-33.xlsx")), 7u);
  EXPECT_TRUE(std::filesystem::exists(dir_.File("Отчет 2024-03-05 14-07-33 (2).xlsx")));
  EXPECT_TRUE(std::filesystem::exists(dir_.File("Отчет 2024-03-05 14-07-33 (3).xlsx")));
}

TEST_F(ApplicationTest, NoApplicationToOpenItNamesTheFileThatStays) {
  opener_.succeed = false;
  Application excel(Options());
  excel.Workbooks().Add().Worksheets().Item(1).SetName("Отчет");
  try {
    excel.SetVisible(true);
    FAIL() << "showing should fail";
  } catch (const ESpreadsheetUnreachable& error) {
    // The file is written before the opener is tried, so it outlives the failure, and the error
    // carries its path for the user to find it.
    const std::string expected = dir_.File("Отчет 2024-03-05 14-07-33.xlsx");
    EXPECT_EQ(error.Path(), expected);
    EXPECT_NE(std::string(error.what()).find(expected), std::string::npos) << error.what();
    EXPECT_NE(std::string(error.what()).find("no spreadsheet application"), std::string::npos) << error.what();
    EXPECT_TRUE(std::filesystem::exists(expected));
  }
}

TEST_F(ApplicationTest, AMissingFolderIsAWriteErrorAndLeavesNothing) {
  ApplicationOptions options = Options();
  options.reports_folder = dir_.File("missing");
  Application excel(options);
  excel.Workbooks().Add();
  EXPECT_THROW(excel.SetVisible(true), EWorkbookError);
  // A failed write stops before the opener is called, and the path is not listed as saved.
  EXPECT_TRUE(opener_.paths.empty());
  EXPECT_TRUE(excel.SavedFiles().empty());
}

TEST_F(ApplicationTest, ANamedOutputReplacesItsFileWithoutOpening) {
  const std::string output = dir_.File("daily.xlsx");
  std::ofstream(output) << "old";
  // Starts from the defaults instead of Options(), so neither the reports folder nor the recording
  // opener is set.
  ApplicationOptions options;
  options.output_file = output;
  Application excel(options);
  excel.Workbooks().Add().Worksheets().Item(1).Cells().Item(1, 1).SetValue(std::string("new"));
  excel.SetVisible(true);
  // The given path is used as it stands, with no sheet name, time or "(2)" added.
  EXPECT_EQ(excel.SavedFiles(), std::vector<std::string>{output});
  EXPECT_GT(std::filesystem::file_size(output), 1000u);
  // No temporary file is left beside it.
  int files = 0;
  for ([[maybe_unused]] const auto& entry : std::filesystem::directory_iterator(dir_.path())) ++files;
  EXPECT_EQ(files, 1);
}

TEST_F(ApplicationTest, SheetsAddedGoLastWithFreeNamesAndTheWorkbooksDateFormats) {
  ApplicationOptions options = Options();
  options.date_format = "dd.mm.yyyy";
  Application excel(options);
  Workbook& book = excel.Workbooks().Add();
  // Takes the name the next sheet would otherwise get, so Add() has to go on to the next free
  // number.
  book.Worksheets().Item(1).SetName("Лист2");
  Worksheet& added = book.Worksheets().Add();
  EXPECT_EQ(book.Worksheets().Count(), 2);
  EXPECT_EQ(&book.Worksheets().Item(2), &added);
  EXPECT_EQ(added.Name(), "Лист3");  // "Лист2" is taken
  EXPECT_EQ(added.Data().date_format, "dd.mm.yyyy");
  // Names must differ by more than case, and that holds for Cyrillic letters too.
  EXPECT_THROW(added.SetName("лист2"), EWorkbookError);
  added.SetName("Итоги");
  excel.SetVisible(true);
  ASSERT_EQ(excel.SavedFiles().size(), 1u);
  // The file is named after the first sheet, not the one added or renamed last.
  EXPECT_EQ(std::filesystem::path(excel.SavedFiles()[0]).filename(), "Лист2 2024-03-05 14-07-33.xlsx");
}

}  // namespace
}  // namespace pagorix::workbook
