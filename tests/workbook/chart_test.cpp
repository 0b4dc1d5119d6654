// Charts drawn over a sheet, read back with openpyxl: their kind, title
// and series ranges, which name cells of other sheets; the workbook keeps
// the cells they show; a line's markers and labels from a hidden column;
// charts that cannot be drawn are refused.
#include <gtest/gtest.h>

#include "support/temp_dir.h"
#include "workbook/application.h"
#include "workbook/xlsx_book.h"
#include "workbook/xlsx_file.h"

namespace pagorix::workbook {
namespace {

using testing::ReadXlsxBook;
using testing::TempDir;
using testing::XlsxBook;

Chart PagesChart(ChartKind kind, const std::string& sheet, int rows) {
  Chart chart;
  chart.kind = kind;
  chart.title = "Страниц";
  chart.series.push_back({"Страниц", {sheet, 2, rows + 1, 1}, {sheet, 2, rows + 1, 3}});
  return chart;
}

// The first sheet of a new workbook of `excel`, named `name`.
Worksheet& FirstSheet(Application& excel, const std::string& name) {
  Worksheet& sheet = excel.Workbooks().Add().Worksheets().Item(1);
  sheet.SetName(name);
  return sheet;
}

TEST(ChartTest, ChartsReadBackWithTheirKindTitleAndRanges) {
  TempDir dir;
  Application excel(ApplicationOptions{});
  Worksheet& users = FirstSheet(excel, "Пользователи");
  CellRange cells = users.Cells();
  const char* names[] = {"Иванов", "Петров", "Сидоров"};
  for (int row = 0; row < 3; ++row) {
    cells.Item(row + 2, 1).SetValue(std::string(names[row]));
    cells.Item(row + 2, 3).SetValue(30.0 - row * 7);
  }
  Worksheet charts("Диаграммы");
  Chart by_user = PagesChart(ChartKind::kBar, "Пользователи", 3);
  by_user.categories_top_down = true;
  charts.AddChart(by_user);
  Chart by_day = PagesChart(ChartKind::kLine, "Пользователи", 3);
  by_day.row = 20;
  by_day.category_format = "dd.mm";
  charts.AddChart(by_day);
  charts.AddChart(PagesChart(ChartKind::kColumn, "Пользователи", 2));

  const std::string path = dir.File("charts.xlsx");
  WriteXlsx({&users.Data(), &charts.Data()}, path);
  const XlsxBook read = ReadXlsxBook(path);
  ASSERT_EQ(read.sheets, (std::vector<std::string>{"Пользователи", "Диаграммы"}));
  EXPECT_EQ(read.Value("Пользователи", "A3"), "Петров");
  EXPECT_EQ(read.Value("Пользователи", "C3"), "23");
  ASSERT_EQ(read.charts.count("Диаграммы"), 1u);
  const std::vector<testing::XlsxChart>& drawn = read.charts.at("Диаграммы");
  ASSERT_EQ(drawn.size(), 3u);
  EXPECT_EQ(drawn[0].kind, "BarChart");
  EXPECT_EQ(drawn[0].direction, "bar");
  EXPECT_EQ(drawn[0].title, "Страниц");
  // Top down: the categories run reversed, the values do not.
  EXPECT_EQ(drawn[0].category_order, "maxMin");
  EXPECT_EQ(drawn[0].value_order, "minMax");
  EXPECT_EQ(drawn[1].kind, "LineChart");
  EXPECT_EQ(drawn[1].category_order, "minMax");
  EXPECT_EQ(drawn[1].category_format, "dd.mm");
  EXPECT_EQ(drawn[2].direction, "col");
  ASSERT_EQ(drawn[0].series.size(), 1u);
  EXPECT_EQ(drawn[0].series[0].values, "'Пользователи'!$C$2:$C$4");
  EXPECT_EQ(drawn[0].series[0].categories, "'Пользователи'!$A$2:$A$4");
  EXPECT_EQ(drawn[2].series[0].values, "'Пользователи'!$C$2:$C$3");
  EXPECT_FALSE(read.charts.count("Пользователи"));
}

// A line's points marked, its labels text from a hidden column: the
// column is hidden in the file, and the chart draws hidden cells (a chart
// limited to visible cells would lose those labels).
TEST(ChartTest, ALineMarksItsPointsAndTakesLabelsFromAHiddenColumn) {
  TempDir dir;
  Application excel(ApplicationOptions{});
  Worksheet& days = FirstSheet(excel, "Дни");
  CellRange cells = days.Cells();
  cells.Item(2, 1).SetValue(DateValue{46375});
  cells.Item(2, 3).SetValue(8.0);
  cells.Item(2, 4).SetValue(std::string("19.12.2026"));
  cells.Item(1, 4).EntireColumn().SetHidden(true);
  EXPECT_THROW(cells.Item(1, 5).SetHidden(true), EWorkbookError);  // whole columns only
  Worksheet charts("Диаграммы");
  Chart marked;
  marked.kind = ChartKind::kLine;
  marked.markers = true;
  marked.series.push_back({"Страниц", {"Дни", 2, 2, 4}, {"Дни", 2, 2, 3}});
  charts.AddChart(marked);
  Chart plain = marked;
  plain.markers = false;
  plain.series[0].categories.column = 1;
  charts.AddChart(plain);

  const std::string path = dir.File("line.xlsx");
  WriteXlsx({&days.Data(), &charts.Data()}, path);
  const XlsxBook read = ReadXlsxBook(path);
  EXPECT_EQ(read.hidden.at("Дни"), std::vector<std::string>{"D"});
  EXPECT_EQ(read.Value("Дни", "D2"), "19.12.2026");
  const std::vector<testing::XlsxChart>& drawn = read.charts.at("Диаграммы");
  ASSERT_EQ(drawn.size(), 2u);
  ASSERT_EQ(drawn[0].series.size(), 1u);
  EXPECT_EQ(drawn[0].series[0].categories, "'Дни'!$D$2");
  EXPECT_EQ(drawn[0].series[0].categories_type, "text");
  EXPECT_EQ(drawn[0].series[0].marker, "circle");
  EXPECT_TRUE(drawn[0].hidden_cells_drawn);
  ASSERT_EQ(drawn[1].series.size(), 1u);
  EXPECT_EQ(drawn[1].series[0].categories_type, "number");
  EXPECT_EQ(drawn[1].series[0].marker, "-");  // none
}

TEST(ChartTest, ChartsThatCannotBeDrawnAreRefused) {
  Worksheet sheet("Диаграммы");
  Chart empty;
  EXPECT_THROW(sheet.AddChart(empty), EWorkbookError);
  Chart upside_down = PagesChart(ChartKind::kBar, "Пользователи", 3);
  upside_down.series[0].values.last_row = 1;
  EXPECT_THROW(sheet.AddChart(upside_down), EWorkbookError);
  Chart nowhere = PagesChart(ChartKind::kBar, "", 3);
  EXPECT_THROW(sheet.AddChart(nowhere), EWorkbookError);
  Chart outside = PagesChart(ChartKind::kBar, "Пользователи", 3);
  outside.row = 0;
  EXPECT_THROW(sheet.AddChart(outside), EWorkbookError);
  EXPECT_TRUE(sheet.Data().Charts().empty());
}

}  // namespace
}  // namespace pagorix::workbook
