// Indexes through the table dataset: tags created with the table (the job
// log's main.mdx byte for byte), Indexes rebuilt at open, IndexName
// ordering the dataset, Locate seeking in the active tag and scanning
// without it, key violations out of Post, deletion marks, single-index
// files, a missing production index, and rebuilding every tag.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "dataset/FormatSettings.h"
#include "dbf/Dbf.h"
#include "dbf/Dbf_IdxCur.h"
#include "dbf/Dbf_TableCheck.h"
#include "index_cursor_support.h"
#include "job_log_support.h"
#include "support/job_log_index.h"
#include "support/job_log_table.h"

namespace pagorix::dbf {
namespace {

using dataset::TStringField;
using dataset::Variant;
using testing::ExpectedJobLogIndex;
using testing::ReadFileBytes;
using testing::TagRecNos;
using testing::TempDir;

class DatasetIndexes : public ::testing::Test {
 protected:
  DatasetIndexes() { dataset::SetFormatSettings(dataset::FormatSettingsForLocale("C")); }

  void PrepareJobLog(TDbf& table) const { testing::PrepareJobLog(table, dir_); }
  static void AddJob(TDbf& table, const std::string& key, int64_t pages = 1) { testing::AddJob(table, key, pages); }
  static std::vector<std::string> Keys(TDbf& table) { return testing::JobKeys(table); }

  // A table of codes with a primary tag CODE and a plain tag NAME.
  void PrepareCodes(TDbf& table, TIndexOptions code_options = ixPrimary) const {
    table.AddField<TStringField>("CODE", 5);
    table.AddField<TStringField>("NAME", 10);
    table.Indexes().Add("CODE", "CODE", code_options);
    table.Indexes().Add("NAME", "NAME");
    table.SetFilePath(dir_.path());
    table.SetTableName("codes.dbf");
    table.SetExclusive(true);
  }

  static void AddCode(TDbf& table, const std::string& code, const std::string& name) {
    table.Append();
    table.FieldByName("CODE").SetAsString(code);
    table.FieldByName("NAME").SetAsString(name);
    table.Post();
  }

