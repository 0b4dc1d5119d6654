#include "dbf/Dbf_Memo.h"

#include <algorithm>
#include <cstring>
#include <optional>

#include "dbf/Dbf_Str.h"

namespace pagorix::dbf {

TDbtFile::TDbtFile(std::string file_name, TDbfLevel level, int32_t memo_block_size)
    : TMemoFile(std::move(file_name)), level_(level), memo_block_size_(memo_block_size) {}

TDbtFile::~TDbtFile() {
  try {
    Close();
  } catch (...) {
  }
}

void TDbtFile::Open() {
  if (opened_) return;
  OpenFile();
  SetHeaderSize(kMemoHeaderSize);
  std::span<uint8_t> header = HeaderImage();
  if (level_ == dlBase3) header[16] = 3;
  SetUseLockBytes(false);
  if (IsCreateMode(Mode())) {
    StoreLE32(header.data(), 1);
    // dBase III memo files always use 512-byte blocks; say so in the header.
    StoreLE16(header.data() + 20, static_cast<uint16_t>(level_ == dlBase3 ? 512 : memo_block_size_));
    WriteHeader();
  }
  SetRecordSize(level_ == dlBase3 ? 512 : LoadLE16(header.data() + 20));
  if (RecordSize() == 0 || RecordSize() % 128 != 0) {
    StoreLE16(header.data() + 20, 512);
    SetRecordSize(512);
    WriteHeader();
  }
  buffer_.assign(static_cast<size_t>(RecordSize()) + 16, 0);
  SetHeaderSize(RecordSize());
  opened_ = true;
}

void TDbtFile::Close() {
  if (!opened_) return;
  CloseFile();
  buffer_.clear();
  opened_ = false;
}


int32_t TDbtFile::ReadBlock(int32_t block) {
  std::fill(buffer_.begin(), buffer_.end(), 0);
  if (block <= 0) return 0;
  return ReadRecord(block, buffer_);
}

void TDbtFile::ReadMemo(int32_t block, std::string& memo) {
  if (block <= 0 || RecordSize() == 0 || !opened_) return;
  memo.clear();
  const int32_t block_size = RecordSize();
  int32_t read = ReadBlock(block);
  if (read <= 0) return;
  const auto append = [&](size_t from, size_t count) {
    memo.append(reinterpret_cast<const char*>(buffer_.data() + from), count);
  };

  if (read >= 8 && LoadLE32(buffer_.data()) == kLengthFormMark) {
    const uint32_t length = LoadLE32(buffer_.data() + 4);
    int64_t remaining = length >= 8 ? static_cast<int64_t>(length) - 8 : 0;
    int32_t offset = 8;
    while (remaining > 0) {
      const int64_t take = std::min<int64_t>(remaining, read - offset);
      if (take <= 0) break;  // the file ends inside the memo
      append(static_cast<size_t>(offset), static_cast<size_t>(take));
      remaining -= take;
      if (remaining > 0) {
        if (++block <= 0 || (read = ReadBlock(block)) <= 0) break;
        offset = 0;
      }
    }
    return;
  }

  // Text form: up to the first 1A 1A, possibly split over a block boundary.
  for (;;) {
    for (int32_t i = 0; i + 1 < read; ++i) {
      if (buffer_[static_cast<size_t>(i)] == 0x1A && buffer_[static_cast<size_t>(i) + 1] == 0x1A) {
        append(0, static_cast<size_t>(i));
        return;
      }
    }
    append(0, static_cast<size_t>(read));
    const bool ended_with_mark = read == block_size && buffer_[static_cast<size_t>(read) - 1] == 0x1A;
    if (read < block_size || ++block <= 0 || (read = ReadBlock(block)) <= 0) return;
    if (ended_with_mark && buffer_[0] == 0x1A) {
      memo.pop_back();
      return;
    }
  }
}

int64_t TDbtFile::OwnedBlocks(int32_t block, int32_t old_size) {
  if (block <= 0 || old_size <= 0) return 0;
  const int64_t block_size = RecordSize();
  const int64_t start = static_cast<int64_t>(block) * block_size;
  const int64_t file_size = FileSize();
  if (start >= file_size || start > kMaxFilePosition) return 0;
  if (UsesLengthForm()) {
    uint8_t head[8];
    if (ReadBlockAt(head, static_cast<int32_t>(start)) != 8 || LoadLE32(head) != kLengthFormMark) return 0;
    const int64_t length = LoadLE32(head + 4);
    if (length < 8 || start + length > file_size) return 0;
    return (length + block_size - 1) / block_size;
  }
  // The text form's extent is its text and the terminator right behind it.
  const int64_t end = start + old_size;
  uint8_t mark[2] = {};
  if (end + 2 > file_size || ReadBlockAt(mark, static_cast<int32_t>(end)) != 2 || mark[0] != 0x1A || mark[1] != 0x1A)
    return 0;
  return (static_cast<int64_t>(old_size) + 2 + block_size - 1) / block_size;
}

void TDbtFile::WriteMemo(int32_t& block, int32_t old_size, std::string_view memo) {
  if (memo.empty()) {
    block = 0;
    return;
  }
  const bool length_form = UsesLengthForm();
  const int64_t block_size = RecordSize();
  const int64_t size = static_cast<int64_t>(memo.size());
  // Where the text form's terminator goes: right after the text when more
  // than two bytes of its block remain, else at the start of the next block.
  const int64_t text_in_last = size % block_size;
  const int64_t terminator_at =
      text_in_last != 0 && block_size - text_in_last > 2 ? size : (size + block_size - 1) / block_size * block_size;
  const int64_t used = length_form ? 8 + size : terminator_at + 2;
  // Counts the blocks really written, so a rewrite in place never spills
  // into the block of the next memo.
  const int64_t needed = (used + block_size - 1) / block_size;
  if (needed > INT32_MAX / block_size) throw EDbfError(str::kMemoTooLarge);

  const bool append = block <= 0 || needed > OwnedBlocks(block, old_size);
  std::optional<TPageLock> header_lock;
  if (append) {
    header_lock.emplace(*this, 0, true);
    LoadHeader();
    // A new memo starts at the file's end, whatever the header's next-free
    // block says: below the end a damaged value would put it over other
    // memos, beyond it (where no memo owns a block) leave a hole of any size.
    const int64_t next = std::max<int64_t>((FileSize() + block_size - 1) / block_size, 1);
    if (next + needed > INT32_MAX / block_size) throw EDbfError(FormatMessage(str::kMemoFileFull, FileName()));
    block = static_cast<int32_t>(next);
  }

  // Lay the memo out in whole blocks and write them in one transfer.
  std::vector<uint8_t> image(static_cast<size_t>(needed * block_size), ' ');
  if (length_form) {
    StoreLE32(image.data(), kLengthFormMark);
    StoreLE32(image.data() + 4, static_cast<uint32_t>(used));
    std::memcpy(image.data() + 8, memo.data(), memo.size());
  } else {
    std::memcpy(image.data(), memo.data(), memo.size());
    // The bytes between the text and a terminator moved to the next block
    // are end marks too, or a reader would take them for text.
    std::fill(image.begin() + static_cast<ptrdiff_t>(memo.size()),
              image.begin() + static_cast<ptrdiff_t>(terminator_at) + 2, static_cast<uint8_t>(0x1A));
  }
  WriteBlockAt(image, PageOffset(block));

  if (append) {
    StoreLE32(HeaderImage().data(), static_cast<uint32_t>(block + needed));
    WriteHeader();
  }
}

// ---------------------------------------------------------------- FoxPro

namespace {
constexpr uint32_t kFptTextType = 1;
constexpr int32_t kFptBlockHeader = 8;
}  // namespace

TFptFile::TFptFile(std::string file_name) : TMemoFile(std::move(file_name)) {}

TFptFile::~TFptFile() {
  try {
    Close();
  } catch (...) {
  }
}

void TFptFile::Open() {
  if (opened_) return;
  OpenFile();
  SetPagesAfterHeader(false);
  SetHeaderSize(kMemoHeaderSize);
  SetUseLockBytes(false);
  std::span<uint8_t> header = HeaderImage();
  if (IsCreateMode(Mode())) {
    StoreBE32(header.data(), kMemoHeaderSize / 64);
    header[6] = 0, header[7] = 64;
    WriteHeader();
  }
  const int32_t block_size = (header[6] << 8) | header[7];
  if (block_size <= 0) throw EDbfError(FormatMessage(str::kMemoBlockSizeZero, FileName()));
  SetRecordSize(block_size);
  opened_ = true;
}

void TFptFile::Close() {
  if (!opened_) return;
  CloseFile();
  opened_ = false;
}

void TFptFile::ReadMemo(int32_t block, std::string& memo) {
  if (block <= 0 || !opened_) return;
  memo.clear();
  const int64_t start = static_cast<int64_t>(block) * RecordSize();
  if (start + kFptBlockHeader > kMaxFilePosition) return;
  uint8_t head[kFptBlockHeader];
  if (ReadBlockAt(head, static_cast<int32_t>(start)) != kFptBlockHeader) return;
  // A length past the end of the file is cut to what the file holds.
  const int64_t available = std::max<int64_t>(0, FileSize() - start - kFptBlockHeader);
  memo.resize(static_cast<size_t>(std::min<int64_t>(LoadBE32(head + 4), available)));
  const int32_t read = ReadBlockAt(std::span(reinterpret_cast<uint8_t*>(memo.data()), memo.size()),
                                   static_cast<int32_t>(start + kFptBlockHeader));
  memo.resize(static_cast<size_t>(read));
}

int64_t TFptFile::OwnedBlocks(int32_t block, int32_t old_size) {
  if (block <= 0 || old_size <= 0) return 0;
  const int64_t block_size = RecordSize();
  const int64_t start = static_cast<int64_t>(block) * block_size;
  const int64_t file_size = FileSize();
  if (start + kFptBlockHeader > file_size || start > kMaxFilePosition) return 0;
  uint8_t head[kFptBlockHeader];
  if (ReadBlockAt(head, static_cast<int32_t>(start)) != kFptBlockHeader) return 0;
  const int64_t length = LoadBE32(head + 4);
  if (start + kFptBlockHeader + length > file_size) return 0;
  return (kFptBlockHeader + length + block_size - 1) / block_size;
}

void TFptFile::WriteMemo(int32_t& block, int32_t old_size, std::string_view memo) {
  if (memo.empty()) {
    block = 0;
    return;
  }
  const int64_t block_size = RecordSize();
  const int64_t needed = (kFptBlockHeader + static_cast<int64_t>(memo.size()) + block_size - 1) / block_size;
  const bool append = block <= 0 || needed > OwnedBlocks(block, old_size);
  std::optional<TPageLock> header_lock;
  if (append) {
    header_lock.emplace(*this, 0, true);
    LoadHeader();
    // At the file's end, past the header's blocks, whatever the header's
    // next-free block says (as for dBase memo files).
    const int64_t next =
        std::max<int64_t>((FileSize() + block_size - 1) / block_size, (kMemoHeaderSize + block_size - 1) / block_size);
    if (next + needed > kMaxFilePosition / block_size)
      throw EDbfError(FormatMessage(str::kMemoFileFull, FileName()));
    block = static_cast<int32_t>(next);
  }
  std::vector<uint8_t> image(static_cast<size_t>(needed * block_size), 0);
  StoreBE32(image.data(), kFptTextType);
  StoreBE32(image.data() + 4, static_cast<uint32_t>(memo.size()));
  std::memcpy(image.data() + kFptBlockHeader, memo.data(), memo.size());
  WriteBlockAt(image, static_cast<int32_t>(block * block_size));
  if (append) {
    StoreBE32(HeaderImage().data(), static_cast<uint32_t>(block + needed));
    WriteHeader();
  }
}

}  // namespace pagorix::dbf
