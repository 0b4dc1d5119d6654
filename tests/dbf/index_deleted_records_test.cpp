// Records marked deleted and a tag that rejects duplicates: the tag lists
// no such record, whatever edits it receives, and lists it again once the
// mark is taken away; the other tags keep every record.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "dbf/Dbf.h"
#include "dbf/Dbf_TableCheck.h"
#include "index_cursor_support.h"
#include "support/temp_dir.h"

namespace pagorix::dbf {
namespace {

using testing::TagRecNos;

class DeletedRecords : public ::testing::Test {
 protected:
  void SetUp() override {
    table_.AddField<dataset::TStringField>("CODE", 4);
    table_.AddField<dataset::TStringField>("NAME", 6);
    table_.Indexes().Add("CODE", "CODE", ixPrimary);
    table_.Indexes().Add("NAME", "NAME");
    table_.SetFilePath(dir_.path());
    table_.SetTableName("d.dbf");
    table_.SetExclusive(true);
    table_.SetShowDeleted(true);
    table_.Open();
    Add("a1", "ann");
    Add("b2", "bob");
  }

  void Add(const std::string& code, const std::string& name) {
    table_.Append();
    table_.FieldByName("CODE").SetAsString(code);
    table_.FieldByName("NAME").SetAsString(name);
    table_.Post();
  }

  TIndexFile& Mdx() { return *table_.DbfFile()->MdxFile(); }
  std::vector<int32_t> Listed(const char* tag) { return TagRecNos(Mdx(), Mdx().TagPosition(tag)); }

  testing::TempDir dir_;
  TDbf table_;
};

TEST_F(DeletedRecords, AnEditOfADeletedRecordGivesTheRejectingTagNoKey) {
  table_.First();
  table_.Delete();
  ASSERT_EQ(Listed("CODE"), (std::vector<int32_t>{2}));
  table_.First();
  ASSERT_TRUE(table_.RecordDeleted());
  table_.Edit();
  table_.FieldByName("CODE").SetAsString("z9");
  table_.FieldByName("NAME").SetAsString("zoe");
  table_.Post();
  EXPECT_EQ(Listed("CODE"), (std::vector<int32_t>{2}));
  EXPECT_EQ(Listed("NAME"), (std::vector<int32_t>{2, 1}));
  EXPECT_EQ(CheckTableIndexes(*table_.DbfFile()), "");
  // The deleted record holds no code: a new record may take it.
  Add("z9", "zed");
  EXPECT_EQ(Listed("CODE"), (std::vector<int32_t>{2, 3}));
}

TEST_F(DeletedRecords, TakingTheMarkAwayListsTheRecordAgain) {
  table_.First();
  table_.Delete();
  TDbfFile& file = *table_.DbfFile();
  std::vector<uint8_t> image(static_cast<size_t>(file.RecordSize()));
  file.LockRecordForEdit(1, image);
  ASSERT_EQ(image[0], '*');
  image[0] = ' ';
  file.PostEdit(1, image);
  EXPECT_EQ(Listed("CODE"), (std::vector<int32_t>{1, 2}));
  EXPECT_EQ(CheckTableIndexes(file), "");

  // Taken away onto a code another record holds: refused, nothing changes.
  table_.Last();
  table_.Delete();
  Add("b2", "bea");
  file.LockRecordForEdit(2, image);
  image[0] = ' ';
  EXPECT_THROW(file.PostEdit(2, image), EDbfError);
  file.UnlockPage(2);
  EXPECT_EQ(Listed("CODE"), (std::vector<int32_t>{1, 3}));
  EXPECT_EQ(CheckTableIndexes(file), "");
}

TEST_F(DeletedRecords, ARebuildLeavesDeletedRecordsOutOfTheRejectingTag) {
  // Record 1 gives up its code, which record 3 then takes.
  table_.First();
  table_.Delete();
  Add("a1", "amy");
  TDbfFile& file = *table_.DbfFile();
  ASSERT_NO_THROW(file.RebuildIndex(Mdx(), ""));
  Mdx().SelectTagByName("CODE");
  EXPECT_EQ(Listed("CODE"), (std::vector<int32_t>{3, 2}));
  EXPECT_EQ(Listed("NAME"), (std::vector<int32_t>{3, 1, 2}));
  EXPECT_EQ(CheckTableIndexes(file), "");
}

}  // namespace
}  // namespace pagorix::dbf
