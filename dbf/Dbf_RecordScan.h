// TRecordScan: a table's records in physical order, read in large blocks,
// for code that visits every record of a table once (a summary, a sort, a
// count). A dataset reads one record per transfer where other handles may
// write; a scan reads up to kScanBlockSize bytes at a time, so a table of a
// million records takes a few hundred transfers instead of a million.
//
// A scan sees the records that exist when it starts (the record count is
// taken once); records are delivered with their deletion flag, and the
// caller decides what to skip. Nothing is locked: like a dataset's reads,
// a scan never waits for a record lock.
//
// TScanField decodes one field of the record images a scan delivers, by
// the field's name, the way the dataset would: text as stored (the table's
// bytes, blanks at the end removed), numbers, dates and logicals by value.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "dataset/FieldType.h"

namespace pagorix::dbf {

class TDbfFile;

// Bytes read at once by a scan.
inline constexpr size_t kScanBlockSize = 1024 * 1024;

class TRecordScan {
 public:
  // Records `first` to `last` (1-based, both included; clipped to the
  // records the table holds now). The defaults: every record.
  explicit TRecordScan(TDbfFile& file, int32_t first = 1, int32_t last = INT32_MAX);
  TRecordScan(const TRecordScan&) = delete;
  TRecordScan& operator=(const TRecordScan&) = delete;

  // Moves to the next record; false after the last (or when a read comes
  // back short: the table ends there).
  bool Next();
  // The current record's number and image (deletion flag first).
  int32_t RecNo() const { return rec_no_; }
  std::span<const uint8_t> Image() const;
  bool Deleted() const { return Image()[0] == '*'; }
  // Records delivered so far.
  int32_t Visited() const { return rec_no_ < first_ ? 0 : rec_no_ - first_ + 1; }
  // Records the scan covers.
  int32_t Count() const { return last_ < first_ ? 0 : last_ - first_ + 1; }

 private:
  bool Fill();

  TDbfFile& file_;
  int32_t first_;
  int32_t last_;
  int32_t record_size_;
  int32_t rec_no_;
  // Records block_first_ .. block_first_ + block_count_ - 1 are in block_.
  std::vector<uint8_t> block_;
  int32_t block_first_ = 0;
  int32_t block_count_ = 0;
};

class TScanField {
 public:
  // The field named `name` (any letter case); absent when the table has
  // no such field.
  TScanField(TDbfFile& file, std::string_view name);

  bool Present() const { return index_ >= 0; }
  dataset::TFieldType Type() const { return type_; }
  const std::string& Name() const { return name_; }

  // The stored text without its trailing blanks (the table's code page);
  // empty for an absent field or an empty value.
  std::string_view Text(std::span<const uint8_t> image);
  // The value as a number or a date (days since 30 December 1899); false
  // when the field is absent or empty.
  bool Number(std::span<const uint8_t> image, double& value) const;
  bool Integer(std::span<const uint8_t> image, int64_t& value) const;
  bool Date(std::span<const uint8_t> image, double& value) const;
  // The value of a logical field as the dataset reads it; false when the
  // field is absent or holds no value.
  bool Logical(std::span<const uint8_t> image, bool& value) const;

 private:
  TDbfFile& file_;
  std::string name_;
  int index_ = -1;
  dataset::TFieldType type_ = dataset::ftUnknown;
  // A character field's place in the record: its text is read where it
  // lies, without a copy (size 0: decoded through the table file).
  size_t offset_ = 0;
  size_t size_ = 0;
  std::vector<uint8_t> text_;
};

}  // namespace pagorix::dbf
