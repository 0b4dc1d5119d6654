// dbftool eval: compiles an expression against a table and prints its value.
#pragma once

#include <span>

#include "tools/dbftool/command_line.h"

namespace pagorix::tools {

// The options eval takes: --type, --record N.
extern const std::span<const OptionSpec> kEvalOptions;

// Returns the exit status; throws UsageError for a bad command line
// (exit 2) and std::runtime_error for engine errors (exit 1).
int RunEval(const CommandLine& line);

}  // namespace pagorix::tools
