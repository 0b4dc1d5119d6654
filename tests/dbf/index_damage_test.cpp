// Index files damaged in ways that key maintenance once wrote through: a
// free-block counter below the nodes in use (new nodes were handed out on
// top of live ones), and a key longer than its expression's value (keys
// were read past the record, heap bytes stored in the index). Now the
// counter is reported and passed over, and the tag is refused.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "dbf/Dbf_DbfFile.h"
#include "dbf/Dbf_TableCheck.h"
#include "support/index_bytes.h"
#include "support/table_support.h"
#include "support/temp_dir.h"

namespace pagorix::dbf {
namespace {

using dataset::ftString;
using testing::ReadFileBytes;
using testing::StoreLE32At;
using testing::TempDir;
using testing::WriteFileBytes;

class DamagedIndex : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_.SkipIndexCheck("the index files are damaged on purpose");
    testing::CreateTable(Table(), dlBase4, {{"CODE", ftString, 8, 0}, {"NAME", ftString, 14, 0}});
    TDbfFile table(Table());
    table.SetMode(pmExclusiveOpen);
    table.Open();
    table.OpenIndex("CODE", "CODE", 0, true);
    table.OpenIndex(Ndx(), "NAME", 0, true);
    for (int i = 0; i < 300; ++i) Append(table, i);
    table.Close();
  }

  std::string Table() const { return dir_.File("t.dbf"); }
  std::string Ndx() const { return dir_.File("t.ndx"); }

  static void Append(TDbfFile& table, int i) {
    std::vector<uint8_t> record(static_cast<size_t>(table.RecordSize()));
    table.BlankRecord(record);
    const std::string code = "c" + std::to_string(i * 7919 % 1000), name = "name" + std::to_string(i);
    std::copy(code.begin(), code.end(), record.begin() + 1);
    std::copy(name.begin(), name.end(), record.begin() + 9);
    ASSERT_TRUE(table.AppendRecord(record));
  }

  // 300 more records through both index files, shared as the program shares.
  void AppendMore() {
    TDbfFile table(Table());
    table.SetMode(pmReadWriteOpen);
    table.Open();
    ASSERT_NE(table.OpenIndex(Ndx(), "", 0, false), nullptr);
    for (int i = 300; i < 600; ++i) Append(table, i);
    table.Close();
  }

  TempDir dir_;
};

TEST_F(DamagedIndex, AFreeBlockCounterBelowTheNodesIsReportedAndNeverOverwritesThem) {
  std::vector<uint8_t> mdx = ReadFileBytes(dir_.File("t.mdx"));
  StoreLE32At(mdx, 32, 5);  // NextFreeBlock: inside the first tag's header
  WriteFileBytes(dir_.File("t.mdx"), mdx);
  std::vector<uint8_t> ndx = ReadFileBytes(Ndx());
  StoreLE32At(ndx, 4, 2);  // the single-index file's block counter
  WriteFileBytes(Ndx(), ndx);
  EXPECT_NE(CheckTableFile(Table(), {Ndx()}).find("next free block 5 lies below the blocks in use"), std::string::npos)
      << CheckTableFile(Table(), {Ndx()});
  AppendMore();
  // Every key, old and new, is still there: no node was written over.
  EXPECT_EQ(CheckTableFile(Table(), {Ndx()}), "");
}

TEST_F(DamagedIndex, AKeyLongerThanItsFieldIsRefusedNotReadPastTheRecord) {
  std::vector<uint8_t> mdx = ReadFileBytes(dir_.File("t.mdx"));
  // CODE holds 8 bytes, the record 23: keys of 60 bytes read far past it.
  testing::SetKeyLength(mdx, 0, 60);
  WriteFileBytes(dir_.File("t.mdx"), mdx);
  EXPECT_NE(CheckTableFile(Table()).find("keys of 60 bytes, but the expression gives 8"), std::string::npos)
      << CheckTableFile(Table());
  TDbfFile table(Table());
  table.SetMode(pmReadWriteOpen);
  table.Open();
  std::vector<uint8_t> record(static_cast<size_t>(table.RecordSize()));
  table.BlankRecord(record);
  try {
    table.AppendRecord(record);
    FAIL() << "a record was keyed through a tag that does not fit its expression";
  } catch (const EDbfError& error) {
    EXPECT_NE(std::string(error.what()).find("does not fit its key expression"), std::string::npos) << error.what();
  }
  EXPECT_EQ(table.RecordCount(), 300);
}

}  // namespace
}  // namespace pagorix::dbf
