/*
 * Treats a stream, either a disk file or a memory buffer, as a header plus pages of fixed size,
 * and turns page numbers into byte offsets for reading, writing and locking. Page writes, block
 * writes and header saves share one sequence: check the end position, drop cached data, let the
 * journal keep the old bytes, write, then raise the known size. That known size is what the record
 * count is worked out from, and a shared file asks the system for it again because other handles
 * may change it. Changes to the layout go through setters that first forget cached pages, since
 * the same page number may then mean other bytes.
 */
#include "dbf/Dbf_PgFile.h"

#include <algorithm>
#include <cassert>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <thread>

#include "dbf/Dbf_Common.h"
#include "dbf/Dbf_Str.h"
#include "platform/file_stream.h"
#include "platform/memory_stream.h"
#include "platform/view_copy.h"

namespace pagorix::dbf {

using platform::FileStream;

TPagedFile::TPagedFile(std::string file_name) : file_name_(std::move(file_name)) {}

TPagedFile::~TPagedFile() {
  try {
    // Any derived part is already destroyed here, so this class's own closing is the one that can
    // run; a derived class with more to write must do so in its own destructor.
    TPagedFile::CloseFile();
  } catch (...) {
    // A destructor cannot report a failed header write; Close() does.
  }
}

void TPagedFile::SetHeaderOffset(int32_t offset) {
  if (offset == header_offset_) return;
  ForgetPages();
  // A pending header must go out while header_offset_ still has the old value, otherwise it would
  // be written at the new place.
  SaveHeader();
  header_offset_ = offset;
}

void TPagedFile::ForgetPages() {
  DropReadAhead();
  written_page_ = -1;
  // With -1 here, a first read of page 0 satisfies page_no == last_read_page_ + 1 and counts as
  // the start of a sequential walk.
  last_read_page_ = -1;
}

void TPagedFile::SetRecordSize(int32_t size) {
  if (size == record_size_) return;
  ForgetPages();
  record_size_ = size;
  // The page size follows the record size, so a differing page size has to be set afterwards:
  // SetRecordSize(1024) then SetPageSize(512) gives 2 pages per record, while the reverse order
  // gives 1.
  page_size_ = size;
  count_stale_ = true;
  pages_per_record_ = page_size_ > 0 ? record_size_ / page_size_ : 0;
}

void TPagedFile::SetPageSize(int32_t size) {
  if (size == page_size_) return;
  ForgetPages();
  page_size_ = size;
  count_stale_ = true;
  pages_per_record_ = page_size_ > 0 ? record_size_ / page_size_ : 0;
}

void TPagedFile::SetHeaderSize(int32_t size) {
  if (size == header_size_) return;
  ForgetPages();
  // Saves the old header at its old size, before the buffer below is zeroed and refilled from the
  // file.
  SaveHeader();
  header_size_ = size;
  if (size > 0) header_.assign(static_cast<size_t>(size), 0);
  count_stale_ = true;
  LoadHeader();
}

void TPagedFile::SetPagesAfterHeader(bool value) {
  if (value == pages_after_header_) return;
  ForgetPages();
  pages_after_header_ = value;
  count_stale_ = true;
}

void TPagedFile::CloseFile() {
  if (!stream_) return;
  // Release the stream even when the last header write fails, then report it.
  struct Release {
    std::unique_ptr<platform::Stream>& stream;
    const uint8_t*& view;
    // Runs on a normal return and on an exception alike. The view points into the stream's
    // mapping, so it is cleared before the stream goes.
    ~Release() {
      view = nullptr;
      stream.reset();
    }
  } release{stream_, view_};
  SaveHeader();
}

void TPagedFile::OpenFile() {
  if (stream_) return;
  if (mode_ == pmMemory) {
    stream_ = std::make_unique<platform::MemoryStream>();
  } else {
    file_name_ = FindFileIgnoringCase(file_name_);
    if (FileStream::IsDirectory(file_name_)) throw EFileError(FormatMessage(str::kIsDirectory, file_name_), EISDIR);
    if (!FileStream::Exists(file_name_)) {
      if (auto_create_) {
        // Auto-creation works by switching to the matching create mode, which also changes what
        // IsCreateMode answers below. A read-only request for a missing file thus ends up opened
        // for reading and writing.
        if (mode_ == pmExclusiveOpen) mode_ = pmExclusiveCreate;
        if (mode_ == pmReadWriteOpen || mode_ == pmReadOnly) mode_ = pmReadWriteCreate;
      }
      if (!IsCreateMode(mode_)) throw EFileError(FormatMessage(str::kFileNotFound, file_name_), ENOENT);
      FileStream::CreateEmpty(file_name_);
    }
    const auto access = mode_ == pmReadOnly ? platform::FileAccess::kRead : platform::FileAccess::kReadWrite;
    const auto share = IsExclusiveMode(mode_) ? platform::FileShare::kDenyWrite : platform::FileShare::kDenyNone;
    stream_ = FileStream::Open(file_name_, access, share);
    // Create modes empty a file that already exists, too; ReleaseExclusive avoids reopening in
    // such a mode for this reason.
    if (IsCreateMode(mode_)) stream_->SetSize(0);
  }
  position_ = 0;
  cached_size_ = stream_->Size();
  // Offsets are handed around as 32-bit values, so a file that is too large is refused at once and
  // the object is left closed.
  if (cached_size_ > kMaxFilePosition) {
    stream_.reset();
    throw EDbfError(FormatMessage(str::kFileBeyondLimit, file_name_));
  }
  count_stale_ = true;
  count_fresh_ = false;
  count_known_ = false;
  ForgetPages();
  is_shared_ = mode_ == pmReadWriteCreate || mode_ == pmReadWriteOpen || mode_ == pmReadOnly;
  view_ = wants_view_ && mode_ != pmReadOnly && mode_ != pmMemory ? stream_->View() : nullptr;
}

// With pages after the header, page 0 is the start of the file and page 1 the first one behind the
// header: header offset 0, header size 32 and page size 100 put page 3 at 32 + 2 * 100 = 232.
// Without that setting page 3 is at 300.
int32_t TPagedFile::PageOffset(int32_t page_no) const {
  int64_t offset;
  if (!pages_after_header_)
    offset = static_cast<int64_t>(page_no) * page_size_;
  else if (page_no == 0)
    offset = 0;
  else
    offset = static_cast<int64_t>(header_offset_) + header_size_ + static_cast<int64_t>(page_no - 1) * page_size_;
  // Page numbers come from callers that keep within 32-bit positions; a
  // position beyond them is reported by the transfer that would use it.
  return static_cast<int32_t>(std::clamp<int64_t>(offset, INT32_MIN, INT32_MAX));
}

// Takes the position just past the last byte. Writers call it before they touch the caches or the
// file, so a refused write changes nothing.
void TPagedFile::CheckPosition(int64_t end) const {
  if (end > kMaxFilePosition) throw EFileError(FormatMessage(str::kFileTooLarge, file_name_), EFBIG);
}

// Only ever raises the size; code that shortens the file sets cached_size_ itself. A write inside
// the known size leaves the cached record count valid.
void TPagedFile::GrowKnownSize(int64_t end) {
  if (end > cached_size_) {
    cached_size_ = end;
    count_stale_ = true;
  }
}

void TPagedFile::KeepWrittenPage(int32_t page_no, std::span<const uint8_t> page) {
  written_page_image_.assign(page.begin(), page.end());
  written_page_ = page_no;
}

size_t TPagedFile::ReadFromView(std::span<uint8_t> buffer, int64_t position) {
  int64_t available = cached_size_ - position;
  // The system is asked for the size only when the read would pass the known end, which keeps
  // ordinary reads from the view free of system calls. Inside a count scope one answer serves
  // until the scope's freshness ends.
  if (available < static_cast<int64_t>(buffer.size()) && is_shared_ && !count_fresh_) {
    // Another handle may have grown the file since this one last asked.
    const int64_t size = stream_->Size();
    if (count_scope_depth_ > 0) count_fresh_ = true;
    if (size != cached_size_) {
      cached_size_ = size;
      count_stale_ = true;
    }
    available = cached_size_ - position;
  }
  // Cuts the read at the end of the file: with a size of 1000, 100 bytes wanted at 950 become 50,
  // and a position of 1200 gives 0 instead of a negative length.
  const size_t length = static_cast<size_t>(std::clamp<int64_t>(available, 0, static_cast<int64_t>(buffer.size())));
  WaitForReadAccess(position, static_cast<int64_t>(length));
  if (!platform::CopyFromView(view_ + position, buffer.first(length))) {
    // Another handle cut the file since its size was asked for: nothing
    // is read, and the size is asked for again.
    cached_size_ = stream_->Size();
    count_stale_ = true;
    position_ = position;
    return 0;
  }
  position_ = position + static_cast<int64_t>(length);
  return length;
}

// Without lock bytes a page lock lies on the page's own data, so a reader has to wait until
// another handle lets go of it. There is no time limit. With lock bytes the locks lie apart from
// the data and nothing needs waiting for.
void TPagedFile::WaitForReadAccess(int64_t position, int64_t length) {
  if (!is_shared_ || use_lock_bytes_ || length <= 0 || covered_reads_depth_ > 0) return;
  while (stream_->LockedByOther(position, length)) std::this_thread::sleep_for(std::chrono::milliseconds(1));
}

void TPagedFile::LoadHeader() {
  // Pending changes are written first, since the buffer is about to be overwritten from the file.
  SaveHeader();
  if (header_size_ == 0 || !stream_) return;
  // Zeroing first gives a short file a defined header: with a header size of 32 and only 20 bytes
  // present, the last 12 read as zeros.
  std::fill(header_.begin(), header_.begin() + header_size_, 0);
  const int64_t size = stream_->Size();
  // The size asked for here is the one a count scope goes by.
  if (size != cached_size_) {
    cached_size_ = size;
    count_stale_ = true;
  }
  if (count_scope_depth_ > 0) count_fresh_ = true;
  const int64_t available = size - header_offset_;
  if (available <= 0) return;
  const int64_t length = std::min<int64_t>(available, header_size_);
  const std::span<uint8_t> image = std::span(header_).first(static_cast<size_t>(length));
  if (view_) {
    ReadFromView(image, header_offset_);
    return;
  }
  WaitForReadAccess(header_offset_, length);
  stream_->ReadAt(image, header_offset_);
  position_ = header_offset_ + length;
}

void TPagedFile::SaveHeader() {
  if (!header_dirty_ || !stream_ || header_size_ == 0) return;
  if (!stream_->Writable()) {
    // Corrections made while reading (a record count fixed from the file
    // size, a memo block size replaced) stay in memory on a read-only handle.
    header_dirty_ = false;
    return;
  }
  CheckPosition(static_cast<int64_t>(header_offset_) + header_size_);
  DropReadAhead();
  JournalBeforeWrite(header_offset_, header_size_);
  stream_->WriteAt(std::span(header_).first(header_size_), header_offset_);
  position_ = header_offset_ + header_size_;
  GrowKnownSize(position_);
  // Cleared only after the write succeeded, so that a header whose write threw is still pending
  // for the next save.
  header_dirty_ = false;
}

// In a shared file the header goes out at once for other handles to see. Otherwise it is only
// marked, and later calls such as CloseFile, LoadHeader or a layout change write it.
void TPagedFile::WriteHeader() {
  header_dirty_ = true;
  if (is_shared_) SaveHeader();
}

int32_t TPagedFile::ReadRecord(int32_t page_no, std::span<uint8_t> buffer) {
  assert(buffer.size() >= static_cast<size_t>(record_size_) && "ReadRecord: buffer smaller than RecordSize");
  if (!stream_ || record_size_ <= 0) return 0;
  const size_t length = static_cast<size_t>(record_size_);
  // A page just written is served from memory. The length test keeps an image of another size from
  // being taken for a whole record.
  if (page_no == written_page_ && written_page_image_.size() == length) {
    std::copy(written_page_image_.begin(), written_page_image_.end(), buffer.begin());
    // Another handle may change a shared file after this read.
    if (is_shared_) written_page_ = -1;
    last_read_page_ = page_no;
    return record_size_;
  }
  const int64_t offset = PageOffset(page_no);
  if (offset < 0) return 0;
  const bool sequential = page_no == last_read_page_ + 1;
  last_read_page_ = page_no;
  if (view_) return static_cast<int32_t>(ReadFromView(buffer.first(length), offset));
  if (ReadAheadAllowed()) {
    const auto cached = [&] {
      return offset >= read_ahead_start_ &&
             offset + static_cast<int64_t>(length) <= read_ahead_start_ + static_cast<int64_t>(read_ahead_length_);
    };
    if (!cached() && length <= kReadAheadSize) {
      // A walk reads a large block at a time; a jump only the page's
      // neighbourhood, in case the walk starts there.
      const size_t block = sequential ? kReadAheadSize : std::max(length, kJumpReadSize);
      if (read_ahead_.size() < block) read_ahead_.resize(kReadAheadSize);
      read_ahead_start_ = offset;
      read_ahead_length_ = stream_->ReadAt(std::span(read_ahead_).first(block), offset);
    }
    // Still false when the block came back too short for the page, as at the end of the file, or
    // when a page exceeds the read-ahead size. The direct read below then returns whatever bytes
    // there are.
    if (cached()) {
      const auto from = read_ahead_.begin() + (offset - read_ahead_start_);
      std::copy(from, from + static_cast<ptrdiff_t>(length), buffer.begin());
      position_ = offset + record_size_;
      return record_size_;
    }
  }
  WaitForReadAccess(offset, record_size_);
  const size_t read = stream_->ReadAt(buffer.first(length), offset);
  position_ = offset + static_cast<int64_t>(read);
  return static_cast<int32_t>(read);
}

void TPagedFile::WriteRecord(int32_t page_no, std::span<const uint8_t> buffer) {
  assert(buffer.size() >= static_cast<size_t>(record_size_) && "WriteRecord: buffer smaller than RecordSize");
  if (!stream_ || record_size_ <= 0) return;
  const int64_t offset = PageOffset(page_no);
  CheckPosition(offset + record_size_);
  DropReadAhead();
  // Forgotten before the write and kept again only after it, so that a write that throws cannot
  // leave an image that differs from the file.
  written_page_ = -1;
  const std::span<const uint8_t> page = buffer.first(static_cast<size_t>(record_size_));
  JournalBeforeWrite(offset, record_size_);
  stream_->WriteAt(page, offset);
  position_ = offset + record_size_;
  GrowKnownSize(position_);
  KeepWrittenPage(page_no, page);
}

// Writes the page and the bytes that follow it in a single transfer. The kept page image doubles
// as the buffer, which is why written_page_ is invalid until the write is done.
void TPagedFile::WritePageWithTail(int32_t page_no, std::span<const uint8_t> page, std::span<const uint8_t> tail) {
  assert(page.size() == static_cast<size_t>(record_size_) && "WritePageWithTail: one page");
  if (!stream_ || record_size_ <= 0) return;
  const int64_t offset = PageOffset(page_no);
  CheckPosition(offset + record_size_ + static_cast<int64_t>(tail.size()));
  DropReadAhead();
  written_page_ = -1;
  std::vector<uint8_t>& image = written_page_image_;
  image.resize(page.size() + tail.size());
  std::copy(page.begin(), page.end(), image.begin());
  std::copy(tail.begin(), tail.end(), image.begin() + static_cast<ptrdiff_t>(page.size()));
  JournalBeforeWrite(offset, static_cast<int64_t>(image.size()));
  stream_->WriteAt(image, offset);
  // Back to the page alone, because ReadRecord accepts the image only at exactly one record's
  // length.
  image.resize(page.size());
  written_page_ = page_no;
  position_ = offset + static_cast<int64_t>(page.size() + tail.size());
  GrowKnownSize(position_);
}

void TPagedFile::TruncateTo(int64_t size) {
  if (!stream_) return;
  DropReadAhead();
  written_page_ = -1;
  stream_->SetSize(size);
  cached_size_ = size;
  count_stale_ = true;
}

void TPagedFile::BeginWriteJournal() {
  journal_.active = true;
  journal_.start_size = cached_size_;
  // Only the count is reset; the entries stay allocated, and JournalBeforeWrite reuses their
  // buffers.
  journal_.count = 0;
}

void TPagedFile::EndWriteJournal() {
  journal_.active = false;
  journal_.count = 0;
}

void TPagedFile::JournalBeforeWrite(int64_t offset, int64_t length) {
  if (!journal_.active) return;
  // Bytes past the size at the start are taken away by the cut back.
  const int64_t end = std::min(offset + length, journal_.start_size);
  if (end <= offset) return;
  if (journal_.count == journal_.entries.size()) journal_.entries.emplace_back();
  JournalEntry& entry = journal_.entries[journal_.count];
  entry.offset = offset;
  entry.bytes.resize(static_cast<size_t>(end - offset));
  // The file as it is now: through the view where there is one (it shows
  // every handle's writes), else from the system.
  if (!view_ || end > cached_size_ || !platform::CopyFromView(view_ + offset, entry.bytes))
    entry.bytes.resize(stream_->ReadAt(entry.bytes, offset));
  // Counted last, so an entry whose read threw is never written back.
  ++journal_.count;
}

void TPagedFile::RollBackWrites(int64_t restore_from, bool cut_back) noexcept {
  if (!journal_.active) return;
  journal_.active = false;
  DropReadAhead();
  written_page_ = -1;
  // Newest first, because writes may overlap: a byte changed from A to B to C was saved as A, then
  // B, and only the backward order ends with A.
  for (size_t i = journal_.count; i-- > 0;) {
    const JournalEntry& entry = journal_.entries[i];
    // Judged by where an entry starts: one that begins before restore_from is left alone as a
    // whole, even if it reaches past it.
    if (entry.offset < restore_from) continue;
    // Each failure is swallowed separately, so the remaining entries are still restored and
    // nothing escapes this noexcept method.
    try {
      stream_->WriteAt(entry.bytes, entry.offset);
    } catch (...) {
    }
  }
  if (cut_back && stream_) {
    try {
      if (stream_->Size() > journal_.start_size) TruncateTo(journal_.start_size);
    } catch (...) {
    }
  }
  journal_.count = 0;
}

void TPagedFile::SyncToDisk() {
  if (stream_) stream_->Sync();
}

int32_t TPagedFile::RecordCount() {
  if (!stream_) return 0;
  if (is_shared_ && !count_fresh_) {
    const int64_t size = stream_->Size();
    if (count_scope_depth_ > 0) count_fresh_ = true;
    if (size != cached_size_) {
      cached_size_ = size;
      count_stale_ = true;
    }
  }
  if (!count_stale_) return cached_count_;
  int64_t count = 0;
  if (page_size_ > 0) {
    // A partial page at the end is not counted: size 1050, header 100 and page size 300 give 950 /
    // 300 = 3. A file shorter than its header gives 0.
    const int64_t data = pages_after_header_ ? cached_size_ - header_size_ - header_offset_ : cached_size_;
    count = std::max<int64_t>(0, data / page_size_);
  }
  cached_count_ = static_cast<int32_t>(std::min<int64_t>(count, INT32_MAX));
  count_stale_ = false;
  return cached_count_;
}

void TPagedFile::SetRecordCount(int32_t count) {
  // Also brings cached_size_ up to date for a shared file. An equal count returns here, leaving
  // any partial page at the end in place.
  if (count == RecordCount()) return;
  const int64_t length = pages_after_header_
                             ? static_cast<int64_t>(header_offset_) + header_size_ + static_cast<int64_t>(count) * page_size_
                             : static_cast<int64_t>(count) * page_size_;
  CheckPosition(length);
  DropReadAhead();
  written_page_ = -1;
  stream_->SetSize(length);
  cached_size_ = length;
  cached_count_ = count;
  count_stale_ = false;
}

// Reads from the stream itself, past the view and the read-ahead block. A short read returns fewer
// bytes and moves position_ only by those, which is how ReadByte steps through the file.
int32_t TPagedFile::ReadBlockAt(std::span<uint8_t> buffer, int32_t position) {
  if (!stream_ || position < 0) return 0;
  WaitForReadAccess(position, static_cast<int64_t>(buffer.size()));
  const size_t read = stream_->ReadAt(buffer, position);
  position_ = position + static_cast<int64_t>(read);
  return static_cast<int32_t>(read);
}

void TPagedFile::WriteBlockAt(std::span<const uint8_t> buffer, int32_t position) {
  if (!stream_) return;
  CheckPosition(static_cast<int64_t>(position) + static_cast<int64_t>(buffer.size()));
  DropReadAhead();
  // The block may lie anywhere, also across the page kept as written, so that image can no longer
  // be relied on.
  written_page_ = -1;
  JournalBeforeWrite(position, static_cast<int64_t>(buffer.size()));
  stream_->WriteAt(buffer, position);
  position_ = position + static_cast<int64_t>(buffer.size());
  GrowKnownSize(position_);
}

// Returns 0 to 255, or -1 when no byte could be read, so a stored 0xFF remains distinct from the
// end of the file.
int TPagedFile::ReadByte() {
  uint8_t byte = 0;
  const int64_t at = position_;
  if (ReadBlockAt(std::span(&byte, 1), static_cast<int32_t>(at)) != 1) return -1;
  return byte;
}

void TPagedFile::WriteByte(uint8_t value) { WriteBlockAt(std::span(&value, 1), static_cast<int32_t>(position_)); }

void TPagedFile::RequireExclusiveAccess() const {
  if (is_shared_) throw EDbfError(str::kExclusiveRequired);
}

TPagedFile::LockRegion TPagedFile::LockRegionOf(int32_t page_no) const {
  // One byte per page, counted down from the base: page 5 locks the byte at kTableLockBase - 5.
  // Otherwise the lock covers the record's own bytes, which is what WaitForReadAccess looks for.
  if (use_lock_bytes_) return {kTableLockBase - page_no, 1};
  return {static_cast<uint32_t>(PageOffset(page_no)), record_size_};
}

bool TPagedFile::LockPage(int32_t page_no, bool wait) { return TakeLock(page_no, wait, false); }

bool TPagedFile::LockPageShared(int32_t page_no, bool wait) { return TakeLock(page_no, wait, true); }

// Succeeds without locking anything when the file is not shared. With `wait` it retries every 10
// ms for as long as another handle holds the region, but an outright failure ends it at once.
bool TPagedFile::TakeLock(int32_t page_no, bool wait, bool shared) {
  if (!is_shared_) return true;
  if (!stream_) return false;
  const LockRegion region = LockRegionOf(page_no);
  if (region.length <= 0) return false;
  for (;;) {
    const platform::LockOutcome outcome = shared ? stream_->TryLockShared(region.offset, region.length)
                                                 : stream_->TryLock(region.offset, region.length);
    if (outcome == platform::LockOutcome::kLocked) {
      // Another handle may have changed the page kept as written before
      // this lock was had: what is read under the lock comes from the file.
      written_page_ = -1;
      return true;
    }
    if (!wait || outcome == platform::LockOutcome::kFailed) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
}

bool TPagedFile::UnlockPage(int32_t page_no) {
  if (!is_shared_) return true;
  if (!stream_) return false;
  // The region is worked out anew, so the page layout and the lock scheme must be the same as when
  // the lock was taken.
  const LockRegion region = LockRegionOf(page_no);
  return region.length > 0 && stream_->Unlock(region.offset, region.length);
}

void TPagedFile::AcquireExclusive() {
  // A file in memory or already open exclusively has nothing to gain, and
  // closing it would lose a memory stream's contents.
  if (saved_mode_ || IsExclusiveMode(mode_)) return;
  // A set saved_mode_ marks the switch as pending for ReleaseExclusive and makes a second call do
  // nothing. As a fallback to shared use is not reported, callers can check with
  // RequireExclusiveAccess.
  saved_mode_ = mode_;
  TPagedFile::CloseFile();
  mode_ = pmExclusiveOpen;
  try {
    OpenFile();
  } catch (const EFileError&) {
    // Another handle has the file open: go back to the former mode.
    ReleaseExclusive();
  }
}

void TPagedFile::ReleaseExclusive() {
  if (!saved_mode_) return;
  TPagedFile::CloseFile();
  // Reopening must not empty the file a second time.
  mode_ = *saved_mode_ == pmReadWriteCreate ? pmReadWriteOpen : *saved_mode_;
  // Cleared before reopening, so the switch counts as over even if OpenFile throws.
  saved_mode_.reset();
  OpenFile();
}

}  // namespace pagorix::dbf
