// TDbfBlobStream: a memo's bytes between the memo file and a blob field.
#include <algorithm>
#include <cstring>

#include "dbf/Dbf.h"
#include "dbf/Dbf_Str.h"

namespace pagorix::dbf {
namespace {

// Code pages whose characters may take more than one byte: their text is
// translated in one piece, so that no chunk boundary splits a character.
bool IsMultiByteCodePage(int code_page) {
  return code_page == 932 || code_page == 936 || code_page == 949 || code_page == 950 || code_page == 1361 ||
         code_page == 65001;
}

// Applies to single-byte code pages, where any cut falls between characters: 1200 bytes go through
// as pieces of 512, 512 and 176.
constexpr size_t kTranslateChunk = 512;

}  // namespace

TDbfBlobStream::TDbfBlobStream(TDbf& dbf, dataset::TBlobField& field, dataset::TBlobStreamMode mode)
    : dbf_(dbf), field_(field), mode_(mode) {
  const std::span<uint8_t> image = dbf_.CurrentRecordImage();
  TDbfFile* file = dbf_.DbfFile();
  // With no record, no open table or a field without a column in the file (FieldNo below 1), the
  // stream stays empty and the block number stays 0.
  if (image.empty() || !file || field_.FieldNo() < 1) return;
  // A value flushed earlier in the same edit wins over the memo file, which still holds the old
  // text until the record is posted. Pending bytes are already in the program's code page, so they
  // skip the translation below.
  if (const TDbf::PendingMemo* pending = dbf_.FindPendingMemo(field_.FieldNo() - 1)) {
    bytes_ = pending->bytes;
    original_size_ = pending->original_size;
    return;
  }
  memo_block_ = file->MemoBlock(field_.FieldNo() - 1, image);
  if (memo_block_ == 0 || !file->MemoFile()) {
    memo_block_ = 0;
    return;
  }
  file->MemoFile()->ReadMemo(memo_block_, bytes_);
  // Taken before translation, because translating may change the length and WriteMemo is later
  // given the size of the memo as it was read from the file.
  original_size_ = static_cast<int32_t>(bytes_.size());
  if (field_.Transliterate() && !bytes_.empty()) bytes_ = dbf_.TranslateMemo(bytes_, false);
}

TDbfBlobStream::~TDbfBlobStream() {
  // Skips a stream already flushed, since Flush moves the bytes away and a second run would
  // replace the pending memo with an empty one.
  if (mode_ != dataset::bmWrite || flushed_) return;
  try {
    Flush();
  } catch (...) {
    // Writers that need to hear of a failed memo write call Flush.
  }
}

const std::string& TDbfBlobStream::Name() const { return field_.FieldName(); }

size_t TDbfBlobStream::ReadAt(std::span<uint8_t> buffer, int64_t position) {
  // Reading at or past the end gives 0 bytes, and a read across it is cut short: 10 bytes held,
  // position 7 and a buffer of 8 return 3.
  if (position < 0 || position >= Size()) return 0;
  const size_t n = std::min(buffer.size(), bytes_.size() - static_cast<size_t>(position));
  std::memcpy(buffer.data(), bytes_.data() + position, n);
  return n;
}

void TDbfBlobStream::WriteAt(std::span<const uint8_t> data, int64_t position) {
  if (mode_ == dataset::bmRead) throw platform::EFileError(FormatMessage(str::kMemoStreamReadOnly, Name()));
  const size_t end = static_cast<size_t>(position) + data.size();
  // Writing past the end fills the gap with zero bytes: 3 bytes at position 5 of a 2-byte stream
  // make it 8 long, with bytes 2 to 4 zero. A write inside the text never shortens it.
  if (end > bytes_.size()) bytes_.resize(end, '\0');
  std::memcpy(bytes_.data() + position, data.data(), data.size());
}

void TDbfBlobStream::SetSize(int64_t size) {
  if (mode_ == dataset::bmRead) throw platform::EFileError(FormatMessage(str::kMemoStreamReadOnly, Name()));
  bytes_.resize(static_cast<size_t>(std::max<int64_t>(size, 0)), '\0');
}

std::string TDbf::TranslateMemo(std::string_view bytes, bool to_oem) {
  const int table_code_page = dbf_file_ ? dbf_file_->TableCodePage() : 0;
  // A handler's translation, like one to or from a multi-byte code page,
  // may not keep byte counts: it gets the whole text at once.
  const bool whole = OnTranslate || IsMultiByteCodePage(table_code_page) ||
                     IsMultiByteCodePage(DbfGlobals().AnsiCodePage());
  const size_t chunk = whole ? std::max<size_t>(bytes.size(), 1) : kTranslateChunk;
  std::string translated;
  translated.reserve(bytes.size());
  std::vector<char> out;
  for (size_t at = 0; at < bytes.size(); at += chunk) {
    const std::string_view piece = bytes.substr(at, chunk);
    // Text may hold zero bytes; each run between them is translated.
    size_t start = 0;
    // Zero bytes are copied by hand because Translate works on NUL-terminated text: "ab\0c"
    // becomes the run "ab", a zero byte, then the run "c". The test is <= so that a piece ending
    // in a zero byte finishes with one empty run; start then passes the size and the loop ends.
    while (start <= piece.size()) {
      size_t end = piece.find('\0', start);
      if (end == std::string_view::npos) end = piece.size();
      const std::string_view run = piece.substr(start, end - start);
      // Leaves room for four output bytes per input byte plus the terminating NUL, so a run of 100
      // bytes gets 401.
      out.assign(run.size() * 4 + 1, '\0');
      const int n = Translate(run, out, to_oem);
      translated.append(out.data(), static_cast<size_t>(std::max(n, 0)));
      if (end < piece.size()) translated.push_back('\0');
      start = end + 1;
    }
  }
  return translated;
}

void TDbf::SetPendingMemo(int field_index, std::string bytes, int32_t original_size, bool translate) {
  for (auto& [index, pending] : pending_memos_)
    if (index == field_index) {
      // Only the text and the translate flag are replaced. The original size stays that of the
      // first flush, because the memo file has not changed since then.
      pending.bytes = std::move(bytes);
      pending.translate = translate;
      return;
    }
  pending_memos_.push_back({field_index, PendingMemo{std::move(bytes), original_size, translate}});
}

const TDbf::PendingMemo* TDbf::FindPendingMemo(int field_index) const {
  for (const auto& [index, pending] : pending_memos_)
    if (index == field_index) return &pending;
  return nullptr;
}

// Turns the pending values into stored memos and puts their block numbers into the active record's
// image, so it has to run before that image is written to the table.
void TDbf::WritePendingMemos() {
  const std::span<uint8_t> image = ActiveRecordImage();
  // Refuse before any memo is stored when a field cannot take its block.
  for (const auto& [index, pending] : pending_memos_) dbf_file_->CheckFieldWritable(index);
  for (auto& [index, pending] : pending_memos_) {
    int32_t block = dbf_file_->MemoBlock(index, image);
    const std::string stored = pending.translate && !pending.bytes.empty() ? TranslateMemo(pending.bytes, true)
                                                                          : pending.bytes;
    // The block read from the image goes in and is stored back into the image afterwards, so the
    // record refers to the block WriteMemo leaves in it.
    dbf_file_->MemoFile()->WriteMemo(block, pending.original_size, stored);
    dbf_file_->SetMemoBlock(index, image, block);
  }
  // Cleared only after every memo went through; an exception on the way leaves the whole list
  // pending.
  pending_memos_.clear();
}

void TDbfBlobStream::Flush() {
  if (mode_ != dataset::bmWrite || flushed_) return;
  // Set before anything can throw, so the destructor does not try again after a failed Flush.
  flushed_ = true;
  TDbfFile* file = dbf_.DbfFile();
  if (!file || field_.FieldNo() < 1) return;
  if (!file->MemoFile()) throw EDbfError(FormatMessage(str::kNoMemoFile, field_.FieldName()));
  // Hands the bytes over to the dataset without touching the memo file. The record is then marked
  // modified and the field's change announced, in that order, so listeners who read the field
  // already find the pending value.
  dbf_.SetPendingMemo(field_.FieldNo() - 1, std::move(bytes_), original_size_, field_.Transliterate());
  bytes_.clear();
  dbf_.SetModified(true);
  dbf_.DataEvent(dataset::deFieldChange, &field_);
}

}  // namespace pagorix::dbf
