// Locate: a seek in the active index tag when the searched field list is
// that tag's key expression, otherwise a scan of the dataset. FindFirstByKey:
// the first record in physical order with a field's value, through the tag
// keyed on that field whatever tag orders the dataset.
#include <array>
#include <cstring>
#include <string>
#include <vector>

#include "dbf/Dbf.h"
#include "dbf/Dbf_IdxCur.h"

namespace pagorix::dbf {
bool TDbf::Locate(std::string_view key_fields, const Variant& key_values, dataset::TLocateOptions options) {
  if (BeforeScroll) BeforeScroll(*this);
  const bool found = FindByKeyFields(key_fields, key_values, options);
  if (found && AfterScroll) AfterScroll(*this);
  return found;
}

bool TDbf::FieldMatchesValue(const TField& field, const Variant& value, bool is_last,
                             dataset::TLocateOptions options) {
  if (field.DataType() != dataset::ftString) return field.AsVariant() == value;
  const std::string wanted = value.AsString();
  const std::string stored = field.AsString();
  const bool fold = (options & dataset::loCaseInsensitive) != 0;
  const auto same = [fold](std::string_view a, std::string_view b) { return fold ? SameText(a, b) : a == b; };
  if (same(stored, wanted)) return true;
  if (is_last && (options & dataset::loPartialKey) && stored.size() > wanted.size())
    return wanted.empty() || same(std::string_view(stored).substr(0, wanted.size()), wanted);
  return false;
}

bool TDbf::IndexActive() const { return dynamic_cast<const TIndexCursor*>(cursor_.get()) != nullptr; }

bool TDbf::CursorRecordShown() {
  // The fetch of the current record applies what the dataset shows:
  // deletion marks and the filter.
  std::unique_ptr<uint8_t[]> buffer = AllocRecordBuffer();
  return GetRecord(buffer.get(), dataset::gmCurrent, false) == dataset::grOK;
}

bool TDbf::SeekShownRecord(const Variant& key) {
  auto* cursor = dynamic_cast<TIndexCursor*>(cursor_.get());
  if (!cursor) return false;
  const Variant value = InTableText(key);
  std::array<uint8_t, 16> number{};
  std::array<uint8_t, kMaxIndexKeyLength + 1> text{};
  const uint8_t* bytes = cursor->KeyFromValue(value, number, text);
  if (!bytes) return false;
  const int32_t start = cursor->GetSequenceNumber();
  if (!cursor->SeekKey(bytes, smExact)) return false;
  // The first entry of the key may be a record the dataset does not show;
  // the next ones with the same key may be.
  TIndexFile& index = cursor->IndexFile();
  while (!CursorRecordShown()) {
    if (!cursor->MoveNext() || index.CompareKeys(bytes, cursor->CurrentKey()) != 0) {
      cursor->SetSequenceNumber(start);
      return false;
    }
  }
  return true;
}

Variant TDbf::InTableText(const Variant& value) {
  if (value.Type() != dataset::TVarType::String || !TextNeedsTranslation()) return value;
  const std::string text = value.AsString();
  std::vector<char> stored(text.size() * 4 + 1);
  const int length = Translate(text, stored, true);
  return Variant(std::string(stored.data(), static_cast<size_t>(std::max(length, 0))));
}

namespace {

// Restores the index file's selected tag when a lookup through another
// tag is done, so the lookup leaves the index as the key upkeep had it.
class SelectedTagGuard {
 public:
  explicit SelectedTagGuard(TIndexFile& index) : index_(index), saved_(index.SelectedTag()) {}
  ~SelectedTagGuard() {
    if (saved_ >= 0 && index_.SelectedTag() != saved_) {
      try {
        index_.SelectTag(saved_);
      } catch (...) {
      }
    }
  }
  SelectedTagGuard(const SelectedTagGuard&) = delete;
  SelectedTagGuard& operator=(const SelectedTagGuard&) = delete;

