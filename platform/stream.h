// A random-access byte stream: the seam between the engine's paged files and
// the operating system. A file stream and an in-memory stream implement it.
#pragma once

#include <cstdint>
#include <span>
#include <stdexcept>
#include <string>

namespace pagorix::platform {

// An operating-system failure on a file (cannot open, cannot write, cannot
// resize). Its message names the file.
class EFileError : public std::runtime_error {
 public:
  EFileError(const std::string& message, int error_number = 0)
      : std::runtime_error(message), error_number_(error_number) {}
  int error_number() const { return error_number_; }

 private:
  int error_number_;
};

enum class LockOutcome { kLocked, kBusy, kFailed };

class Stream {
 public:
  virtual ~Stream() = default;

  // Reads up to buffer.size() bytes at position; returns the number read,
  // short (or 0) at or past the end. Never throws for a short read.
  virtual size_t ReadAt(std::span<uint8_t> buffer, int64_t position) = 0;
  // Writes all of data at position or throws EFileError naming the file.
  virtual void WriteAt(std::span<const uint8_t> data, int64_t position) = 0;
  virtual int64_t Size() = 0;
  virtual void SetSize(int64_t size) = 0;
  virtual const std::string& Name() const = 0;
  virtual bool Writable() const = 0;
  // Pushes data the stream holds back to where it belongs (a stream over a
  // memo writes the memo); throws like WriteAt. Most streams hold nothing.
  virtual void Flush() {}
  // Makes what was written durable (a file's bytes on the disk); throws
  // like WriteAt. A stream with nothing below it does nothing.
  virtual void Sync() {}
  // True when the last Size found the file in no folder any more: another
  // program removed it, or put another file in its place, while this
  // stream kept it open.
  virtual bool Unlinked() const { return false; }

  // Byte-range locks held by this stream (its handle). A memory stream is
  // never shared, so it grants every lock. TryLock takes an exclusive lock
  // (a shared one on a handle without write access), TryLockShared a
  // shared one, which only exclusive locks of other handles refuse. Either
  // replaces what this handle held on the range.
  virtual LockOutcome TryLock(int64_t /*offset*/, int64_t /*length*/) { return LockOutcome::kLocked; }
  virtual LockOutcome TryLockShared(int64_t /*offset*/, int64_t /*length*/) { return LockOutcome::kLocked; }
  virtual bool Unlock(int64_t /*offset*/, int64_t /*length*/) { return true; }
  // True while another handle holds a lock that overlaps the range.
  virtual bool LockedByOther(int64_t /*offset*/, int64_t /*length*/) { return false; }

  // A read-only view of the stream's bytes from position 0 that shows at
  // every moment what the file holds, whichever handle wrote it, or null
  // where there is none (a memory stream, a system that refuses it). Only
  // bytes below the file's present size may be read through it: the view
  // reaches past the end, but there it has nothing to show.
  virtual const uint8_t* View() { return nullptr; }
};

}  // namespace pagorix::platform
