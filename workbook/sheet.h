// A worksheet held in memory: cells with values and styles, column widths
// and the page layout used when the sheet is printed. The automation
// objects (application.h) edit it; xlsx_file.h writes it out.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <variant>
#include <vector>

namespace pagorix::workbook {

// The largest sheet a spreadsheet file may describe.
inline constexpr int kMaxRows = 1048576;
inline constexpr int kMaxColumns = 16384;
// The most indent steps a cell may have.
inline constexpr int kMaxIndent = 15;

// A date, a time or both: days since 30 December 1899 with the time of day
// as the fraction (the spreadsheet's serial number for dates from
// 1 March 1900 on).
struct DateValue {
  double serial;
};

// Text is UTF-8. An empty value (monostate) leaves the cell empty.
using CellValue = std::variant<std::monostate, std::string, double, bool, DateValue>;

enum class LineStyle : uint8_t { kNone, kContinuous, kDot, kDash, kDashDot, kDashDotDot, kDouble };

struct CellStyle {
  bool bold = false;
  std::optional<uint32_t> font_rgb;  // 0xRRGGBB; none: the automatic colour
  LineStyle bottom_border = LineStyle::kNone;
  std::string number_format;  // empty: General (dates take the workbook's date format)
  // Right-aligned, this many indent steps from the cell's right edge; 0:
  // the value's own alignment.
  uint8_t right_indent = 0;
  friend bool operator==(const CellStyle&, const CellStyle&) = default;
};

// A chart drawn over a sheet, its series taken from cells of the workbook
// (usually of other sheets): one column of categories and one of values
// per series.
enum class ChartKind : uint8_t { kBar, kColumn, kLine };

// Rows `first_row` .. `last_row` (1-based) of one column of a sheet.
struct ChartRange {
  std::string sheet;
  int first_row = 1;
  int last_row = 1;
  int column = 1;
  friend bool operator==(const ChartRange&, const ChartRange&) = default;
};

struct ChartSeries {
  std::string name;
  ChartRange categories;
  ChartRange values;
};

struct Chart {
  ChartKind kind = ChartKind::kColumn;
  std::string title;
  std::string category_title;
  std::string value_title;
  std::vector<ChartSeries> series;
  // The number format of the category labels (dates); empty: General.
  std::string category_format;
  // A marker at every point of a line (a line of one point shows only so).
  bool markers = false;
  // Categories from the top down (a bar chart lists its first category
  // at the bottom otherwise).
  bool categories_top_down = false;
  // Where it lies: its top left cell (1-based) and its size in pixels.
  int row = 1;
  int column = 1;
  int width = 480;
  int height = 288;
};

struct PageLayout {
  bool landscape = false;
  std::optional<int> zoom_percent = 100;  // none: scaled to fit the pages below
  int fit_pages_wide = 1;                 // 0: as many as needed
  int fit_pages_tall = 1;
  int title_first_row = 0;  // rows repeated on every page, 1-based; 0: none
  int title_last_row = 0;
};

// Rows a sheet does not hold: they come one at a time from `next` while
// the sheet is written, below the rows it holds, each cell in the style of
// its column. Only the row being written is in memory. Rows past a sheet's
// last (kMaxRows) go on further sheets named "NAME 2", "NAME 3", ..., each
// beginning with the rows the sheet holds (its header) and taking its
// page layout and column widths.
struct RowStream {
  std::vector<CellStyle> column_styles;  // [column - 1]; columns past its end take the default style
  // Fills `row` with the next row's values, one per column from the first
  // (fewer leave the rest empty); false after the last row.
  std::function<bool(std::vector<CellValue>& row)> next;
};

class Sheet {
 public:
  struct Cell {
    CellValue value;
    uint16_t style = 0;  // index into Styles(); 0 is the default style
  };

  explicit Sheet(std::string name);

  const std::string& Name() const { return name_; }
  void SetName(std::string name) { name_ = std::move(name); }
  PageLayout& Layout() { return layout_; }
  const PageLayout& Layout() const { return layout_; }

  // Rows and columns count from 1. The used area is the smallest rectangle
  // from (1, 1) holding every cell that has a value or a style.
  int UsedRows() const { return static_cast<int>(rows_.size()); }
  int UsedColumns() const { return used_columns_; }
  // The cell, or nullptr when it was never written.
  const Cell* Find(int row, int column) const;
  const CellValue& ValueAt(int row, int column) const;
  const CellStyle& StyleAt(int row, int column) const;
  void SetValue(int row, int column, CellValue value);
  // Changes the style of one cell through `edit`.
  template <typename Edit>
  void EditStyle(int row, int column, Edit&& edit) {
    Cell& cell = At(row, column);
    CellStyle style = styles_[cell.style];
    edit(style);
    cell.style = InternStyle(style);
  }

  const std::vector<CellStyle>& Styles() const { return styles_; }

  // Number formats of date cells without a format of their own, and of
  // date-and-time cells (the spreadsheet's notation).
  std::string date_format = "yyyy-mm-dd";
  std::string date_time_format = "yyyy-mm-dd hh:mm:ss";

  // Charts drawn over the sheet, in order.
  const std::vector<Chart>& Charts() const { return charts_; }
  void AddChart(Chart chart) { charts_.push_back(std::move(chart)); }

  // The rows that come from a stream when the sheet is written (null:
  // none). A sheet with a stream is written in order, row by row.
  void SetRowStream(RowStream stream) { stream_ = std::make_shared<RowStream>(std::move(stream)); }
  RowStream* Stream() const { return stream_.get(); }
  // Columns whose width is fitted once the streamed rows are written too
  // (their widths so far fit the rows held).
  bool FitsOverStream(int column) const {
    return column >= 1 && column <= static_cast<int>(fit_over_stream_.size()) &&
           fit_over_stream_[static_cast<size_t>(column - 1)];
  }
  void SetFitOverStream(int column);

  // Column widths in characters of the default font; 0: the default width.
  double ColumnWidth(int column) const;
  void SetColumnWidth(int column, double width);
  int WidthCount() const { return static_cast<int>(widths_.size()); }
  // Hidden columns are neither shown nor printed; a chart still draws
  // their cells.
  bool ColumnHidden(int column) const;
  void SetColumnHidden(int column, bool hidden);
  int HiddenCount() const { return static_cast<int>(hidden_.size()); }

 private:
  Cell& At(int row, int column);
  uint16_t InternStyle(const CellStyle& style);

  std::string name_;
  PageLayout layout_;
  std::vector<std::vector<Cell>> rows_;  // rows_[r - 1][c - 1]; rows may be shorter than used_columns_
  int used_columns_ = 0;
  std::vector<CellStyle> styles_{CellStyle{}};
  std::vector<double> widths_;
  std::vector<bool> hidden_;  // hidden_[c - 1]; columns past its end are shown
  std::vector<Chart> charts_;
  std::shared_ptr<RowStream> stream_;
  std::vector<bool> fit_over_stream_;  // [c - 1]
};

}  // namespace pagorix::workbook
