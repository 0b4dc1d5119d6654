#include "workbook/xlsx_file.h"

#include <locale.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>
#include <xlsxwriter.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <map>
#include <memory>
#include <set>
#include <tuple>

#include "platform/clock.h"
#include "platform/datetime.h"
#include "workbook/cell_text.h"
#include "workbook/workbook_error.h"

namespace pagorix::workbook {
namespace {

// libxlsxwriter writes numbers (cell values, column widths, page margins)
// with the C library's printf, which follows the calling thread's locale.
// A program with a window runs in the user's locale, and there a decimal
// comma would turn width="17.7109375" into width="17,7109375", which no
// reader accepts. While it lives, the calling thread formats in the "C"
// locale; other threads keep theirs.
class ClassicNumberFormat {
 public:
  ClassicNumberFormat() : classic_(::newlocale(LC_ALL_MASK, "C", static_cast<locale_t>(nullptr))) {
    if (classic_) previous_ = ::uselocale(classic_);
  }
  ~ClassicNumberFormat() {
    if (!classic_) return;
    ::uselocale(previous_);
    ::freelocale(classic_);
  }
  ClassicNumberFormat(const ClassicNumberFormat&) = delete;
  ClassicNumberFormat& operator=(const ClassicNumberFormat&) = delete;
  bool Active() const { return classic_ != nullptr; }

 private:
  locale_t classic_;
  locale_t previous_ = LC_GLOBAL_LOCALE;
};

// The creation time recorded in the workbook's properties: the program's
// clock, so that the same sheets written at the same time give the same file.
time_t CreationTime() { return static_cast<time_t>(platform::UnixSecondsFromLocal(platform::Now())); }

// Paper size 9 is A4.
constexpr uint8_t kPaperA4 = 9;

uint8_t BorderOf(LineStyle style) {
  switch (style) {
    case LineStyle::kNone:
      return LXW_BORDER_NONE;
    case LineStyle::kContinuous:
      return LXW_BORDER_THIN;
    case LineStyle::kDot:
      return LXW_BORDER_DOTTED;
    case LineStyle::kDash:
      return LXW_BORDER_DASHED;
    case LineStyle::kDashDot:
      return LXW_BORDER_DASH_DOT;
    case LineStyle::kDashDotDot:
      return LXW_BORDER_DASH_DOT_DOT;
    case LineStyle::kDouble:
      return LXW_BORDER_DOUBLE;
  }
  return LXW_BORDER_NONE;
}

struct WorkbookCloser {
  void operator()(lxw_workbook* book) const { workbook_close(book); }
};

// The libxlsxwriter formats of one workbook: one per cell style and kind
// of value (a date and a date-time take the sheet's date formats when the
// style names none).
class FormatCache {
 public:
  enum Kind { kPlain, kDate, kDateTime };
  explicit FormatCache(lxw_workbook* book) : book_(book) {}

  lxw_format* Get(const Sheet& sheet, const CellStyle& style, Kind kind) {
    std::string number_format = style.number_format;
    if (number_format.empty() && kind == kDate) number_format = sheet.date_format;
    if (number_format.empty() && kind == kDateTime) number_format = sheet.date_time_format;
    if (style == CellStyle{} && number_format.empty()) return nullptr;
    const auto key = std::make_tuple(style.bold, style.font_rgb.value_or(UINT32_MAX),
                                     static_cast<int>(style.bottom_border), number_format, style.right_indent);
    const auto found = formats_.find(key);
    if (found != formats_.end()) return found->second;
    lxw_format* format = workbook_add_format(book_);
    if (!format) throw EWorkbookError("Out of memory for cell formats");
    if (style.bold) format_set_bold(format);
    if (style.font_rgb) format_set_font_color(format, static_cast<lxw_color_t>(*style.font_rgb));
    if (style.bottom_border != LineStyle::kNone) format_set_bottom(format, BorderOf(style.bottom_border));
    if (!number_format.empty()) format_set_num_format(format, number_format.c_str());
    if (style.right_indent > 0) {
      format_set_align(format, LXW_ALIGN_RIGHT);
      format_set_indent(format, style.right_indent);
    }
    formats_.emplace(key, format);
    return format;
  }

