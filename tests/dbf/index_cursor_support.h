// Helpers for the index tests: a table file with an index file beside it
// that the test keeps in step through key maintenance, record images built
// field by field, and the entries of a tag read back through the tree
// checker.
#pragma once

#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "dbf/Dbf_DbfFile.h"
#include "dbf/Dbf_IdxCur.h"
#include "dbf/Dbf_IdxFile.h"
#include "support/index_support.h"
#include "support/table_support.h"
#include "support/temp_dir.h"

namespace pagorix::testing {

// One leaf entry of a tag: its record number and key bytes.
using TagEntry = IndexEntry;

// The tree checker over tag `position`, with that tag selected while it
// walks (the page objects read their node geometry from the selected tag);
// the selection is restored afterwards.
inline dbf::TTagCheckResult CheckTagSelected(
    dbf::TIndexFile& index, int position,
    const std::function<void(int32_t rec_no, std::span<const uint8_t> key)>& on_entry = {}) {
  const int selected = index.SelectedTag();
  const bool ready = index.TagReady();
  index.PointAtTag(position);
  const dbf::TTagCheckResult result = dbf::CheckTag(index, position, on_entry);
  if (ready)
    index.SelectTag(selected);
  else
    index.PointAtTag(selected);
  return result;
}

// Every entry of tag `position` in tree order; fails the test when the tree
// checker finds a problem.
inline std::vector<TagEntry> TagEntries(dbf::TIndexFile& index, int position) {
  std::vector<TagEntry> entries;
  const dbf::TTagCheckResult result =
      CheckTagSelected(index, position, [&](int32_t rec_no, std::span<const uint8_t> key) {
        entries.push_back({rec_no, std::string(reinterpret_cast<const char*>(key.data()), key.size())});
      });
  EXPECT_TRUE(result.ok) << "tag " << position << ": " << result.problem;
  return entries;
}

// The record numbers of a tag's entries in tree order.
inline std::vector<int32_t> TagRecNos(dbf::TIndexFile& index, int position) {
  std::vector<int32_t> numbers;
  for (const TagEntry& entry : TagEntries(index, position)) numbers.push_back(entry.rec_no);
  return numbers;
}

// A table opened exclusively, and an index file over it that the test
// creates and keeps in step through the index file's key maintenance (the
// table file does not know it): the folder's check holds its tags to the
// records when the test ends.
class MaintainedIndexTable : public IndexedTable {
 public:
  MaintainedIndexTable(const std::vector<FieldSpec>& fields, const std::string& index_name,
                       dbf::TDbfLevel level = dbf::dlBase4)
      : IndexedTable(fields, index_name, level, "t.dbf", IndexedTable::kKeysByMaintenance) {
    index().SetAutoCreate(true);
  }

  std::vector<uint8_t> Blank() {
    std::vector<uint8_t> image(static_cast<size_t>(table().RecordSize()));
    table().BlankRecord(image);
    return image;
  }

  void PutText(std::vector<uint8_t>& image, const char* field, std::string text) {
    text.push_back('\0');
    ASSERT_TRUE(table().EncodeField(table().FindField(field)->Index(), dataset::ftString, image,
                                    std::span(reinterpret_cast<const uint8_t*>(text.data()), text.size())));
  }
  template <typename T>
  void Put(std::vector<uint8_t>& image, const char* field, dataset::TFieldType type, T value) {
    ASSERT_TRUE(table().EncodeField(table().FindField(field)->Index(), type, image,
                                    std::span(reinterpret_cast<const uint8_t*>(&value), sizeof value)));
  }

  // Appends the image to the table and its keys to the index file; the new
  // record's number.
  int32_t Append(std::vector<uint8_t> image) {
    table().AppendRecord(image);
    const int32_t rec_no = table().RecordCount();
    index().InsertKeys(rec_no, image);
    return rec_no;
  }

  std::vector<uint8_t> Read(int32_t rec_no) {
    std::vector<uint8_t> image(static_cast<size_t>(table().RecordSize()));
    table().ReadRecord(rec_no, image);
    return image;
  }

  // Replaces record `rec_no` with `image`, keys first.
  void Edit(int32_t rec_no, const std::vector<uint8_t>& image) {
    const std::vector<uint8_t> old = Read(rec_no);
    index().UpdateKeys(rec_no, old, image);
    table().WriteRecord(rec_no, image);
  }
};

}  // namespace pagorix::testing