  TempDir dir_;
};

TEST_F(DatasetIndexes, TheJobLogIsCreatedWithItsProductionIndexByteForByte) {
  testing::CreateJobLogTable(dir_.File("main.dbf"));
  EXPECT_EQ(ReadFileBytes(dir_.File("main.mdx")), ExpectedJobLogIndex());
  EXPECT_EQ(ReadFileBytes(dir_.File("main.dbf"))[28], 1);  // the production index flag
}

TEST_F(DatasetIndexes, OpeningDescribesTheTagsAndAppendsAndEditsKeepThemInStep) {
  TDbf table;
  PrepareJobLog(table);
  table.Open();
  ASSERT_EQ(table.Indexes().Count(), 1);
  EXPECT_EQ(table.Indexes()[0].IndexFile(), "NUM_DATE");
  EXPECT_EQ(table.Indexes()[0].SortField(), "NUM_DATE");
  EXPECT_EQ(table.Indexes()[0].Options(), ixExpression);
  for (const char* key : {"17_20240305", "03_20240305", "42_20240304", "03_20240305"}) AddJob(table, key);

  TIndexFile& mdx = *table.DbfFile()->MdxFile();
  EXPECT_EQ(TagRecNos(mdx, 0), (std::vector<int32_t>{2, 4, 1, 3}));
  // Equal keys stand by record number.
  const auto entries = testing::TagEntries(mdx, 0);
  EXPECT_EQ(entries[0].key, "03_20240305" + std::string(9, ' '));

  // An edit that leaves NUM_DATE alone changes no byte of main.mdx.
  mdx.Flush();
  const std::vector<uint8_t> before = ReadFileBytes(dir_.File("main.mdx"));
  table.First();
  table.Edit();
  table.FieldByName("TOTALPGS").SetAsLargeInt(99);
  table.Post();
  mdx.Flush();
  EXPECT_EQ(ReadFileBytes(dir_.File("main.mdx")), before);
  // One that changes it moves the key.
  table.First();
  table.Edit();
  table.FieldByName("NUM_DATE").SetAsString("99_20240101");
  table.Post();
  EXPECT_EQ(TagRecNos(mdx, 0), (std::vector<int32_t>{2, 4, 3, 1}));
  table.Close();

  // The keys are on disk: a second open sees them in the tag's order.
  TDbf again;
  PrepareJobLog(again);
  again.SetIndexName("NUM_DATE");
  again.Open();
  EXPECT_EQ(Keys(again), (std::vector<std::string>{"03_20240305", "03_20240305", "42_20240304", "99_20240101"}));
  EXPECT_EQ(again.RecordCount(), 4);
}

TEST_F(DatasetIndexes, IndexNameOrdersTheDatasetAndAnUnknownNameMeansPhysicalOrder) {
  TDbf table;
  PrepareJobLog(table);
  table.Open();
  for (const char* key : {"b", "c", "a"}) AddJob(table, key);
  table.SetIndexName("num_date");
  EXPECT_TRUE(table.IndexActive());
  EXPECT_EQ(Keys(table), (std::vector<std::string>{"a", "b", "c"}));
  table.First();
  EXPECT_EQ(table.RecNo(), 1);
  EXPECT_EQ(table.PhysicalRecNo(), 3);
  // Appending with the tag active: the new record takes its place in the order.
  AddJob(table, "ab");
  EXPECT_EQ(table.FieldByName("NUM_DATE").AsString(), "ab");
  EXPECT_EQ(Keys(table), (std::vector<std::string>{"a", "ab", "b", "c"}));
  table.SetIndexName("NOSUCHTAG");
  EXPECT_FALSE(table.IndexActive());
  EXPECT_EQ(Keys(table), (std::vector<std::string>{"b", "c", "a", "ab"}));
}

// Locate on NUM_DATE seeks when the tag is active and scans when it is not;
// both stop on the same record, passing over a deleted one with the key.
TEST_F(DatasetIndexes, LocateSeeksWithTheTagAndScansWithoutItFindingTheSameRecord) {
  TDbf table;
  PrepareJobLog(table);
  table.Open();
  for (int i = 0; i < 300; ++i) AddJob(table, "k" + std::to_string((i * 53) % 300), i);
  AddJob(table, "k150", 1000);  // a second k150, record 301
  // Record with k150 first: find it and mark it deleted.
  ASSERT_TRUE(table.Locate("NUM_DATE", Variant("k150"), 0));
  const int32_t first = table.PhysicalRecNo();
  table.Delete();

  int scrolls = 0;
  table.BeforeScroll = [&](dataset::TDataSet&) { ++scrolls; };
  const auto locate = [&](const char* key) {
    scrolls = 0;
    const bool found = table.Locate("NUM_DATE", Variant(key), 0);
    return std::make_pair(found ? table.PhysicalRecNo() : 0, scrolls);
  };

  table.SetIndexName("");
  const auto [scanned, scan_scrolls] = locate("k150");
  table.SetIndexName("NUM_DATE");
  const auto [sought, seek_scrolls] = locate("k150");
  EXPECT_EQ(scanned, 301);
  EXPECT_EQ(sought, scanned);
  EXPECT_NE(sought, first);
  EXPECT_EQ(table.FieldByName("TOTALPGS").AsInteger(), 1000);
  // The seek moved once; the scan walked the records one by one.
  EXPECT_EQ(seek_scrolls, 1);
  EXPECT_GT(scan_scrolls, 100);

  // Not found either way: false, and the dataset stays where it was.
  EXPECT_EQ(locate("zzz").first, 0);
  EXPECT_EQ(table.PhysicalRecNo(), 301);
  table.SetIndexName("");
  EXPECT_EQ(locate("zzz").first, 0);
  // With options the active tag does not decide: partial keys scan.
  table.SetIndexName("NUM_DATE");
  EXPECT_TRUE(table.Locate("NUM_DATE", Variant("k29"), dataset::loPartialKey));
  EXPECT_EQ(table.FieldByName("NUM_DATE").AsString().substr(0, 3), "k29");
}

TEST_F(DatasetIndexes, KeyViolationsFailThePostAndLeaveNoTrace) {
  TDbf table;
  PrepareCodes(table);
  table.Open();
  AddCode(table, "A1", "anna");
  AddCode(table, "B2", "boris");
  table.Append();
  table.FieldByName("CODE").SetAsString("B2");
  table.FieldByName("NAME").SetAsString("clara");
  try {
    table.Post();
    FAIL() << "a duplicate primary key was posted";
  } catch (const EDbfError& error) {
    EXPECT_STREQ(error.what(), "Key violation. (Key already present in file).\r\nIndex: CODE\r\nRecord=2 Key='B2   '");
  }
  table.Cancel();
  EXPECT_EQ(table.RecordCount(), 2);
  EXPECT_EQ(table.DbfFile()->RecordCount(), 2);
  TIndexFile& mdx = *table.DbfFile()->MdxFile();
  EXPECT_FALSE(mdx.DeletionMarkMode());
  EXPECT_EQ(TagRecNos(mdx, mdx.TagPosition("CODE")), (std::vector<int32_t>{1, 2}));
  EXPECT_EQ(TagRecNos(mdx, mdx.TagPosition("NAME")), (std::vector<int32_t>{1, 2}));

  // An edit onto a taken code fails the same way; the record is unchanged.
  table.First();
  table.Edit();
  table.FieldByName("CODE").SetAsString("B2");
  EXPECT_THROW(table.Post(), EDbfError);
  table.Cancel();
  table.First();
  EXPECT_EQ(table.FieldByName("CODE").AsString(), "A1");

  // Marking the holder deleted frees its code.
  table.Last();
  table.Delete();
  EXPECT_EQ(TagRecNos(mdx, mdx.TagPosition("CODE")), (std::vector<int32_t>{1}));
  EXPECT_EQ(TagRecNos(mdx, mdx.TagPosition("NAME")), (std::vector<int32_t>{1, 2}));
  AddCode(table, "B2", "clara");
  EXPECT_EQ(TagRecNos(mdx, mdx.TagPosition("CODE")), (std::vector<int32_t>{1, 3}));
}

// A first-only (unique) tag lists each key with the lowest-numbered
// record that has it: when that record's key changes, the next record with
// the key is listed, so a seek still finds it and the check agrees.
TEST_F(DatasetIndexes, AFirstOnlyTagListsTheNextRecordWhenTheFirstGivesUpItsKey) {
  TDbf table;
  PrepareCodes(table, ixUnique);
  table.Open();
  AddCode(table, "AAA", "first");
  AddCode(table, "AAA", "second");
  AddCode(table, "AAA", "third");
  table.SetIndexName("CODE");
  ASSERT_TRUE(table.FindKey(Variant("AAA")));
  EXPECT_EQ(table.FieldByName("NAME").AsString(), "first");
  table.Edit();
  table.FieldByName("CODE").SetAsString("BBB");
  table.Post();
  ASSERT_TRUE(table.FindKey(Variant("AAA")));
  EXPECT_EQ(table.FieldByName("NAME").AsString(), "second");
  ASSERT_TRUE(table.FindKey(Variant("BBB")));
  EXPECT_EQ(table.PhysicalRecNo(), 1);
  // Taking the key back lists the lowest record again.
  table.Edit();
  table.FieldByName("CODE").SetAsString("AAA");
  table.Post();
  ASSERT_TRUE(table.FindKey(Variant("AAA")));
  EXPECT_EQ(table.FieldByName("NAME").AsString(), "first");
  EXPECT_FALSE(table.FindKey(Variant("BBB")));
  table.Close();
  EXPECT_EQ(CheckTableFile(dir_.File("codes.dbf")), "");
}

TEST_F(DatasetIndexes, DefinitionsKeepTheirOptionsWhenTheTableIsCreated) {
  TDbf table;
  PrepareCodes(table, ixUnique | ixDescending);
  table.Open();
  ASSERT_EQ(table.Indexes().Count(), 2);
  EXPECT_EQ(table.Indexes()[0].Options(), ixUnique | ixDescending | ixExpression);
  AddCode(table, "A", "x");
  AddCode(table, "B", "y");
  AddCode(table, "A", "z");  // accepted by the table, not listed in CODE
  TIndexFile& mdx = *table.DbfFile()->MdxFile();
  EXPECT_EQ(TagRecNos(mdx, mdx.TagPosition("CODE")), (std::vector<int32_t>{2, 1}));
  EXPECT_EQ(table.RecordCount(), 3);
}

TEST_F(DatasetIndexes, SingleIndexFilesOfTheDefinitionsAreMaintained) {
  TDbf table;
  table.AddField<TStringField>("CODE", 5);
  table.Indexes().Add("codes.ndx", "CODE");
  table.SetFilePath(dir_.path());
  table.SetTableName("plain.dbf");
  table.SetExclusive(true);
  table.Open();
  EXPECT_EQ(table.DbfFile()->MdxFile(), nullptr);
  ASSERT_TRUE(std::filesystem::exists(dir_.File("codes.ndx")));
  table.Close();
  // Opened again, the file is kept in step although no IndexName names it.
  table.Open();
  for (const char* code : {"m", "c", "x"}) {
    table.Append();
    table.FieldByName("CODE").SetAsString(code);
    table.Post();
  }
  TIndexFile* ndx = table.DbfFile()->FindIndex(dir_.File("codes.ndx"));
  ASSERT_NE(ndx, nullptr);
  EXPECT_EQ(TagRecNos(*ndx, 0), (std::vector<int32_t>{2, 1, 3}));
  table.SetIndexName("codes.ndx");
  EXPECT_TRUE(table.IndexActive());
  std::vector<std::string> order;
  for (table.First(); !table.Eof(); table.Next()) order.push_back(table.FieldByName("CODE").AsString());
  EXPECT_EQ(order, (std::vector<std::string>{"c", "m", "x"}));
}

TEST_F(DatasetIndexes, AMissingProductionIndexIsDroppedOrKeepsTheTableClosed) {
  testing::CreateJobLogTable(dir_.File("main.dbf"));
  std::filesystem::remove(dir_.File("main.mdx"));
  {
    TDbf table;
    PrepareJobLog(table);
    bool asked = false;
    table.OnIndexMissing = [&](bool& delete_link) {
      asked = true;
      delete_link = false;
    };
    EXPECT_THROW(table.Open(), dataset::EAbort);
    EXPECT_TRUE(asked);
    EXPECT_FALSE(table.Active());
  }
  TDbf table;
  PrepareJobLog(table);
  table.Open();  // no handler: the link goes, with the next header write
  EXPECT_EQ(table.DbfFile()->MdxFile(), nullptr);
  AddJob(table, "k1");
  table.Close();
  EXPECT_EQ(ReadFileBytes(dir_.File("main.dbf"))[28], 0);
}

TEST_F(DatasetIndexes, RebuildingEveryTagOfAFileRefillsThemAll) {
  TDbf table;
  PrepareCodes(table);
  table.Open();
  for (int i = 0; i < 100; ++i) AddCode(table, "c" + std::to_string(i), "n" + std::to_string(i % 7));
  TDbfFile& file = *table.DbfFile();
  TIndexFile& mdx = *file.MdxFile();
  const auto codes = TagRecNos(mdx, mdx.TagPosition("CODE"));
  const auto names = TagRecNos(mdx, mdx.TagPosition("NAME"));
  file.RebuildIndex(mdx, "");
  EXPECT_EQ(TagRecNos(mdx, mdx.TagPosition("CODE")), codes);
  EXPECT_EQ(TagRecNos(mdx, mdx.TagPosition("NAME")).size(), names.size());
  // And it is maintained afterwards.
  AddCode(table, "zz", "n0");
  EXPECT_EQ(TagRecNos(mdx, mdx.TagPosition("CODE")).size(), 101u);
  EXPECT_EQ(TagRecNos(mdx, mdx.TagPosition("NAME")).size(), 101u);
}

// A production index whose language driver is not the table's: unless
// the locale error handler names a collation, the index is dropped, and
// the table (readable still) refuses writes its index would miss.
TEST_F(DatasetIndexes, AnIndexDroppedForItsLocaleKeepsTheTableReadOnly) {
  dir_.SkipIndexCheck("the index's language driver is patched to differ from the table's");
  testing::CreateJobLogTable(dir_.File("main.dbf"));
  {
    const auto patch = [&](const char* name, size_t offset, uint8_t value) {
      std::vector<uint8_t> bytes = ReadFileBytes(dir_.File(name));
      bytes[offset] = value;
      testing::WriteFileBytes(dir_.File(name), bytes);
    };
    patch("main.dbf", 29, 0x57);  // the table: ANSI Windows-1252
    patch("main.mdx", 31, 0x26);  // the index: another driver
  }
  {
    TDbf table;
    PrepareJobLog(table);
    int asked = 0;
    table.OnLocaleError = [&](TLocaleError&, TLocaleSolution&) { ++asked; };
    table.Open();
    EXPECT_EQ(asked, 1);
    EXPECT_EQ(table.DbfFile()->MdxFile(), nullptr);
    // The dataset says why it is read only, naming the index file.
    EXPECT_TRUE(table.IndexSetAside());
    EXPECT_NE(table.IndexProblem().find(dir_.File("main.mdx")), std::string::npos) << table.IndexProblem();
    EXPECT_NE(table.IndexProblem().find("language driver 38, the table's is 87"), std::string::npos)
        << table.IndexProblem();
    EXPECT_FALSE(table.CanModify());
    EXPECT_THROW(table.Append(), std::exception);
    // Beneath the dataset the table file refuses the record as well.
    std::vector<uint8_t> record(static_cast<size_t>(table.DbfFile()->RecordSize()));
    table.DbfFile()->BlankRecord(record);
    try {
      table.DbfFile()->AppendRecord(record);
      FAIL() << "a table whose index was dropped was written";
    } catch (const EDbfError& error) {
      EXPECT_EQ(std::string(error.what()), table.IndexProblem());
    }
    EXPECT_EQ(table.RecordCount(), 0);
  }
  // A handler that names a collation keeps the index in use.
  TDbf table;
  PrepareJobLog(table);
  table.OnLocaleError = [](TLocaleError&, TLocaleSolution& solution) { solution = kByteOrderCollation; };
  table.Open();
  ASSERT_NE(table.DbfFile()->MdxFile(), nullptr);
  AddJob(table, "k1");
  EXPECT_EQ(TagRecNos(*table.DbfFile()->MdxFile(), 0), (std::vector<int32_t>{1}));
}

// Two handles share the job log: what one appends and edits, the other's
// index cursor sees at its next step, in the tag's order.
TEST_F(DatasetIndexes, SharedHandlesSeeEachOthersKeys) {
  TDbf writer;
  PrepareJobLog(writer);
  writer.Open();
  TDbf reader;
  PrepareJobLog(reader);
  reader.SetIndexName("NUM_DATE");
  reader.Open();
  ASSERT_TRUE(reader.IndexActive());
  for (int i = 0; i < 200; ++i) AddJob(writer, "k" + std::to_string((i * 71) % 200));
  reader.Refresh();
  std::vector<std::string> keys = Keys(reader);
  ASSERT_EQ(keys.size(), 200u);
  EXPECT_TRUE(std::is_sorted(keys.begin(), keys.end()));
  EXPECT_TRUE(reader.Locate("NUM_DATE", Variant("k42"), 0));

  // The reader stands on k42 while the writer adds keys on both sides of
  // it and moves one; the reader's next steps take them into account.
  AddJob(writer, "k42a");
  AddJob(writer, "k41z");
  writer.First();
  writer.Edit();
  writer.FieldByName("NUM_DATE").SetAsString("k42b");
  writer.Post();
  reader.Next();
  EXPECT_EQ(reader.FieldByName("NUM_DATE").AsString(), "k42a");
  reader.Next();
  EXPECT_EQ(reader.FieldByName("NUM_DATE").AsString(), "k42b");
  reader.Prior();
  reader.Prior();
  reader.Prior();
  EXPECT_EQ(reader.FieldByName("NUM_DATE").AsString(), "k41z");
  keys = Keys(reader);
  EXPECT_EQ(keys.size(), 202u);
  EXPECT_TRUE(std::is_sorted(keys.begin(), keys.end()));
  writer.Close();
  reader.Close();
  TDbfFile file(dir_.File("main.dbf"));
  file.SetMode(pmReadOnly);
  file.Open();
  EXPECT_EQ(TagRecNos(*file.MdxFile(), 0).size(), 202u);
}

}  // namespace
}  // namespace pagorix::dbf
