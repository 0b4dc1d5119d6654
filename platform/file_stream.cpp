/*
 * Opens files and reads, writes, sizes and locks them through one descriptor that each stream owns
 * from Open to its destructor. Open announces the handle's sharing by locks that stay held as long
 * as the descriptor, so closing the stream is what ends them. Reads and writes name their position
 * in each call and share no file pointer. The lock methods build on SetLock and OtherHolds, which
 * see the locks of other handles but do not conflict with those of the same descriptor. Failures
 * to open, write, resize or sync throw; a failed read only returns fewer bytes.
 */
#include "platform/file_stream.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace pagorix::platform {
namespace {

std::string OpenFailure(const std::string& path, const std::string& reason) {
  return "Cannot open file \"" + path + "\". " + reason;
}

struct flock RangeLock(short type, int64_t offset, int64_t length) {
  struct flock lock {};
  lock.l_type = type;
  lock.l_whence = SEEK_SET;
  lock.l_start = offset;
  lock.l_len = length;
  lock.l_pid = 0;  // required for OFD locks
  return lock;
}

bool SetLock(int fd, short type, int64_t offset, int64_t length, bool wait) {
  struct flock lock = RangeLock(type, offset, length);
  for (;;) {
    // A signal can interrupt the waiting form, so EINTR is retried; any other error is left in
    // errno for the caller to read.
    if (fcntl(fd, wait ? F_OFD_SETLKW : F_OFD_SETLK, &lock) == 0) return true;
    if (errno != EINTR) return false;
  }
}

LockOutcome TryLockOf(int fd, short type, int64_t offset, int64_t length) {
  if (SetLock(fd, type, offset, length, false)) return LockOutcome::kLocked;
  // Either code means that a conflicting lock is in the way; other errors mean the lock call
  // itself failed.
  return (errno == EAGAIN || errno == EACCES) ? LockOutcome::kBusy : LockOutcome::kFailed;
}

// True when a handle other than fd holds a lock on the range that conflicts
// with a lock of the given type.
bool OtherHolds(int fd, short type, int64_t offset, int64_t length) {
  struct flock lock = RangeLock(type, offset, length);
  // F_OFD_GETLK overwrites the request: without a conflict its type becomes F_UNLCK, otherwise it
  // describes a lock in the way.
  if (fcntl(fd, F_OFD_GETLK, &lock) != 0) return false;
  return lock.l_type != F_UNLCK;
}

// Holds the share guard byte for the duration of an admission check.
class ShareGuard {
 public:
  // Waits for another opener to finish, since the guard is held just for one check.
  explicit ShareGuard(int fd) : fd_(fd) { held_ = SetLock(fd_, F_WRLCK, kShareGuardByte, 1, true); }
  ~ShareGuard() {
    if (held_) SetLock(fd_, F_UNLCK, kShareGuardByte, 1, false);
  }
  ShareGuard(const ShareGuard&) = delete;
  ShareGuard& operator=(const ShareGuard&) = delete;

 private:
  int fd_;
  bool held_;
};

}  // namespace

bool FileStream::Exists(const std::string& path) {
  struct stat info {};
  return ::stat(path.c_str(), &info) == 0 && S_ISREG(info.st_mode);
}

bool FileStream::IsDirectory(const std::string& path) {
  struct stat info {};
  return ::stat(path.c_str(), &info) == 0 && S_ISDIR(info.st_mode);
}

void FileStream::CreateEmpty(const std::string& path) {
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0666);
  if (fd < 0) throw EFileError("Cannot create file \"" + path + "\". " + std::strerror(errno), errno);
  ::close(fd);
}

std::unique_ptr<FileStream> FileStream::Open(const std::string& path, FileAccess access, FileShare share) {
  const int flags = (access == FileAccess::kReadWrite ? O_RDWR : O_RDONLY) | O_CLOEXEC;
  int fd;
  do {
    fd = ::open(path.c_str(), flags | O_NOATIME);
  } while (fd < 0 && errno == EINTR);
  // Only the file's owner (or a privileged process) may ask for O_NOATIME.
  if (fd < 0 && errno == EPERM) {
    do {
      fd = ::open(path.c_str(), flags);
    } while (fd < 0 && errno == EINTR);
  }
  if (fd < 0) throw EFileError(OpenFailure(path, std::strerror(errno)), errno);
  struct stat info {};
  const bool known = ::fstat(fd, &info) == 0;
  // Opening a directory read-only succeeds, so it has to be turned away here.
  if (known && S_ISDIR(info.st_mode)) {
    ::close(fd);
    throw EFileError(OpenFailure(path, std::strerror(EISDIR)), EISDIR);
  }
  // From here the stream owns the descriptor: when AdmitBySharing throws, the destructor closes it
  // and so drops a sharing lock already taken.
  auto stream = std::make_unique<FileStream>(Handle{fd}, path, access);
  stream->is_regular_ = known && S_ISREG(info.st_mode);
  stream->AdmitBySharing(share);
  return stream;
}

