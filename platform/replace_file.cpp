/*
 * Replaces a file by filling a temporary one in the same folder, syncing it and renaming it over
 * the target. In TReplacingFile the first error sticks: later writes are skipped and Commit
 * refuses, so checking Commit alone is enough. ReplaceFile wraps this for contents held whole,
 * while MoveIntoPlace does the last step for a file already written.
 */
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

// A write may take only part of the data, so the rest is offered again; on failure errno is left
// for the caller.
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
  TReplacingFile file(path);
  return file.Write(contents) && file.Commit();
}

TReplacingFile::TReplacingFile(const std::string& path) : target_(ResolvedTarget(path)), temp_name_(target_ + ".XXXXXX") {
  fd_ = ::mkostemp(temp_name_.data(), O_CLOEXEC);
  if (fd_ < 0) {
    error_ = errno;
    return;
  }
  struct stat info {};
  // mkostemp creates the file with mode 0600, so the wanted permissions must be set explicitly.
  const mode_t mode = ::stat(target_.c_str(), &info) == 0 ? (info.st_mode & 07777) : (0666 & ~[] {
    const mode_t mask = ::umask(0);
    ::umask(mask);
    return mask;
  }());
  if (::fchmod(fd_, mode) != 0) error_ = errno;
}

TReplacingFile::~TReplacingFile() {
  // No descriptor means that creation failed or Commit has already dealt with the temporary file.
  if (fd_ < 0) return;
  ::close(fd_);
  ::unlink(temp_name_.c_str());
}

bool TReplacingFile::Write(std::string_view data) {
  if (error_ == 0 && !WriteAll(fd_, data)) error_ = errno;
  errno = error_;
  return error_ == 0;
}

bool TReplacingFile::Commit() {
  if (fd_ < 0 || error_ != 0) {
    errno = error_;
    return false;
  }
  // The contents must be on disk before the rename, or a crash could leave the target's name on
  // incomplete data.
  const bool synced = ::fsync(fd_) == 0;
  const int sync_error = errno;
  const bool closed = ::close(fd_) == 0;
  const int close_error = errno;
  fd_ = -1;
  if (!synced || !closed || ::rename(temp_name_.c_str(), target_.c_str()) != 0) {
    // Reports the first step that failed, saved because unlink may change errno.
    const int saved = !synced ? sync_error : !closed ? close_error : errno;
    ::unlink(temp_name_.c_str());
    errno = error_ = saved;
    return false;
  }
  SyncFolderOf(target_);
  return true;
}

bool MoveIntoPlace(const std::string& from, const std::string& to) {
  const std::string target = ResolvedTarget(to);
  struct stat info {};
  // Set before the rename, so the file appears with its final permissions.
  if (::stat(target.c_str(), &info) == 0) ::chmod(from.c_str(), info.st_mode & 07777);
  if (::rename(from.c_str(), target.c_str()) != 0) return false;
  SyncFolderOf(target);
  return true;
}

}  // namespace pagorix::platform
