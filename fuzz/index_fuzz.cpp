// libFuzzer target: an arbitrary index file is opened without its table
// and read every way a reader can: each tag's path walked forwards and
// back, searched for keys taken from the input, positioned by sequence
// number, ranged, and checked by the tree checker. A copy is then opened
// for writing and a few keys are inserted into and deleted from its first
// tags. Last, a multiple-index file becomes the production index of a
// sound table: the table must open whatever the index holds (the index set
// aside when it cannot be used), and a rebuild must leave indexes that
// check clean.
// Input: one byte choosing the kind (even: multiple-index ".mdx", odd:
// single-index ".ndx"), then the index file's bytes.
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <exception>
#include <string>
#include <tuple>
#include <vector>

#include "dbf/Dbf_DbfFile.h"
#include "dbf/Dbf_IdxFile.h"
#include "dbf/Dbf_TableCheck.h"
#include "fuzz_files.h"

namespace {

const std::string& Folder() { return pagorix::fuzz::InputFolder("index-fuzz"); }

using pagorix::fuzz::WriteFile;

using namespace pagorix::dbf;

void Walk(TIndexFile& index) {
  TIndexPage* root = index.RootPage();
  if (!root) return;
  root->GoFirst();
  for (int steps = 0; steps < 3000 && index.LeafPage()->StepForward(); ++steps) {
    index.LeafPage()->RecNoInBounds();
    index.SequenceNumber();
  }
  for (int steps = 0; steps < 100 && index.LeafPage()->StepBack(); ++steps) index.LeafPage()->RecNoInBounds();
  root->GoLast();
  index.SequenceCount();
  index.SetSequenceNumber(1);
  index.SetSequenceNumber(index.SequenceCount() / 2 + 1);
}

void Seek(TIndexFile& index, const uint8_t* data, size_t size) {
  std::array<uint8_t, kMaxIndexKeyLength + 1> key{};
  std::memcpy(key.data(), data, std::min(size, key.size() - 1));
  index.SetUserKey(key.data());
  for (int32_t mode : {-2, 1, 7}) {
    index.SetUserRecNo(mode);
    index.LocateKey(false);
  }
  index.SetRangeLow();
  index.SetRangeHigh();
  Walk(index);
  index.SetKeyRange(key.data(), key.data());
  Walk(index);
  index.ClearRange();
}

void Change(TIndexFile& index, const uint8_t* data, size_t size) {
  std::array<uint8_t, kMaxIndexKeyLength + 1> key{};
  for (int32_t i = 0; i < 24; ++i) {
    const size_t at = size == 0 ? 0 : (static_cast<size_t>(i) * 7) % size;
    std::memcpy(key.data(), data + at, std::min(size - at, key.size() - 1));
    key[0] = static_cast<uint8_t>(key[0] + i);
    index.SetUserKey(key.data());
    index.SetUserRecNo(i + 1);
    if (i % 3 == 2)
      index.DeleteUserKey();
    else
      index.InsertUserKey();
  }
}

// A sound table of 40 records whose production index is `mdx`: it opens,
// and a rebuild leaves indexes that check clean (unless the index's keys
// are ordered by a locale this system lacks, which no rebuild mends).
void RepairAsProductionIndex(const uint8_t* mdx, size_t size) {
  static const std::vector<uint8_t> table_bytes = [] {
    const std::string path = Folder() + "/sound.dbf";
    TDbfFieldDefs defs;
    for (const auto& [name, letter, width] : {std::tuple{"NAME", 'C', 10}, std::tuple{"NUM", 'N', 8}}) {
      TDbfFieldDef& def = defs.Add();
      def.SetFieldName(name);
      def.SetNativeFieldType(letter);
      def.SetSize(width);
    }
    CreateTableFile(path, dlBase4, defs);
    TDbfFile table(path);
    table.SetMode(pmExclusiveOpen);
    table.Open();
    std::vector<uint8_t> record(static_cast<size_t>(table.RecordSize()));
    for (int i = 0; i < 40; ++i) {
      table.BlankRecord(record);
      char text[32];
      std::snprintf(text, sizeof text, "n%-9d%8d", i % 13, i * 37 % 101 - 50);  // NAME, then NUM
      std::memcpy(record.data() + 1, text, 18);
      table.AppendRecord(record);
    }
    table.Close();
    std::vector<uint8_t> bytes;
    FILE* file = std::fopen(path.c_str(), "rb");
    for (int c; file && (c = std::fgetc(file)) != EOF;) bytes.push_back(static_cast<uint8_t>(c));
    if (file) std::fclose(file);
    bytes.at(28) = 1;  // the production index flag
    return bytes;
  }();
  const std::string table_path = Folder() + "/p.dbf";
  WriteFile(table_path, table_bytes.data(), table_bytes.size());
  WriteFile(Folder() + "/p.mdx", mdx, size);
  {
    TDbfFile table(table_path);
    table.SetMode(pmReadOnly);
    table.Open();  // a damaged index never keeps the table from opening
    if (!table.Opened() || table.RecordCount() != 40) __builtin_trap();
  }
  TDbfFile table(table_path);
  table.SetMode(pmExclusiveOpen);
  table.Open();
  bool refused = false;
  try {
    table.RepairIndexes();
  } catch (const EDbfError&) {
    refused = table.IndexSetAside();  // a locale this system lacks: nothing rebuilt
  }
  table.Close();
  if (!refused && !CheckTableFile(table_path).empty()) __builtin_trap();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1) return 0;
  const std::string path = Folder() + (data[0] % 2 == 0 ? "/t.mdx" : "/t.ndx");
  WriteFile(path, data + 1, size - 1);
  try {
    TIndexFile index(nullptr, path);
    index.SetMode(pmReadOnly);
    index.Open();
    const int tags = std::min(index.TagCount(), kMaxTagCount);
    for (int i = 0; i < tags; ++i) {
      try {
        index.PointAtTag(i);
        CheckTag(index, i);
        Walk(index);
        Seek(index, data + 1, size - 1);
      } catch (const std::exception&) {
        // A damaged tag is refused with an error; the others are still read.
      }
    }
  } catch (const std::exception&) {
    // Refusing a damaged file with an error is the expected outcome.
  }
  const std::string copy = Folder() + (data[0] % 2 == 0 ? "/w.mdx" : "/w.ndx");
  WriteFile(copy, data + 1, size - 1);
  try {
    TIndexFile index(nullptr, copy);
    index.SetMode(pmExclusiveOpen);
    index.Open();
    const int tags = std::min(index.TagCount(), 3);
    for (int i = 0; i < tags; ++i) {
      try {
        index.PointAtTag(i);
        Change(index, data + 1, size - 1);
        CheckTag(index, i);
      } catch (const std::exception&) {
      }
    }
    index.Close();
  } catch (const std::exception&) {
  }
  if (data[0] % 2 == 0) RepairAsProductionIndex(data + 1, size - 1);
  return 0;
}