 private:
  TIndexFile& index_;
  int saved_;
};

}  // namespace

int32_t TDbf::FirstRecordByTag(TIndexFile& index, std::string_view field_name, const Variant& value,
                               bool deleted_too) {
  const SelectedTagGuard guard(index);
  index.SelectTagByName(field_name);
  if (!SameText(index.KeyExpressionText(), field_name)) return -1;
  TIndexCursor cursor(index);
  std::array<uint8_t, 16> number{};
  std::vector<uint8_t> padded(static_cast<size_t>(index.KeyLength()) + 1);
  const uint8_t* key = cursor.KeyFromValue(InTableText(value), number, padded);
  if (!key || !cursor.SeekKey(key, smAtOrAfter)) return 0;
  const size_t length = static_cast<size_t>(index.KeyLength());
  const TDbfFieldDef* field = dbf_file_->FindField(field_name);
  if (!field || static_cast<size_t>(field->Size()) != length) return -1;
  const size_t offset = static_cast<size_t>(field->RecordOffset());
  std::vector<uint8_t> record(static_cast<size_t>(dbf_file_->RecordSize()));
  if (offset + length > record.size()) return -1;
  // The tag orders equal keys together; among them the lowest record
  // number that is not marked deleted (or any, with `deleted_too`) is the
  // record a scan in physical order finds first.
  int32_t first = 0;
  for (;;) {
    const uint8_t* current = cursor.CurrentKey();
    if (!current || index.CompareKeys(current, key) != 0) break;
    const int32_t rec_no = cursor.GetRecordNumber();
    if (std::memcmp(current, key, length) == 0 && rec_no > 0 && (first == 0 || rec_no < first) &&
        dbf_file_->ReadRecord(rec_no, record) == static_cast<int32_t>(record.size()) &&
        (deleted_too || record[0] != '*') &&
        std::memcmp(&record[offset], key, length) == 0)
      first = rec_no;
    if (!cursor.MoveNext()) break;
  }
  return first;
}

bool TDbf::FindFirstByKey(std::string_view field_name, const Variant& value) {
  TIndexFile* index = dbf_file_ ? dbf_file_->FindIndex(field_name) : nullptr;
  if (!index || ShowDeleted() || Filtered()) return Locate(field_name, value, 0);
  CheckBrowseMode();
  const int32_t rec_no = FirstRecordByTag(*index, field_name, value);
  if (rec_no < 0) return Locate(field_name, value, 0);
  if (rec_no == 0) return false;
  GotoRecordNumber(rec_no);
  return true;
}

bool TDbf::AnyRecordHoldsKey(std::string_view field_name, const Variant& value) {
  CheckActive();
  if (TIndexFile* index = dbf_file_->FindIndex(field_name)) {
    const int32_t rec_no = FirstRecordByTag(*index, field_name, value, /*deleted_too=*/true);
    if (rec_no >= 0) return rec_no > 0;
  }
  // Without such a tag: the field's bytes of every record, as the value's
  // text is stored (padded with blanks to the field's width).
  const TDbfFieldDef* field = dbf_file_->FindField(field_name);
  if (!field) return false;
  std::string key = InTableText(value).AsString();
  const size_t width = static_cast<size_t>(field->Size());
  if (key.size() > width) return false;
  key.resize(width, ' ');
  const size_t offset = static_cast<size_t>(field->RecordOffset());
  std::vector<uint8_t> record(static_cast<size_t>(dbf_file_->RecordSize()));
  if (offset + width > record.size()) return false;
  const int32_t count = dbf_file_->RecordCount();
  for (int32_t rec_no = 1; rec_no <= count; ++rec_no) {
    if (dbf_file_->ReadRecord(rec_no, record) != static_cast<int32_t>(record.size())) break;
    if (std::memcmp(&record[offset], key.data(), width) == 0) return true;
  }
  return false;
}

bool TDbf::FindKey(const Variant& key) {
  CheckBrowseMode();
  if (!IndexActive() || !SeekShownRecord(key)) return false;
  CursorPosChanged();
  Resync(dataset::rmCursor);
  return true;
}

bool TDbf::FindByKeyFields(std::string_view key_fields, const Variant& key_values, dataset::TLocateOptions options) {
  CheckBrowseMode();
  // Searching for the active tag's key expression is a seek in the tag. It
  // finds what the scan would: the first record in the tag's order that the
  // dataset shows. Options (partial keys, letter case) ask for more than an
  // equal key, so they scan.
  if (auto* cursor = dynamic_cast<TIndexCursor*>(cursor_.get());
      cursor && options == 0 && SameText(cursor->IndexFile().KeyExpressionText(), key_fields)) {
    const bool single = !key_values.IsArray() || key_values.HighBound() == 0;
    if (!single) return false;
    return FindKey(key_values.IsArray() ? key_values[0] : key_values);
  }
  CursorPosChanged();
  const std::vector<TField*> fields = GetFieldList(key_fields);
  const bool fits = key_values.IsArray() ? key_values.HighBound() + 1 == static_cast<int>(fields.size())
                                         : fields.size() == 1;
  if (!fits || fields.empty()) return false;
  const auto value_for = [&](size_t i) -> const Variant& { return key_values.IsArray() ? key_values[static_cast<int>(i)] : key_values; };

  const dataset::TBookmark start = GetBookmark();
  bool found = false;
  DisableControls();
  try {
    First();
    while (!Eof() && !found) {
      found = true;
      for (size_t i = 0; i < fields.size() && found; ++i)
        found = FieldMatchesValue(*fields[i], value_for(i), i + 1 == fields.size(), options);
      if (!found) Next();
    }
    if (!found && !start.empty()) GotoBookmark(start);
  } catch (...) {
    EnableControls();
    throw;
  }
  EnableControls();
  return found;
}

}  // namespace pagorix::dbf
