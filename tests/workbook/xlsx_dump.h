// Reads an .xlsx file back with openpyxl (an independent reader) through
// xlsx_dump.py and gives its facts to tests.
#pragma once

#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "support/command_output.h"

namespace pagorix::testing {

struct XlsxCell {
  std::string type;  // openpyxl's data type: s, n, d, b
  std::string value;
  bool bold = false;
  std::string color;   // ARGB or None
  std::string bottom;  // thin, dotted, None
  std::string number_format;
  bool is_date = false;
};

struct XlsxDump {
  std::vector<std::string> sheets;
  std::map<std::string, std::string> props;
  std::map<std::string, double> widths;
  std::map<std::string, XlsxCell> cells;
  bool Has(const std::string& coordinate) const { return cells.count(coordinate) != 0; }
};

inline std::vector<std::string> SplitTabs(const std::string& line) {
  std::vector<std::string> parts;
  std::string part;
  std::istringstream in(line);
  while (std::getline(in, part, '\t')) parts.push_back(part);
  return parts;
}

// What xlsx_dump.py prints for `arguments` (quoted paths and options).
inline std::string RunXlsxDump(const std::string& arguments) {
  return CommandOutput(std::string("/usr/bin/python3 '") + PAGORIX_SOURCE_DIR + "/tests/workbook/xlsx_dump.py' " +
                       arguments + " 2>/dev/null");
}

// The members of the file's zip archive by name, with their bytes. Empty
// when the file is no zip archive.
inline std::map<std::string, std::string> XlsxParts(const std::string& path) {
  std::map<std::string, std::string> parts;
  std::istringstream lines(RunXlsxDump("--parts '" + path + "'"));
  std::string line;
  while (std::getline(lines, line)) {
    const std::vector<std::string> fields = SplitTabs(line);
    if (fields.size() < 2 || fields[0] != "part") continue;
    std::string& bytes = parts[fields[1]];
    const std::string hex = fields.size() >= 3 ? fields[2] : "";
    for (size_t i = 0; i + 1 < hex.size(); i += 2) bytes.push_back(static_cast<char>(std::stoi(hex.substr(i, 2), nullptr, 16)));
  }
  return parts;
}

// Empty sheets list when the file cannot be read.
inline XlsxDump ReadXlsx(const std::string& path) {
  XlsxDump dump;
  std::istringstream lines(RunXlsxDump("'" + path + "'"));
  std::string line;
  while (std::getline(lines, line)) {
    const std::vector<std::string> parts = SplitTabs(line);
    if (parts.size() >= 2 && parts[0] == "sheet") dump.sheets.push_back(parts[1]);
    if (parts.size() >= 3 && parts[0] == "prop") dump.props[parts[1]] = parts[2];
    if (parts.size() >= 3 && parts[0] == "width") dump.widths[parts[1]] = std::stod(parts[2]);
    if (parts.size() >= 9 && parts[0] == "cell") {
      XlsxCell& cell = dump.cells[parts[1]];
      cell.type = parts[2];
      cell.value = parts[3];
      cell.bold = parts[4] == "True";
      cell.color = parts[5];
      cell.bottom = parts[6];
      cell.number_format = parts[7];
      cell.is_date = parts[8] == "True";
    }
  }
  return dump;
}

}  // namespace pagorix::testing
