/*
 * Holds a spreadsheet object model in memory and writes it out as xlsx files. Application owns
 * workbooks, which own worksheets; ranges, borders and fonts are light handles that pass each
 * change on to the Sheet underneath. Rows, columns and collection indexes count from 1, and the
 * setters check their arguments and throw EWorkbookError before they change anything. No file is
 * made until SetVisible(true), which saves each workbook that has no file yet and hands it to the
 * opener, if there is one.
 */
#include "workbook/application.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cassert>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <filesystem>

#include "platform/clock.h"
#include "platform/new_file.h"
#include "workbook/cell_text.h"
#include "workbook/xlsx_file.h"

namespace pagorix::workbook {

namespace {

// Both limits are inclusive: row 1 and row kMaxRows are inside the sheet, row 0 is not.
void CheckCell(int row, int column) {
  if (row < 1 || row > kMaxRows || column < 1 || column > kMaxColumns)
    throw EWorkbookError("Cell (" + std::to_string(row) + ", " + std::to_string(column) + ") is outside the sheet");
}

// Turns the numeric xl constants that callers pass into the sheet's own enum; a number outside the
// list throws instead of falling back to some default line.
LineStyle LineStyleOf(int line_style) {
  switch (line_style) {
    case xlContinuous:
      return LineStyle::kContinuous;
    case xlDot:
      return LineStyle::kDot;
    case xlDash:
      return LineStyle::kDash;
    case xlDashDot:
      return LineStyle::kDashDot;
    case xlDashDotDot:
      return LineStyle::kDashDotDot;
    case xlDouble:
      return LineStyle::kDouble;
    case xlLineStyleNone:
      return LineStyle::kNone;
    default:
      throw EWorkbookError("Unknown line style " + std::to_string(line_style));
  }
}

// Goes into file names, so the time has hyphens where a clock has colons: five past nine and seven
// seconds gives 09-05-07.
std::string TimeStamp() {
  const platform::LocalTime now = platform::Now();
  char text[32];
  std::snprintf(text, sizeof text, "%04d-%02d-%02d %02d-%02d-%02d", now.year, now.month, now.day, now.hour, now.minute,
                now.second);
  return text;
}

// Writes the sheets to a temporary file in `folder` and gives it the name
// "<stem>.xlsx", "<stem> (2).xlsx", ..., never one that exists, once it is
// complete; returns the name. A failure leaves nothing behind.
std::string WriteNewFile(const std::vector<const Sheet*>& sheets, const std::string& folder, const std::string& stem) {
  // The temporary file lies in the target folder, so that giving it its final name need not cross
  // file systems. mkstemp needs the six X at the very end and overwrites them in this string,
  // which then holds the real name.
  std::string temporary = (std::filesystem::path(folder) / ("." + stem + ".xlsx.XXXXXX")).string();
  const int fd = ::mkstemp(temporary.data());
  if (fd < 0) throw EWorkbookError("Cannot create a file in " + folder + ": " + std::strerror(errno));
  // mkstemp makes the file private; the workbook gets the usual mode.
  const mode_t mask = ::umask(0);
  ::umask(mask);
  ::fchmod(fd, 0666 & ~mask);
  ::close(fd);
  // The descriptor is already closed, as WriteXlsx works by name. From here on each failure has to
  // remove the temporary file.
  try {
    WriteXlsx(sheets, temporary);
  } catch (...) {
    std::error_code ignored;
    // The error_code overload does not throw, so the rethrown exception stays the one that tells
    // what went wrong.
    std::filesystem::remove(temporary, ignored);
    throw;
  }
  const platform::NewFile file = platform::PublishAsNewFile(temporary, folder, stem, ".xlsx");
  if (file.error != 0) {
    std::error_code ignored;
    std::filesystem::remove(temporary, ignored);
    // EEXIST here means that the numbered names were taken too, not just the first one.
    if (file.error == EEXIST) throw EWorkbookError("Cannot find a free file name for " + stem + " in " + folder);
    throw EWorkbookError("Cannot create " + file.path + ": " + std::strerror(file.error));
  }
  return file.path;
}

}  // namespace

// --- Border, fonts, ranges ---------------------------------------------

// Style changes on huge ranges (a whole sheet, whole columns) reach only
// the cells in use, which is all that a written file can show anyway.
template <typename Edit>
void CellRange::EditStyles(Edit&& edit) const {
  // Only a range that reaches the sheet's last row or column is cut to the used area; a smaller
  // one is styled in full, empty cells included. With 40 rows in use, a whole column is styled in
  // rows 1 to 40. std::max keeps at least the range's first row when the sheet holds less. Both
  // limits are taken before the loop, so cells that the edit adds do not lengthen it.
  const int bottom = bottom_ == kMaxRows ? std::max(top_, sheet_->UsedRows()) : bottom_;
  const int right = right_ == kMaxColumns ? std::max(left_, sheet_->UsedColumns()) : right_;
  for (int row = top_; row <= bottom; ++row)
    for (int column = left_; column <= right; ++column) sheet_->EditStyle(row, column, edit);
}

void Border::SetLineStyle(int line_style) const {
  assert(index_ == xlEdgeBottom && "only the bottom edge is made");
  // Converted before the early return below, so an unknown style throws for whole columns too.
  const LineStyle style = LineStyleOf(line_style);
  // The bottom edge of a range is the bottom border of its last row; that
  // of whole columns lies below anything a sheet holds.
  if (range_.bottom_ == kMaxRows) return;
  // A one-row range over the last row: for rows 2 to 5 only row 5 gets the border.
  CellRange(*range_.sheet_, range_.bottom_, range_.left_, range_.bottom_, range_.right_)
      .EditStyles([style](CellStyle& cell) { cell.bottom_border = style; });
}

Border BorderCollection::Item(int index) const {
  if (index != xlEdgeBottom) throw EWorkbookError("Border index " + std::to_string(index) + " is not supported");
  return Border(range_, index);
}

void FontStyle::SetColor(int64_t colour) const {
  if (colour < 0 || colour > 0xFFFFFF) throw EWorkbookError("Invalid colour " + std::to_string(colour));
  const auto bgr = static_cast<uint32_t>(colour);
  // The colour comes with red in its low byte, while the cell stores red in the high one, so the
  // outer bytes change places: 0x336699 becomes 0x996633.
  const uint32_t rgb = (bgr & 0xFF) << 16 | (bgr & 0xFF00) | (bgr >> 16 & 0xFF);
  range_.EditStyles([rgb](CellStyle& cell) { cell.font_rgb = rgb; });
}

void FontStyle::SetBold(bool bold) const {
  range_.EditStyles([bold](CellStyle& cell) { cell.bold = bold; });
}

// Keeps a pointer to the sheet, so the sheet must outlive the range. Only the order of the corners
// is asserted; the sheet's limits are the caller's to keep, as Item does with CheckCell.
CellRange::CellRange(Sheet& sheet, int top, int left, int bottom, int right)
    : sheet_(&sheet), top_(top), left_(left), bottom_(bottom), right_(right) {
  assert(top <= bottom && left <= right && "a range runs from its top left to its bottom right");
}

CellRange CellRange::Item(int row, int column) const {
  // Positions are relative to the range's top left cell: in a range starting at row 5, column 3,
  // Item(2, 1) is row 6, column 3. The result may lie outside the range, as only the sheet's
  // limits are tested.
  const int absolute_row = top_ + row - 1;
  const int absolute_column = left_ + column - 1;
  CheckCell(absolute_row, absolute_column);
  return CellRange(*sheet_, absolute_row, absolute_column, absolute_row, absolute_column);
}

BorderCollection CellRange::Borders() const { return BorderCollection(*this); }

FontStyle CellRange::Font() const { return FontStyle(*this); }

void CellRange::SetValue(const CellValue& value) const {
  // Multiplied in 64 bits, since the cell count of a very large range may not fit an int. Exactly
  // a million cells, such as 1000 by 1000, still pass.
  if (static_cast<int64_t>(RowCount()) * ColumnCount() > 1000000)
    throw EWorkbookError("Cannot fill more than a million cells at once");
  // Once a stream is set, the rows after the last used one belong to it, so values may only go
  // into rows the sheet already holds. Tested before the loop, so a refused fill writes no cell.
  if (sheet_->Stream() && bottom_ > sheet_->UsedRows())
    throw EWorkbookError("The rows below those a sheet holds come from its stream");
  for (int row = top_; row <= bottom_; ++row)
    for (int column = left_; column <= right_; ++column) sheet_->SetValue(row, column, value);
}

void CellRange::SetNumberFormat(const std::string& format) const {
  EditStyles([&format](CellStyle& cell) { cell.number_format = format; });
}

void CellRange::SetRightIndent(int level) const {
  // Checked before the cast to uint8_t, which would turn 256 into 0 and -1 into 255.
  if (level < 0 || level > kMaxIndent) throw EWorkbookError("An indent takes 0 to " + std::to_string(kMaxIndent) + " steps");
  EditStyles([level](CellStyle& cell) { cell.right_indent = static_cast<uint8_t>(level); });
}

void CellRange::AutoFit() const {
  if (top_ != 1 || bottom_ != kMaxRows) throw EWorkbookError("AutoFit needs whole columns (EntireColumn)");
  // Columns past the used ones hold nothing to measure, but the range's first column is visited
  // even on an empty sheet.
  const int last_column = std::min(right_, std::max(left_, sheet_->UsedColumns()));
  for (int column = left_; column <= last_column; ++column) {
    double widest = 0;
    for (int row = 1; row <= sheet_->UsedRows(); ++row) {
      const Sheet::Cell* cell = sheet_->Find(row, column);
      if (!cell) continue;
      widest = std::max(widest, DisplayWidth(*sheet_, *cell));
    }
    // An empty column keeps the default width.
    sheet_->SetColumnWidth(column, widest > 0 ? FittedColumnWidth(widest) : 0.0);
  }
  // Streamed rows are not measured above, so their columns are only marked here. The stream may be
  // wider than the held cells: with 3 columns in use, 5 streamed and a range of columns 1 to 10,
  // widths are set for 1 to 3 and the mark for 1 to 5.
  if (const RowStream* stream = sheet_->Stream()) {
    const int streamed = static_cast<int>(stream->column_styles.size());
    const int last = std::min(right_, std::max({left_, sheet_->UsedColumns(), streamed}));
    for (int column = left_; column <= last; ++column) sheet_->SetFitOverStream(column);
  }
}

void CellRange::SetHidden(bool hidden) const {
  if (top_ != 1 || bottom_ != kMaxRows) throw EWorkbookError("Hiding needs whole columns (EntireColumn)");
  // Not cut to the used columns, unlike styles and AutoFit: each column of the range is marked,
  // empty or not.
  for (int column = left_; column <= right_; ++column) sheet_->SetColumnHidden(column, hidden);
}

// --- Page setup ----------------------------------------------------------

void PageSetupObject::SetOrientation(int orientation) {
  if (orientation != xlPortrait && orientation != xlLandscape)
    throw EWorkbookError("Unknown orientation " + std::to_string(orientation));
  layout_->landscape = orientation == xlLandscape;
}

void PageSetupObject::SetZoom(bool zoom) {
  if (zoom) throw EWorkbookError("Zoom takes False or a percentage");
  // False takes the percentage away; the page counts set by SetFitToPagesTall and
  // SetFitToPagesWide stay as they are.
  layout_->zoom_percent.reset();
}

void PageSetupObject::SetZoom(int percent) {
  if (percent < 10 || percent > 400) throw EWorkbookError("Zoom must be between 10 and 400 percent");
  layout_->zoom_percent = percent;
}

void PageSetupObject::SetFitToPagesTall(int pages) {
  // Zero is accepted and stored like any other count.
  if (pages < 0 || pages > 32767) throw EWorkbookError("Invalid page count " + std::to_string(pages));
  layout_->fit_pages_tall = pages;
}

void PageSetupObject::SetFitToPagesWide(int pages) {
  if (pages < 0 || pages > 32767) throw EWorkbookError("Invalid page count " + std::to_string(pages));
  layout_->fit_pages_wide = pages;
}

void PageSetupObject::SetPrintTitleRows(std::string_view rows) {
  if (rows.empty()) {
    // Zero in both fields stands for no title rows, which real rows cannot be mistaken for, as
    // they start at 1.
    layout_->title_first_row = layout_->title_last_row = 0;
    return;
  }
  int first = 0, last = 0;
  char end = 0;
  // sscanf needs a terminated string, which a string_view does not promise.
  const std::string text(rows);
  // Exactly two conversions must succeed. "$1:$3" gives rows 1 and 3; "$1:$3x" also fills the
  // trailing %c and makes three, "$1" makes one, and both are refused. "$4:$2" fails because it
  // runs backwards.
  if (std::sscanf(text.c_str(), "$%d:$%d%c", &first, &last, &end) != 2 || first < 1 || last < first || last > kMaxRows)
    throw EWorkbookError("Invalid print title rows \"" + text + "\"");
  layout_->title_first_row = first;
  layout_->title_last_row = last;
}

// --- Sheets and workbooks ------------------------------------------------

void Worksheet::SetName(const std::string& name) {
  // The limit counts characters, not bytes: 31 Cyrillic letters take 62 bytes and are accepted.
  // The test for zero comes first, so front() and back() are not reached with an empty name.
  const size_t characters = Utf8Length(name);
  if (characters == 0 || characters > 31 || name.find_first_of(":\\/?*[]") != std::string::npos ||
      name.front() == '\'' || name.back() == '\'')
    throw EWorkbookError("Invalid sheet name \"" + name + "\"");
  // Passing this leaves the sheet itself out of the comparison, so giving it the name it already
  // has is no clash. A worksheet outside a workbook has no neighbours to compare with.
  if (workbook_ && workbook_->NameTaken(name, this))
    throw EWorkbookError("A sheet named \"" + name + "\" already exists");
  sheet_.SetName(name);
}

CellRange Worksheet::Range(const CellRange& first, const CellRange& second) {
  if (first.sheet_ != &sheet_ || second.sheet_ != &sheet_) throw EWorkbookError("Range of cells of another sheet");
  // The smallest box that covers both, whichever corners they are: cells (5, 2) and (2, 4) give
  // rows 2 to 5 and columns 2 to 4.
  return CellRange(sheet_, std::min(first.top_, second.top_), std::min(first.left_, second.left_),
                   std::max(first.bottom_, second.bottom_), std::max(first.right_, second.right_));
}

void Worksheet::AddChart(Chart chart) {
  if (chart.series.empty()) throw EWorkbookError("A chart needs at least one series");
  // A chart range is a run of rows in one column. The categories and values of every series are
  // tested before the chart is moved into the sheet, so a refused chart leaves the sheet
  // unchanged.
  const auto check = [](const ChartRange& range) {
    if (range.sheet.empty() || range.first_row < 1 || range.last_row < range.first_row || range.last_row > kMaxRows ||
        range.column < 1 || range.column > kMaxColumns)
      throw EWorkbookError("Invalid chart range of sheet \"" + range.sheet + "\"");
  };
  for (const ChartSeries& series : chart.series) {
    check(series.categories);
    check(series.values);
  }
  if (chart.width < 1 || chart.height < 1) throw EWorkbookError("A chart needs a size");
  CheckCell(chart.row, chart.column);
  sheet_.AddChart(std::move(chart));
}

void Worksheet::SetRowStream(RowStream stream) {
  // A set stream changes what ranges do: SetValue then refuses rows below the held ones, and
  // AutoFit also marks the streamed columns.
  if (!stream.next) throw EWorkbookError("A row stream needs its rows");
  if (static_cast<int>(stream.column_styles.size()) > kMaxColumns) throw EWorkbookError("Too many streamed columns");
  sheet_.SetRowStream(std::move(stream));
}

Worksheet& SheetCollection::Item(int index) {
  if (index < 1 || index > Count()) throw EWorkbookError("No sheet " + std::to_string(index));
  return *sheets_[static_cast<size_t>(index - 1)];
}

Worksheet& SheetCollection::Add() {
  assert(book_ && "a workbook's sheets know their workbook");
  std::string name;
  // Starts from the position the sheet will have and goes up past taken names: if the only sheet
  // has been renamed to "Лист2", the new one becomes "Лист3".
  for (int number = Count() + 1;; ++number) {
    name = "Лист" + std::to_string(number);
    if (!book_->NameTaken(name, nullptr)) break;
  }
  auto sheet = std::make_unique<Worksheet>(name);
  sheet->sheet_.date_format = book_->date_format_;
  sheet->sheet_.date_time_format = book_->date_time_format_;
  sheet->workbook_ = book_;
  // The sheet lives on the heap, so when the list grows only pointers move, and references and
  // ranges handed out earlier stay valid.
  sheets_.push_back(std::move(sheet));
  return *sheets_.back();
}

Workbook::Workbook(const std::string& date_format, const std::string& date_time_format)
    : date_format_(date_format), date_time_format_(date_time_format) {
  // Must come before Add, which reads the date formats and the taken names through book_. The
  // stored address also means that a workbook must not move, hence the unique_ptr in
  // WorkbookCollection.
  sheets_.book_ = this;
  sheets_.Add();
}

bool Workbook::NameTaken(const std::string& name, const Worksheet* except) const {
  for (const auto& sheet : sheets_.sheets_)
    if (sheet.get() != except && SameSheetName(sheet->Name(), name)) return true;
  return false;
}

Workbook& WorkbookCollection::Add() {
  books_.push_back(std::make_unique<Workbook>(date_format_, date_time_format_));
  return *books_.back();
}

Workbook& WorkbookCollection::Item(int index) {
  if (index < 1 || index > Count()) throw EWorkbookError("No workbook " + std::to_string(index));
  return *books_[static_cast<size_t>(index - 1)];
}

// --- Application ---------------------------------------------------------

Application::Application(ApplicationOptions options) : options_(std::move(options)) {
  // Each workbook takes its formats when it is added, so they are set before the first Add.
  books_.date_format_ = options_.date_format;
  books_.date_time_format_ = options_.date_time_format;
}

SheetCollection& Application::Sheets() {
  if (books_.Count() == 0) throw EWorkbookError("There is no active workbook");
  // The workbook added last counts as the active one.
  return books_.Item(books_.Count()).Sheets();
}

void Application::SetVisible(bool visible) {
  visible_ = visible;
  if (!visible) return;
  // A spreadsheet program that cannot be reached does not stop the loop: the remaining workbooks
  // are still saved, and the first such error is thrown at the end. Other errors leave at once.
  std::unique_ptr<ESpreadsheetUnreachable> unreachable;
  for (int index = 1; index <= books_.Count(); ++index) {
    Workbook& book = books_.Item(index);
    // A path means the workbook was saved before, so showing again writes only those added since.
    if (!book.file_path_.empty()) continue;
    try {
      Show(book);
    } catch (const ESpreadsheetUnreachable& error) {
      if (!unreachable) unreachable = std::make_unique<ESpreadsheetUnreachable>(error);
    }
  }
  if (unreachable) throw *unreachable;
}

void Application::Show(Workbook& book) {
  std::vector<const Sheet*> sheets;
  for (int index = 1; index <= book.Sheets().Count(); ++index) sheets.push_back(&book.Sheets().Item(index).sheet_);
  std::string path;
  // The named output file serves only the first workbook saved; later ones get new names in the
  // reports folder, so they do not overwrite it.
  const bool named_output = !options_.output_file.empty() && saved_files_.empty();
  if (named_output) {
    path = std::filesystem::absolute(options_.output_file).string();
    WriteXlsxReplacing(sheets, path);
  } else {
    // The conditional yields a temporary string, which the reference keeps alive to the end of the
    // block.
    const std::string& folder = options_.reports_folder.empty() ? std::string(".") : options_.reports_folder;
    path = std::filesystem::absolute(WriteNewFile(sheets, folder, book.Sheets().Item(1).Name() + " " + TimeStamp()))
               .string();
  }
  // Recorded before the opener runs: if opening fails, the file exists all the same and the next
  // SetVisible(true) does not write it again.
  book.file_path_ = path;
  saved_files_.push_back(path);
  if (!options_.opener) return;
  std::string reason;
  if (!options_.opener->Open(path, reason))
    throw ESpreadsheetUnreachable(
        "Не удалось открыть отчет в программе электронных таблиц (" + reason + "). Отчет сохранен в файле " + path,
        path);
}

}  // namespace pagorix::workbook
