// The whole-table index check: clean on tables whose tags key maintenance
// kept, the first difference named when a record changes behind the
// index's back, and the teardown check of a test folder finding tables in
// subfolders, pairing single-index files with their table and leaving out
// what a test names.
#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "dbf/Dbf_DbfFile.h"
#include "dbf/Dbf_TableCheck.h"
#include "support/table_check.h"
#include "support/table_support.h"
#include "support/temp_dir.h"

namespace pagorix::dbf {
namespace {

using dataset::ftString;
using testing::TempDir;

// A table `path` with a production index of tags NAME and CODE (primary)
// and, when `ndx` is given, a single-index file over NAME; holding
// (name, code) records.
void MakeTable(const std::string& path, const std::vector<std::pair<std::string, std::string>>& rows,
               const std::string& ndx = "", TIndexOptions name_options = 0) {
  testing::CreateTable(path, dlBase4, {{"NAME", ftString, 8, 0}, {"CODE", ftString, 4, 0}});
  TDbfFile table(path);
  table.SetMode(pmExclusiveOpen);
  table.Open();
  table.OpenIndex("NAME", "NAME", name_options, true);
  table.OpenIndex("CODE", "CODE", ixPrimary, true);
  if (!ndx.empty()) table.OpenIndex(ndx, "NAME", 0, true);
  std::vector<uint8_t> image(static_cast<size_t>(table.RecordSize()));
  for (const auto& [name, code] : rows) {
    table.BlankRecord(image);
    for (const auto& [field, text] : {std::pair{"NAME", name}, std::pair{"CODE", code}}) {
      std::string value = text + '\0';
      ASSERT_TRUE(table.EncodeField(table.FindField(field)->Index(), ftString, image,
                                    std::span(reinterpret_cast<const uint8_t*>(value.data()), value.size())));
    }
    ASSERT_TRUE(table.AppendRecord(image));
  }
  table.Close();
}

// Overwrites the first bytes of record `rec_no`'s NAME without the index.
void ChangeNameBehindTheIndex(const std::string& path, int rec_no, const std::string& name) {
  std::vector<uint8_t> file = testing::ReadFileBytes(path);
  const size_t header = file[8] | file[9] << 8;
  const size_t record = file[10] | file[11] << 8;
  std::copy(name.begin(), name.end(), file.begin() + static_cast<ptrdiff_t>(header + (rec_no - 1) * record + 1));
  testing::WriteFileBytes(path, file);
}

// Record `rec_no`'s deletion flag, set behind the index.
void MarkDeletedBehindTheIndex(const std::string& path, int rec_no) {
  std::vector<uint8_t> file = testing::ReadFileBytes(path);
  const size_t header = file[8] | file[9] << 8;
  const size_t record = file[10] | file[11] << 8;
  file[header + static_cast<size_t>(rec_no - 1) * record] = '*';
  testing::WriteFileBytes(path, file);
}

// The header's record count, set behind the index.
void SetRecordCountBehindTheIndex(const std::string& path, uint32_t count) {
  std::vector<uint8_t> file = testing::ReadFileBytes(path);
  for (size_t i = 0; i < 4; ++i) file[kHeaderRecordCount + i] = static_cast<uint8_t>(count >> (8 * i));
  testing::WriteFileBytes(path, file);
}

// The table cut to its first `count` records behind the index.
void CutBehindTheIndex(const std::string& path, uint32_t count) {
  std::vector<uint8_t> file = testing::ReadFileBytes(path);
  const size_t header = file[8] | file[9] << 8;
  const size_t record = file[10] | file[11] << 8;
  file.resize(header + count * record);
  file.push_back(0x1A);
  testing::WriteFileBytes(path, file);
  SetRecordCountBehindTheIndex(path, count);
}

// A record appended behind the index: a copy of record `from` with NAME
// `name`, the header's count raised.
void AppendBehindTheIndex(const std::string& path, int from, const std::string& name) {
  std::vector<uint8_t> file = testing::ReadFileBytes(path);
  const size_t header = file[8] | file[9] << 8;
  const size_t record = file[10] | file[11] << 8;
  const uint32_t count = file[4] | file[5] << 8 | file[6] << 16 | static_cast<uint32_t>(file[7]) << 24;
  std::vector<uint8_t> image(file.begin() + static_cast<ptrdiff_t>(header + (from - 1) * record),
                             file.begin() + static_cast<ptrdiff_t>(header + from * record));
  std::fill(image.begin() + 1, image.begin() + 9, ' ');
  std::copy(name.begin(), name.end(), image.begin() + 1);
  file.resize(header + count * record);
  file.insert(file.end(), image.begin(), image.end());
  file.push_back(0x1A);
  testing::WriteFileBytes(path, file);
  SetRecordCountBehindTheIndex(path, count + 1);
}

// Each way a table and its tags come apart is named, the first difference
// of each tag that does not hold, for tags of every kind: duplicates
// allowed (NAME), first record of each key only (NAME unique), duplicates
// refused (CODE).
TEST(TableCheck, EachDifferenceIsNamed) {
  struct Case {
    const char* what;
    TIndexOptions name_options;
    std::function<void(const std::string&)> change;
    std::string difference;
  };
  const std::vector<Case> cases = {
      {"a key changed", 0, [](const std::string& t) { ChangeNameBehindTheIndex(t, 2, "zed"); },
       "tag NAME: record 2 is listed with key 'ann     ', its key is 'zed     '"},
      {"a record appended without its keys", 0, [](const std::string& t) { AppendBehindTheIndex(t, 1, "dan"); },
       "tag NAME: record 4 is missing (its key is 'dan     ')\ntag CODE: record 4 is missing (its key is 'b1  ')"},
      {"a record cut off the table", 0, [](const std::string& t) { CutBehindTheIndex(t, 2); },
       "tag NAME: lists record 3, which the table does not have\n"
       "tag CODE: lists record 3, which the table does not have"},
      {"a record marked deleted in a tag that refuses duplicates", 0,
       [](const std::string& t) { MarkDeletedBehindTheIndex(t, 1); },
       "tag CODE: record 1 is marked deleted but still listed"},
      {"the listed holder of a unique key changed", ixUnique,
       [](const std::string& t) { ChangeNameBehindTheIndex(t, 1, "cid"); }, "tag NAME: key 'bob     ' is missing"},
      {"an earlier record took a unique key", ixUnique,
       [](const std::string& t) { ChangeNameBehindTheIndex(t, 1, "ann"); },
       "tag NAME: key 'ann     ' is listed with record 2, but record 1 has it first"},
      {"a record appended with a new unique key", ixUnique,
       [](const std::string& t) { AppendBehindTheIndex(t, 1, "dan"); },
       "tag NAME: key 'dan     ' is missing\ntag CODE: record 4 is missing (its key is 'b1  ')"},
      {"a record appended with a unique key listed already: only the tag refusing duplicates misses it", ixUnique,
       [](const std::string& t) { AppendBehindTheIndex(t, 2, "ann"); },
       "tag CODE: record 4 is missing (its key is 'a1  ')"},
      {"a record cut off that was no first holder of its unique key", ixUnique,
       [](const std::string& t) { CutBehindTheIndex(t, 2); },
       "tag CODE: lists record 3, which the table does not have"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    TempDir dir;
    dir.SkipIndexCheck("the table is changed behind its index's back");
    const std::string table = dir.File("t.dbf");
    MakeTable(table, {{"bob", "b1"}, {"ann", "a1"}, {"bob", "b2"}}, "", c.name_options);
    ASSERT_EQ(CheckTableFile(table), "");
    c.change(table);
    EXPECT_EQ(CheckTableFile(table), c.difference);
  }
}

// The quick check looks at the newest records alone: what was appended
// behind the index's back is found, an older record changed is left to the
// whole check.
TEST(TableCheck, TheNewestRecordsAreCheckedAlone) {
  TempDir dir;
  dir.SkipIndexCheck("the table is changed behind its index's back");
  const std::string path = dir.File("t.dbf");
  MakeTable(path, {{"bob", "b1"}, {"ann", "a1"}, {"bob", "b2"}, {"cid", "c1"}}, dir.File("t.ndx"));
  const auto quick = [&](int32_t newest) {
    TDbfFile table(path);
    table.SetMode(pmReadOnly);
    table.Open();
    EXPECT_TRUE(table.OpenIndex(dir.File("t.ndx"), "", 0, false));
    return CheckNewestRecords(table, newest);
  };
  EXPECT_EQ(quick(2), "");
  EXPECT_EQ(quick(100), "");
  ChangeNameBehindTheIndex(path, 1, "amy");
  EXPECT_EQ(quick(3), "") << "record 1 is not among the newest three";
  EXPECT_EQ(quick(4), "tag NAME: record 1 is missing (its key is 'amy     ')");
  EXPECT_NE(CheckTableFile(path), "");
  ChangeNameBehindTheIndex(path, 1, "bob");
  AppendBehindTheIndex(path, 2, "dan");
  EXPECT_EQ(quick(1), "tag NAME: record 5 is missing (its key is 'dan     ')");
  // A single-index file restored from before the last record was appended.
  MakeTable(path, {{"bob", "b1"}, {"ann", "a1"}}, dir.File("t.ndx"));
  std::filesystem::copy_file(dir.File("t.ndx"), dir.File("backup.ndx"));
  MakeTable(path, {{"bob", "b1"}, {"ann", "a1"}, {"cid", "c1"}}, dir.File("t.ndx"));
  EXPECT_EQ(quick(1), "");
  std::filesystem::copy_file(dir.File("backup.ndx"), dir.File("t.ndx"),
                             std::filesystem::copy_options::overwrite_existing);
  EXPECT_EQ(quick(1), "tag t.ndx: record 3 is missing (its key is 'cid     ')");
}

// A check asked to stop says so instead of a result.
TEST(TableCheck, AStoppedCheckSaysSo) {
  TempDir dir;
  MakeTable(dir.File("t.dbf"), {{"bob", "b1"}, {"ann", "a1"}});
  std::stop_source stop;
  stop.request_stop();
  EXPECT_EQ(CheckTableFile(dir.File("t.dbf"), {}, {}, stop.get_token()), kCheckStopped);
  EXPECT_EQ(CheckTableFile(dir.File("t.dbf"), {}, {}, std::stop_source().get_token()), "");
}

TEST(TableCheck, TagsKeptByKeyMaintenanceAreCleanAndListedInOrder) {
  TempDir dir;
  MakeTable(dir.File("t.dbf"), {{"bob", "b1"}, {"ann", "a1"}, {"cid", "c1"}}, dir.File("t.ndx"));
  TDbfFile table(dir.File("t.dbf"));
  table.SetMode(pmExclusiveOpen);
  table.Open();
  ASSERT_TRUE(table.OpenIndex(dir.File("t.ndx"), "", 0, false));
  table.MdxFile()->SelectTagByName("CODE");
  std::vector<std::string> names;
  EXPECT_EQ(CheckTableIndexes(table, [&](const TCheckedTag& tag) {
              names.push_back(tag.name + ":" + std::to_string(tag.entries));
            }),
            "");
  EXPECT_EQ(names, (std::vector<std::string>{"NAME:3", "CODE:3", "t.ndx:3"}));
  // The selection is the one before the check.
  EXPECT_EQ(table.MdxFile()->SelectedTagName(), "CODE");
  EXPECT_TRUE(table.MdxFile()->TagReady());
}

TEST(TableCheck, ARecordChangedBehindTheIndexIsTheFirstDifference) {
  TempDir dir;
  dir.SkipIndexCheck("the table is changed behind its index's back");
  MakeTable(dir.File("t.dbf"), {{"bob", "b1"}, {"ann", "a1"}});
  EXPECT_EQ(CheckTableFile(dir.File("t.dbf")), "");
  ChangeNameBehindTheIndex(dir.File("t.dbf"), 2, "zed");
  EXPECT_EQ(CheckTableFile(dir.File("t.dbf")),
            "tag NAME: record 2 is listed with key 'ann     ', its key is 'zed     '");
  EXPECT_EQ(CheckTableFile(dir.File("t.dbf"), {dir.File("none.ndx")}),
            "index file " + dir.File("none.ndx") + " does not exist");
}

TEST(TableCheck, TheFolderCheckNamesTheTableAndPairsSingleIndexFiles) {
  TempDir dir;
  dir.SkipIndexCheck("the tables are changed behind their indexes' backs");
  std::filesystem::create_directory(dir.File("data"));
  MakeTable(dir.File("data/a.dbf"), {{"bob", "b1"}}, dir.File("data/a.ndx"));
  MakeTable(dir.File("b.dbf"), {{"ann", "a1"}}, dir.File("b.ndx"));
  // Not a table, and without an index flag: never opened.
  std::vector<uint8_t> junk(40, 'x');
  junk[kHeaderIndexFlag] = 0;
  testing::WriteFileBytes(dir.File("c.dbf"), junk);
  EXPECT_TRUE(testing::CheckTablesIn(dir.path()).empty());

  // A single-index file is checked with the only table of its folder, or
  // with the table of its name; a file the test names is left out.
  testing::WriteFileBytes(dir.File("data/a.ndx"), testing::ReadFileBytes(dir.File("b.ndx")));
  std::vector<testing::TableDifference> found = testing::CheckTablesIn(dir.path());
  ASSERT_EQ(found.size(), 1u);
  EXPECT_EQ(found[0].table, "data/a.dbf");
  EXPECT_EQ(found[0].difference, "tag a.ndx: record 1 is listed with key 'ann     ', its key is 'bob     '");
  EXPECT_TRUE(testing::CheckTablesIn(dir.path(), {dir.File("data/a.ndx")}).empty());

  ChangeNameBehindTheIndex(dir.File("b.dbf"), 1, "amy");
  found = testing::CheckTablesIn(dir.path(), {dir.File("data/a.ndx")});
  ASSERT_EQ(found.size(), 1u);
  EXPECT_EQ(found[0].table, "b.dbf");
  // Every tag that does not hold is named, a line each.
  EXPECT_EQ(found[0].difference,
            "tag NAME: record 1 is listed with key 'ann     ', its key is 'amy     '\n"
            "tag b.ndx: record 1 is listed with key 'ann     ', its key is 'amy     '");
}

}  // namespace
}  // namespace pagorix::dbf
