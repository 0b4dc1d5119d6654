/*
 * Builds the list of a table's record numbers in the order of one field's values.
 * SortRecordNumbers resolves the field, turns its type into a kind of comparison and hands the
 * work to one of two sorters. Each makes a single pass with its own TRecordScan and decodes the
 * field from the record image. Text is reduced to ranks of its distinct values and placed by a
 * counting sort, while other kinds are held one entry per record and go through a stable sort.
 */
#include "dbf/Dbf_RecordSort.h"

#include <unicode/ucol.h>

#include <algorithm>
#include <memory>
#include <string>

#include "dbf/Dbf_Common.h"
#include "dbf/Dbf_DbfFile.h"
#include "dbf/Dbf_RecordScan.h"
#include "dbf/Dbf_Str.h"
#include "platform/codepage.h"
#include "platform/text_map.h"

namespace pagorix::dbf {
namespace {

using dataset::TFieldType;

enum class SortKind { kText, kLogical, kNumber, kDate, kNone };

// Types not listed here give kNone, which SortRecordNumbers turns into an exception before any
// record is read.
SortKind KindOf(TFieldType type) {
  switch (type) {
    case dataset::ftString:
    case dataset::ftFixedChar:
    case dataset::ftWideString: return SortKind::kText;
    case dataset::ftBoolean: return SortKind::kLogical;
    case dataset::ftSmallint:
    case dataset::ftInteger:
    case dataset::ftWord:
    case dataset::ftAutoInc:
    case dataset::ftLargeint:
    case dataset::ftFloat:
    case dataset::ftCurrency:
    case dataset::ftBCD: return SortKind::kNumber;
    case dataset::ftDate:
    case dataset::ftTime:
    case dataset::ftDateTime: return SortKind::kDate;
    default: return SortKind::kNone;
  }
}

// Reports progress every so many records, and at the end.
constexpr int32_t kProgressStride = 65536;

struct CollatorCloser {
  void operator()(UCollator* collator) const { ucol_close(collator); }
};

// The sort key of a text in the process's locale's collation.
class TextKeys {
 public:
  explicit TextKeys(int code_page) : code_page_(code_page) {
    // A null locale name means ICU's default locale. If the open fails, collator_ stays null and
    // Key returns the bytes themselves, so the sort still works, in byte order.
    UErrorCode status = U_ZERO_ERROR;
    collator_.reset(ucol_open(nullptr, &status));
    if (U_FAILURE(status)) collator_.reset();
  }
  std::string Key(std::string_view bytes) {
    if (!collator_) return std::string(bytes);
    const std::u16string text = platform::ToUtf16(code_page_, bytes);
    // ucol_getSortKey returns the length the key needs even when the buffer is too short. A key of
    // 90 bytes fails the first round with 64, the buffer grows to 90 and the second round fits. A
    // length of 0, ICU's sign of an error, gives an empty key.
    std::string key(64, '\0');
    for (;;) {
      const int32_t length = ucol_getSortKey(collator_.get(), text.data(), static_cast<int32_t>(text.size()),
                                             reinterpret_cast<uint8_t*>(key.data()), static_cast<int32_t>(key.size()));
      if (length <= static_cast<int32_t>(key.size())) {
        key.resize(static_cast<size_t>(std::max(length, 0)));
        return key;
      }
      key.resize(static_cast<size_t>(length));
    }
  }

