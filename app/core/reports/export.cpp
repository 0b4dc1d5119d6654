/*
 * Writes a table into a new workbook, one row per record under a header of display labels, and
 * holds the helpers that give report sheets their page setup, lines, widths and date formats.
 * ExportToExcel first lays out the sheet and attaches a row callback; the records are read through
 * it while the workbook is being written, so the table, the progress bar and the callback's state
 * must outlive that step. The table's controls and cursor are shared with the caller, hence the
 * bookmark and the clean-up that runs before an error is passed on.
 */
#include "app/core/reports/export.h"

#include <cctype>
#include <cmath>
#include <exception>
#include <memory>

#include "app/core/tables/program_code_page.h"
#include "platform/codepage.h"

namespace pagorix::app {
namespace {

using workbook::CellRange;
using workbook::CellValue;

// Page setup and colours the export asks for.
constexpr int kFitToPagesTall = 1000;
constexpr int kFitToPagesWide = 1;
constexpr const char* kPrintTitleRows = "$1:$1";
constexpr int64_t kHeaderColour = 16711680;  // pure blue
// Indent steps between a right-aligned date and the column to its right.
constexpr int kDateRightIndent = 1;

// A record's field as the sheet gets it: text as text (the tables' ANSI
// bytes become UTF-8), dates as dates, numbers as numbers; an empty field
// leaves the cell empty.
CellValue CellValueOf(const dataset::TField& field) {
  using namespace dataset;
  if (field.IsNull()) return {};
  switch (field.DataType()) {
    case ftSmallint:
    case ftInteger:
    case ftWord:
    case ftAutoInc:
    case ftLargeint:
    case ftFloat:
    case ftCurrency:
    case ftBCD:
      return field.AsFloat();
    case ftBoolean:
      return field.AsBoolean();
    case ftDate:
      // The whole part is the day, so 45000.75 is stored as 45000 and a date cell carries no
      // hidden time.
      return workbook::DateValue{std::floor(field.AsDateTime())};
    case ftTime:
    case ftDateTime:
      return workbook::DateValue{field.AsDateTime()};
    default: {
      const std::string text = field.DisplayText();
      if (text.empty()) return {};
      return platform::ToUtf8(ProgramCodePage(), text);
    }
  }
}

// Adds a literal so that the spreadsheet does not read its letters as format codes. Quotes inside
// the literal are dropped, because one would end the quoted section early; an empty literal adds
// nothing.
void AppendQuoted(std::string& out, std::string_view literal) {
  // Blanks and common punctuation show as they are; anything else is quoted.
  bool plain = true;
  for (const char c : literal)
    if (!(c == ' ' || c == '-' || c == '.' || c == ',' || c == '/' || c == ':')) plain = false;
  if (plain) {
    out += literal;
    return;
  }
  out += '"';
  for (const char c : literal)
    if (c != '"') out += c;
  out += '"';
}

}  // namespace

// Translates a date or time format into the spreadsheet's notation, one token per turn of the
// loop. With "." as the date separator, "dd/mm/yyyy" becomes "dd.mm.yyyy"; with ":" as the time
// separator, "hh:nn:ss" becomes "hh:mm:ss", since minutes are written with m there.
std::string SpreadsheetNumberFormat(std::string_view format, const dataset::TFormatSettings& settings) {
  std::string out;
  for (size_t i = 0; i < format.size();) {
    const char c = format[i];
    const char lower = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    if (c == '"' || c == '\'') {
      const size_t close = format.find(c, i + 1);
      // A quote that is not closed takes the rest of the format as its literal; i then ends up
      // past the size, which the loop condition accepts as the end.
      const size_t end = close == std::string_view::npos ? format.size() : close;
      AppendQuoted(out, format.substr(i + 1, end - i - 1));
      i = end + 1;
      continue;
    }
    if (c == '/') {
      AppendQuoted(out, std::string_view(&settings.date_separator, 1));
      ++i;
      continue;
    }
    if (c == ':') {
      AppendQuoted(out, std::string_view(&settings.time_separator, 1));
      ++i;
      continue;
    }
    auto starts = [&](std::string_view word) {
      if (format.size() - i < word.size()) return false;
      for (size_t k = 0; k < word.size(); ++k)
        if (std::tolower(static_cast<unsigned char>(format[i + k])) != word[k]) return false;
      return true;
    };
    // Tested before the letter runs and as a whole word: taken character by character, the "m" of
    // "am/pm" would come out as a month. The longer marker also decides how far to advance, 5
    // characters or 4.
    if (starts("am/pm") || starts("ampm")) {
      out += "AM/PM";
      i += starts("am/pm") ? 5 : 4;
      continue;
    }
    if (starts("a/p")) {
      out += "A/P";
      i += 3;
      continue;
    }
    if (std::string_view("dmyhnsz").find(lower) != std::string_view::npos) {
      // A run of the same letter, in either case, is one token, so "YYYY" is read once with run 4;
      // its length picks the short or the padded form.
      size_t run = 1;
      while (i + run < format.size() && std::tolower(static_cast<unsigned char>(format[i + run])) == lower) ++run;
      const bool two = run >= 2;
      switch (lower) {
        case 'd':
          out += two ? "dd" : "d";
          break;
        case 'y':
          // Runs of one or two give the short year; three or more give four digits.
          out += run <= 2 ? "yy" : "yyyy";
          break;
        case 'm':
          out += two ? "mm" : "m";
          break;  // after an hour the minute, in both notations
        case 'h':
          out += two ? "hh" : "h";
          break;
        case 'n':
          out += two ? "mm" : "m";
          break;
        case 's':
          out += two ? "ss" : "s";
          break;
        case 'z':
          out += two ? "000" : "0";
          break;
      }
      i += run;
      continue;
    }
    // Any other character stands for itself.
    size_t length = 1;
    const auto byte = static_cast<unsigned char>(c);
    // A UTF-8 lead byte takes its continuation bytes along, so the quotes go around the whole
    // character: the two bytes D0 B3 become one literal, not two broken ones.
    if (byte >= 0xC0)
      while (i + length < format.size() && (static_cast<unsigned char>(format[i + length]) & 0xC0) == 0x80) ++length;
    AppendQuoted(out, format.substr(i, length));
    i += length;
  }
  return out;
}

void SetReportPageSetup(workbook::Worksheet& sheet) {
  workbook::PageSetupObject page = sheet.PageSetup();
  page.SetOrientation(workbook::xlLandscape);
  // Zoom is switched off because a fixed zoom and fit-to-pages scaling exclude each other in a
  // spreadsheet's page setup.
  page.SetZoom(false);
  page.SetFitToPagesTall(kFitToPagesTall);
  page.SetFitToPagesWide(kFitToPagesWide);
  page.SetPrintTitleRows(kPrintTitleRows);
}

void UnderlineHeader(workbook::Worksheet& sheet, int columns) {
  CellRange cells = sheet.Cells();
  sheet.Range(cells.Item(1, 1), cells.Item(1, columns))
      .Cells()
      .Borders()
      .Item(workbook::xlEdgeBottom)
      .SetLineStyle(workbook::xlContinuous);
}

void UnderlineRow(workbook::Worksheet& sheet, int row, int columns) {
  CellRange cells = sheet.Cells();
  sheet.Range(cells.Item(row, 1), cells.Item(row, columns))
      .Borders()
      .Item(workbook::xlEdgeBottom)
      .SetLineStyle(workbook::xlDot);
}

void FinishReportSheet(workbook::Worksheet& sheet, int end_row, int columns) {
  CellRange cells = sheet.Cells();
  sheet.Range(cells.Item(1, 1), cells.Item(end_row, columns)).EntireColumn().AutoFit();
  CellRange header = sheet.Range(cells.Item(1, 1), cells.Item(1, columns));
  header.Cells().Font().SetColor(kHeaderColour);
  header.Cells().Font().SetBold(true);
}

void IndentDates(workbook::Worksheet& sheet, int column, int end_row) {
  // end_row is the row after the last record, so the records fill rows 2 to end_row - 1. With
  // end_row 5 rows 2 to 4 are indented; with 2 there are none, and the range would run backwards
  // into the header.
  if (end_row <= 2) return;
  CellRange cells = sheet.Cells();
  sheet.Range(cells.Item(2, column), cells.Item(end_row - 1, column)).SetRightIndent(kDateRightIndent);
}

// Works on a copy, so the caller's options keep their own formats.
workbook::ApplicationOptions WithUserDateFormats(const workbook::ApplicationOptions& excel) {
  // The user's date formats stand for the spreadsheet's locale.
  workbook::ApplicationOptions options = excel;
  const dataset::TFormatSettings& settings = dataset::FormatSettings();
  options.date_format = SpreadsheetNumberFormat(settings.short_date_format, settings);
  options.date_time_format = options.date_format + " " + SpreadsheetNumberFormat(settings.long_time_format, settings);
  return options;
}

std::string ExportToExcel(dbf::TDbf& table, const std::string& sheet_name, const workbook::ApplicationOptions& excel,
                          TProgressObserver& observer) {
  TProgressBar progress(observer);
  // One more than the record count, while the row callback steps once for each record it leaves:
  // 10 records make 10 steps out of 11.
  progress.Start(table.RecordCount() + 1);
  const workbook::ApplicationOptions options = WithUserDateFormats(excel);

  const int field_count = table.FieldCount();
  // Has to be paired with EnableControls on every path; that is why the block below stores its
  // exception instead of letting it leave the function.
  table.DisableControls();
  std::unique_ptr<workbook::Application> application;
  std::exception_ptr failure;
  try {
    application = std::make_unique<workbook::Application>(options);
    workbook::Workbook& book = application->Workbooks().Add();
    workbook::Worksheet& sheet = book.Worksheets().Item(1);
    application->SetVisible(false);
    application->SetScreenUpdating(false);
    SetReportPageSetup(sheet);

    application->Sheets().Item(1).SetName(sheet_name);
    // The callback moves the table's cursor through all records, so the current position is
    // remembered before the writing starts.
    dataset::TBookmark saved = table.GetBookmark();

    CellRange cells = sheet.Cells();
    for (int i = 1; i <= field_count; ++i)
      cells.Item(1, i).SetValue(table.Fields()[i - 1].DisplayLabel());  // the program's own texts, UTF-8
    UnderlineHeader(sheet, field_count);

    // The records are written as the workbook is, one row at a time, in
    // the look UnderlineRow and IndentDates give a held row; a sheet full
    // at 1,048,576 rows goes on in "NAME 2", ...
    workbook::RowStream rows;
    workbook::CellStyle row_style;
    row_style.bottom_border = workbook::LineStyle::kDot;
    // The styles are indexed from 0, the fields here from 1, as the sheet's columns are. The
    // indent goes to plain date fields; those with a time keep the common style.
    rows.column_styles.assign(static_cast<size_t>(field_count), row_style);
    for (int i = 1; i <= field_count; ++i)
      if (table.Fields()[i - 1].DataType() == dataset::ftDate)
        rows.column_styles[static_cast<size_t>(i - 1)].right_indent = static_cast<uint8_t>(kDateRightIndent);
    bool started = false;
    // Called once per row; false ends the rows. The first call goes to the first record and later
    // calls move on before reading, so no record is skipped or written twice. The captures by
    // reference hold because the writing happens inside this same block.
    rows.next = [&table, &progress, &started, field_count](std::vector<CellValue>& values) {
      if (!started) {
        started = true;
        if (table.IsEmpty()) return false;
        table.First();
      } else {
        progress.Step();
        table.Next();
      }
      if (table.Eof()) return false;
      for (int i = 1; i <= field_count; ++i) values.push_back(CellValueOf(table.Fields()[i - 1]));
      return true;
    };
    sheet.SetRowStream(std::move(rows));
    // The records are not held in the sheet, so 2 stands in for the end row; the range is widened
    // to entire columns anyway.
    FinishReportSheet(sheet, 2, field_count);

    // Written now, while the table's controls are still disabled: a
    // failure part-way leaves no workbook behind.
    try {
      application->SetVisible(true);
      application->SetScreenUpdating(true);
    } catch (const workbook::ESpreadsheetUnreachable&) {
      // Written, not opened: the error names the file.
      if (!saved.empty()) table.GotoBookmark(saved);
      table.FreeBookmark(saved);
      throw;
    }
    if (!saved.empty()) table.GotoBookmark(saved);
    table.FreeBookmark(saved);
  } catch (...) {
    failure = std::current_exception();
  }

  // Clean-up, whatever happened above.
  table.EnableControls();
  std::string written;
  // Read before the application is destroyed, as the list of saved files belongs to it; the last
  // entry is the file returned, and the result stays empty when nothing was saved.
  if (application && !application->SavedFiles().empty()) written = application->SavedFiles().back();
  application.reset();
  progress.Hide();
  // Rethrown last, so the caller gets the error with the controls enabled, the application gone
  // and the progress bar hidden.
  if (failure) std::rethrow_exception(failure);
  return written;
}

}  // namespace pagorix::app
