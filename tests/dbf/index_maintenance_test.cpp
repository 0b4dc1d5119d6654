// Key maintenance over the tags of an index file: appends, edits and
// deletion marks reach every tag; tags that reject duplicates raise the key
// violation and lose the keys of records marked deleted; first-only tags
// skip duplicates; a failure part-way leaves every tag as it was.
#include <gtest/gtest.h>

#include <stdexcept>
#include <string>
#include <vector>

#include "dbf/Dbf_IdxCur.h"
#include "index_cursor_support.h"

namespace pagorix::dbf {
namespace {

using namespace dataset;
using testing::FieldSpec;
using testing::MaintainedIndexTable;
using testing::TagRecNos;

const std::vector<FieldSpec> kFields = {FieldSpec{"CODE", ftString, 6, 0}, FieldSpec{"NAME", ftString, 10, 0},
                                        FieldSpec{"NUM", ftInteger, 6, 0}};

class KeyMaintenance : public ::testing::Test {
 protected:
  KeyMaintenance() : t_(kFields, "t.mdx") {}

  std::vector<uint8_t> Image(const std::string& code, const std::string& name, int32_t num = 0) {
    std::vector<uint8_t> image = t_.Blank();
    t_.PutText(image, "CODE", code);
    t_.PutText(image, "NAME", name);
    t_.Put(image, "NUM", ftInteger, num);
    return image;
  }

  // Three tags: NAME allows duplicates, CODE rejects them, NUM lists only
  // the first record of each value.
  void AddTags() {
    t_.index().AddTag("NAME", "NAME", 0);
    t_.index().AddTag("CODE", "CODE", ixPrimary);
    t_.index().AddTag("NUM", "NUM", ixUnique);
    ASSERT_FALSE(t_.index().SelectedTagOnly());
  }

  int Tag(const char* name) { return t_.index().TagPosition(name); }

