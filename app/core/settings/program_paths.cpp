#include "app/core/settings/program_paths.h"

#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <system_error>

namespace pagorix::app {
namespace {

namespace fs = std::filesystem;

std::string WithSlash(const fs::path& folder) {
  std::string text = folder.string();
  if (text.empty() || text.back() != '/') text += '/';
  return text;
}

fs::path UserFolder(const char* variable, const char* fallback_below_home) {
  const char* value = std::getenv(variable);
  // Relative values are invalid by the XDG rules and are ignored.
  if (value && value[0] == '/') return value;
  const char* home = std::getenv("HOME");
  return fs::path(home && home[0] ? home : "/tmp") / fallback_below_home;
}

// Whether the executable's folder may hold the program's data, as a build
// tree or a folder of one's own does. Not so when it cannot be written or
// when it is the bin folder of an installed layout (the install step writes
// share/applications/pagorix.desktop beside it): an installed copy keeps its
// data in the user's folders, also when root runs it.
bool HoldsProgramData(const fs::path& folder) {
  if (::access(folder.c_str(), W_OK | X_OK) != 0) return false;
  std::error_code error;
  return !(folder.filename() == "bin" &&
           fs::exists(folder.parent_path() / "share/applications/pagorix.desktop", error));
}

}  // namespace

TProgramPaths ResolveProgramPaths(const std::string& executable_path) {
  const fs::path executable(executable_path);
  const fs::path folder = executable.parent_path();
  TProgramPaths paths;
  if (HoldsProgramData(folder)) {
    paths.DataPath = WithSlash(folder / "data");
    paths.ReportsPath = WithSlash(folder / "reports");
    paths.SettingsFile = fs::path(executable).replace_extension(".ini").string();
    return paths;
  }
  const fs::path data = UserFolder("XDG_DATA_HOME", ".local/share") / "pagorix";
  const fs::path config = UserFolder("XDG_CONFIG_HOME", ".config") / "pagorix";
  paths.DataPath = WithSlash(data / "data");
  paths.ReportsPath = WithSlash(data / "reports");
  paths.SettingsFile = (config / executable.filename()).replace_extension(".ini").string();
  paths.InUserFolders = true;
  return paths;
}

std::string RunningExecutablePath() {
  std::error_code error;
  const fs::path path = fs::read_symlink("/proc/self/exe", error);
  return error ? std::string("pagorix") : path.string();
}

TProgramPaths ProgramPathsBeside(const std::string& data_path) {
  TProgramPaths paths;
  paths.DataPath = data_path;
  fs::path data(data_path);
  if (data.filename().empty()) data = data.parent_path();
  paths.ReportsPath = (data.parent_path() / "reports").string() + "/";
  return paths;
}

}  // namespace pagorix::app
