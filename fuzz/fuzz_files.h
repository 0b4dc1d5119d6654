// What the fuzz targets share: a folder of their own for the files an input
// becomes, and writing those files.
#pragma once

#include <stdlib.h>

#include <cstdint>
#include <cstdio>
#include <string>

namespace pagorix::fuzz {

// "/tmp/pagorix-NAME-XXXXXX", made on the first call; a process runs one
// target, so every later call gets the same folder.
inline const std::string& InputFolder(const char* name) {
  static const std::string folder = [name] {
    std::string pattern = std::string("/tmp/pagorix-") + name + "-XXXXXX";
    return std::string(mkdtemp(pattern.data()) ? pattern : "/tmp");
  }();
  return folder;
}

// `path` holds exactly the `size` bytes at `data`.
inline void WriteFile(const std::string& path, const uint8_t* data, size_t size) {
  FILE* file = std::fopen(path.c_str(), "wb");
  if (!file) return;
  if (size > 0) std::fwrite(data, 1, size, file);
  std::fclose(file);
}

}  // namespace pagorix::fuzz
