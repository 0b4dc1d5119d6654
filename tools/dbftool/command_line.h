// The command line of a dbftool command: operands and options in any
// order, as command-line tools on this platform take them.
//
//   --NAME            a flag
//   --NAME VALUE      an option with a value (also --NAME=VALUE)
//   --help, -h        the command's usage on standard output
//   --                every word after it is an operand
//
// Any other word that starts with "--" is a usage error; a word that starts
// with a single '-' is an operand (an expression or a value may).
#pragma once

#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace pagorix::tools {

struct OptionSpec {
  std::string_view name;  // without the leading "--"
  bool takes_value = false;
};

struct CommandLine {
  std::vector<std::string> operands;
  std::vector<std::pair<std::string, std::string>> options;  // in the order given
  bool help = false;

  bool Has(std::string_view name) const;
  // The last value given for the option, if any.
  std::optional<std::string> Value(std::string_view name) const;
};

// Throws UsageError for an unknown option or a value that is missing.
CommandLine ParseCommandLine(std::span<const std::string> words, std::span<const OptionSpec> options);

}  // namespace pagorix::tools
