// Reads every sheet and chart of an .xlsx file back with openpyxl (an
// independent reader) through xlsx_book.py, for tests of workbooks with
// several sheets and charts.
#pragma once

#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "support/command_output.h"
#include "workbook/xlsx_dump.h"

namespace pagorix::testing {

struct XlsxBookCell {
  std::string type;  // openpyxl's data type: s, n, d, b
  std::string value;
  bool bold = false;
};

struct XlsxChartSeries {
  std::string values;      // a reference such as 'Пользователи'!$C$2:$C$4
  std::string categories;
  std::string categories_type;  // text, number or -
  std::string marker;           // the marker's symbol (circle, ...) or -
};

struct XlsxChart {
  std::string kind;       // BarChart, LineChart
  std::string direction;  // bar, col or -
  std::string title;
  std::string category_order;  // minMax, or maxMin when reversed
  std::string category_format;
  std::string value_order;
  bool hidden_cells_drawn = false;
  std::vector<XlsxChartSeries> series;
};

struct XlsxBook {
  std::vector<std::string> sheets;
  // cells[sheet][coordinate]
  std::map<std::string, std::map<std::string, XlsxBookCell>> cells;
  std::map<std::string, std::vector<XlsxChart>> charts;
  // hidden[sheet]: the letters of its hidden columns
  std::map<std::string, std::vector<std::string>> hidden;
  // The cell's value, or "" when it is empty.
  std::string Value(const std::string& sheet, const std::string& coordinate) const {
    const auto in_sheet = cells.find(sheet);
    if (in_sheet == cells.end()) return {};
    const auto cell = in_sheet->second.find(coordinate);
    return cell == in_sheet->second.end() ? std::string() : cell->second.value;
  }
  // Rows from `first_row` down to the first empty cell of column A, each
  // the values of columns A .. `last_column` joined with "|".
  std::vector<std::string> Rows(const std::string& sheet, int first_row, char last_column) const {
    std::vector<std::string> rows;
    for (int row = first_row; !Value(sheet, "A" + std::to_string(row)).empty(); ++row) {
      std::string line;
      for (char column = 'A'; column <= last_column; ++column) {
        if (column > 'A') line += "|";
        line += Value(sheet, column + std::to_string(row));
      }
      rows.push_back(line);
    }
    return rows;
  }
};

// Empty sheets list when the file cannot be read.
inline XlsxBook ReadXlsxBook(const std::string& path) {
  XlsxBook book;
  std::istringstream lines(CommandOutput(std::string("/usr/bin/python3 '") + PAGORIX_SOURCE_DIR +
                                          "/tests/workbook/xlsx_book.py' '" + path + "' 2>/dev/null"));
  std::string line;
  while (std::getline(lines, line)) {
    const std::vector<std::string> parts = SplitTabs(line);
    if (parts.size() >= 2 && parts[0] == "sheet") book.sheets.push_back(parts[1]);
    if (parts.size() >= 6 && parts[0] == "cell")
      book.cells[parts[1]][parts[2]] = XlsxBookCell{parts[3], parts[4], parts[5] == "True"};
    if (parts.size() >= 3 && parts[0] == "hidden") book.hidden[parts[1]].push_back(parts[2]);
    if (parts.size() >= 10 && parts[0] == "chart")
      book.charts[parts[1]].push_back(
          XlsxChart{parts[3], parts[4], parts[5], parts[6], parts[7], parts[8], parts[9] == "True", {}});
    if (parts.size() >= 7 && parts[0] == "series") {
      std::vector<XlsxChart>& charts = book.charts[parts[1]];
      const size_t index = std::stoul(parts[2]);
      if (index < charts.size())
        charts[index].series.push_back(XlsxChartSeries{parts[3], parts[4], parts[5], parts[6]});
    }
  }
  return book;
}

}  // namespace pagorix::testing
