// A command line dbftool cannot read: reported with the usage text, exit 2.
#pragma once

#include <stdexcept>

namespace pagorix::tools {

struct UsageError : std::runtime_error {
  using std::runtime_error::runtime_error;
};

}  // namespace pagorix::tools
