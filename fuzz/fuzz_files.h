// What the fuzz targets share: a folder of their own for the files an input
// becomes, and writing those files.
#pragma once

#include <stdlib.h>

#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <string>
#include <system_error>

namespace pagorix::fuzz {

// A folder made for the process and removed, with what it holds, when the
// process exits normally (a run that ends with a crash leaves it to look at).
class ProcessFolder {
 public:
  explicit ProcessFolder(const char* name) {
    std::string pattern = std::string("/tmp/pagorix-") + name + "-XXXXXX";
    if (mkdtemp(pattern.data())) path_ = pattern;
  }
  ~ProcessFolder() {
    std::error_code ignored;
    if (!path_.empty()) std::filesystem::remove_all(path_, ignored);
  }
  ProcessFolder(const ProcessFolder&) = delete;
  ProcessFolder& operator=(const ProcessFolder&) = delete;

  const std::string& path() const { return path_.empty() ? fallback_ : path_; }

 private:
  std::string path_;
  const std::string fallback_ = "/tmp";
};

// "/tmp/pagorix-NAME-XXXXXX", made on the first call; a process runs one
// target, so every later call gets the same folder.
inline const std::string& InputFolder(const char* name) {
  static const ProcessFolder folder(name);
  return folder.path();
}

// `path` holds exactly the `size` bytes at `data`.
inline void WriteFile(const std::string& path, const uint8_t* data, size_t size) {
  FILE* file = std::fopen(path.c_str(), "wb");
  if (!file) return;
  if (size > 0) std::fwrite(data, 1, size, file);
  std::fclose(file);
}

}  // namespace pagorix::fuzz