 private:
  int code_page_;
  std::unique_ptr<UCollator, CollatorCloser> collator_;
};

// Text: each record gets the rank of its value among the distinct values
// in collation order; a counting sort by rank, records taken in physical
// order, keeps equal values in physical order.
std::vector<int32_t> SortByText(TDbfFile& file, TScanField& field, bool descending, const TSortProgress& progress) {
  platform::TextMap<int32_t> value_index;
  // These views point into the map's own keys, so value_index must outlive them and must not move
  // its keys as it grows.
  std::vector<std::string_view> values;  // the map's keys, by index
  std::vector<int32_t> record_value;     // value index per record
  TRecordScan scan(file);
  record_value.reserve(static_cast<size_t>(scan.Count()));
  while (scan.Next()) {
    // The view may lie in the scan's block, which a later Next can refill; a new value is
    // therefore copied into the map before the scan moves on.
    const std::string_view text = field.Text(scan.Image());
    auto found = value_index.find(text);
    if (found == value_index.end()) {
      found = value_index.emplace(std::string(text), static_cast<int32_t>(values.size())).first;
      values.push_back(found->first);
    }
    record_value.push_back(found->second);
    if (progress && scan.Visited() % kProgressStride == 0) progress(scan.Visited(), scan.Count());
  }

  int code_page = file.TableCodePage();
  if (code_page == 0 || !platform::CodePageAvailable(code_page)) code_page = DbfGlobals().FallbackCodePage();
  if (!platform::CodePageAvailable(code_page)) code_page = 1252;
  TextKeys keys(code_page);
  std::vector<std::string> sort_keys;
  sort_keys.reserve(values.size());
  for (const std::string_view value : values) sort_keys.push_back(keys.Key(value));
  std::vector<int32_t> by_collation(values.size());
  for (size_t i = 0; i < by_collation.size(); ++i) by_collation[i] = static_cast<int32_t>(i);
  // Different texts can share a sort key. Comparing their bytes then gives each its own rank, so
  // their records form separate groups instead of mixing.
  std::sort(by_collation.begin(), by_collation.end(), [&](int32_t a, int32_t b) {
    const std::string& ka = sort_keys[static_cast<size_t>(a)];
    const std::string& kb = sort_keys[static_cast<size_t>(b)];
    if (ka != kb) return ka < kb;
    return values[static_cast<size_t>(a)] < values[static_cast<size_t>(b)];  // a fixed order for equal keys
  });
  std::vector<int32_t> rank(values.size());
  for (size_t position = 0; position < by_collation.size(); ++position) {
    const size_t value = static_cast<size_t>(by_collation[position]);
    rank[value] = static_cast<int32_t>(descending ? by_collation.size() - 1 - position : position);
  }

  // Counts are stored one slot above their rank, so the running sum turns start[k] into the first
  // position of rank k. For records of ranks 1, 0, 1 the counts are 0, 1, 2 and the sums 0, 1, 3;
  // the records land at positions 1, 0, 2, giving the order 2, 1, 3.
  std::vector<int32_t> start(values.size() + 1, 0);
  for (const int32_t value : record_value) ++start[static_cast<size_t>(rank[static_cast<size_t>(value)]) + 1];
  for (size_t i = 1; i < start.size(); ++i) start[i] += start[i - 1];
  std::vector<int32_t> order(record_value.size());
  for (size_t r = 0; r < record_value.size(); ++r) {
    const size_t bucket = static_cast<size_t>(rank[static_cast<size_t>(record_value[r])]);
    // The scan began at record 1 and added one element per record, so index r stands for record r
    // + 1.
    order[static_cast<size_t>(start[bucket]++)] = static_cast<int32_t>(r + 1);
  }
  return order;
}

// Numbers, dates and logicals: by value, an empty value below all others.
std::vector<int32_t> SortByValue(TDbfFile& file, TScanField& field, SortKind kind, bool descending,
                                 const TSortProgress& progress) {
  // value counts only when present is true.
  struct Entry {
    bool present;
    double value;
    int32_t rec_no;
  };
  std::vector<Entry> entries;
  TRecordScan scan(file);
  entries.reserve(static_cast<size_t>(scan.Count()));
  while (scan.Next()) {
    Entry entry{false, 0, scan.RecNo()};
    if (kind == SortKind::kDate) {
      entry.present = field.Date(scan.Image(), entry.value);
    } else if (kind == SortKind::kNumber) {
      entry.present = field.Number(scan.Image(), entry.value);
    } else {
      // As the grid shows the field: the dataset's decoding decides.
      bool flag = false;
      entry.present = field.Logical(scan.Image(), flag);
      entry.value = flag ? 1 : 0;
    }
    entries.push_back(entry);
    if (progress && scan.Visited() % kProgressStride == 0) progress(scan.Visited(), scan.Count());
  }
  // Two empty entries compare as equal whatever their value holds, which keeps this a valid
  // ordering for the sort.
  const auto less = [](const Entry& a, const Entry& b) {
    if (a.present != b.present) return !a.present;
    return a.present && a.value < b.value;
  };
  // Swapping the arguments, rather than reversing an ascending result, keeps ties in physical
  // order: values 5, 7, 5 give records 2, 1, 3, where a reversal would give 2, 3, 1. Empty values
  // come last here.
  if (descending)
    std::stable_sort(entries.begin(), entries.end(), [&](const Entry& a, const Entry& b) { return less(b, a); });
  else
    std::stable_sort(entries.begin(), entries.end(), less);
  std::vector<int32_t> order;
  order.reserve(entries.size());
  for (const Entry& entry : entries) order.push_back(entry.rec_no);
  return order;
}

}  // namespace

std::vector<int32_t> SortRecordNumbers(TDbfFile& file, std::string_view field_name, bool descending,
                                       const TSortProgress& progress) {
  TScanField field(file, field_name);
  // Tested before the type, because an absent field's type starts as ftUnknown and would be
  // reported as unsortable instead of missing.
  if (!field.Present()) throw EDbfError(FormatMessage(str::kSortFieldNotFound, file.FileName(), field_name));
  const SortKind kind = KindOf(field.Type());
  if (kind == SortKind::kNone)
    throw EDbfError(FormatMessage(str::kSortFieldUnsortable, file.FileName(), field.Name()));
  std::vector<int32_t> order = kind == SortKind::kText ? SortByText(file, field, descending, progress)
                                                        : SortByValue(file, field, kind, descending, progress);
  // Uses the number of records actually delivered, so done equals total even when a short read
  // ended the scan early; an empty table reports 0 of 0.
  if (progress) progress(static_cast<int32_t>(order.size()), static_cast<int32_t>(order.size()));
  return order;
}

}  // namespace pagorix::dbf
