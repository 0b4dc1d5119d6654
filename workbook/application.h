// The spreadsheet application's automation objects, as the report export
// drives them: an application with its workbooks, worksheets with their
// page setup, and ranges of cells with values, borders, fonts and fitted
// column widths. The sheets live in memory, but for rows a sheet takes from
// a stream (SetRowStream), which are written as the file is; making the
// application visible writes every workbook not yet shown to an .xlsx file
// (under a temporary name, which it leaves for its own only when complete)
// and hands it to the desktop's spreadsheet application.
//
// Constants keep the spreadsheet's own numbers, so code written against
// the spreadsheet reads the same here:
//   orientation   1 portrait, 2 landscape
//   border index  9 bottom edge (of the range's last row)
//   line style    1 continuous, -4118 dot, -4115 dash, 4 dash-dot,
//                 5 dash-dot-dot, -4119 double, -4142 none
//   colour        blue * 65536 + green * 256 + red (16711680 is pure blue)
// Rows and columns count from 1.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "workbook/desktop_opener.h"
#include "workbook/sheet.h"
#include "workbook/workbook_error.h"

namespace pagorix::workbook {

inline constexpr int xlPortrait = 1;
inline constexpr int xlLandscape = 2;
inline constexpr int xlEdgeBottom = 9;
inline constexpr int xlContinuous = 1;
inline constexpr int xlDot = -4118;
inline constexpr int xlDash = -4115;
inline constexpr int xlDashDot = 4;
inline constexpr int xlDashDotDot = 5;
inline constexpr int xlDouble = -4119;
inline constexpr int xlLineStyleNone = -4142;

class BorderCollection;
class FontStyle;

// A rectangle of cells of one sheet (a value: copies name the same cells).
class CellRange {
 public:
  int Row() const { return top_; }
  int Column() const { return left_; }
  int RowCount() const { return bottom_ - top_ + 1; }
  int ColumnCount() const { return right_ - left_ + 1; }

  // One cell, counted from this range's first cell.
  CellRange Item(int row, int column) const;
  CellRange Cells() const { return *this; }
  BorderCollection Borders() const;
  CellRange EntireColumn() const { return {*sheet_, 1, left_, kMaxRows, right_}; }
  // Fits the widths of whole columns to the longest text each holds; a
  // range of only some rows is refused, as the spreadsheet does. On a sheet
  // with streamed rows the streamed cells count too.
  void AutoFit() const;
  // Hides or shows whole columns (EntireColumn), as AutoFit wants them.
  void SetHidden(bool hidden) const;
  FontStyle Font() const;
  // The first cell's value; setting fills every cell of the range.
  const CellValue& Value() const { return sheet_->ValueAt(top_, left_); }
  void SetValue(const CellValue& value) const;
  void SetNumberFormat(const std::string& format) const;
  // Right-aligns the cells `level` indent steps (0 to 15) from their right
  // edge, apart from a value in the next column; 0 gives the values their
  // own alignment back. Column widths are left as they are.
  void SetRightIndent(int level) const;

 private:
  friend class Worksheet;
  friend class Border;
  friend class FontStyle;
  CellRange(Sheet& sheet, int top, int left, int bottom, int right);
  // Applies `edit` to the style of every cell of the range.
  template <typename Edit>
  void EditStyles(Edit&& edit) const;
  Sheet* sheet_;
  int top_, left_, bottom_, right_;
};

// The range's border at one edge.
class Border {
 public:
  void SetLineStyle(int line_style) const;

 private:
  friend class BorderCollection;
  Border(CellRange range, int index) : range_(range), index_(index) {}
  CellRange range_;
  int index_;
};

class BorderCollection {
 public:
  // Only the bottom edge (9) is supported; other indexes are refused.
  Border Item(int index) const;

 private:
  friend class CellRange;
  explicit BorderCollection(CellRange range) : range_(range) {}
  CellRange range_;
};

class FontStyle {
 public:
  // The spreadsheet's colour number (red in the low byte).
  void SetColor(int64_t colour) const;
  void SetBold(bool bold) const;

 private:
  friend class CellRange;
  explicit FontStyle(CellRange range) : range_(range) {}
  CellRange range_;
};

class PageSetupObject {
 public:
  void SetOrientation(int orientation);
  // False: the page count below decides the scale; true is refused.
  void SetZoom(bool zoom);
  void SetZoom(int percent);  // 10 ... 400
  void SetFitToPagesTall(int pages);
  void SetFitToPagesWide(int pages);
  // "$first:$last" (for example "$1:$1"); empty: none.
  void SetPrintTitleRows(std::string_view rows);

