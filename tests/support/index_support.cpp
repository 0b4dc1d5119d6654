/*
 * Builds a table and an empty index file in a temporary folder, lets tests put keys in or take
 * them out directly, and reads the result back in two ways. Keys pass through the index's user key
 * and record number, which must both be set before the insert or delete that uses them. TagEntries
 * and CheckSelectedTag go through the tree checker, while RangeKeys steps through the leaves as a
 * reader would. All of them act on the tag that is selected at the time.
 */
#include "support/index_support.h"

#include <cstdio>
#include <stdexcept>

namespace pagorix::testing {

using namespace dbf;

IndexedTable::IndexedTable(const std::vector<FieldSpec>& fields, const std::string& index_name, TDbfLevel level,
                           const std::string& table_name, KeySource keys)
    : table_path_(dir_.File(table_name)), index_path_(dir_.File(index_name)) {
  // Said before any file exists, so that the folder's check knows to leave this index out.
  if (keys == kKeysByHand) dir_.SkipIndexFile(index_name, "the tests put keys into the index file by hand");
  CreateTable(table_path_, level, fields);
  table_ = std::make_unique<TDbfFile>(table_path_);
  table_->SetMode(pmExclusiveOpen);
  table_->Open();
  // The index keeps working with this table object, so the table must be open first and outlive
  // it.
  index_ = std::make_unique<TIndexFile>(table_.get(), index_path_);
  index_->SetMode(pmExclusiveCreate);
  index_->Open();
}

// The index goes before the table it was built on, and both before dir_, so the files are closed
// when the folder is given up.
IndexedTable::~IndexedTable() {
  index_.reset();
  table_.reset();
}

void IndexedTable::CloseIndex() { index_->Close(); }

// Makes a new object, so a reference obtained earlier from index() is no longer valid afterwards.
void IndexedTable::ReopenIndex(TPagedFileMode mode) {
  index_->Close();
  index_ = std::make_unique<TIndexFile>(table_.get(), index_path_);
  index_->SetMode(mode);
  index_->Open();
}

std::vector<uint8_t> IndexedTable::Record(const std::vector<std::pair<std::string, std::string>>& values) {
  std::vector<uint8_t> record(static_cast<size_t>(table_->RecordSize()));
  table_->BlankRecord(record);
  for (const auto& [name, text] : values) {
    TDbfFieldDef* def = table_->FindField(name);
    if (!def) throw std::invalid_argument("no field " + name);
    std::string value = text;
    value.push_back('\0');
    table_->EncodeField(def->Index(), dataset::ftString, record,
                        std::span(reinterpret_cast<const uint8_t*>(value.data()), value.size()));
  }
  return record;
}

// The key is padded with blanks, or cut, to the tag's key length: "AB" becomes "AB   " in a 5-byte
// tag. DeleteKey does the same, so one short text names the same entry in both.
void InsertKey(TIndexFile& index, const std::string& key, int32_t rec_no) {
  std::string copy = key;
  copy.resize(static_cast<size_t>(std::max(index.KeyLength(), 1)), ' ');
  index.SetUserKey(reinterpret_cast<const uint8_t*>(copy.data()));
  index.SetUserRecNo(rec_no);
  index.InsertUserKey();
}

bool DeleteKey(TIndexFile& index, const std::string& key, int32_t rec_no) {
  std::string copy = key;
  copy.resize(static_cast<size_t>(std::max(index.KeyLength(), 1)), ' ');
  index.SetUserKey(reinterpret_cast<const uint8_t*>(copy.data()));
  index.SetUserRecNo(rec_no);
  return index.DeleteUserKey();
}

std::vector<IndexEntry> TagEntries(TIndexFile& index) {
  std::vector<IndexEntry> entries;
  // A negative SelectedTag is taken as tag 0.
  const TTagCheckResult result = CheckTag(index, std::max(index.SelectedTag(), 0), [&](int32_t rec_no, auto key) {
    entries.push_back({rec_no, std::string(key.begin(), key.end())});
  });
  if (!result.ok) throw std::runtime_error(result.problem);
  return entries;
}

std::string CheckSelectedTag(TIndexFile& index) {
  const TTagCheckResult result = CheckTag(index, std::max(index.SelectedTag(), 0));
  return result.ok ? std::string() : result.problem;
}

std::vector<std::string> RangeKeys(TIndexFile& index) {
  std::vector<std::string> keys;
  index.RootPage()->GoFirst();
  TIndexPage* leaf = index.LeafPage();
  // The start may stand before the first entry of the range; one step forward reaches it, or shows
  // that the range is empty.
  if (leaf->RecNoInBounds() < 0 && !leaf->StepForward()) return keys;
  const size_t key_length = static_cast<size_t>(std::max(index.KeyLength(), 0));
  do {
    // Fetched again on every round, since a step can move on to another leaf.
    leaf = index.LeafPage();
    if (leaf->RecNoInBounds() < 0) break;
    keys.emplace_back(reinterpret_cast<const char*>(leaf->CurrentKey()), key_length);
  } while (leaf->StepForward() && keys.size() < 100000);
  return keys;
}

std::string PaddedKey(const std::string& text, size_t length) {
  std::string key = text;
  key.resize(length, ' ');
  return key;
}

// 42 gives "K00042" and 14 blanks. Order holds from 0 to 99999; "K100000" would sort before
// "K99999".
std::string NumberedKey(int n) {
  char text[21];
  std::snprintf(text, sizeof text, "K%05d", n);
  return PaddedKey(text, 20);
}

}  // namespace pagorix::testing
