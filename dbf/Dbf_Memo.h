// Memo files: the contents of memo fields, kept beside the table.
// TMemoFile is what the table asks of a memo file; TDbtFile is the dBase
// memo file (".dbt"), TFptFile the FoxPro one (".fpt").
//
// dBase memo file:
// The file is a sequence of blocks of BlockSize bytes; block 0 is the header
// and a memo occupies consecutive blocks from its first one on.
//
// Header (block 0; its first 512 bytes are interpreted):
//
//   offset  size  content
//   0       4     next free block, little-endian (1 in a new file); kept
//                 up to date, but new memos go to the file's end whatever
//                 it says (a damaged value would overwrite or leave holes)
//   4       12    not interpreted
//   16      1     3 for dBase III tables
//   17      3     not interpreted
//   20      2     block size, little-endian
//   22      490   not interpreted
//
// Memo forms:
//   length form (dBase IV and later): FF FF 08 00, then the little-endian
//     length L = 8 + size, then the bytes; the rest of the last block blank.
//   text form (dBase III): the bytes, then 1A 1A (at the start of the next
//     block when fewer than 2 bytes remain); the rest of the last block blank.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "dbf/Dbf_Common.h"
#include "dbf/Dbf_PgFile.h"

namespace pagorix::dbf {

inline constexpr int32_t kMemoHeaderSize = 512;
inline constexpr uint32_t kLengthFormMark = 0x0008FFFF;

class TMemoFile : public TPagedFile {
 public:
  using TPagedFile::TPagedFile;

  virtual void Open() = 0;
  virtual void Close() = 0;
  bool Opened() const { return opened_; }
  int32_t BlockSize() const { return RecordSize(); }

  // Replaces `memo` by the memo whose first block is `block`; for block 0
  // (no memo) `memo` is left as it is.
  virtual void ReadMemo(int32_t block, std::string& memo) = 0;
  // Stores `memo` for a field whose memo was at `block` with `old_size`
  // bytes; `block` becomes the memo's first block (0 for an empty memo).
  // The memo is rewritten in place only when it fits the blocks the old
  // memo owns as the file shows them; a damaged old memo (a length past the
  // end of the file, no end mark) is left alone and the memo goes to new
  // blocks, which never start below the file's end.
  virtual void WriteMemo(int32_t& block, int32_t old_size, std::string_view memo) = 0;

 protected:
  bool opened_ = false;
};

class TDbtFile final : public TMemoFile {
 public:
  TDbtFile(std::string file_name, TDbfLevel level, int32_t memo_block_size);
  ~TDbtFile() override;

  void Open() override;
  void Close() override;
  TDbfLevel Level() const { return level_; }

  void ReadMemo(int32_t block, std::string& memo) override;
  void WriteMemo(int32_t& block, int32_t old_size, std::string_view memo) override;

 private:
  bool UsesLengthForm() const { return level_ >= dlBase4; }
  // The blocks the memo at `block` owns, read from the file: 0 when its
  // extent cannot be trusted.
  int64_t OwnedBlocks(int32_t block, int32_t old_size);
  // Reads block `block` into the buffer; the bytes past what was read are zero.
  int32_t ReadBlock(int32_t block);

  TDbfLevel level_;
  int32_t memo_block_size_;
  std::vector<uint8_t> buffer_;
};

// FoxPro memo file (".fpt"). All its integers are big-endian.
//
// Header (the first 512 bytes):
//
//   offset  size  content
//   0       4     next free block
//   4       2     not interpreted
//   6       2     block size
//   8       504   not interpreted
//
// Block n starts at n * block size; a memo starts a block with
//
//   0       4     type: 0 picture, 1 text
//   4       4     length of the memo
//   8       ...   the memo's bytes, over as many blocks as they need
class TFptFile final : public TMemoFile {
 public:
  explicit TFptFile(std::string file_name);
  ~TFptFile() override;

  void Open() override;
  void Close() override;
  void ReadMemo(int32_t block, std::string& memo) override;
  void WriteMemo(int32_t& block, int32_t old_size, std::string_view memo) override;

 private:
  int64_t OwnedBlocks(int32_t block, int32_t old_size);
};

}  // namespace pagorix::dbf
