// Where the program keeps its files: the job log and its companions
// (data/), reports and archives (reports/) and the settings file.
#pragma once

#include <string>

namespace pagorix::app {

// Where the program keeps its files.
struct TProgramPaths {
  std::string DataPath;      // ends with '/'
  std::string ReportsPath;   // ends with '/'
  std::string SettingsFile;  // full name of the settings file
  bool InUserFolders = false;  // true: the XDG data and config folders
};

// Beside the executable ("data/", "reports/", the executable's path with
// ".ini") when the executable's folder is one of one's own (a build tree):
// it can be written and is not the bin folder of an installed layout
// (share/applications/pagorix.desktop beside it);
// otherwise in the user's folders: $XDG_DATA_HOME/pagorix/{data,reports}/ (default
// ~/.local/share) and $XDG_CONFIG_HOME/pagorix/NAME.ini (default ~/.config),
// NAME being the executable's file name.
TProgramPaths ResolveProgramPaths(const std::string& executable_path);

// The running executable's full path (/proc/self/exe).
std::string RunningExecutablePath();

// `data_path` (ending with '/') with the folder "reports" beside it, for
// a command given the job log's folder.
TProgramPaths ProgramPathsBeside(const std::string& data_path);

}  // namespace pagorix::app
