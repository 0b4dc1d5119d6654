// TPagedFile: the base of every file the engine keeps (table, memo, index).
// A paged file is a header image of HeaderSize bytes at HeaderOffset followed
// by numbered pages of PageSize bytes:
//
//   PageOffset(0) = 0 (the header page)
//   PageOffset(n) = HeaderOffset + HeaderSize + (n - 1) * PageSize   (PagesAfterHeader)
//   PageOffset(n) = n * PageSize                                    (otherwise)
//
// Positions are 32-bit: no file grows to 2 GiB; a write that would take it
// there fails with an error naming the file, and a file already past that
// size is refused at open.
//
// Reading: a file that reads through its view (SetReadsThroughView: the
// index files) copies its pages from the stream's view of the file, with
// no system call. The view shows what every handle wrote (the page cache
// keeps it current) and is read only below the size this handle last
// learnt from the system or made by its own writes (an index file asks
// at the start of every operation on a tree, under the tree's lock).
// Reading a view past the file's end is a fault; the copy catches it
// (platform/view_copy.h), so a file that another process cut after its
// size was asked for reads short, as it would through a system call, and
// its size is asked for again. Handles that read through the view are
// those beside which the engine's own handles cut no file under a tree: the
// exclusive modes (nobody else writes) and the read-write shared modes (the
// share modes keep exclusive handles away, and a shared handle cuts an
// index file only when it rebuilds every tag of it, or takes back the
// blocks at the end of a multiple-index file that a failed change of its
// own took, which no tree names). Read-only handles may have an exclusive
// handle beside them, and read with system calls.
//
// Otherwise, where no other handle can write (the exclusive modes), a
// sequential read of pages is served from one read-ahead block; every
// write drops it. The page last written is kept as written, so reading it
// back right away (as a dataset does after posting) needs no transfer; in
// the shared modes that copy serves only the first read after the write,
// and none once this handle has taken a lock (another handle may have
// written the page before the lock was had).
//
// Invariants:
//   (1) The header block holds at least HeaderSize bytes (a size of 0 keeps the old block).
//   (2) While !CountStale, cached_count_ is the page count of cached_size_.
//   (3) In an exclusive mode no lock is ever asked of the system.
//   (4) The read-ahead block, while it holds bytes, equals the file there.
//   (5) The view is read only below cached_size_, and through CopyFromView.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "platform/stream.h"

namespace pagorix::dbf {

enum TPagedFileMode {
  pmMemory,
  pmExclusiveCreate,
  pmExclusiveOpen,
  pmReadWriteCreate,
  pmReadWriteOpen,
  pmReadOnly,
};

inline bool IsCreateMode(TPagedFileMode mode) {
  return mode == pmMemory || mode == pmExclusiveCreate || mode == pmReadWriteCreate;
}
inline bool IsExclusiveMode(TPagedFileMode mode) {
  return mode == pmMemory || mode == pmExclusiveCreate || mode == pmExclusiveOpen;
}

// The first byte of the table lock area: page n locks the byte kLockBase - n.
inline constexpr int64_t kTableLockBase = 0xEFFFFFFE;
inline constexpr int64_t kMaxFilePosition = 0x7FFFFFFF;
// Bytes read at once by a sequential read where no other handle writes.
inline constexpr size_t kReadAheadSize = 64 * 1024;
// Bytes read at once by a read that does not follow the one before.
inline constexpr size_t kJumpReadSize = 4 * 1024;

class TPagedFile {
 public:
  explicit TPagedFile(std::string file_name);
  virtual ~TPagedFile();
  TPagedFile(const TPagedFile&) = delete;
  TPagedFile& operator=(const TPagedFile&) = delete;

  // Virtual operations, in slot order.
  virtual void SetHeaderOffset(int32_t offset);
  virtual void SetRecordSize(int32_t size);
  virtual void SetHeaderSize(int32_t size);
  virtual void SetPagesAfterHeader(bool value);
  virtual void CloseFile();
  virtual void AcquireExclusive();
  virtual void ReleaseExclusive();
  virtual int32_t ReadRecord(int32_t page_no, std::span<uint8_t> buffer);
  virtual void WriteRecord(int32_t page_no, std::span<const uint8_t> buffer);
  virtual void WriteHeader();
  virtual void Flush() {}

