// A folder of its own, made with a name no other has in a given folder and
// removed, with all it holds, when the object goes: scratch space for a
// command, a run or a file built elsewhere before it takes its place.
#pragma once

#include <filesystem>
#include <string>

namespace pagorix::platform {

class TTempFolder {
 public:
  // "<parent>/<prefix>XXXXXX"; throws std::runtime_error naming `parent`
  // and the system's reason when it cannot be made.
  TTempFolder(const std::filesystem::path& parent, const std::string& prefix);
  ~TTempFolder();
  TTempFolder(const TTempFolder&) = delete;
  TTempFolder& operator=(const TTempFolder&) = delete;

  const std::filesystem::path& Path() const { return path_; }

 private:
  std::filesystem::path path_;
};

}  // namespace pagorix::platform