void FileStream::AdmitBySharing(FileShare share) {
  const bool writes = access_ == FileAccess::kReadWrite;
  const bool denies_write = share == FileShare::kDenyWrite;
  if (!writes && !denies_write) return;
  const auto refuse = [this] {
    throw EFileError(OpenFailure(path_, "The file is being used by another process."), EBUSY);
  };
  if (!writes) {
    // A read-only handle cannot take the guard's exclusive lock; its check is
    // not atomic, which matters only for read-only opens that deny writing.
    if (OtherHolds(fd_, F_WRLCK, kShareWriterByte, 1)) refuse();
    if (!SetLock(fd_, F_RDLCK, kShareDenyWriteByte, 1, false)) refuse();
    return;
  }
  // Check and announcement must be one step under the guard: otherwise two openers could each find
  // the other's byte free and then both be admitted.
  ShareGuard guard(fd_);
  // An exclusive probe meets even the shared locks that other handles keep on these bytes. The
  // locks taken below are shared, so several writers that deny nothing can coexist.
  if (OtherHolds(fd_, F_WRLCK, kShareDenyWriteByte, 1)) refuse();
  if (denies_write && OtherHolds(fd_, F_WRLCK, kShareWriterByte, 1)) refuse();
  if (!SetLock(fd_, F_RDLCK, kShareWriterByte, 1, false)) refuse();
  if (denies_write && !SetLock(fd_, F_RDLCK, kShareDenyWriteByte, 1, false)) refuse();
}

FileStream::~FileStream() {
  if (view_) ::munmap(const_cast<uint8_t*>(view_), kViewReach);
  ::close(fd_);
}

const uint8_t* FileStream::View() {
  if (view_tried_) return view_;
  // Set before the attempt, so that a failure is remembered and mmap is not tried again on each
  // call.
  view_tried_ = true;
  // Only a regular file's pages are the page cache's; a view reserves
  // address space, not memory, so 64-bit systems only are asked.
  if (!is_regular_ || sizeof(void*) < 8) return nullptr;
  // The length is fixed whatever the file's size, so a file that grows stays covered without a new
  // mapping; the destructor unmaps the same length.
  void* mapped = ::mmap(nullptr, kViewReach, PROT_READ, MAP_SHARED, fd_, 0);
  if (mapped != MAP_FAILED) view_ = static_cast<const uint8_t*>(mapped);
  return view_;
}

size_t FileStream::ReadAt(std::span<uint8_t> buffer, int64_t position) {
  size_t done = 0;
  while (done < buffer.size()) {
    const ssize_t n = ::pread(fd_, buffer.data() + done, buffer.size() - done, position + static_cast<int64_t>(done));
    if (n < 0 && errno == EINTR) continue;
    // End of file and a read error both end the loop; the caller sees just the count.
    if (n <= 0) break;
    done += static_cast<size_t>(n);
    // A regular file reads short only at its end: asking again would
    // only return 0.
    if (done < buffer.size() && is_regular_) break;
  }
  return done;
}

void FileStream::WriteAt(std::span<const uint8_t> data, int64_t position) {
  size_t done = 0;
  while (done < data.size()) {
    const ssize_t n = ::pwrite(fd_, data.data() + done, data.size() - done, position + static_cast<int64_t>(done));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      // A write that takes no bytes sets no errno; it is reported as a full disk instead of
      // looping forever.
      const int error = n < 0 ? errno : ENOSPC;
      throw EFileError("Write failure in file \"" + path_ + "\": " + std::strerror(error), error);
    }
    done += static_cast<size_t>(n);
  }
}

int64_t FileStream::Size() {
  struct stat info {};
  if (::fstat(fd_, &info) != 0) return 0;
  unlinked_ = info.st_nlink == 0;
  return info.st_size;
}

void FileStream::Sync() {
  int result;
  do {
    result = ::fsync(fd_);
  } while (result != 0 && errno == EINTR);
  if (result != 0) throw EFileError("Cannot write file \"" + path_ + "\" to the disk: " + std::strerror(errno), errno);
}

void FileStream::SetSize(int64_t size) {
  if (::ftruncate(fd_, size) != 0)
    throw EFileError("Cannot change the size of file \"" + path_ + "\": " + std::strerror(errno), errno);
}

LockOutcome FileStream::TryLock(int64_t offset, int64_t length) {
  // A handle without write access can only take shared locks.
  return TryLockOf(fd_, access_ == FileAccess::kReadWrite ? F_WRLCK : F_RDLCK, offset, length);
}

LockOutcome FileStream::TryLockShared(int64_t offset, int64_t length) {
  return TryLockOf(fd_, F_RDLCK, offset, length);
}

bool FileStream::Unlock(int64_t offset, int64_t length) { return SetLock(fd_, F_UNLCK, offset, length, false); }

// A shared probe conflicts with exclusive locks only, so ranges that others hold shared do not
// count as locked.
bool FileStream::LockedByOther(int64_t offset, int64_t length) { return OtherHolds(fd_, F_RDLCK, offset, length); }

}  // namespace pagorix::platform
