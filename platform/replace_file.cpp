#include "platform/replace_file.h"

#include <fcntl.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <memory>

#include "platform/unique_fd.h"

namespace pagorix::platform {
namespace {

bool WriteAll(int fd, std::string_view data) {
  while (!data.empty()) {
    const ssize_t written = ::write(fd, data.data(), data.size());
    if (written < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    data.remove_prefix(static_cast<size_t>(written));
  }
  return true;
}

// The file that a write replaces: a symbolic link's target.
std::string ResolvedTarget(const std::string& path) {
  struct stat info {};
  if (::lstat(path.c_str(), &info) == 0 && S_ISLNK(info.st_mode)) {
    std::unique_ptr<char, decltype(&std::free)> real(::realpath(path.c_str(), nullptr), &std::free);
    if (real) return real.get();
  }
  return path;
}

// A rename reaches the disk with its folder.
void SyncFolderOf(const std::string& path) {
  const std::string folder = path.substr(0, path.find_last_of('/') + 1);
  const UniqueFd folder_fd(::open(folder.empty() ? "." : folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (folder_fd.get() >= 0) ::fsync(folder_fd.get());
}

}  // namespace

bool ReplaceFile(const std::string& path, std::string_view contents) {
  const std::string target = ResolvedTarget(path);
  std::string temp_name = target + ".XXXXXX";
  UniqueFd fd(::mkostemp(temp_name.data(), O_CLOEXEC));
  if (fd.get() < 0) return false;
  struct stat info {};
  const mode_t mode = ::stat(target.c_str(), &info) == 0 ? (info.st_mode & 07777) : (0666 & ~[] {
    const mode_t mask = ::umask(0);
    ::umask(mask);
    return mask;
  }());
  const bool written = ::fchmod(fd.get(), mode) == 0 && WriteAll(fd.get(), contents) && ::fsync(fd.get()) == 0;
  const bool closed = ::close(fd.release()) == 0;
  if (!written || !closed || ::rename(temp_name.c_str(), target.c_str()) != 0) {
    const int saved = errno;
    ::unlink(temp_name.c_str());
    errno = saved;
    return false;
  }
  SyncFolderOf(target);
  return true;
}

bool MoveIntoPlace(const std::string& from, const std::string& to) {
  const std::string target = ResolvedTarget(to);
  struct stat info {};
  if (::stat(target.c_str(), &info) == 0) ::chmod(from.c_str(), info.st_mode & 07777);
  if (::rename(from.c_str(), target.c_str()) != 0) return false;
  SyncFolderOf(target);
  return true;
}

}  // namespace pagorix::platform