  // Opens the file; a name that does not exist as written is found in any
  // letter case (see FindFileIgnoringCase), and FileName() becomes it.
  void OpenFile();
  bool IsOpen() const { return stream_ != nullptr; }
  int32_t PageOffset(int32_t page_no) const;
  void LoadHeader();
  void SaveHeader();
  int32_t RecordCount();
  void SetRecordCount(int32_t count);
  int32_t ReadBlockAt(std::span<uint8_t> buffer, int32_t position);
  void WriteBlockAt(std::span<const uint8_t> buffer, int32_t position);
  // One byte at the stream's current position (after the last transfer).
  // ReadByte returns -1 at the end of the file.
  int ReadByte();
  void WriteByte(uint8_t value);
  int64_t Position() const { return position_; }
  // The file's present length (0 while closed).
  int64_t FileSize() const { return stream_ ? stream_->Size() : 0; }
  // The length as this handle last knew it, without asking the system.
  int64_t KnownFileSize() const { return cached_size_; }
  // Cuts the file back to `size` bytes (undoing a failed append).
  void TruncateTo(int64_t size);
  // Makes every byte written so far durable (see Stream::Sync).
  void SyncToDisk();
  // Whether the file this handle has open was removed or replaced by
  // another file of its name, as the last size asked of the system found.
  bool FileReplaced() const { return stream_ && stream_->Unlinked(); }
  // Writes the page and, right behind it, `tail` in one transfer.
  void WritePageWithTail(int32_t page_no, std::span<const uint8_t> page, std::span<const uint8_t> tail);

  // The write journal, which undoes the writes of one change that failed
  // part-way. While it is kept (from BeginWriteJournal to EndWriteJournal),
  // every write first keeps the bytes it overwrites below the file's size
  // at the start. RollBackWrites puts back those at `restore_from` and
  // past it (bytes below may be other handles' since), newest first, and,
  // when `cut_back`, cuts the file back to its size at the start; the
  // journal then ends. The writes of the roll-back itself are
  // not kept, and its failures are dropped: the change's own error is the
  // one to report.
  void BeginWriteJournal();
  void EndWriteJournal();
  void RollBackWrites(int64_t restore_from, bool cut_back) noexcept;

  // While a scope holds one, RecordCount asks the system for the file's
  // size once at most: the scope's work sees one count, plus its own writes.
  class CountScope {
   public:
    explicit CountScope(TPagedFile& file) : file_(file) {
      if (file_.count_scope_depth_++ == 0 && file_.count_known_) file_.count_fresh_ = true;
      file_.count_known_ = false;
    }
    ~CountScope() {
      if (--file_.count_scope_depth_ == 0) file_.count_fresh_ = false;
    }
    CountScope(const CountScope&) = delete;
    CountScope& operator=(const CountScope&) = delete;

   private:
    TPagedFile& file_;
  };

  // Says that the count this handle knows is the file's: it has just
  // written under the header lock. The next count scope then begins
  // without asking the system.
  void NoteCountKnown() { count_known_ = true; }

  // Reads pages through the stream's view where the mode allows it (see
  // the head of this file); set before the file is opened.
  void SetReadsThroughView(bool value) { wants_view_ = value; }
  bool ReadsThroughView() const { return view_ != nullptr; }

  // While a scope holds one, this handle holds a lock that keeps every
  // other handle from changing the pages it reads (the tree lock of an
  // index file): reads need not wait for other handles' page locks.
  class CoveredReads {
   public:
    explicit CoveredReads(TPagedFile& file) : file_(file) { ++file_.covered_reads_depth_; }
    ~CoveredReads() { --file_.covered_reads_depth_; }
    CoveredReads(const CoveredReads&) = delete;
    CoveredReads& operator=(const CoveredReads&) = delete;

   private:
    TPagedFile& file_;
  };

  // Locking (shared modes only; see the lock regions in Dbf_DbfFile.h).
  bool IsShared() const { return is_shared_; }
  void RequireExclusiveAccess() const;
  bool LockPage(int32_t page_no, bool wait);
  // A shared lock of the page's region: other handles may hold shared
  // ones beside it, but no exclusive one. On a region this handle holds
  // exclusively it lowers the lock to shared; LockPage raises it again.
  bool LockPageShared(int32_t page_no, bool wait);
  bool UnlockPage(int32_t page_no);
  bool HasExclusiveAccess() const { return saved_mode_.has_value(); }

  const std::string& FileName() const { return file_name_; }
  TPagedFileMode Mode() const { return mode_; }
  void SetMode(TPagedFileMode mode) { mode_ = mode; }
  bool AutoCreate() const { return auto_create_; }
  void SetAutoCreate(bool value) { auto_create_ = value; }
  int32_t HeaderOffset() const { return header_offset_; }
  int32_t HeaderSize() const { return header_size_; }
  int32_t RecordSize() const { return record_size_; }
  int32_t PageSize() const { return page_size_; }
  void SetPageSize(int32_t size);
  int32_t PagesPerRecord() const { return pages_per_record_; }
  bool PagesAfterHeader() const { return pages_after_header_; }
  bool UseLockBytes() const { return use_lock_bytes_; }
  void SetUseLockBytes(bool value) { use_lock_bytes_ = value; }
  std::span<uint8_t> HeaderImage() { return std::span(header_).first(header_size_); }
  std::span<const uint8_t> HeaderImage() const { return std::span(header_).first(header_size_); }
  bool HeaderDirty() const { return header_dirty_; }

