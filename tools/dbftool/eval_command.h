// dbftool eval: compiles an expression against a table and prints its value.
#pragma once

#include <string>
#include <vector>

namespace pagorix::tools {

// `args` are the words after "eval". Returns the exit status; throws
// UsageError for a bad command line (exit 2) and std::runtime_error for
// engine errors (exit 1).
int RunEval(const std::vector<std::string>& args);

}  // namespace pagorix::tools
