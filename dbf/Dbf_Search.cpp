// Locate and the scan behind it.
#include <string>

#include "dbf/Dbf.h"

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

bool TDbf::FindByKeyFields(std::string_view key_fields, const Variant& key_values, dataset::TLocateOptions options) {
  CheckBrowseMode();
  // A seek in the active index tag comes with the index cursor; every
  // search scans until then.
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
