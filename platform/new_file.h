// Creating a file under a name that no existing file has, for outputs named
// after the time they were made (reports, archives): two made within the
// same second must not meet in one file.
#pragma once

#include <string>

namespace pagorix::platform {

struct NewFile {
  int fd = -1;        // open for writing; -1 when nothing was created
  std::string path;   // the file created (or, on failure, the name tried last)
  int error = 0;      // errno of the failure when fd is -1
};

// Creates "FOLDER/STEM EXTENSION" exclusively, or when anything of that name
// exists (a file, a folder, a link), "FOLDER/STEM (2)EXTENSION",
// "FOLDER/STEM (3)EXTENSION" and so on: an existing file is never opened,
// let alone replaced. The file gets the usual mode (0666 less the umask).
// The caller owns the descriptor.
NewFile CreateNewFile(const std::string& folder, const std::string& stem, const std::string& extension);

// Gives the complete file `temporary` (in `folder`) the first free name of
// those above, never one that exists, and removes the temporary name: the
// file appears under its name only whole. (Through a hard link; where the
// file system has none, the name is taken with CreateNewFile and the file
// renamed onto it.) Returns the name given (fd is -1), or the error.
NewFile PublishAsNewFile(const std::string& temporary, const std::string& folder, const std::string& stem,
                         const std::string& extension);

}  // namespace pagorix::platform