 private:
  lxw_workbook* book_;
  std::map<std::tuple<bool, uint32_t, int, std::string, uint8_t>, lxw_format*> formats_;
};

lxw_error WriteCell(lxw_worksheet* sheet, lxw_row_t row, lxw_col_t column, const CellValue& value, lxw_format* format) {
  if (const auto* text = std::get_if<std::string>(&value)) {
    if (text->empty()) return format ? worksheet_write_blank(sheet, row, column, format) : LXW_NO_ERROR;
    return worksheet_write_string(sheet, row, column, text->c_str(), format);
  }
  if (const auto* number = std::get_if<double>(&value))
    return worksheet_write_number(sheet, row, column, *number, format);
  if (const auto* flag = std::get_if<bool>(&value)) return worksheet_write_boolean(sheet, row, column, *flag, format);
  if (const auto* date = std::get_if<DateValue>(&value))
    return worksheet_write_number(sheet, row, column, date->serial, format);
  return format ? worksheet_write_blank(sheet, row, column, format) : LXW_NO_ERROR;
}

[[noreturn]] void Fail(const std::string& path, const std::string& what) {
  throw EWorkbookError("Cannot write the workbook " + path + ": " + what);
}

uint8_t ChartTypeOf(ChartKind kind) {
  switch (kind) {
    case ChartKind::kBar: return LXW_CHART_BAR;
    case ChartKind::kColumn: return LXW_CHART_COLUMN;
    case ChartKind::kLine: return LXW_CHART_LINE;
  }
  return LXW_CHART_COLUMN;
}

// The default size of a chart libxlsxwriter inserts, in pixels.
constexpr double kChartWidth = 480;
constexpr double kChartHeight = 288;
// Of a line's markers, in points.
constexpr uint8_t kMarkerSize = 6;

void InsertChart(lxw_workbook* book, lxw_worksheet* out, const Chart& chart, const std::string& path) {
  lxw_chart* drawn = workbook_add_chart(book, ChartTypeOf(chart.kind));
  if (!drawn) Fail(path, "out of memory for a chart");
  for (const ChartSeries& series : chart.series) {
    lxw_chart_series* added = chart_add_series(drawn, nullptr, nullptr);
    if (!added) Fail(path, "out of memory for a chart series");
    const ChartRange& cat = series.categories;
    const ChartRange& val = series.values;
    chart_series_set_categories(added, cat.sheet.c_str(), static_cast<lxw_row_t>(cat.first_row - 1),
                                static_cast<lxw_col_t>(cat.column - 1), static_cast<lxw_row_t>(cat.last_row - 1),
                                static_cast<lxw_col_t>(cat.column - 1));
    chart_series_set_values(added, val.sheet.c_str(), static_cast<lxw_row_t>(val.first_row - 1),
                            static_cast<lxw_col_t>(val.column - 1), static_cast<lxw_row_t>(val.last_row - 1),
                            static_cast<lxw_col_t>(val.column - 1));
    if (!series.name.empty()) chart_series_set_name(added, series.name.c_str());
    if (chart.markers) {
      chart_series_set_marker_type(added, LXW_CHART_MARKER_CIRCLE);
      chart_series_set_marker_size(added, kMarkerSize);
    }
  }
  // The cells of hidden columns are drawn too: a chart's labels may lie in
  // a column kept out of sight and out of print.
  chart_show_hidden_data(drawn);
  // libxlsxwriter names the axes by position: a bar chart's categories
  // run along its vertical (y) axis, the others' along the horizontal.
  lxw_chart_axis* categories = chart.kind == ChartKind::kBar ? drawn->y_axis : drawn->x_axis;
  lxw_chart_axis* values = chart.kind == ChartKind::kBar ? drawn->x_axis : drawn->y_axis;
  if (!chart.title.empty()) chart_title_set_name(drawn, chart.title.c_str());
  if (!chart.category_title.empty()) chart_axis_set_name(categories, chart.category_title.c_str());
  if (!chart.value_title.empty()) chart_axis_set_name(values, chart.value_title.c_str());
  if (!chart.category_format.empty()) chart_axis_set_num_format(categories, chart.category_format.c_str());
  if (chart.categories_top_down) {
    // Reversed categories; the value axis then crosses at the last one, so
    // it stays at the bottom.
    chart_axis_set_reverse(categories);
    chart_axis_set_crossing_max(categories);
  }
  // One series needs no legend: the title says what is drawn.
  if (chart.series.size() == 1) chart_legend_set_position(drawn, LXW_CHART_LEGEND_NONE);
  lxw_chart_options options{};
  options.x_scale = chart.width / kChartWidth;
  options.y_scale = chart.height / kChartHeight;
  const lxw_error error = worksheet_insert_chart_opt(out, static_cast<lxw_row_t>(chart.row - 1),
                                                     static_cast<lxw_col_t>(chart.column - 1), drawn, &options);
  if (error != LXW_NO_ERROR) Fail(path, std::string("chart: ") + lxw_strerror(error));
}

FormatCache::Kind KindOf(const CellValue& value) {
  if (const auto* date = std::get_if<DateValue>(&value))
    return date->serial == std::floor(date->serial) ? FormatCache::kDate : FormatCache::kDateTime;
  return FormatCache::kPlain;
}

// Sheets a chart draws from keep their cells until the workbook is closed:
// the chart stores a copy of them (and learns from them whether its
// categories are text). Every other sheet is written row by row to a
// temporary file and holds only its current row (libxlsxwriter's constant
// memory mode, which each sheet takes from the workbook's options as it is
// added), so a sheet of a million rows needs no more memory than one of ten.
lxw_worksheet* AddSheet(lxw_workbook* book, const std::string& name, bool row_by_row, const std::string& path) {
  book->options.constant_memory = row_by_row ? LXW_TRUE : LXW_FALSE;
  lxw_worksheet* out = workbook_add_worksheet(book, name.c_str());
  book->options.constant_memory = LXW_FALSE;
  if (!out) Fail(path, "invalid sheet \"" + name + "\"");
  return out;
}

void ApplyLayout(lxw_worksheet* out, const PageLayout& page) {
  worksheet_set_paper(out, kPaperA4);
  if (page.landscape) worksheet_set_landscape(out);
  if (!page.zoom_percent)
    worksheet_fit_to_pages(out, static_cast<uint16_t>(page.fit_pages_wide), static_cast<uint16_t>(page.fit_pages_tall));
  else if (*page.zoom_percent != 100)
    worksheet_set_print_scale(out, static_cast<uint16_t>(*page.zoom_percent));
  if (page.title_first_row > 0)
    worksheet_repeat_rows(out, static_cast<lxw_row_t>(page.title_first_row - 1),
                          static_cast<lxw_row_t>(page.title_last_row - 1));
}

void WriteValue(lxw_worksheet* out, FormatCache& formats, const Sheet& sheet, int row, int column,
                const CellValue& value, const CellStyle& style, const std::string& path) {
  lxw_format* format = formats.Get(sheet, style, KindOf(value));
  const lxw_error error =
      WriteCell(out, static_cast<lxw_row_t>(row - 1), static_cast<lxw_col_t>(column - 1), value, format);
  if (error != LXW_NO_ERROR)
    Fail(path, "cell (" + std::to_string(row) + ", " + std::to_string(column) + "): " + lxw_strerror(error));
}

void WriteHeldRows(lxw_worksheet* out, FormatCache& formats, const Sheet& sheet, const std::string& path) {
  for (int row = 1; row <= sheet.UsedRows(); ++row) {
    for (int column = 1; column <= sheet.UsedColumns(); ++column) {
      const Sheet::Cell* cell = sheet.Find(row, column);
      if (!cell) continue;
      WriteValue(out, formats, sheet, row, column, cell->value, sheet.Styles()[cell->style], path);
    }
  }
}

// The widest shown value of each column that is fitted over the streamed
// rows, among the rows the sheet holds.
std::vector<double> HeldWidths(const Sheet& sheet) {
  std::vector<double> widest(static_cast<size_t>(std::max(sheet.UsedColumns(), sheet.WidthCount())), 0.0);
  for (size_t c = 0; c < widest.size(); ++c) {
    const int column = static_cast<int>(c) + 1;
    if (!sheet.FitsOverStream(column)) continue;
    for (int row = 1; row <= sheet.UsedRows(); ++row)
      if (const Sheet::Cell* cell = sheet.Find(row, column)) widest[c] = std::max(widest[c], DisplayWidth(sheet, *cell));
  }
  return widest;
}

// Streams the sheet's rows below those it holds, going on to further
// sheets "NAME 2", ... when a sheet is full; returns every part written.
// `widest` grows to the widest streamed value of each fitted column.
std::vector<lxw_worksheet*> WriteStreamedRows(lxw_workbook* book, lxw_worksheet* first, FormatCache& formats,
                                              const Sheet& sheet, bool row_by_row, std::vector<double>& widest,
                                              const std::string& path) {
  std::vector<lxw_worksheet*> parts{first};
  RowStream& stream = *sheet.Stream();
  const CellStyle plain;
  std::vector<CellValue> values;
  int row = sheet.UsedRows() + 1;
  for (;;) {
    values.clear();
    if (!stream.next(values)) break;
    if (row > kMaxRows) {
      const std::string name = sheet.Name() + " " + std::to_string(parts.size() + 1);
      parts.push_back(AddSheet(book, name, row_by_row, path));
      ApplyLayout(parts.back(), sheet.Layout());
      WriteHeldRows(parts.back(), formats, sheet, path);
      row = sheet.UsedRows() + 1;
    }
    for (size_t c = 0; c < values.size(); ++c) {
      const CellStyle& style = c < stream.column_styles.size() ? stream.column_styles[c] : plain;
      const int column = static_cast<int>(c) + 1;
      if (std::holds_alternative<std::monostate>(values[c]) && style == plain) continue;
      WriteValue(parts.back(), formats, sheet, row, column, values[c], style, path);
      if (sheet.FitsOverStream(column)) {
        if (widest.size() < c + 1) widest.resize(c + 1, 0.0);
        widest[c] = std::max(widest[c], DisplayWidth(sheet, values[c], style));
      }
    }
    ++row;
  }
  return parts;
}

void WriteColumns(lxw_worksheet* out, const Sheet& sheet, const std::vector<double>& widest) {
  const int columns = std::max({sheet.WidthCount(), sheet.HiddenCount(), static_cast<int>(widest.size())});
  for (int column = 1; column <= columns; ++column) {
    double width = sheet.ColumnWidth(column);
    if (sheet.FitsOverStream(column)) {
      const double fitted = static_cast<size_t>(column) <= widest.size() ? widest[static_cast<size_t>(column - 1)] : 0;
      width = fitted > 0 ? FittedColumnWidth(fitted) : 0.0;
    }
    const bool hidden = sheet.ColumnHidden(column);
    if (width > 0 || hidden) {
      const auto index = static_cast<lxw_col_t>(column - 1);
      lxw_row_col_options column_options{};
      column_options.hidden = hidden ? 1 : 0;
      worksheet_set_column_opt(out, index, index, width > 0 ? width : LXW_DEF_COL_WIDTH, nullptr, &column_options);
    }
  }
}

void WriteSheet(lxw_workbook* book, FormatCache& formats, const Sheet& sheet, bool row_by_row,
                const std::string& path) {
  lxw_worksheet* out = AddSheet(book, sheet.Name(), row_by_row, path);
  ApplyLayout(out, sheet.Layout());
  WriteHeldRows(out, formats, sheet, path);
  std::vector<double> widest = HeldWidths(sheet);
  std::vector<lxw_worksheet*> parts{out};
  if (sheet.Stream()) parts = WriteStreamedRows(book, out, formats, sheet, row_by_row, widest, path);
  // Column widths and hidden columns are written when the workbook is
  // closed, so they may follow the rows.
  for (lxw_worksheet* part : parts) WriteColumns(part, sheet, widest);
  for (const Chart& chart : sheet.Charts()) InsertChart(book, out, chart, path);
}

}  // namespace

void WriteXlsx(const std::vector<const Sheet*>& sheets, const std::string& path) {
  const ClassicNumberFormat classic;
  if (!classic.Active()) Fail(path, std::string("no C locale for numbers (") + std::strerror(errno) + ")");
  std::set<std::string> drawn_from;
  for (const Sheet* sheet : sheets)
    for (const Chart& chart : sheet->Charts())
      for (const ChartSeries& series : chart.series) {
        drawn_from.insert(series.categories.sheet);
        drawn_from.insert(series.values.sheet);
      }
  // The temporary files of sheets written row by row lie beside the
  // workbook, on the disk that will hold it, rather than in a /tmp that
  // may be small or kept in memory.
  std::string folder = std::filesystem::path(path).parent_path().string();
  if (folder.empty()) folder = ".";
  lxw_workbook_options options{};
  options.constant_memory = LXW_FALSE;
  options.tmpdir = folder.data();
  lxw_workbook* raw = workbook_new_opt(path.c_str(), &options);
  if (!raw) Fail(path, "out of memory");
  std::unique_ptr<lxw_workbook, WorkbookCloser> book(raw);
  lxw_doc_properties properties{};
  properties.created = CreationTime();
  workbook_set_properties(raw, &properties);
  FormatCache formats(raw);
  try {
    for (const Sheet* sheet : sheets) WriteSheet(raw, formats, *sheet, drawn_from.count(sheet->Name()) == 0, path);
  } catch (...) {
    // Closing writes the file; what was written so far is of no use.
    book.reset();
    std::error_code ignored;
    std::filesystem::remove(path, ignored);
    throw;
  }
  const lxw_error error = workbook_close(book.release());
  if (error != LXW_NO_ERROR) {
    const int saved_errno = errno;
    std::string what = lxw_strerror(error);
    if (error == LXW_ERROR_CREATING_XLSX_FILE || error == LXW_ERROR_CREATING_TMPFILE)
      what += std::string(" (") + std::strerror(saved_errno) + ")";
    Fail(path, what);
  }
}

void WriteXlsxReplacing(const std::vector<const Sheet*>& sheets, const std::string& path) {
  std::string temporary = path + ".XXXXXX";
  const int fd = ::mkstemp(temporary.data());
  if (fd < 0) Fail(path, std::strerror(errno));
  // mkstemp makes the file private; the workbook gets the usual mode.
  const mode_t mask = ::umask(0);
  ::umask(mask);
  ::fchmod(fd, 0666 & ~mask);
  ::close(fd);
  try {
    WriteXlsx(sheets, temporary);
  } catch (...) {
    std::error_code ignored;
    std::filesystem::remove(temporary, ignored);
    throw;
  }
  std::error_code renamed;
  std::filesystem::rename(temporary, path, renamed);
  if (renamed) {
    std::error_code ignored;
    std::filesystem::remove(temporary, ignored);
    Fail(path, renamed.message());
  }
}

}  // namespace pagorix::workbook
