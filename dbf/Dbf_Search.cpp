// Locate: a seek in the active index tag when the searched field list is
// that tag's key expression, otherwise a scan of the dataset.
#include <string>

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
  Variant value = key;
  if (key.Type() == dataset::TVarType::String && TextNeedsTranslation()) {
    // Keys hold the table's code page.
    const std::string text = key.AsString();
    std::vector<char> stored(text.size() * 4 + 1);
    const int length = Translate(text, stored, true);
    value = Variant(std::string(stored.data(), static_cast<size_t>(std::max(length, 0))));
  }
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
