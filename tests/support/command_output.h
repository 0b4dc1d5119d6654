// What a shell command writes on its standard output, for tests that read
// files back with independent readers (Python's modules).
#pragma once

#include <cstdio>
#include <string>

namespace pagorix::testing {

// Empty when the command cannot be started.
inline std::string CommandOutput(const std::string& command) {
  std::string output;
  FILE* pipe = ::popen(command.c_str(), "r");
  if (!pipe) return output;
  char buffer[4096];
  size_t got;
  while ((got = std::fread(buffer, 1, sizeof buffer, pipe)) > 0) output.append(buffer, got);
  ::pclose(pipe);
  return output;
}

}  // namespace pagorix::testing
