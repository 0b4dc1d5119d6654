/*
 * Splits a command's words into operands and options in one pass from left to right, checking
 * options against the list the command passes in. The collected pairs keep their order and
 * repeats, and the two lookups search them by name. A help word only sets a flag, so an unknown
 * option after it still throws.
 */
#include "tools/dbftool/command_line.h"

#include <algorithm>

#include "tools/dbftool/usage_error.h"

namespace pagorix::tools {

bool CommandLine::Has(std::string_view name) const {
  return std::any_of(options.begin(), options.end(), [&](const auto& option) { return option.first == name; });
}

std::optional<std::string> CommandLine::Value(std::string_view name) const {
  // Searched from the back: --record 3 --record 5 yields 5.
  for (auto it = options.rbegin(); it != options.rend(); ++it)
    if (it->first == name) return it->second;
  return std::nullopt;
}

CommandLine ParseCommandLine(std::span<const std::string> words, std::span<const OptionSpec> options) {
  CommandLine line;
  for (size_t i = 0; i < words.size(); ++i) {
    const std::string& word = words[i];
    if (word == "--") {
      line.operands.insert(line.operands.end(), words.begin() + static_cast<ptrdiff_t>(i) + 1, words.end());
      break;
    }
    if (word == "--help" || word == "-h") {
      line.help = true;
      continue;
    }
    if (word.size() < 3 || word.compare(0, 2, "--") != 0) {
      line.operands.push_back(word);
      continue;
    }
    const size_t equals = word.find('=');
    // In --index=A=B the first '=' is at 7, so the name is the 5 characters from position 2 and
    // the value is A=B.
    const std::string name = word.substr(2, equals == std::string::npos ? std::string::npos : equals - 2);
    const auto spec = std::find_if(options.begin(), options.end(), [&](const OptionSpec& s) { return s.name == name; });
    if (spec == options.end()) throw UsageError("unknown option \"" + word + "\"");
    if (!spec->takes_value) {
      if (equals != std::string::npos) throw UsageError("option --" + name + " takes no value");
      line.options.emplace_back(name, std::string());
    } else if (equals != std::string::npos) {
      line.options.emplace_back(name, word.substr(equals + 1));
    } else {
      if (i + 1 >= words.size()) throw UsageError("option --" + name + " needs a value");
      // The next word is the value whatever it looks like, even "--"; ++i keeps the loop from
      // reading it again.
      line.options.emplace_back(name, words[++i]);
    }
  }
  return line;
}

}  // namespace pagorix::tools
