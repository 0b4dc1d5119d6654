// A desktop opener for tests: it opens nothing, remembers every file it
// was handed, and succeeds unless a test says otherwise.
#pragma once

#include <string>
#include <vector>

#include "workbook/desktop_opener.h"

namespace pagorix::testing {

struct RecordingOpener final : workbook::DesktopOpener {
  bool Open(const std::string& path, std::string& reason) override {
    paths.push_back(path);
    if (!succeed) reason = "no spreadsheet application";
    return succeed;
  }
  std::vector<std::string> paths;
  bool succeed = true;
};

}  // namespace pagorix::testing
