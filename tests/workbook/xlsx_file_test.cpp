// Workbooks written with libxlsxwriter, read back with openpyxl: values of
// every kind, fonts, borders, number formats, widths and the page setup.
#include "workbook/xlsx_file.h"

#include <gtest/gtest.h>

#include <clocale>
#include <filesystem>

#include "platform/clock.h"
#include "support/temp_dir.h"
#include "workbook/application.h"
#include "workbook/xlsx_dump.h"

namespace pagorix::workbook {
namespace {

using testing::ReadXlsx;
using testing::TempDir;
using testing::XlsxDump;

// The tests fill a worksheet through the Application objects, write its data to a file in a
// temporary folder and judge the file by what openpyxl reads, so the writer is not checked by its
// own code. GoogleTest builds a new fixture for each test, so dir_ starts fresh every time.
class XlsxFileTest : public ::testing::Test {
 protected:
  XlsxDump WriteAndRead(const Worksheet& sheet) {
    const std::string path = dir_.File("book.xlsx");
    WriteXlsx({&sheet.Data()}, path);
    return ReadXlsx(path);
  }
  TempDir dir_;
};

// Workbooks whose date cells read dd.mm.yyyy.
ApplicationOptions DayMonthYearDates() {
  ApplicationOptions options;
  // Reaches only dates without a time: in the first test 45356 reads back with this format, while
  // 45356.5 has yyyy-mm-dd hh:mm:ss.
  options.date_format = "dd.mm.yyyy";
  return options;
}

TEST_F(XlsxFileTest, CellsOfEveryKindReadBack) {
  Application excel(DayMonthYearDates());
  Worksheet& sheet = excel.Workbooks().Add().Worksheets().Item(1);
  sheet.SetName("Отчет");
  CellRange cells = sheet.Cells();
  cells.Item(1, 1).SetValue(std::string("Пользователь"));
  cells.Item(1, 2).SetValue(DateValue{45356});  // 2024-03-05
  // The fraction is the part of the day gone by: .5 is 12:00, so C1 reads back as
  // 2024-03-05T12:00:00.
  cells.Item(1, 3).SetValue(DateValue{45356.5});
  cells.Item(1, 4).SetValue(1234567.0);
  cells.Item(1, 5).SetValue(true);
  cells.Item(1, 6).SetValue(std::string("=1+1"));  // text, never a formula
  // An empty string leaves no cell in the file, which the check of G1 at the end relies on.
  cells.Item(1, 7).SetValue(std::string());
  const XlsxDump dump = WriteAndRead(sheet);
  // An unreadable file gives an empty sheets list; stopping here keeps the at() calls below from
  // throwing on missing cells.
  ASSERT_EQ(dump.sheets, std::vector<std::string>{"Отчет"});
  EXPECT_EQ(dump.cells.at("A1").type, "s");
  EXPECT_EQ(dump.cells.at("A1").value, "Пользователь");
  EXPECT_TRUE(dump.cells.at("B1").is_date);
  EXPECT_EQ(dump.cells.at("B1").value, "2024-03-05T00:00:00");
  EXPECT_EQ(dump.cells.at("B1").number_format, "dd.mm.yyyy");
  EXPECT_EQ(dump.cells.at("C1").value, "2024-03-05T12:00:00");
  EXPECT_EQ(dump.cells.at("C1").number_format, "yyyy-mm-dd hh:mm:ss");
  EXPECT_EQ(dump.cells.at("D1").type, "n");
  EXPECT_EQ(dump.cells.at("D1").value, "1234567");
  EXPECT_EQ(dump.cells.at("E1").type, "b");
  // The type is what proves this is text: openpyxl gives a formula cell the type f, though its
  // value can read "=1+1" just the same.
  EXPECT_EQ(dump.cells.at("F1").type, "s");
  EXPECT_EQ(dump.cells.at("F1").value, "=1+1");
  EXPECT_FALSE(dump.Has("G1"));
}

TEST_F(XlsxFileTest, StylesAndPageSetupReadBack) {
  Application excel(ApplicationOptions{});
  Worksheet& sheet = excel.Workbooks().Add().Worksheets().Item(1);
  CellRange cells = sheet.Cells();
  cells.Item(1, 1).SetValue(std::string("Принтер"));
  cells.Item(1, 2).SetValue(std::string("Страниц"));
  cells.Item(2, 1).SetValue(std::string("P1"));
  CellRange header = sheet.Range(cells.Item(1, 1), cells.Item(1, 2));
  header.Borders().Item(xlEdgeBottom).SetLineStyle(xlContinuous);
  sheet.Range(cells.Item(2, 1), cells.Item(2, 2)).Borders().Item(xlEdgeBottom).SetLineStyle(xlDot);
  sheet.Range(cells.Item(1, 1), cells.Item(3, 2)).EntireColumn().AutoFit();
  // 16711680 is 255 * 65536, with blue in the high byte and red in the low one. It reads back as
  // FF0000FF, where alpha comes first and blue last.
  header.Cells().Font().SetColor(16711680);
  header.Cells().Font().SetBold(true);
  PageSetupObject page = sheet.PageSetup();
  page.SetOrientation(xlLandscape);
  // As in Excel's object model, the page counts below take effect only once Zoom is false; it
  // reads back as fitToPage True.
  page.SetZoom(false);
  page.SetFitToPagesTall(1000);
  page.SetFitToPagesWide(1);
  page.SetPrintTitleRows("$1:$1");

  const XlsxDump dump = WriteAndRead(sheet);
  for (const char* coordinate : {"A1", "B1"}) {
    EXPECT_TRUE(dump.cells.at(coordinate).bold);
    EXPECT_EQ(dump.cells.at(coordinate).color, "FF0000FF");
    EXPECT_EQ(dump.cells.at(coordinate).bottom, "thin");
  }
  EXPECT_EQ(dump.cells.at("A2").bottom, "dotted");
  EXPECT_FALSE(dump.cells.at("A2").bold);
  // B2 has no value but carries the row's border.
  EXPECT_EQ(dump.cells.at("B2").bottom, "dotted");
  EXPECT_EQ(dump.cells.at("B2").value, "None");
  EXPECT_EQ(dump.props.at("orientation"), "landscape");
  EXPECT_EQ(dump.props.at("fitToPage"), "True");
  EXPECT_EQ(dump.props.at("fitToHeight"), "1000");
  // One page wide is the file format's default and is not written out.
  EXPECT_TRUE(dump.props.at("fitToWidth") == "None" || dump.props.at("fitToWidth") == "1");
  EXPECT_EQ(dump.props.at("print_title_rows"), "$1:$1");
  // The test sets no paper size, so this is the one a sheet gets by default.
  EXPECT_EQ(dump.props.at("paperSize"), "9");
  ASSERT_TRUE(dump.widths.count("A") && dump.widths.count("B"));
  EXPECT_GT(dump.widths.at("A"), 7);
  EXPECT_GT(dump.widths.at("B"), 7);
}

// The C library's number formatting follows the process's locale, and a
// program with a window runs in the user's. A workbook must not change with
// it: every part of the file holds the same bytes as under the C locale.
TEST_F(XlsxFileTest, TheSameBytesUnderEveryLocale) {
  Application excel(DayMonthYearDates());
  Worksheet& sheet = excel.Workbooks().Add().Worksheets().Item(1);
  sheet.SetName("Отчет");
  CellRange cells = sheet.Cells();
  cells.Item(1, 1).SetValue(std::string("Принтер"));
  cells.Item(1, 2).SetValue(std::string("Страниц"));
  cells.Item(2, 1).SetValue(DateValue{45356.5});
  // Fractions are what a locale can spoil: with a decimal comma, as in ru_RU, C formatting would
  // turn 1234.5 into 1234,5.
  cells.Item(2, 2).SetValue(1234.5);
  cells.Item(3, 2).SetValue(0.25);
  sheet.Range(cells.Item(1, 1), cells.Item(3, 2)).EntireColumn().AutoFit();
  PageSetupObject page = sheet.PageSetup();
  page.SetOrientation(xlLandscape);
  page.SetZoom(false);
  page.SetFitToPagesTall(1000);
  page.SetPrintTitleRows("$1:$1");
  // The clock stands still so that a time stored in the workbook cannot differ between the files
  // compared.
  platform::SetClockForTesting([] { return platform::LocalTime{2024, 3, 5, 14, 7, 33, 0}; });

  // Copied into a string because later setlocale calls may overwrite the buffer this one returns.
  const std::string saved_locale = std::setlocale(LC_ALL, nullptr);
  auto write_under = [&](const char* locale) {
    const std::string path = dir_.File(std::string("book-") + locale + ".xlsx");
    // For a locale that is not installed setlocale returns null and changes nothing. Writing is
    // then skipped, so a file made under the wrong locale cannot pass for a match.
    const bool available = std::setlocale(LC_ALL, locale) != nullptr;
    if (available) WriteXlsx({&sheet.Data()}, path);
    // Restored before anything is read back, so the locale under test affects the writing alone.
    std::setlocale(LC_ALL, saved_locale.c_str());
    EXPECT_TRUE(available) << locale << " is not installed (scripts/setup generates it)";
    return path;
  };
  // Unpacked archive members are compared, not the .xlsx files whole, so a difference can be
  // reported by the member's name.
  const std::map<std::string, std::string> reference = testing::XlsxParts(write_under("C"));
  // Without this, a reference that could not be read would be an empty map and would match other
  // empty maps.
  ASSERT_TRUE(reference.count("xl/worksheets/sheet1.xml"));
  for (const char* locale : {"ru_RU.UTF-8", "uk_UA.UTF-8", "en_US.UTF-8", "C.UTF-8"}) {
    const std::string path = write_under(locale);
    const std::map<std::string, std::string> parts = testing::XlsxParts(path);
    ASSERT_EQ(parts.size(), reference.size()) << locale;
    // With the counts equal, finding each reference name in parts also shows that neither file has
    // a member the other lacks.
    for (const auto& [name, bytes] : reference) EXPECT_EQ(parts.at(name), bytes) << locale << ": " << name;
    const XlsxDump dump = ReadXlsx(path);
    ASSERT_EQ(dump.sheets, std::vector<std::string>{"Отчет"}) << locale << ": openpyxl cannot read the file";
    EXPECT_EQ(dump.cells.at("B2").value, "1234.5") << locale;
    EXPECT_EQ(dump.cells.at("B3").value, "0.25") << locale;
    EXPECT_EQ(dump.cells.at("A2").value, "2024-03-05T12:00:00") << locale;
    EXPECT_GT(dump.widths.at("A"), 10) << locale;
  }
  // The clock was set outside the fixture, so it has to be cleared here for later tests in the
  // same process.
  platform::SetClockForTesting({});
}

TEST_F(XlsxFileTest, AnUnwritableFileIsAnErrorNamingIt) {
  Application excel(ApplicationOptions{});
  Worksheet& sheet = excel.Workbooks().Add().Worksheets().Item(1);
  const std::string path = dir_.File("no/such/folder/book.xlsx");
  try {
    WriteXlsx({&sheet.Data()}, path);
    // FAIL returns from the test and does not throw EWorkbookError, so the handler below cannot
    // swallow it.
    FAIL() << "writing should fail";
  } catch (const EWorkbookError& error) {
    EXPECT_NE(std::string(error.what()).find(path), std::string::npos) << error.what();
  }
}

TEST_F(XlsxFileTest, ReplacingKeepsTheOldFileWhenWritingFails) {
  const std::string path = dir_.File("book.xlsx");
  testing::WriteFileBytes(path, {'o', 'l', 'd'});
  Sheet bad("a/b");  // refused by the writer: no sheet can carry this name
  EXPECT_THROW(WriteXlsxReplacing({&bad}, path), EWorkbookError);
  EXPECT_EQ(testing::ReadFileBytes(path), (std::vector<uint8_t>{'o', 'l', 'd'}));
  int files = 0;
  // Only book.xlsx may remain: a partly written file left beside it would make the count 2.
  for ([[maybe_unused]] const auto& entry : std::filesystem::directory_iterator(dir_.path())) ++files;
  EXPECT_EQ(files, 1);
}

}  // namespace
}  // namespace pagorix::workbook