 private:
  friend class Worksheet;
  explicit PageSetupObject(PageLayout& layout) : layout_(&layout) {}
  PageLayout* layout_;
};

class Worksheet {
 public:
  explicit Worksheet(std::string name) : sheet_(std::move(name)) {}

  const std::string& Name() const { return sheet_.Name(); }
  // 1 to 31 characters, none of : \ / ? * [ ], not starting or ending
  // with an apostrophe, and not the name of another sheet of the workbook.
  void SetName(const std::string& name);
  PageSetupObject PageSetup() { return PageSetupObject(sheet_.Layout()); }
  CellRange Cells() { return {sheet_, 1, 1, kMaxRows, kMaxColumns}; }
  // The rectangle spanning two ranges (usually two cells).
  CellRange Range(const CellRange& first, const CellRange& second);
  // Draws a chart over the sheet. It needs at least one series, and its
  // ranges rows inside a sheet (a sheet that does not exist when the
  // workbook is written is refused then).
  void AddChart(Chart chart);
  // Rows the sheet does not hold, written from `stream` after the rows it
  // holds when the workbook is written (sheet.h). Set once the held rows
  // are in place; a sheet with streamed rows takes no more cells.
  void SetRowStream(RowStream stream);

  const Sheet& Data() const { return sheet_; }

 private:
  friend class Workbook;
  friend class SheetCollection;
  friend class Application;
  Sheet sheet_;
  class Workbook* workbook_ = nullptr;
};

class SheetCollection {
 public:
  int Count() const { return static_cast<int>(sheets_.size()); }
  Worksheet& Item(int index);
  // A new empty sheet after the last one, named "ЛистN" by the first free
  // number N; its date cells take the workbook's date formats.
  Worksheet& Add();

 private:
  friend class Workbook;
  Workbook* book_ = nullptr;
  std::vector<std::unique_ptr<Worksheet>> sheets_;
};

class Workbook {
 public:
  // One empty sheet whose date cells take these number formats.
  Workbook(const std::string& date_format, const std::string& date_time_format);
  Workbook(const Workbook&) = delete;
  Workbook& operator=(const Workbook&) = delete;
  SheetCollection& Worksheets() { return sheets_; }
  SheetCollection& Sheets() { return sheets_; }
  bool NameTaken(const std::string& name, const Worksheet* except) const;
  // The file the workbook was written to when it was shown; empty before.
  const std::string& FilePath() const { return file_path_; }

 private:
  friend class Application;
  friend class SheetCollection;
  SheetCollection sheets_;
  std::string file_path_;
  std::string date_format_, date_time_format_;
};

class WorkbookCollection {
 public:
  // A new workbook with one empty sheet; it becomes the active workbook.
  Workbook& Add();
  int Count() const { return static_cast<int>(books_.size()); }
  Workbook& Item(int index);

 private:
  friend class Application;
  std::vector<std::unique_ptr<Workbook>> books_;
  std::string date_format_, date_time_format_;
};

struct ApplicationOptions {
  // Folder for the workbooks shown; each gets a new file named from its
  // first sheet's name and the local date and time.
  std::string reports_folder;
  // When set: the first workbook shown goes to exactly this file (an
  // existing one is replaced), for callers that name their output.
  std::string output_file;
  // Opens a written workbook; null: write only.
  DesktopOpener* opener = nullptr;
  // Number formats (in the spreadsheet's notation) of date cells without
  // a format of their own, and of date-and-time cells.
  std::string date_format = "yyyy-mm-dd";
  std::string date_time_format = "yyyy-mm-dd hh:mm:ss";
};

class Application {
 public:
  explicit Application(ApplicationOptions options);
  Application(const Application&) = delete;
  Application& operator=(const Application&) = delete;

  WorkbookCollection& Workbooks() { return books_; }
  // The sheets of the active workbook (the last one added).
  SheetCollection& Sheets();
  bool Visible() const { return visible_; }
  // True writes each workbook not shown yet and opens it; a workbook that
  // no application can open raises ESpreadsheetUnreachable (after every
  // workbook was written). Failing to write raises EWorkbookError.
  void SetVisible(bool visible);
  bool ScreenUpdating() const { return screen_updating_; }
  void SetScreenUpdating(bool value) { screen_updating_ = value; }

  // Every file written so far, in order.
  const std::vector<std::string>& SavedFiles() const { return saved_files_; }

 private:
  void Show(Workbook& book);

  ApplicationOptions options_;
  WorkbookCollection books_;
  bool visible_ = false;  // a started spreadsheet application is hidden until shown
  bool screen_updating_ = true;
  std::vector<std::string> saved_files_;
};

}  // namespace pagorix::workbook
