// A file stream over a POSIX descriptor, with the Windows sharing rules and
// byte-range locks that the table engine's multi-process protocol expects.
//
// Locks are open-file-description locks (F_OFD_SETLK): they belong to this
// handle, not to the process, so two streams on one file in one process lock
// against each other exactly as two processes do, and closing one stream
// never drops the other's locks.
//
// Share modes are emulated with locks on reserved bytes above every lock
// region the engine uses (table page locks end at 0xEFFFFFFE):
//
//   offset       lock held by
//   0xF0000000   every handle opened for writing (shared lock)
//   0xF0000001   every handle that denies writing to others (shared lock)
//   0xF0000002   a handle while it checks and announces itself (exclusive)
//
// An open for writing is refused while another handle denies writing; an open
// that denies writing is refused while another handle writes. Read-only
// handles that deny nothing are always admitted. A refusal is reported like
// any file that cannot be opened.
//
// Files are opened without access-time updates where the system allows it
// (O_NOATIME needs the file's owner): reading a table is not a change.
//
// View() maps the whole range of 32-bit positions (kViewReach bytes)
// read-only and shared: the page cache serves every process that maps or
// reads the file, so the view shows other handles' writes at once. Reading
// it past the file's end is a fault (SIGBUS): its users read only below a
// size they have checked, and through CopyFromView (platform/view_copy.h),
// which turns the fault of a file cut since into a short read.
#pragma once

#include <memory>

#include "platform/stream.h"

namespace pagorix::platform {

enum class FileAccess { kRead, kReadWrite };
enum class FileShare { kDenyNone, kDenyWrite };

inline constexpr int64_t kShareWriterByte = 0xF0000000;
inline constexpr int64_t kShareDenyWriteByte = 0xF0000001;
inline constexpr int64_t kShareGuardByte = 0xF0000002;
// Bytes a view reaches: every position a 32-bit file offset can name.
inline constexpr size_t kViewReach = size_t{1} << 31;

class FileStream final : public Stream {
 public:
  // Opens an existing file; throws EFileError when it is missing, cannot be
  // opened with the access asked for, or another handle's sharing refuses it.
  static std::unique_ptr<FileStream> Open(const std::string& path, FileAccess access, FileShare share);
  // Creates an empty file (or leaves an existing one alone) and closes it again.
  static void CreateEmpty(const std::string& path);
  // True for a regular file only.
  static bool Exists(const std::string& path);
  static bool IsDirectory(const std::string& path);

  struct Handle {  // an open descriptor; only Open makes one
    int fd;
  };
  FileStream(Handle handle, std::string path, FileAccess access)
      : fd_(handle.fd), path_(std::move(path)), access_(access) {}
  ~FileStream() override;
  FileStream(const FileStream&) = delete;
  FileStream& operator=(const FileStream&) = delete;

  size_t ReadAt(std::span<uint8_t> buffer, int64_t position) override;
  void WriteAt(std::span<const uint8_t> data, int64_t position) override;
  int64_t Size() override;
  void SetSize(int64_t size) override;
  void Sync() override;
  bool Unlinked() const override { return unlinked_; }
  const std::string& Name() const override { return path_; }
  bool Writable() const override { return access_ == FileAccess::kReadWrite; }

  LockOutcome TryLock(int64_t offset, int64_t length) override;
  LockOutcome TryLockShared(int64_t offset, int64_t length) override;
  bool Unlock(int64_t offset, int64_t length) override;
  bool LockedByOther(int64_t offset, int64_t length) override;
  const uint8_t* View() override;

 private:
  void AdmitBySharing(FileShare share);

  int fd_;
  std::string path_;
  FileAccess access_;
  bool is_regular_ = false;
  // What the last Size found: the file's link count was 0.
  bool unlinked_ = false;
  // The mapping View() made, once asked for (null when it failed).
  const uint8_t* view_ = nullptr;
  bool view_tried_ = false;
};

}  // namespace pagorix::platform
