/*
 * Claims a free name by letting the system refuse a taken one, so no separate check leaves a gap
 * in which two processes could pick the same name. Both public functions walk the same candidates
 * in order and go on to the next only on EEXIST. Publishing links a finished file to the name, or
 * reserves a name and renames over it.
 */
#include "platform/new_file.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>

namespace pagorix::platform {

namespace {
// Names tried before giving up; far more than a folder of dated outputs holds.
constexpr int kMaxAttempts = 9999;

// Stem "report" with ".txt" gives "report.txt" for attempt 1 and "report (2).txt" for attempt 2.
std::string Candidate(const std::string& folder, const std::string& stem, const std::string& extension, int attempt) {
  std::string name = stem;
  if (attempt > 1) name += " (" + std::to_string(attempt) + ")";
  return (std::filesystem::path(folder) / (name + extension)).string();
}

}  // namespace

NewFile CreateNewFile(const std::string& folder, const std::string& stem, const std::string& extension) {
  NewFile file;
  for (int attempt = 1; attempt <= kMaxAttempts; ++attempt) {
    file.path = Candidate(folder, stem, extension, attempt);
    do {
      file.fd = ::open(file.path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
    } while (file.fd < 0 && errno == EINTR);
    if (file.fd >= 0) return file;
    file.error = errno;
    if (file.error != EEXIST) return file;
  }
  return file;
}

NewFile PublishAsNewFile(const std::string& temporary, const std::string& folder, const std::string& stem,
                         const std::string& extension) {
  NewFile file;
  for (int attempt = 1; attempt <= kMaxAttempts; ++attempt) {
    file.path = Candidate(folder, stem, extension, attempt);
    // Unlike rename, link fails with EEXIST instead of replacing what is there.
    if (::link(temporary.c_str(), file.path.c_str()) == 0) {
      ::unlink(temporary.c_str());
      file.error = 0;
      return file;
    }
    file.error = errno;
    if (file.error == EEXIST) continue;
    if (file.error != EPERM && file.error != ENOTSUP && file.error != EOPNOTSUPP && file.error != EXDEV) return file;
    // No hard links here: the name is taken first, then the file takes it.
    NewFile reserved = CreateNewFile(folder, stem, extension);
    if (reserved.fd < 0) return reserved;
    ::close(reserved.fd);
    reserved.fd = -1;
    // This replaces the empty file just reserved; on failure that placeholder is removed.
    if (::rename(temporary.c_str(), reserved.path.c_str()) != 0) {
      reserved.error = errno;
      ::unlink(reserved.path.c_str());
    }
    return reserved;
  }
  return file;
}

}  // namespace pagorix::platform
