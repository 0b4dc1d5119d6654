// Sheets whose rows are streamed while the workbook is written: the cells
// take their column's style, fitted widths count the streamed values, and
// rows past a sheet's last row (1,048,576) go on to further sheets named
// "NAME 2", ..., each opening with the held header row. Read back with
// openpyxl, and (for the sheet of a million rows) with Python's zipfile.
#include <gtest/gtest.h>

#include <filesystem>
#include <sstream>

#include "support/command_output.h"
#include "support/temp_dir.h"
#include "workbook/application.h"
#include "workbook/xlsx_dump.h"
#include "workbook/xlsx_file.h"

namespace pagorix::workbook {
namespace {

using testing::ReadXlsx;
using testing::TempDir;

// A sheet "Задания" with a header row held and `rows` rows streamed: the
// row number and a date in the first column's style.
Worksheet& StreamedSheet(Application& excel, int64_t rows, std::string long_text = {}) {
  Worksheet& sheet = excel.Workbooks().Add().Worksheets().Item(1);
  sheet.SetName("Задания");
  sheet.Cells().Item(1, 1).SetValue(std::string("Номер"));
  sheet.Cells().Item(1, 2).SetValue(std::string("Дата"));
  sheet.Cells().Item(1, 3).SetValue(std::string("Текст"));
  sheet.Range(sheet.Cells().Item(1, 1), sheet.Cells().Item(1, 3)).Font().SetBold(true);
  RowStream stream;
  CellStyle dotted;
  dotted.bottom_border = LineStyle::kDot;
  stream.column_styles = {dotted, dotted};
  stream.column_styles[1].right_indent = 1;
  auto next = std::make_shared<int64_t>(0);
  stream.next = [next, rows, long_text](std::vector<CellValue>& values) {
    if (*next == rows) return false;
    ++*next;
    values = {static_cast<double>(*next), DateValue{45356}};
    if (*next == 2) values.push_back(long_text);
    return true;
  };
  sheet.SetRowStream(std::move(stream));
  sheet.Cells().EntireColumn().AutoFit();
  return sheet;
}

TEST(RowStream, StreamedCellsTakeTheirColumnsStyleAndCountInTheWidths) {
  TempDir dir;
  ApplicationOptions options;
  options.date_format = "dd.mm.yyyy";
  Application excel(options);
  const Worksheet& sheet = StreamedSheet(excel, 3, "a text longer than every title of the sheet");
  const std::string path = dir.File("streamed.xlsx");
  WriteXlsx({&sheet.Data()}, path);
  const testing::XlsxDump dump = ReadXlsx(path);
  ASSERT_EQ(dump.sheets, std::vector<std::string>{"Задания"});
  EXPECT_EQ(dump.props.at("max_row"), "4");
  EXPECT_TRUE(dump.cells.at("A1").bold);
  EXPECT_EQ(dump.cells.at("A4").value, "3");
  EXPECT_EQ(dump.cells.at("A4").bottom, "dotted");
  EXPECT_FALSE(dump.cells.at("A4").bold);
  EXPECT_TRUE(dump.cells.at("B2").is_date);
  EXPECT_EQ(dump.cells.at("B2").number_format, "dd.mm.yyyy");
  EXPECT_EQ(dump.cells.at("C3").value, "a text longer than every title of the sheet");
  EXPECT_FALSE(dump.Has("C2"));  // a column without a style writes no empty cells
  // The streamed text, not the title, sets column C's width.
  EXPECT_GT(dump.widths.at("C"), 30);
  EXPECT_LT(dump.widths.at("A"), 12);
}

// A sheet holds its header and 1,048,575 rows; the rest go on to
// "Задания 2", which opens with the header again.
TEST(RowStream, RowsPastASheetsLastGoOnToFurtherSheets) {
  TempDir dir;
  Application excel(ApplicationOptions{});
  const int64_t rows = kMaxRows - 1 + 2;
  const Worksheet& sheet = StreamedSheet(excel, rows);
  const std::string path = dir.File("million.xlsx");
  WriteXlsx({&sheet.Data()}, path);
  const std::string script =
      "import re,sys,zipfile\n"
      "z = zipfile.ZipFile(sys.argv[1])\n"
      "print(' '.join(re.findall(r'<sheet name=\"([^\"]+)\"', z.read('xl/workbook.xml').decode())))\n"
      "for n in (1, 2):\n"
      "    x = z.read('xl/worksheets/sheet%d.xml' % n).decode()\n"
      "    rows = re.findall(r'<row r=\"(\\d+)\"', x)\n"
      "    first = re.findall(r'<c r=\"A2\"[^>]*>(?:<v>|<is><t>)([^<]*)', x)\n"
      "    print(len(rows), rows[-1], re.search(r'<dimension ref=\"([^\"]+)\"', x).group(1), first[0], 'Номер' in x)\n";
  const std::string output = pagorix::testing::CommandOutput("/usr/bin/python3 -c \"$(cat <<'PY'\n" + script +
                                                             "PY\n)\" '" + path + "' 2>&1");
  EXPECT_EQ(output,
            "Задания Задания 2\n"
            "1048576 1048576 A1:C1048576 1 True\n"
            "3 3 A1:C3 1048576 True\n");
}

}  // namespace
}  // namespace pagorix::workbook
