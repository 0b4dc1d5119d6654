// The whole-table index check: clean on tables whose tags key maintenance
// kept, the first difference named when a record changes behind the
// index's back, and the teardown check of a test folder finding tables in
// subfolders, pairing single-index files with their table and leaving out
// what a test names.
#include <gtest/gtest.h>

#include <filesystem>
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
               const std::string& ndx = "") {
  testing::CreateTable(path, dlBase4, {{"NAME", ftString, 8, 0}, {"CODE", ftString, 4, 0}});
  TDbfFile table(path);
  table.SetMode(pmExclusiveOpen);
  table.Open();
  table.OpenIndex("NAME", "NAME", 0, true);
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
