// Shell commands that tests run: the CUPS clients and a private scheduler's
// script, and the independent readers (Python's modules) that read files
// back.
#pragma once

#include <sys/wait.h>

#include <cstdio>
#include <string>

namespace pagorix::testing {

struct CommandResult {
  int status = -1;  // the exit status; -1 when it could not be started or did not exit
  std::string output;
};

// Runs `command` with /bin/sh; the output is what it writes on standard
// output, and on standard error with `merge_errors`.
inline CommandResult RunCommand(const std::string& command, bool merge_errors) {
  CommandResult result;
  FILE* pipe = ::popen((merge_errors ? command + " 2>&1" : command).c_str(), "r");
  if (!pipe) return result;
  char buffer[4096];
  size_t got;
  while ((got = std::fread(buffer, 1, sizeof buffer, pipe)) > 0) result.output.append(buffer, got);
  const int status = ::pclose(pipe);
  result.status = status != -1 && WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  return result;
}

// A command whose answer the test reads in the C locale, standard error
// merged: the CUPS clients (lp, lpstat, cancel) answer in the locale's
// words, so it runs under LC_ALL=C whatever the test's locale.
inline CommandResult Shell(const std::string& command) { return RunCommand("export LC_ALL=C; " + command, true); }

// What a reader writes on its standard output, under the test's locale;
// empty when it cannot be started.
inline std::string CommandOutput(const std::string& command) { return RunCommand(command, false).output; }

}  // namespace pagorix::testing
