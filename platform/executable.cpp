/*
 * Reads Linux's /proc/self/exe link to find the program; both lookups report through an error
 * code, and if both fail the result is "/".
 */
#include "platform/executable.h"

#include <filesystem>
#include <system_error>

namespace pagorix::platform {

std::string ExecutableDirectory() {
  std::error_code error;
  std::filesystem::path exe = std::filesystem::read_symlink("/proc/self/exe", error);
  std::filesystem::path directory = error ? std::filesystem::current_path(error) : exe.parent_path();
  std::string text = directory.string();
  if (text.empty() || text.back() != '/') text += '/';
  return text;
}

}  // namespace pagorix::platform
