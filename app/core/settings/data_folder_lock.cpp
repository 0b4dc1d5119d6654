/*
 * Keeps a second program off a data folder by a write lock on a file inside it. Take tries the
 * lock without waiting; on success it keeps the descriptor and writes its process number and host
 * name, otherwise it reads the holder's line for the message it throws. Release empties the file
 * and closes the descriptor.
 */
#include "app/core/settings/data_folder_lock.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "platform/host_name.h"

namespace pagorix::app {
namespace {

// The whole file, as one write lock of its open file description.
struct flock WholeFile(short type) {
  // The braces also zero l_pid, which F_OFD_SETLK requires.
  struct flock lock {};
  lock.l_type = type;
  lock.l_whence = SEEK_SET;
  lock.l_start = 0;
  // Length 0 reaches to the end of the file however it grows, so rewriting the holder's line
  // leaves the lock whole.
  lock.l_len = 0;
  return lock;
}

std::string ReadHolder(int fd) {
  char text[256];
  const ssize_t got = ::pread(fd, text, sizeof text - 1, 0);
  if (got <= 0) return {};
  std::string holder(text, static_cast<size_t>(got));
  while (!holder.empty() && (holder.back() == '\n' || holder.back() == '\r')) holder.pop_back();
  return holder;
}

}  // namespace

std::string DataFolderInUseMessage(const std::string& data_path, const std::string& holder) {
  std::string message = "Программа уже работает с папкой данных " + data_path;
  const size_t blank = holder.find(' ');
  // "4711 press" names process 4711 on computer press; a line without text on both sides of its
  // first blank adds nothing.
  if (blank != std::string::npos && blank > 0 && blank + 1 < holder.size())
    message += " (процесс " + holder.substr(0, blank) + " на компьютере " + holder.substr(blank + 1) + ")";
  message +=
      ". Вторая копия на той же папке записывала бы каждое задание дважды, поэтому она не запускается. "
      "Работайте в уже запущенной копии.";
  return message;
}

void TDataFolderLock::Take(const std::string& data_path) {
  // A lock this object still held would conflict with the new descriptor's, even within one
  // process.
  Release();
  const std::string path = data_path + kDataFolderLockFileName;
  int fd;
  do {
    // No O_TRUNC: it would wipe the holder's line before the lock is decided.
    fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644);
  } while (fd < 0 && errno == EINTR);
  if (fd < 0) throw std::runtime_error("Cannot open the lock file " + path + ": " + std::strerror(errno));
  struct flock lock = WholeFile(F_WRLCK);
  int result;
  do {
    result = ::fcntl(fd, F_OFD_SETLK, &lock);
  } while (result < 0 && errno == EINTR);
  if (result < 0) {
    // Saved because reading the holder and closing the file may change errno.
    const int error = errno;
    const std::string holder = ReadHolder(fd);
    ::close(fd);
    if (error == EAGAIN || error == EACCES) throw EDataFolderInUse(DataFolderInUseMessage(data_path, holder));
    throw std::runtime_error("Cannot lock " + path + ": " + std::strerror(error));
  }
  fd_ = fd;
  // Who holds it, for a second program's message; a failure here changes
  // nothing about the lock.
  const std::string holder = std::to_string(::getpid()) + " " + platform::HostName() + "\n";
  if (::ftruncate(fd, 0) == 0) {
    [[maybe_unused]] const ssize_t wrote = ::pwrite(fd, holder.data(), holder.size(), 0);
  }
}

void TDataFolderLock::Release() {
  if (fd_ < 0) return;
  // Emptied while still locked, so the next holder's line cannot be wiped.
  [[maybe_unused]] const int emptied = ::ftruncate(fd_, 0);  // no holder any more
  ::close(fd_);  // closing the only descriptor of the description lets the lock go
  fd_ = -1;
}

}  // namespace pagorix::app