 protected:
  // Puts back whether the header image differs from the file (undoing a
  // change that marked it).
  void SetHeaderDirty(bool dirty) { header_dirty_ = dirty; }

 private:
  // Keeps, while the journal is kept, the bytes a write of `length` bytes
  // at `offset` is about to overwrite.
  void JournalBeforeWrite(int64_t offset, int64_t length);
  struct JournalEntry {
    int64_t offset = 0;
    std::vector<uint8_t> bytes;
  };
  struct WriteJournal {
    bool active = false;
    int64_t start_size = 0;
    // Entries 0..count-1 are in use; the others keep their buffers.
    size_t count = 0;
    std::vector<JournalEntry> entries;
  };

  void CheckPosition(int64_t end) const;
  // Drops what is kept of pages: their size or places are changing.
  void ForgetPages();
  bool ReadAheadAllowed() const { return !is_shared_ && mode_ != pmMemory; }
  void DropReadAhead() { read_ahead_length_ = 0; }
  // Notes a transfer that ended at `end` in the known size.
  void GrowKnownSize(int64_t end);
  void KeepWrittenPage(int32_t page_no, std::span<const uint8_t> page);
  // Copies up to buffer.size() bytes at `position` from the view (see
  // invariant 5); the bytes copied.
  size_t ReadFromView(std::span<uint8_t> buffer, int64_t position);
  bool TakeLock(int32_t page_no, bool wait, bool shared);
  // Emulates mandatory locks for files whose locks cover real bytes: a read
  // of a range another handle has locked waits until it is free.
  void WaitForReadAccess(int64_t position, int64_t length);
  struct LockRegion {
    int64_t offset, length;
  };
  LockRegion LockRegionOf(int32_t page_no) const;

  std::string file_name_;
  std::unique_ptr<platform::Stream> stream_;
  TPagedFileMode mode_ = pmReadOnly;
  bool auto_create_ = false;
  bool is_shared_ = false;
  std::optional<TPagedFileMode> saved_mode_;
  int32_t header_offset_ = 0;
  int32_t header_size_ = 0;
  std::vector<uint8_t> header_;
  bool header_dirty_ = false;
  int32_t record_size_ = 0;
  int32_t page_size_ = 0;
  int32_t pages_per_record_ = 0;
  bool pages_after_header_ = true;
  int64_t cached_size_ = 0;
  int32_t cached_count_ = 0;
  bool count_stale_ = true;
  bool use_lock_bytes_ = true;
  int64_t position_ = 0;
  int count_scope_depth_ = 0;
  bool count_fresh_ = false;
  bool count_known_ = false;
  std::vector<uint8_t> read_ahead_;
  int64_t read_ahead_start_ = 0;
  size_t read_ahead_length_ = 0;
  int32_t last_read_page_ = -1;
  std::vector<uint8_t> written_page_image_;
  int32_t written_page_ = -1;
  bool wants_view_ = false;
  const uint8_t* view_ = nullptr;
  int covered_reads_depth_ = 0;
  WriteJournal journal_;
};

// Holds a page lock that the scope has taken until the scope ends,
// whatever happens inside it.
class TPageLock {
 public:
  // Adopts a lock already held.
  TPageLock(TPagedFile& file, int32_t page_no) : file_(file), page_no_(page_no), held_(true) {}
  // Takes the lock (held_ tells whether that succeeded).
  TPageLock(TPagedFile& file, int32_t page_no, bool wait)
      : file_(file), page_no_(page_no), held_(file.LockPage(page_no, wait)) {}
  ~TPageLock() {
    if (held_) file_.UnlockPage(page_no_);
  }
  TPageLock(const TPageLock&) = delete;
  TPageLock& operator=(const TPageLock&) = delete;

  bool Held() const { return held_; }
  // Unlocks now; the unlock's result.
  bool Release() {
    held_ = false;
    return file_.UnlockPage(page_no_);
  }
  // Leaves the lock held past the scope.
  void Keep() { held_ = false; }

 private:
  TPagedFile& file_;
  int32_t page_no_;
  bool held_;
};

}  // namespace pagorix::dbf
