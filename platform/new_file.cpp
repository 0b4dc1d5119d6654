#include "platform/new_file.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>

namespace pagorix::platform {

namespace {
// Names tried before giving up; far more than a folder of dated outputs holds.
constexpr int kMaxAttempts = 9999;
}  // namespace

NewFile CreateNewFile(const std::string& folder, const std::string& stem, const std::string& extension) {
  NewFile file;
  for (int attempt = 1; attempt <= kMaxAttempts; ++attempt) {
    std::string name = stem;
    if (attempt > 1) name += " (" + std::to_string(attempt) + ")";
    file.path = (std::filesystem::path(folder) / (name + extension)).string();
    do {
      file.fd = ::open(file.path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
    } while (file.fd < 0 && errno == EINTR);
    if (file.fd >= 0) return file;
    file.error = errno;
    if (file.error != EEXIST) return file;
  }
  return file;
}

}  // namespace pagorix::platform
