// Helpers for index tests: a table with an index file beside it, records
// made from field values, and the entries of a tag as the tree checker
// walks them.
#pragma once

#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "dbf/Dbf_DbfFile.h"
#include "dbf/Dbf_IdxFile.h"
#include "support/table_support.h"
#include "support/temp_dir.h"

namespace pagorix::testing {

struct IndexEntry {
  int32_t rec_no;
  std::string key;
  friend bool operator==(const IndexEntry&, const IndexEntry&) = default;
};

// A table (created with `fields` at `level`, opened exclusively) and an
// index file `index_name` beside it, created empty.
class IndexedTable {
 public:
  // Keys put in by hand need not match the records, so the folder's check
  // leaves such an index file out; keys kept by key maintenance must.
  enum KeySource { kKeysByHand, kKeysByMaintenance };

  IndexedTable(const std::vector<FieldSpec>& fields, const std::string& index_name = "t.mdx",
               dbf::TDbfLevel level = dbf::dlBase3, const std::string& table_name = "t.dbf",
               KeySource keys = kKeysByHand);
  ~IndexedTable();

  dbf::TDbfFile& table() { return *table_; }
  dbf::TIndexFile& index() { return *index_; }
  const std::string& table_path() const { return table_path_; }
  const std::string& index_path() const { return index_path_; }
  const TempDir& dir() const { return dir_; }

  // Closes the index file (writing it) and opens it again in `mode`.
  void ReopenIndex(dbf::TPagedFileMode mode = dbf::pmExclusiveOpen);
  void CloseIndex();

  // A blank record with text field values set ({field name, text}).
  std::vector<uint8_t> Record(const std::vector<std::pair<std::string, std::string>>& values);

 private:
  TempDir dir_;
  std::string table_path_;
  std::string index_path_;
  std::unique_ptr<dbf::TDbfFile> table_;
  std::unique_ptr<dbf::TIndexFile> index_;
};

// Inserts (key, rec_no) into the selected tag through its key maintenance step.
void InsertKey(dbf::TIndexFile& index, const std::string& key, int32_t rec_no);
bool DeleteKey(dbf::TIndexFile& index, const std::string& key, int32_t rec_no);

// The selected tag's entries in tree order, or the checker's complaint.
std::vector<IndexEntry> TagEntries(dbf::TIndexFile& index);
// CheckTag of the selected tag; "" when it holds.
std::string CheckSelectedTag(dbf::TIndexFile& index);

// The keys of the selected tag's range, walked from its start (at most
// 100,000, so that a broken chain of leaves ends the walk).
std::vector<std::string> RangeKeys(dbf::TIndexFile& index);

// A key of the tag's key length: text padded with blanks.
std::string PaddedKey(const std::string& text, size_t length);
// The key of a 20-byte character tag for number n: "K", n in five digits
// and blanks, so that the keys of rising numbers rise.
std::string NumberedKey(int n);

}  // namespace pagorix::testing
