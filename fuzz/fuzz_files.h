// What the fuzz targets share: a folder of their own for the files an input
// becomes, and writing those files.
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>

#include "platform/temp_folder.h"

namespace pagorix::fuzz {

// "/tmp/pagorix-NAME-XXXXXX", made on the first call; a process runs one
// target, so every later call gets the same folder. It is removed, with
// what it holds, when the process exits normally (a run that ends with a
// crash leaves it to look at).
inline const std::string& InputFolder(const char* name) {
  static const platform::TTempFolder folder("/tmp", std::string("pagorix-") + name + "-");
  static const std::string path = folder.Path().string();
  return path;
}

// `path` holds exactly the `size` bytes at `data`.
inline void WriteFile(const std::string& path, const uint8_t* data, size_t size) {
  FILE* file = std::fopen(path.c_str(), "wb");
  if (!file) return;
  if (size > 0) std::fwrite(data, 1, size, file);
  std::fclose(file);
}

}  // namespace pagorix::fuzz
