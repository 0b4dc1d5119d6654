// Errors of the workbook layer. Messages are UTF-8.
#pragma once

#include <stdexcept>
#include <string>

namespace pagorix::workbook {

// A call the spreadsheet refuses (a bad sheet name, a cell outside the
// sheet, an unknown constant) or a workbook file that cannot be written.
class EWorkbookError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// The workbook was written but no desktop application can show it. The
// file stays where Path() says.
class ESpreadsheetUnreachable : public EWorkbookError {
 public:
  ESpreadsheetUnreachable(const std::string& message, std::string path)
      : EWorkbookError(message), path_(std::move(path)) {}
  const std::string& Path() const { return path_; }

 private:
  std::string path_;
};

}  // namespace pagorix::workbook
