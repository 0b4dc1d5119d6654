// What the words after the program's name ask for, decided before the
// window's toolkit is started (it needs a display, and without one it
// aborts):
//
//   pagorix [TOOLKIT OPTIONS]   the job logger's window
//   pagorix report ...          the headless report command
//   pagorix central ...         the central log's command (import)
//   pagorix quota ...           the quotas' command (status, reset, release)
//   pagorix service ...         the print server's service (no window)
//   pagorix --help | -h         the usage (in any place of the line)
//   pagorix --version           the program's version (also in any place)
//
// The window takes no words of its own; it passes on the toolkit's own
// options (-platform NAME, -display NAME, -style NAME, -reverse, ...,
// with one dash or two). Any other word is a usage error.
#pragma once

#include <span>
#include <string>
#include <string_view>

namespace pagorix::app {

enum class TProgramAction { kWindow, kReport, kCentral, kQuota, kService, kHelp, kVersion, kUsageError };

struct TProgramCommand {
  TProgramAction action = TProgramAction::kWindow;
  // For a usage error: the word that is none of the above.
  std::string unknown;
};

// `args` are the words after the program's name.
TProgramCommand ReadProgramCommandLine(std::span<const std::string> args);

// The program's version, as the build names it ("1.0.0").
std::string_view ProgramVersion();

// The usage of the window, printed before the report command's usage.
std::string_view ProgramUsage();

}  // namespace pagorix::app
