/*
 * Decides from the command line what the program is to do, without doing or printing it. A
 * subcommand counts only as the first word; after that, help and then the version are looked for
 * among all words, and what remains must be options of the window toolkit. The first word that is
 * none of these ends the reading with a usage error that carries it. The order of the tests is the
 * order of precedence.
 */
#include "app/core/command/program_command_line.h"

#include <algorithm>
#include <array>

#include "app/core/command/command_line.h"

#ifndef PAGORIX_VERSION
#error "the build names the program's version (PAGORIX_VERSION)"
#endif

namespace pagorix::app {
namespace {

// The toolkit's own options that take the next word as their value ...
constexpr std::array<std::string_view, 16> kToolkitOptionsWithValue = {
    "-platform", "-platformpluginpath", "-platformtheme", "-plugin", "-qwindowgeometry", "-geometry",
    "-qwindowtitle", "-title", "-qwindowicon", "-icon", "-session", "-style", "-stylesheet",
    "-display", "-name", "-visual"};
// ... the ones that stand alone ...
constexpr std::array<std::string_view, 6> kToolkitFlags = {"-reverse", "-testability", "-widgetcount",
                                                           "-sync", "-nograb", "-dograb"};
// ... and the ones that carry their value after "=".
constexpr std::array<std::string_view, 4> kToolkitOptionsWithEquals = {"-qmljsdebugger=", "-style=", "-stylesheet=",
                                                                        "-session="};

// N is deduced, so that the option tables, which differ in size, share one exact comparison.
template <size_t N>
bool Among(const std::array<std::string_view, N>& words, std::string_view word) {
  return std::find(words.begin(), words.end(), word) != words.end();
}

constexpr const char* kProgramUsage =
    "usage: pagorix\n"
    "       pagorix --version\n"
    "  starts the print job logger: it records the jobs of the watched printer in\n"
    "  data/main.dbf and hides its window behind the tray icon one second after start\n"
    "  (the window's toolkit takes its own options too: -platform NAME, -display NAME, ...)\n"
    "\n";

}  // namespace

TProgramCommand ReadProgramCommandLine(std::span<const std::string> args) {
  // The subcommands are tested before help, so "report --help" gives kReport and the help word is
  // left to that command. `args` must not include the program's own name, since args[0] is taken
  // as the first word typed.
  if (!args.empty() && args[0] == "report") return {TProgramAction::kReport, {}};
  if (!args.empty() && args[0] == "central") return {TProgramAction::kCentral, {}};
  if (!args.empty() && args[0] == "quota") return {TProgramAction::kQuota, {}};
  // The service reads its own words, --help among them.
  if (!args.empty() && args[0] == "service") return {TProgramAction::kService, {}};
  if (AsksForHelp(args)) return {TProgramAction::kHelp, {}};
  if (std::find(args.begin(), args.end(), "--version") != args.end()) return {TProgramAction::kVersion, {}};
  for (size_t i = 0; i < args.size(); ++i) {
    std::string_view word = args[i];
    // The toolkit reads its options with one dash or two.
    if (word.size() > 2 && word.substr(0, 2) == "--") word.remove_prefix(1);
    if (Among(kToolkitFlags, word)) continue;
    // The next word is skipped unread, as it is the option's value. An option that is the last
    // word has no value and falls through to the usage error.
    if (Among(kToolkitOptionsWithValue, word) && i + 1 < args.size()) {
      ++i;
      continue;
    }
    // The prefixes include the equals sign, so "-style=fusion" passes and "-stylex" does not.
    const bool with_equals = std::any_of(kToolkitOptionsWithEquals.begin(), kToolkitOptionsWithEquals.end(),
                                         [word](std::string_view prefix) { return word.starts_with(prefix); });
    if (with_equals) continue;
    // args[i] is returned rather than `word`, which may have lost a dash, so the caller gets the
    // word as it was typed.
    return {TProgramAction::kUsageError, args[i]};
  }
  return {TProgramAction::kWindow, {}};
}

std::string_view ProgramVersion() { return PAGORIX_VERSION; }

std::string_view ProgramUsage() { return kProgramUsage; }

}  // namespace pagorix::app
