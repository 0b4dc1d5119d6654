/*
 * Creates the folder in the constructor and deletes it with its contents in the destructor.
 */
#include "platform/temp_folder.h"

#include <stdlib.h>

#include <cerrno>
#include <cstring>
#include <stdexcept>
#include <system_error>

namespace pagorix::platform {

TTempFolder::TTempFolder(const std::filesystem::path& parent, const std::string& prefix) {
  std::string pattern = (parent / (prefix + "XXXXXX")).string();
  if (!::mkdtemp(pattern.data()))
    throw std::runtime_error("Cannot create a folder in \"" + parent.string() + "\": " + std::strerror(errno));
  // mkdtemp has overwritten the X's in place, so pattern now holds the real name.
  path_ = pattern;
}

TTempFolder::~TTempFolder() {
  // Taking an error code keeps a failed removal from throwing out of the destructor.
  std::error_code ignored;
  std::filesystem::remove_all(path_, ignored);
}

}  // namespace pagorix::platform