  MaintainedIndexTable t_;
};

TEST_F(KeyMaintenance, AppendsReachEveryTagOfTheFile) {
  AddTags();
  t_.Append(Image("c2", "bob", 1));
  t_.Append(Image("c1", "amy", 2));
  t_.Append(Image("c3", "amy", 1));
  EXPECT_EQ(TagRecNos(t_.index(), Tag("NAME")), (std::vector<int32_t>{2, 3, 1}));
  EXPECT_EQ(TagRecNos(t_.index(), Tag("CODE")), (std::vector<int32_t>{2, 1, 3}));
  // The second record with NUM 1 is accepted by the table, not listed.
  EXPECT_EQ(TagRecNos(t_.index(), Tag("NUM")), (std::vector<int32_t>{1, 2}));
  // The selection is what it was before the appends (the last tag added).
  EXPECT_EQ(t_.index().SelectedTag(), Tag("NUM"));
}

TEST_F(KeyMaintenance, KeyViolationNamesTheTagAndLeavesNoKeyInAnyTag) {
  AddTags();
  t_.Append(Image("c1", "amy", 1));
  t_.Append(Image("c2", "bob", 2));
  try {
    t_.index().InsertKeys(3, Image("c2", "cid", 3));
    FAIL() << "a duplicate CODE was accepted";
  } catch (const EDbfError& error) {
    EXPECT_STREQ(error.what(), "Key violation. (Key already present in file).\r\nIndex: CODE\r\nRecord=2 Key='c2    '");
  }
  EXPECT_FALSE(t_.index().DeletionMarkMode());
  // The tag before CODE had already received the key; it is gone again.
  EXPECT_EQ(TagRecNos(t_.index(), Tag("NAME")), (std::vector<int32_t>{1, 2}));
  EXPECT_EQ(TagRecNos(t_.index(), Tag("CODE")), (std::vector<int32_t>{1, 2}));
  EXPECT_EQ(TagRecNos(t_.index(), Tag("NUM")), (std::vector<int32_t>{1, 2}));
  EXPECT_EQ(t_.index().SelectedTag(), Tag("NUM"));
}

TEST_F(KeyMaintenance, EditsMoveOnlyChangedKeys) {
  AddTags();
  t_.Append(Image("c1", "amy", 1));
  t_.Append(Image("c2", "bob", 2));
  t_.Append(Image("c3", "cid", 3));
  // NAME changes, CODE and NUM do not.
  t_.Edit(1, Image("c1", "zoe", 1));
  EXPECT_EQ(TagRecNos(t_.index(), Tag("NAME")), (std::vector<int32_t>{2, 3, 1}));
  EXPECT_EQ(TagRecNos(t_.index(), Tag("CODE")), (std::vector<int32_t>{1, 2, 3}));
  EXPECT_EQ(TagRecNos(t_.index(), Tag("NUM")), (std::vector<int32_t>{1, 2, 3}));

  // An edit onto an existing CODE is refused and changes no tag: the NAME
  // tag moved its key before CODE refused and has it back.
  EXPECT_THROW(t_.index().UpdateKeys(3, t_.Read(3), Image("c2", "abe", 3)), EDbfError);
  EXPECT_EQ(TagRecNos(t_.index(), Tag("NAME")), (std::vector<int32_t>{2, 3, 1}));
  EXPECT_EQ(TagRecNos(t_.index(), Tag("CODE")), (std::vector<int32_t>{1, 2, 3}));
  const auto codes = testing::TagEntries(t_.index(), Tag("CODE"));
  ASSERT_EQ(codes.size(), 3u);
  EXPECT_EQ(codes[2].key, "c3    ");
}

TEST_F(KeyMaintenance, UnchangedKeysTouchNoNode) {
  t_.index().AddTag("NAME", "NAME", 0);
  t_.Append(Image("c1", "amy"));
  t_.index().Flush();
  const std::vector<uint8_t> before = testing::ReadFileBytes(t_.index_path());
  t_.index().UpdateKeys(1, t_.Read(1), Image("c9", "amy", 7));
  t_.index().Flush();
  EXPECT_EQ(testing::ReadFileBytes(t_.index_path()), before);
}

TEST_F(KeyMaintenance, DeletionMarksRemoveOnlyKeysOfRejectingTags) {
  AddTags();
  t_.Append(Image("c1", "amy", 1));
  t_.Append(Image("c2", "bob", 2));
  std::vector<uint8_t> deleted = t_.Read(2);
  deleted[0] = '*';
  t_.index().RecordMarkedDeleted(2, deleted);
  EXPECT_FALSE(t_.index().DeletionMarkMode());
  EXPECT_EQ(TagRecNos(t_.index(), Tag("NAME")), (std::vector<int32_t>{1, 2}));
  EXPECT_EQ(TagRecNos(t_.index(), Tag("CODE")), (std::vector<int32_t>{1}));
  EXPECT_EQ(TagRecNos(t_.index(), Tag("NUM")), (std::vector<int32_t>{1, 2}));
  // The post that follows the mark changes no key.
  t_.Edit(2, deleted);
  EXPECT_EQ(TagRecNos(t_.index(), Tag("CODE")), (std::vector<int32_t>{1}));
  // The code is free again.
  t_.Append(Image("c2", "cid", 3));
  EXPECT_EQ(TagRecNos(t_.index(), Tag("CODE")), (std::vector<int32_t>{1, 3}));
  // Later appends reach the tags without a uniqueness rule again.
  EXPECT_EQ(TagRecNos(t_.index(), Tag("NAME")), (std::vector<int32_t>{1, 2, 3}));
}

TEST_F(KeyMaintenance, FirstOnlyTagsKeepTheFirstRecordOfAKey) {
  t_.index().AddTag("NUM", "NUM", ixUnique);
  t_.Append(Image("a", "a", 5));
  t_.Append(Image("b", "b", 5));
  EXPECT_EQ(TagRecNos(t_.index(), 0), (std::vector<int32_t>{1}));
  // Removing the keys of the record the tag does not list removes nothing.
  t_.index().DeleteKeys(2, t_.Read(2));
  EXPECT_EQ(TagRecNos(t_.index(), 0), (std::vector<int32_t>{1}));
  // Removing the listed record's key lists the next record that has it.
  t_.index().DeleteKeys(1, t_.Read(1));
  EXPECT_EQ(TagRecNos(t_.index(), 0), (std::vector<int32_t>{2}));
}

// Errors other than key violations (here: a record image too short for
// the later tags' fields) undo the earlier tags' changes as well, and
// switch the deletion-mark mode off again.
TEST_F(KeyMaintenance, AnyErrorPartWayLeavesEveryTagAsItWas) {
  t_.index().AddTag("CODE", "CODE", ixPrimary);  // bytes 1-6 of the record
  t_.index().AddTag("NAME", "NAME", ixPrimary);  // bytes 7-16
  t_.Append(Image("c1", "amy"));
  const std::vector<uint8_t> image = Image("c2", "bob");
  const std::span<const uint8_t> cut = std::span(image).first(8);
  EXPECT_THROW(t_.index().InsertKeys(2, cut), std::length_error);
  EXPECT_EQ(TagRecNos(t_.index(), Tag("CODE")), (std::vector<int32_t>{1}));
  EXPECT_EQ(TagRecNos(t_.index(), Tag("NAME")), (std::vector<int32_t>{1}));

  std::vector<uint8_t> deleted = t_.Read(1);
  deleted[0] = '*';
  EXPECT_THROW(t_.index().RecordMarkedDeleted(1, std::span<const uint8_t>(deleted).first(8)), std::length_error);
  EXPECT_FALSE(t_.index().DeletionMarkMode());
  // CODE had given up the key before NAME failed; it has it back.
  EXPECT_EQ(TagRecNos(t_.index(), Tag("CODE")), (std::vector<int32_t>{1}));
  EXPECT_EQ(TagRecNos(t_.index(), Tag("NAME")), (std::vector<int32_t>{1}));
  t_.Append(image);
  EXPECT_EQ(TagRecNos(t_.index(), Tag("CODE")), (std::vector<int32_t>{1, 2}));
  EXPECT_EQ(TagRecNos(t_.index(), Tag("NAME")), (std::vector<int32_t>{1, 2}));
}

TEST_F(KeyMaintenance, AFileWithoutASelectedTagMaintainsNothing) {
  t_.index().AddTag("NAME", "NAME", 0);
  t_.Append(Image("a", "amy"));
  t_.index().Close();
  t_.index().SetMode(pmExclusiveOpen);
  t_.index().Open();
  EXPECT_FALSE(t_.index().TagReady());
  t_.Append(Image("b", "bob"));
  EXPECT_EQ(TagRecNos(t_.index(), 0), (std::vector<int32_t>{1}));
  t_.index().SelectTagByName("name");
  t_.Append(Image("c", "cid"));
  EXPECT_EQ(TagRecNos(t_.index(), 0), (std::vector<int32_t>{1, 3}));
}

}  // namespace
}  // namespace pagorix::dbf
