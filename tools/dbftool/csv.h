// RFC 4180 comma-separated values: reading rows and writing fields.
#pragma once

#include <istream>
#include <optional>
#include <string>
#include <vector>

namespace pagorix::tools {

class CsvReader {
 public:
  explicit CsvReader(std::istream& in) : in_(in) {}
  // The next row, or nothing at the end of the input. Throws
  // std::runtime_error on a quoted field that never closes.
  std::optional<std::vector<std::string>> NextRow();
  int64_t RowNumber() const { return row_; }

 private:
  std::istream& in_;
  int64_t row_ = 0;
};

// The field quoted when it holds a comma, quote, CR or LF, or starts or ends
// with a blank.
std::string CsvField(const std::string& value);
std::string CsvLine(const std::vector<std::string>& fields);

}  // namespace pagorix::tools
