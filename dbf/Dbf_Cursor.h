// TVirtualCursor: the cursor interface through which the dataset walks a
// table, in physical order (TDbfCursor) or index order (TIndexCursor).
// The operations are in slot order.
#pragma once

#include <cstdint>
#include <span>

namespace pagorix::dbf {

class TPagedFile;

enum TSearchKeyType { smExact = 0, smAtOrAfter = 1, smAfter = 2 };

class TVirtualCursor {
 public:
  explicit TVirtualCursor(TPagedFile& file) : file_(file) {}
  virtual ~TVirtualCursor() = default;
  TVirtualCursor(const TVirtualCursor&) = delete;
  TVirtualCursor& operator=(const TVirtualCursor&) = delete;

  virtual int32_t GetRecordNumber() = 0;
  virtual int32_t GetSequenceNumber() = 0;
  virtual int32_t GetSequenceCount() = 0;
  virtual void SetRecordNumber(int32_t rec_no) = 0;
  virtual void SetSequenceNumber(int32_t seq_no) = 0;
  virtual bool MoveNext() = 0;
  virtual bool MovePrior() = 0;
  virtual void MoveFirst() = 0;
  virtual void MoveLast() = 0;
  virtual int32_t GetBookmarkValue() = 0;
  virtual void GotoBookmarkValue(int32_t value) = 0;
  virtual void InsertEntry(int32_t rec_no, std::span<const uint8_t> record) = 0;
  virtual void UpdateEntry(int32_t rec_no, std::span<const uint8_t> old_record, std::span<const uint8_t> new_record) = 0;
  // Builds a search key from a value; the base has no keys.
  virtual const uint8_t* KeyFromVariant(const void* /*value*/, std::span<uint8_t> /*number_buffer*/,
                                        std::span<uint8_t> /*text_buffer*/) {
    return nullptr;
  }
  virtual const uint8_t* PadUserKey(const uint8_t* key, std::span<uint8_t> /*buffer*/) { return key; }
  virtual bool SeekKey(const uint8_t* /*key*/, TSearchKeyType /*mode*/) { return false; }
  virtual void ClearRange() {}
  virtual void SetRangeLow() {}
  virtual void SetRangeHigh() {}

  TPagedFile& File() { return file_; }

 private:
  TPagedFile& file_;
};

}  // namespace pagorix::dbf
