/*
 * Keeps a field definition's type, native letter, size and precision consistent, and lays out
 * records from a set of definitions. Setting the type or the letter derives the other one and then
 * passes through NormalizeSize, as do changes of size and precision. Level and float preference
 * come from the owning collection, so the same letter or type can resolve differently from table
 * to table. Each definition can also carry three value images as wide as the field, and
 * BlankRecordImage copies the default one into new records.
 */
#include "dbf/Dbf_Fields.h"

#include "dbf/Dbf_Descriptor.h"

#include <algorithm>

namespace pagorix::dbf {

using namespace dataset;

// ---------------------------------------------------------------- definitions

void TDbfFieldDef::SetFieldType(TFieldType type) {
  // The letter has to be derived before the size is normalized, since NormalizeSize decides by the
  // letter.
  field_type_ = type;
  FieldTypeToNative();
  NormalizeSize();
}

// For N and F the type follows from the size and precision held at this moment. SetSize and
// SetPrecision do not derive it again, so they have to be called before this for the type to match
// them.
void TDbfFieldDef::SetNativeFieldType(char letter) {
  if (letter >= 'a' && letter <= 'z') letter = static_cast<char>(letter - 'a' + 'A');
  native_type_ = letter;
  NativeToFieldType();
  NormalizeSize();
}

void TDbfFieldDef::SetSize(int32_t size) {
  size_ = size;
  NormalizeSize();
}

void TDbfFieldDef::SetPrecision(int32_t precision) {
  precision_ = precision;
  NormalizeSize();
}

TDbfLevel TDbfFieldDef::Level() const { return collection_ ? collection_->Level() : dlUnknown; }

// B names a memo outside FoxPro, but an 8-byte floating-point number within it.
bool TDbfFieldDef::IsMemoField() const {
  return native_type_ == 'M' || native_type_ == 'G' || (native_type_ == 'B' && !IsFoxPro());
}

void TDbfFieldDef::NativeToFieldType() {
  const bool use_float = collection_ && collection_->UseFloatFields();
  if (IsFoxPro() && (native_type_ == 'Y' || native_type_ == 'B')) {
    field_type_ = native_type_ == 'Y' ? ftCurrency : ftFloat;
    return;
  }
  switch (native_type_) {
    case 'C': field_type_ = ftString; break;
    case 'N':
    case 'F':
      // Without decimals the width picks a type that holds every number of that many digits: 4
      // digits fit 16 bits, 9 digits fit 32 bits and wider fields take 64. The small case is
      // tested first, so UseFloatFields does not affect fields up to 4 wide.
      if (precision_ > 0)
        field_type_ = ftFloat;
      else if (size_ <= 4)
        field_type_ = ftSmallint;
      else if (use_float)
        field_type_ = ftFloat;
      else
        field_type_ = size_ <= 9 ? ftInteger : ftLargeint;
      break;
    case 'D': field_type_ = ftDate; break;
    case 'L': field_type_ = ftBoolean; break;
    case 'M': field_type_ = ftMemo; break;
    case 'B': field_type_ = ftBlob; break;
    case 'G': field_type_ = ftDBaseOle; break;
    case 'I': field_type_ = ftInteger; break;
    case 'O': field_type_ = ftFloat; break;
    case '@':
    case 'T': field_type_ = ftDateTime; break;
    case '+': field_type_ = ftAutoInc; break;
    default:
      // An unknown letter is not kept: type and letter are both reset, and NormalizeSize then
      // leaves the size as it is.
      field_type_ = ftUnknown;
      native_type_ = 0;
  }
}

void TDbfFieldDef::FieldTypeToNative() {
  const TDbfLevel level = collection_ ? collection_->Level() : dlUnknown;
  switch (field_type_) {
    case ftString:
    case ftFixedChar:
    case ftWideString: native_type_ = 'C'; break;
    case ftSmallint:
    case ftFloat:
    case ftCurrency:
    case ftLargeint: native_type_ = 'N'; break;
    case ftInteger: native_type_ = level == dlBase7 ? 'I' : 'N'; break;
    case ftBoolean: native_type_ = 'L'; break;
    case ftDate: native_type_ = 'D'; break;
    case ftDateTime: native_type_ = '@'; break;
    case ftAutoInc: native_type_ = '+'; break;
    case ftBlob: native_type_ = 'B'; break;
    case ftMemo: native_type_ = 'M'; break;
    case ftDBaseOle: native_type_ = 'G'; break;
    default:
      field_type_ = ftUnknown;
      native_type_ = 0;
  }
}

void TDbfFieldDef::NormalizeSize() {
  // FoxPro goes first because B, M and G have other sizes in the general rules below; its
  // remaining letters fall through to those.
  if (IsFoxPro()) {
    switch (native_type_) {
      case 'Y':
      case 'B':
      case 'T':
        size_ = 8;
        precision_ = 0;
        return;
      case 'M':
      case 'G':
        // Visual FoxPro keeps memo block numbers in 4 binary bytes.
        size_ = size_ == 4 ? 4 : 10;
        precision_ = 0;
        return;
      default: break;
    }
  }
  switch (native_type_) {
    case 'C':
      size_ = std::clamp(size_, 0, 254);
      precision_ = 0;
      break;
    case 'N':
    case 'F':
      size_ = std::clamp(size_, 0, 20);
      // Room is left for one digit and the decimal point, so size 5 allows 3 decimals, as in
      // "9.999". For sizes 0 and 1 this step goes negative, which the next line lifts to 0.
      if (precision_ > size_ - 2) precision_ = size_ - 2;
      if (precision_ < 0) precision_ = 0;
      break;
    case 'D':
    case '@':
    case 'O':
      size_ = 8;
      precision_ = 0;
      break;
    case 'I':
    case '+':
      size_ = 4;
      precision_ = 0;
      break;
    case 'L':
      size_ = 1;
      precision_ = 0;
      break;
    case 'M':
    case 'B':
    case 'G':
      size_ = 10;
      precision_ = 0;
      break;
    default: break;
  }
}

// Types not listed keep their size. As N fields, the integer widths 4, 9 and 18 lead
// NativeToFieldType back to the same integer type unless UseFloatFields is on.
void TDbfFieldDef::ApplyDefaultSize() {
  const TDbfLevel level = collection_ ? collection_->Level() : dlUnknown;
  switch (field_type_) {
    case ftSmallint: size_ = 4, precision_ = 0; break;
    case ftInteger: size_ = level == dlBase7 ? 4 : 9, precision_ = 0; break;
    case ftFloat: size_ = 18, precision_ = 9; break;
    case ftCurrency: size_ = 16, precision_ = 2; break;
    case ftDateTime: size_ = 8, precision_ = 0; break;
    case ftLargeint: size_ = 18, precision_ = 0; break;
    default: break;
  }
}

int TDbfFieldDef::Index() const { return collection_ ? collection_->IndexOf(this) : -1; }

// The position depends on the field's place in the collection, so the definition must already be
// there, and a change of order requires a new call. Index 2 gives 68 + 2 * 48 + 40 = 204.
void TDbfFieldDef::SetAutoIncPosition() {
  if (native_type_ == '+') auto_inc_position_ = AutoIncCounterPosition(Index());
}

// One buffer holds the three images back to back, and Image cuts them out by number. A changed
// size replaces the buffer with zeros, which drops the old images and invalidates spans taken
// earlier.
void TDbfFieldDef::AllocValueImages() {
  if (image_size_ == size_ && !images_.empty()) return;
  images_.assign(static_cast<size_t>(std::max(size_, 0)) * 3, 0);
  image_size_ = std::max(size_, 0);
}

void TDbfFieldDef::FreeValueImages() {
  images_.clear();
  image_size_ = 0;
}

std::span<uint8_t> TDbfFieldDef::Image(int which) {
  if (image_size_ == 0) return {};
  return std::span(images_).subspan(static_cast<size_t>(which * image_size_), static_cast<size_t>(image_size_));
}

std::span<const uint8_t> TDbfFieldDef::Image(int which) const {
  if (image_size_ == 0) return {};
  return std::span(images_).subspan(static_cast<size_t>(which * image_size_), static_cast<size_t>(image_size_));
}

void TDbfFieldDef::Assign(const TDbfFieldDef& source) {
  field_name_ = source.field_name_;
  field_type_ = source.field_type_;
  native_type_ = source.native_type_;
  size_ = source.size_;
  precision_ = source.precision_;
  required_ = source.required_;
  is_lock_field_ = source.is_lock_field_;
  narrower_than_type_ = source.narrower_than_type_;
  has_default_ = source.has_default_;
  has_min_ = source.has_min_;
  has_max_ = source.has_max_;
  auto_inc_position_ = source.auto_inc_position_;
  record_offset_ = source.record_offset_;
  next_auto_inc_ = source.next_auto_inc_;
  // Remembers the source's place in its own collection, or -1 if it has none, instead of copying
  // the source's own source_index_.
  source_index_ = source.Index();
  // Freeing first forces AllocValueImages to start from zeros; with an unchanged size it would
  // otherwise return early and keep the old images.
  FreeValueImages();
  AllocValueImages();
  if (source.image_size_ > 0) {
    // The source's images can differ in width from its present size if that changed after they
    // were allocated, so the shorter width limits the copy.
    const size_t n = static_cast<size_t>(std::min(image_size_, source.image_size_));
    for (int which = 0; which < 3; ++which) std::copy_n(source.Image(which).begin(), n, Image(which).begin());
  }
}

TDbfFieldDef& TDbfFieldDefs::Add() {
  // Each definition is allocated separately, so the returned reference stays valid when the vector
  // grows, and IndexOf can find a definition by its address.
  items_.push_back(std::make_unique<TDbfFieldDef>(this));
  return *items_.back();
}

int TDbfFieldDefs::IndexOf(const TDbfFieldDef* def) const {
  for (size_t i = 0; i < items_.size(); ++i)
    if (items_[i].get() == def) return static_cast<int>(i);
  return -1;
}

// ---------------------------------------------------------------- record images

void BlankRecordImage(const TDbfFieldDefs& defs, std::span<uint8_t> record) {
  // Each pass overrides the one before: blanks everywhere, zeros where the field is binary, then
  // the default. A field starting past the record is skipped and one that overhangs is cut.
  std::fill(record.begin(), record.end(), static_cast<uint8_t>(' '));
  for (int i = 0; i < defs.Count(); ++i) {
    const TDbfFieldDef& def = defs[i];
    const size_t offset = static_cast<size_t>(std::max(def.RecordOffset(), 0));
    if (offset >= record.size()) continue;
    const auto field = record.subspan(offset, std::min(static_cast<size_t>(std::max(def.Size(), 0)), record.size() - offset));
    if (!IsTextCoded(def)) std::fill(field.begin(), field.end(), 0);
    if (def.HasDefault()) std::copy_n(def.DefaultImage().begin(), std::min(field.size(), def.DefaultImage().size()), field.begin());
  }
}

int32_t RecordLength(const TDbfFieldDefs& defs) {
  // The length starts at 1 for the record's first byte, so an empty set gives 1. The furthest
  // field end counts, not the sum of sizes, which allows gaps and any order: a field at 11 of size
  // 8 gives 19.
  int32_t length = 1;
  for (int i = 0; i < defs.Count(); ++i) length = std::max(length, defs[i].RecordOffset() + defs[i].Size());
  return length;
}

}  // namespace pagorix::dbf
