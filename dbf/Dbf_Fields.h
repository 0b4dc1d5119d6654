// Field definitions of a table and the byte encoding of every field type.
//
// Dataset-side value forms (what DecodeField writes and EncodeField reads):
//
//   ftString                 NUL-terminated characters, Size + 1 bytes; a
//                            shorter destination gets the text's start
//   ftSmallint, ftBoolean    int16_t (Boolean: 0 = False, 1 = True)
//   ftInteger, ftAutoInc     int32_t
//   ftLargeint               int64_t
//   ftFloat, ftCurrency      double
//   ftDate, ftDateTime       double date-time (days since 1899-12-30)
//
// Record encodings by type letter:
//
//   C and every text-coded letter (N F D L M B G)   ASCII text, blank padded;
//       all blanks is null. N/F: right-aligned number, '.' decimal point.
//       D: YYYYMMDD. L: T/F. M/B/G: first memo block, 10 digits.
//   I, +   4 bytes big-endian, value with its top bit inverted; 0 is null
//   O      8 bytes big-endian IEEE double: sign bit set for values >= 0,
//          all bits inverted for negative ones (sorts bytewise); 0 is null
//   @      8 bytes big-endian IEEE double date-time (or a millisecond count);
//          0 is null
//
// FoxPro and Visual FoxPro tables code some letters their own way, all
// little-endian binary:
//
//   I      4-byte signed integer
//   Y      currency: 8-byte signed integer counting ten-thousandths
//   B      8-byte IEEE double
//   T      4-byte Julian day number, then 4-byte milliseconds of the day;
//          all zero is null
//   M, G   of width 4: the first memo block as a 4-byte integer; 0 is null
#pragma once

#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "dataset/FieldType.h"
#include "dbf/Dbf_Common.h"
#include "platform/datetime.h"

namespace pagorix::dbf {

using dataset::TFieldType;

class TDbfFieldDefs;

class TDbfFieldDef {
 public:
  explicit TDbfFieldDef(TDbfFieldDefs* collection) : collection_(collection) {}

  const std::string& FieldName() const { return field_name_; }
  void SetFieldName(std::string name) { field_name_ = std::move(name); }
  TFieldType FieldType() const { return field_type_; }
  void SetFieldType(TFieldType type);
  char NativeFieldType() const { return native_type_; }
  void SetNativeFieldType(char letter);
  int32_t Size() const { return size_; }
  void SetSize(int32_t size);
  // A field read from a table whose stored width is narrower than its type
  // needs (a 'D' of 3 bytes): the size becomes the stored width, values are
  // read from what it holds, and writes to it are refused.
  void SetNarrowStoredWidth(int32_t width) {
    size_ = width;
    narrower_than_type_ = true;
  }
  bool NarrowerThanType() const { return narrower_than_type_; }
  int32_t Precision() const { return precision_; }
  void SetPrecision(int32_t precision);
  bool Required() const { return required_; }
  void SetRequired(bool value) { required_ = value; }

  int32_t RecordOffset() const { return record_offset_; }
  void SetRecordOffset(int32_t offset) { record_offset_ = offset; }
  int32_t AutoIncPosition() const { return auto_inc_position_; }
  int32_t NextAutoIncValue() const { return next_auto_inc_; }
  void SetNextAutoIncValue(int32_t value) { next_auto_inc_ = value; }
  int32_t SourceIndex() const { return source_index_; }
  bool IsLockField() const { return is_lock_field_; }
  void SetIsLockField(bool value) { is_lock_field_ = value; }

  // Default, minimum and maximum value images, ImageSize bytes each.
  int32_t ImageSize() const { return image_size_; }
  bool HasDefault() const { return has_default_; }
  bool HasMin() const { return has_min_; }
  bool HasMax() const { return has_max_; }
  void SetHasDefault(bool v) { has_default_ = v; }
  void SetHasMin(bool v) { has_min_ = v; }
  void SetHasMax(bool v) { has_max_ = v; }
  std::span<uint8_t> DefaultImage() { return Image(0); }
  std::span<uint8_t> MinImage() { return Image(1); }
  std::span<uint8_t> MaxImage() { return Image(2); }
  std::span<const uint8_t> DefaultImage() const { return Image(0); }
  void AllocValueImages();
  void FreeValueImages();

