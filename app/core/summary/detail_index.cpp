/*
 * Builds a list of the detail table's records sorted by key and fetches single records from the
 * file on demand. The constructor opens the table and runs Load, which binds the fields by name
 * and scans the records once. Find then searches the list, and Read goes back to the file with the
 * record number of the entry found. When opening or loading fails, the lists are left empty, so
 * Find gives null and callers see a table without columns.
 */
#include "app/core/summary/detail_index.h"

#include <algorithm>
#include <cstring>
#include <exception>
#include <filesystem>
#include <stdexcept>

#include "app/core/accounting/job_detail.h"
#include "app/core/tables/stored_text.h"
#include "dbf/Dbf_DbfFile.h"

namespace pagorix::app {
namespace {

namespace fs = std::filesystem;

constexpr std::string_view kKeyField = "NUM_DATE";
constexpr std::string_view kSubmittedField = "SUBMITTED";

std::string Unread(const std::string& path, std::string_view why) {
  return "Сведения учета из " + path + " не прочитаны: " + std::string(why);
}

// Keys are padded to a fixed width so that whole arrays can be compared. A text of 20 characters
// fills the array without a closing NUL; one of 21 is refused, since a shortened key could match
// another job's record.
bool KeyOf(std::string_view text, std::array<char, TDetailIndex::kKeyWidth>& key) {
  if (text.size() > key.size()) return false;
  key.fill('\0');
  std::copy(text.begin(), text.end(), key.begin());
  return true;
}

}  // namespace

TDetailIndex::TDetailIndex(const std::string& table_path) : path_(table_path) {
  std::error_code error;
  if (!fs::exists(table_path, error)) return;
  table_.SetTableName(fs::absolute(table_path).string());
  table_.SetReadOnly(true);
  try {
    table_.Open();
  } catch (const dataset::EAbort&) {
  } catch (const std::exception& failure) {
    problem_ = Unread(table_path, failure.what());
    return;
  }
  // An EAbort from Open is swallowed above, so the table's state decides here whether there is
  // anything to load.
  if (!table_.Active()) {
    problem_ = Unread(table_path, "это не таблица dBase");
    return;
  }
  try {
    Load();
  } catch (const std::exception& failure) {
    // Load may have stopped halfway; a partly filled list would look like a complete one.
    columns_.clear();
    fields_.clear();
    entries_.clear();
    problem_ = Unread(table_path, failure.what());
  }
}

void TDetailIndex::Load() {
  dbf::TDbfFile& file = *table_.DbfFile();
  dbf::TScanField key(file, kKeyField);
  if (!key.Present()) {
    problem_ = Unread(path_, "в таблице нет поля NUM_DATE");
    return;
  }
  // columns_ and fields_ grow in step, so one index serves both in Read. columns_ points at the
  // elements of DetailColumns(), which must outlive this object.
  for (const TDetailColumn& column : DetailColumns()) {
    dbf::TScanField field(file, column.field);
    if (!field.Present()) continue;
    columns_.push_back(&column);
    fields_.push_back(std::move(field));
  }
  if (dbf::TScanField submitted(file, kSubmittedField); submitted.Present()) submitted_.emplace(std::move(submitted));
  if (dbf::TScanField cost(file, kCostField); cost.Present()) cost_.emplace(std::move(cost));
  image_.resize(static_cast<size_t>(file.RecordSize()));

  dbf::TRecordScan scan(file);
  entries_.reserve(static_cast<size_t>(scan.Count()));
  while (scan.Next()) {
    if (scan.Deleted()) continue;
    Entry entry{};
    if (!KeyOf(key.Text(scan.Image()), entry.key)) continue;
    entry.record = scan.RecNo();
    entry.submitted_day = kNoDay;
    // A marker of its own keeps a missing cost apart from a cost of 0.
    entry.cost = kNoCost;
    if (cost_)
      if (const std::optional<TMinorUnits> cost = ScannedCost(*cost_, scan.Image())) entry.cost = *cost;
    if (submitted_)
      if (const std::optional<TLocalMoment> moment = LocalMomentFromIso(submitted_->Text(scan.Image())))
        entry.submitted_day = static_cast<int32_t>(moment->day);
    entries_.push_back(entry);
  }
  // By key; of a key's records the last one stays.
  std::stable_sort(entries_.begin(), entries_.end(), [](const Entry& a, const Entry& b) { return a.key < b.key; });
  // The stable sort leaves records of one key in file order, so going backwards std::unique meets
  // the last one first and keeps it. The survivors gather at the end of the vector. For A1, A2, B3
  // (key and record number) it keeps B3 and A2, and the erase drops the one entry before them.
  const auto last_of_key = std::unique(entries_.rbegin(), entries_.rend(),
                                       [](const Entry& a, const Entry& b) { return a.key == b.key; });
  entries_.erase(entries_.begin(), last_of_key.base());
  // The space was reserved for every record scanned, including deleted and duplicate ones.
  entries_.shrink_to_fit();
}

const TDetailIndex::Entry* TDetailIndex::Find(std::string_view key) const {
  std::array<char, kKeyWidth> wanted{};
  if (entries_.empty() || !KeyOf(key, wanted)) return nullptr;
  const auto found = std::lower_bound(entries_.begin(), entries_.end(), wanted,
                                      [](const Entry& entry, const std::array<char, kKeyWidth>& k) { return entry.key < k; });
  // The search gives the first key not less than the wanted one, which may be another key or the
  // end. The pointer stays valid as long as the index, because entries_ does not change after
  // construction.
  return found != entries_.end() && found->key == wanted ? &*found : nullptr;
}

void TDetailIndex::Read(const Entry& entry, std::vector<TDetailValue>& values, std::optional<TLocalMoment>& submitted) {
  values.assign(columns_.size(), TDetailValue{});
  submitted.reset();
  dbf::TDbfFile& file = *table_.DbfFile();
  // After a short read image_ does not hold the whole record, so nothing may be taken from it.
  if (file.ReadRecord(entry.record, image_) != file.RecordSize())
    throw std::runtime_error("Record " + std::to_string(entry.record) + " of " + path_ + " cannot be read");
  // A record deleted since the index was made is no longer the job's.
  if (image_[0] == '*') return;
  for (size_t c = 0; c < fields_.size(); ++c) {
    if (columns_[c]->number) {
      int64_t number = 0;
      // A number that cannot be read leaves the column's default value instead of a 0.
      if (fields_[c].Integer(image_, number)) values[c] = number;
    } else if (const std::string_view text = fields_[c].Text(image_); !text.empty()) {
      values[c] = StoredTextToUtf8(table_, text);
    }
  }
  if (submitted_) submitted = LocalMomentFromIso(submitted_->Text(image_));
}

}  // namespace pagorix::app
