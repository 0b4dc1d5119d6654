/*
 * Walks a range of table records in ascending order, reading them in blocks, and decodes single
 * fields from the record images. TRecordScan::Next has to return true before Image may be called,
 * and the span Image gives points into the block buffer, so it holds only until a later Next
 * refills that buffer. A TScanField is set up once for a column and then applied to one image
 * after another, reading plain text straight from the image and other values through the table
 * file's DecodeField.
 */
#include "dbf/Dbf_RecordScan.h"

#include <algorithm>
#include <cassert>
#include <cmath>
#include <cstring>

#include "dbf/Dbf_DbfFile.h"

namespace pagorix::dbf {

// ---- TRecordScan -------------------------------------------------------------

TRecordScan::TRecordScan(TDbfFile& file, int32_t first, int32_t last)
    : file_(file), first_(std::max(first, 1)), last_(std::min(last, file.RecordCount())),
      record_size_(file.RecordSize()), rec_no_(first_ - 1) {}

std::span<const uint8_t> TRecordScan::Image() const {
  assert(rec_no_ >= block_first_ && rec_no_ < block_first_ + block_count_ && "Image: a record was delivered");
  const size_t at = static_cast<size_t>(rec_no_ - block_first_) * static_cast<size_t>(record_size_);
  return std::span<const uint8_t>(block_).subspan(at, static_cast<size_t>(record_size_));
}

bool TRecordScan::Next() {
  // The size test also protects the divisions in Fill.
  if (rec_no_ >= last_ || record_size_ <= 0) return false;
  ++rec_no_;
  if (rec_no_ < block_first_ + block_count_) return true;
  return Fill();
}

// Reads the block that starts with record rec_no_.
bool TRecordScan::Fill() {
  // At least one record is read, even when a single record is larger than the block size.
  const int32_t per_block = std::max<int32_t>(1, static_cast<int32_t>(kScanBlockSize) / record_size_);
  const int32_t wanted = std::min(per_block, last_ - rec_no_ + 1);
  block_.resize(static_cast<size_t>(wanted) * static_cast<size_t>(record_size_));
  const int32_t read = file_.ReadBlockAt(block_, file_.PageOffset(rec_no_));
  block_first_ = rec_no_;
  // A failed read counts as empty, and a partial record at the end is dropped: 250 bytes of
  // 100-byte records give 2.
  block_count_ = std::max(read, 0) / record_size_;
  // Moving last_ below rec_no_ makes every later Next return false without reading again.
  if (block_count_ == 0) {
    // The file is shorter than its count said (cut meanwhile): it ends here.
    last_ = rec_no_ - 1;
    return false;
  }
  // A short read ends the scan at the last whole record: 2 records read from number 11 on set
  // last_ to 12.
  if (block_count_ < wanted) last_ = rec_no_ + block_count_ - 1;
  return true;
}

// ---- TScanField ----------------------------------------------------------------

TScanField::TScanField(TDbfFile& file, std::string_view name) : file_(file) {
  const TDbfFieldDefs& defs = file.FieldDefs();
  if (const TDbfFieldDef* def = file.FindField(name)) {
    for (int i = 0; i < defs.Count(); ++i)
      if (&defs[i] == def) index_ = i;
    name_ = def->FieldName();
    type_ = def->FieldType();
    text_.resize(static_cast<size_t>(std::max(def->Size(), 0)) + 1);
    // Only columns that pass this test get a size_ here and with it the direct path in Text.
    if (def->NativeFieldType() == 'C' && IsTextCoded(*def) && def->RecordOffset() >= 0 && def->Size() > 0) {
      offset_ = static_cast<size_t>(def->RecordOffset());
      size_ = static_cast<size_t>(def->Size());
    }
  }
}

// The result is a view, either into the image or into text_, which the next decoded call
// overwrites; copy it to keep it longer.
std::string_view TScanField::Text(std::span<const uint8_t> image) {
  if (size_ > 0 && offset_ + size_ <= image.size()) {
    // As the table file decodes text: blanks at the end removed, then cut
    // at a NUL.
    const std::string_view text =
        TrimTrailingBlanks(std::string_view(reinterpret_cast<const char*>(image.data()) + offset_, size_));
    // Without a NUL, find gives npos and the minimum keeps the whole text.
    return text.substr(0, std::min(text.find('\0'), text.size()));
  }
  if (index_ < 0 || !file_.DecodeField(index_, dataset::ftString, image, text_)) return {};
  const auto* text = reinterpret_cast<const char*>(text_.data());
  return std::string_view(text, strnlen(text, text_.size()));
}

bool TScanField::Integer(std::span<const uint8_t> image, int64_t& value) const {
  if (index_ < 0) return false;
  // The field's own value form, as the dataset asks for it: binary
  // integers come in their width whatever is requested.
  uint8_t bytes[sizeof(int64_t)] = {};
  if (!file_.DecodeField(index_, type_, image, bytes)) return false;
  switch (type_) {
    case dataset::ftSmallint: {
      int16_t number;
      std::memcpy(&number, bytes, sizeof number);
      value = number;
      return true;
    }
    case dataset::ftInteger:
    case dataset::ftAutoInc: {
      int32_t number;
      std::memcpy(&number, bytes, sizeof number);
      value = number;
      return true;
    }
    case dataset::ftLargeint: std::memcpy(&value, bytes, sizeof value); return true;
    case dataset::ftFloat:
    case dataset::ftCurrency:
    case dataset::ftBCD: {
      double number;
      std::memcpy(&number, bytes, sizeof number);
      // Rounds to the nearest integer, halves away from zero: 2.5 gives 3 and -2.5 gives -3.
      value = static_cast<int64_t>(std::llround(number));
      return true;
    }
    default: return false;
  }
}

bool TScanField::Number(std::span<const uint8_t> image, double& value) const {
  // These types are read as a double directly, because the way through Integer would round the
  // fraction off.
  if (type_ == dataset::ftFloat || type_ == dataset::ftCurrency || type_ == dataset::ftBCD) {
    uint8_t bytes[sizeof(double)];
    if (index_ < 0 || !file_.DecodeField(index_, type_, image, bytes)) return false;
    std::memcpy(&value, bytes, sizeof value);
    return true;
  }
  int64_t integer = 0;
  if (!Integer(image, integer)) return false;
  // Integers beyond 2^53 may lose their last digits in a double.
  value = static_cast<double>(integer);
  return true;
}

bool TScanField::Date(std::span<const uint8_t> image, double& value) const {
  if (index_ < 0) return false;
  uint8_t bytes[sizeof(double)];
  if (!file_.DecodeField(index_, dataset::ftDate, image, bytes)) return false;
  std::memcpy(&value, bytes, sizeof value);
  return true;
}

// The return value tells whether the field could be decoded and value holds the flag itself, so a
// stored false still returns true.
bool TScanField::Logical(std::span<const uint8_t> image, bool& value) const {
  if (index_ < 0) return false;
  uint8_t bytes[sizeof(int16_t)];
  if (!file_.DecodeField(index_, dataset::ftBoolean, image, bytes)) return false;
  int16_t flag;
  std::memcpy(&flag, bytes, sizeof flag);
  value = flag != 0;
  return true;
}

}  // namespace pagorix::dbf