  // Copies another definition as it is (no normalising).
  void Assign(const TDbfFieldDef& source);
  bool IsMemoField() const;
  // The collection's level: FoxPro levels code some letters their own way.
  TDbfLevel Level() const;
  bool IsFoxPro() const { return Level() >= dlFoxPro; }
  // For a '+' field: the file position of its dBase 7 descriptor's counter.
  void SetAutoIncPosition();
  // Width and decimals a dataset field of this type gets when it names none.
  void ApplyDefaultSize();
  int Index() const;

 private:
  std::span<uint8_t> Image(int which);
  std::span<const uint8_t> Image(int which) const;
  void NativeToFieldType();
  void FieldTypeToNative();
  void NormalizeSize();

  TDbfFieldDefs* collection_;
  std::string field_name_;
  TFieldType field_type_ = dataset::ftUnknown;
  char native_type_ = 0;
  int32_t size_ = 0;
  int32_t precision_ = 0;
  bool required_ = false;
  int32_t record_offset_ = 0;
  int32_t auto_inc_position_ = 0;
  int32_t next_auto_inc_ = 0;
  int32_t source_index_ = -1;
  bool is_lock_field_ = false;
  bool narrower_than_type_ = false;
  std::vector<uint8_t> images_;
  int32_t image_size_ = 0;
  bool has_default_ = false, has_min_ = false, has_max_ = false;
};

class TDbfFieldDefs {
 public:
  TDbfFieldDefs() = default;
  TDbfFieldDefs(const TDbfFieldDefs&) = delete;
  TDbfFieldDefs& operator=(const TDbfFieldDefs&) = delete;

  TDbfFieldDef& Add();
  TDbfFieldDef& operator[](int index) { return *items_.at(static_cast<size_t>(index)); }
  const TDbfFieldDef& operator[](int index) const { return *items_.at(static_cast<size_t>(index)); }
  int Count() const { return static_cast<int>(items_.size()); }
  void Clear() { items_.clear(); }
  int IndexOf(const TDbfFieldDef* def) const;

  TDbfLevel Level() const { return level_; }
  void SetLevel(TDbfLevel level) { level_ = level; }
  bool UseFloatFields() const { return use_float_fields_; }
  void SetUseFloatFields(bool value) { use_float_fields_ = value; }

 private:
  std::vector<std::unique_ptr<TDbfFieldDef>> items_;
  TDbfLevel level_ = dlUnknown;
  bool use_float_fields_ = false;
};

// True when the field's values are stored as text (null is blanks, not zeros).
bool IsTextCoded(const TDbfFieldDef& def);
// The text without the blanks at its end (text fields are mostly padding).
std::string_view TrimTrailingBlanks(std::string_view text);

// A new record image: blanks, binary-coded fields zeroed, field defaults
// copied in. Only the first `record.size()` bytes are touched.
void BlankRecordImage(const TDbfFieldDefs& defs, std::span<uint8_t> record);
// The length of a record that holds every field (deletion flag included).
int32_t RecordLength(const TDbfFieldDefs& defs);

// Decodes the field of `record` into `dest` in the form of `requested`;
// returns whether the field holds a value. An empty `dest` only tests for
// null; an empty `record` is null.
bool DecodeFieldValue(const TDbfFieldDef& def, TFieldType requested, std::span<const uint8_t> record,
                      std::span<uint8_t> dest, TDateTimeHandling handling);
// Encodes `value` (in the form of `source`) into the field of `record`; an
// empty `value` stores null. Nothing is written outside the field. Returns
// false when a number does not fit (the field then holds asterisks, or for
// the smallest I value the null form); text longer than the field is cut.
bool EncodeFieldValue(const TDbfFieldDef& def, TFieldType source, std::span<uint8_t> record,
                      std::span<const uint8_t> value, TDateTimeHandling handling);

// Number fields as stored (built on platform/number.h).
// The value as zero-padded decimal of exactly `width` characters; false (and
// `width` asterisks) when it does not fit.
bool FormatZeroPadded(int64_t value, int width, std::span<uint8_t> out);
// The value in fixed-point with `decimals` digits, right-aligned in `width`;
// false (and asterisks) when it does not fit.
bool FormatFixedPoint(double value, int width, int decimals, std::span<uint8_t> out);
// A number in the C locale ("-1.5", "2e3"), nothing else; false when the
// text is not one or is not finite.
bool ParseFloat(std::string_view text, double& value);

// Millisecond time stamps: date-time <-> milliseconds since 0001-01-01 (day 1).
double DateTimeToTimeStamp(platform::TDateTime value);
platform::TDateTime TimeStampToDateTime(double milliseconds);

}  // namespace pagorix::dbf
