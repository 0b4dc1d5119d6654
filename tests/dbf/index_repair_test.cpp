// Damaged and unusable production indexes: the table still opens (the index
// set aside, read only, with a message naming the file), and a rebuild
// either makes indexes that check clean or says what it could not rebuild.
// The dataset rebuilds from the tags it declares, also when the index file
// is missing altogether.
#include <gtest/gtest.h>

#include <cstdio>
#include <functional>
#include <string>
#include <vector>

#include "dbf/Dbf.h"
#include "dbf/Dbf_DbfFile.h"
#include "dbf/Dbf_IdxCur.h"
#include "dbf/Dbf_TableCheck.h"
#include "platform/file_stream.h"
#include "support/index_bytes.h"
#include "support/table_support.h"
#include "support/temp_dir.h"
#include "support/write_faults.h"
#include "job_log_support.h"

namespace pagorix::testing {
namespace {

using namespace dbf;
using dataset::ftFloat;
using dataset::ftString;

constexpr int kRecords = 300;

// Offsets of the multiple-index file's header.
constexpr size_t kTagCountAt = 28;
constexpr size_t kNextFreeAt = 32;

// NAME (text), NUM (number), CODE (text, primary); records with duplicate
// names and numbers, some of them below 1 in magnitude.
class IndexRepair : public ::testing::Test {
 protected:
  void SetUp() override {
    CreateTable(Table(), dlBase4, {{"NAME", ftString, 10, 0}, {"NUM", ftFloat, 8, 2}, {"CODE", ftString, 4, 0}});
    TDbfFile table(Table());
    table.SetMode(pmExclusiveOpen);
    table.Open();
    table.OpenIndex("NAME", "NAME", 0, true);
    table.OpenIndex("NUM", "NUM", 0, true);
    table.OpenIndex("CODE", "CODE", ixPrimary, true);
    std::vector<uint8_t> record(static_cast<size_t>(table.RecordSize()));
    for (int i = 1; i <= kRecords; ++i) {
      table.BlankRecord(record);
      Put(table, record, "NAME", "n" + std::to_string(i % 37));
      Put(table, record, "NUM", std::to_string((i % 23 - 11) / 4.0));
      Put(table, record, "CODE", "c" + std::to_string(i));
      ASSERT_TRUE(table.AppendRecord(record));
    }
    table.Close();
    pristine_ = ReadFileBytes(Mdx());
  }

  static void Put(TDbfFile& table, std::vector<uint8_t>& record, const char* field, std::string text) {
    text.push_back('\0');
    ASSERT_TRUE(table.EncodeField(table.FindField(field)->Index(), ftString, record,
                                  std::span(reinterpret_cast<const uint8_t*>(text.data()), text.size())));
  }

  std::string Table() const { return dir_.File("t.dbf"); }
  std::string Mdx() const { return dir_.File("t.mdx"); }

  // Every record can be read from a table opened read-only.
  void ExpectReadable(TDbfFile& table) {
    ASSERT_TRUE(table.Opened());
    ASSERT_EQ(table.RecordCount(), kRecords);
    std::vector<uint8_t> record(static_cast<size_t>(table.RecordSize()));
    for (int i = 1; i <= kRecords; ++i) ASSERT_EQ(table.ReadRecord(i, record), table.RecordSize());
  }

  TempDir dir_;
  std::vector<uint8_t> pristine_;
};

struct Damage {
  const char* name;
  std::function<void(std::vector<uint8_t>&)> apply;
  bool set_aside;     // the table opens with the index set aside
  bool rebuildable;   // every tag can be rebuilt from what the file says
  const char* words;  // part of the set-aside message ("" for any)
};

void PrintTo(const Damage& damage, std::ostream* out) { *out << damage.name; }

std::vector<Damage> Damages() {
  return {
      {"RootEntryCountTooLarge", [](auto& m) { StoreLE32At(m, RootAt(m, 0), 9999); }, true, true, "entry count"},
      {"TagCount48", [](auto& m) { StoreLE16At(m, kTagCountAt, 48); }, true, true, "tag table"},
      {"KeyLengthOver100", [](auto& m) { SetKeyLength(m, 0, 300); }, true, true, "keys of 100 bytes"},
      {"KeyLengthLargerThanTheField", [](auto& m) { SetKeyLength(m, 0, 30); }, true, true, "keys of 30 bytes, but the expression gives 10"},
      // Entries read with the patched geometry name blocks outside the file
      // (or the tag does not fit its expression), whichever is met first.
      {"KeyLengthPatchedTo1", [](auto& m) { SetKeyLength(m, 0, 1); }, true, true, ""},
      {"KeyLength0", [](auto& m) { SetKeyLength(m, 2, 0); }, true, true, ""},
      {"NumericTagTypedC", [](auto& m) { m[TagHeaderAt(m, 1) + kKeyTypeAt] = 'C'; }, true, true, "character key"},
      {"CharacterTagTypedF", [](auto& m) { m[TagHeaderAt(m, 0) + kKeyTypeAt] = 'F'; }, true, true, "numeric key"},
      {"EmptyExpression", [](auto& m) { m[TagHeaderAt(m, 1) + kExpressionAt] = 0; }, true, false, "expression is empty"},
      {"UnknownField", [](auto& m) { m[TagHeaderAt(m, 2) + kExpressionAt] = 'X'; }, true, false, "unknown field"},
      {"ExpressionOfAnEmptyText", [](auto& m) {
         // NUM's expression is an empty text: a key of no bytes, which no
         // tag can hold; the rebuild leaves the tag out.
         const char expression[] = "''";
         std::copy(expression, expression + 3, m.begin() + static_cast<ptrdiff_t>(TagHeaderAt(m, 1) + kExpressionAt));
       }, true, false, "not a number"},
      {"CutToTheHeader", [](auto& m) { m.resize(2048); }, true, false, ""},
      {"CutShorterThanTheHeader", [](auto& m) { m.resize(1000); }, true, false, ""},
      {"TagHeaderOutsideTheFile", [](auto& m) { StoreLE32At(m, TagEntryAt(1), 100000); }, true, false, ""},
      {"RootChildIsTheRoot", [](auto& m) {
         // The root's first entry names the root itself: a cycle.
         const size_t root = RootAt(m, 0);
         StoreLE32At(m, root + 8, static_cast<uint32_t>(root / 512));
       }, true, true, ""},
      {"PrimaryTagOverDuplicatesNamedInLowerCase", [](auto& m) {
         // CODE's entry names it "code" padded with blanks to all eleven
         // bytes (no terminator), its expression NAME, which holds
         // duplicates: the rebuild meets a key violation and leaves the tag
         // out under the name it was stored with (ten characters).
         const char name[11] = {'c', 'o', 'd', 'e', ' ', ' ', ' ', ' ', ' ', ' ', ' '};
         std::copy(name, name + 11, m.begin() + static_cast<ptrdiff_t>(TagEntryAt(2) + 4));
         const char expression[] = "NAME";
         std::copy(expression, expression + 5, m.begin() + static_cast<ptrdiff_t>(TagHeaderAt(m, 2) + kExpressionAt));
       }, true, false, "keys of 4 bytes, but the expression gives 10"},
      {"TwoTagsOfOneName", [](auto& m) {
         // NUM's entry names it CODE: two tags of one name, the second of
         // which no name can reach; it is left out.
         const char name[] = "CODE";
         std::copy(name, name + 5, m.begin() + static_cast<ptrdiff_t>(TagEntryAt(1) + 4));
       }, false, false, ""},
      {"NextFreeBlockBelowTheNodes", [](auto& m) { StoreLE32At(m, kNextFreeAt, 5); }, false, true, ""},
      {"CutToHalf", [](auto& m) { m.resize(m.size() / 2 / 512 * 512); }, true, true, "a node lies inside the file"},
  };
}

class IndexRepairDamage : public IndexRepair, public ::testing::WithParamInterface<Damage> {};

TEST_P(IndexRepairDamage, TheTableOpensAndARebuildSaysWhatItCouldNotDo) {
  const Damage& damage = GetParam();
  dir_.SkipIndexCheck("the index is damaged on purpose before it is rebuilt");
  std::vector<uint8_t> mdx = pristine_;
  damage.apply(mdx);
  WriteFileBytes(Mdx(), mdx);
  {
    TDbfFile table(Table());
    table.SetMode(pmReadOnly);
    ASSERT_NO_THROW(table.Open());
    ExpectReadable(table);
    EXPECT_EQ(table.IndexSetAside(), damage.set_aside) << table.IndexProblem();
    if (damage.set_aside) {
      EXPECT_EQ(table.MdxFile(), nullptr);
      EXPECT_NE(table.IndexProblem().find(Mdx()), std::string::npos) << table.IndexProblem();
      EXPECT_NE(table.IndexProblem().find(damage.words), std::string::npos) << table.IndexProblem();
      // The check says it too, first.
      const std::string differences = CheckTableIndexes(table);
      EXPECT_EQ(differences.substr(0, differences.find('\n')), table.IndexProblem());
    }
  }
  {
    // Nothing is written to a table whose index is set aside.
    TDbfFile table(Table());
    table.SetMode(pmReadWriteOpen);
    table.Open();
    if (damage.set_aside) {
      std::vector<uint8_t> record(static_cast<size_t>(table.RecordSize()));
      table.BlankRecord(record);
      EXPECT_THROW(table.AppendRecord(record), EDbfError);
      EXPECT_EQ(table.RecordCount(), kRecords);
    }
  }
  TDbfFile table(Table());
  table.SetMode(pmExclusiveOpen);
  table.Open();
  if (damage.rebuildable) {
    ASSERT_NO_THROW(table.RepairIndexes());
  } else {
    try {
      table.RepairIndexes();
      FAIL() << "a rebuild that could not rebuild every tag reported success";
    } catch (const EDbfError& error) {
      EXPECT_NE(std::string(error.what()).find("could not be rebuilt"), std::string::npos) << error.what();
      EXPECT_NE(std::string(error.what()).find(Mdx()), std::string::npos) << error.what();
    }
  }
  table.Close();
  // What was rebuilt checks clean, and the table takes records again.
  EXPECT_EQ(CheckTableFile(Table()), "");
  table.SetMode(pmExclusiveOpen);
  table.Open();
  EXPECT_FALSE(table.IndexSetAside());
  if (damage.rebuildable) {
    std::vector<std::string> names;
    ASSERT_NE(table.MdxFile(), nullptr);
    table.MdxFile()->ListTagNames(names);
    EXPECT_EQ(names, (std::vector<std::string>{"NAME", "NUM", "CODE"}));
    table.MdxFile()->SelectTagByName("NAME");
    EXPECT_EQ(table.MdxFile()->KeyLength(), 10);
    table.MdxFile()->SelectTagByName("NUM");
    EXPECT_EQ(table.MdxFile()->KeyType(), 'N');
    EXPECT_EQ(table.MdxFile()->KeyLength(), 12);
  }
  std::vector<uint8_t> record(static_cast<size_t>(table.RecordSize()));
  table.BlankRecord(record);
  Put(table, record, "CODE", "new");
  EXPECT_TRUE(table.AppendRecord(record));
  table.Close();
  EXPECT_EQ(CheckTableFile(Table()), "");
}

INSTANTIATE_TEST_SUITE_P(Kinds, IndexRepairDamage, ::testing::ValuesIn(Damages()),
                         [](const auto& param_info) { return std::string(param_info.param.name); });

// A key longer than its expression's value was read past the record (and
// heap bytes stored in the index); now the tag is refused when selected,
// and the rebuild takes the key length from the expression.
// A rebuild puts a new file in the place of the old one. A handle that
// reads the table beside it (read-only handles are let in beside an
// exclusive one) is refused at its next step instead of reading the old
// file on, which nothing keeps in step any more.
TEST_F(IndexRepair, AReaderOfAFileARebuildReplacedIsRefused) {
  TDbfFile reader(Table());
  reader.SetMode(pmReadOnly);
  reader.Open();
  ASSERT_NE(reader.MdxFile(), nullptr);
  reader.MdxFile()->SelectTagByName("NAME");
  ASSERT_NO_THROW(IndexGoBeforeFirst(*reader.MdxFile()));
  {
    TDbfFile rebuilder(Table());
    rebuilder.SetMode(pmExclusiveOpen);
    rebuilder.Open();
    ASSERT_NO_THROW(rebuilder.RepairIndexes());
  }
  try {
    IndexGoBeforeFirst(*reader.MdxFile());
    ADD_FAILURE() << "the reader went on in the replaced file";
  } catch (const EDbfError& error) {
    EXPECT_NE(std::string(error.what()).find("was rebuilt by another program"), std::string::npos) << error.what();
  }
  reader.Close();
  EXPECT_EQ(CheckTableFile(Table()), "");
}

// A rebuild that a write error stops at any of its writes (a full disk)
// leaves the file as it was, and the handle that tried keeps it in step.
TEST_F(IndexRepair, ARebuildAWriteErrorStopsLeavesTheFormerFile) {
  int struck = 0;
  for (long nth = 1;; ++nth) {
    SCOPED_TRACE("write " + std::to_string(nth) + " fails");
    WriteFileBytes(Mdx(), pristine_);
    TDbfFile table(Table());
    table.SetMode(pmExclusiveOpen);
    table.Open();
    bool failed = false;
    {
      WriteFault fault(nth);
      try {
        table.RepairIndexes();
      } catch (const std::exception&) {
        failed = true;
      }
      if (!fault.Struck()) break;
    }
    ++struck;
    if (failed) {
      EXPECT_EQ(ReadFileBytes(Mdx()), pristine_);
      ASSERT_NE(table.MdxFile(), nullptr);
      EXPECT_EQ(table.MdxFile()->TagCount(), 3);
    }
    std::vector<uint8_t> record(static_cast<size_t>(table.RecordSize()));
    table.BlankRecord(record);
    Put(table, record, "NAME", "later");
    Put(table, record, "CODE", "c999");
    ASSERT_TRUE(table.AppendRecord(record));
    table.Close();
    EXPECT_EQ(CheckTableFile(Table()), "");
    // The table goes back to its records for the next round.
    std::vector<uint8_t> dbf = ReadFileBytes(Table());
    dbf.resize(dbf.size() - static_cast<size_t>(table.RecordSize()) - 1);
    dbf.push_back(0x1A);
    StoreLE32At(dbf, 4, kRecords);
    WriteFileBytes(Table(), dbf);
  }
  EXPECT_GT(struck, 10);
}

TEST_F(IndexRepair, AKeyLongerThanItsFieldIsNeverReadPastTheRecord) {
  dir_.SkipIndexCheck("the index is damaged on purpose before it is rebuilt");
  std::vector<uint8_t> mdx = pristine_;
  SetKeyLength(mdx, 2, 40);  // CODE holds 4 bytes, the record 23
  WriteFileBytes(Mdx(), mdx);
  TDbfFile table(Table());
  table.SetMode(pmExclusiveOpen);
  table.Open();
  EXPECT_NE(table.IndexProblem().find("Index \"CODE\" does not fit its key expression: keys of 40 bytes, but the "
                                      "expression gives 4"),
            std::string::npos)
      << table.IndexProblem();
  table.RepairIndexes();
  table.MdxFile()->SelectTagByName("CODE");
  ASSERT_EQ(table.MdxFile()->KeyLength(), 4);
  std::vector<std::string> keys;
  CheckTag(*table.MdxFile(), table.MdxFile()->SelectedTag(), [&](int32_t, std::span<const uint8_t> key) {
    keys.emplace_back(key.begin(), key.end());
  });
  ASSERT_EQ(keys.size(), static_cast<size_t>(kRecords));
  EXPECT_EQ(keys.front(), "c1  ");
}

// An index whose keys are ordered for another language than the table's
// is set aside, said by the check, and rebuilt for the table's language.
TEST_F(IndexRepair, AnIndexOfAnotherLanguageIsSaidAndRebuiltForTheTables) {
  dir_.SkipIndexCheck("the index's language driver is patched");
  std::vector<uint8_t> dbf = ReadFileBytes(Table());
  dbf[29] = 0x57;  // the table: ANSI Windows-1252
  WriteFileBytes(Table(), dbf);
  std::vector<uint8_t> mdx = pristine_;
  mdx[31] = 0x26;  // the index: another driver
  WriteFileBytes(Mdx(), mdx);
  {
    TDbfFile table(Table());
    table.SetMode(pmReadOnly);
    table.Open();
    EXPECT_TRUE(table.IndexSetAside());
    EXPECT_NE(CheckTableIndexes(table).find("language driver 38"), std::string::npos) << CheckTableIndexes(table);
  }
  TDbfFile table(Table());
  table.SetMode(pmExclusiveOpen);
  table.Open();
  table.RepairIndexes();
  table.Close();
  EXPECT_EQ(ReadFileBytes(Mdx())[31], 0x57);
  EXPECT_EQ(CheckTableFile(Table()), "");
}

// A single-index file the table declares but lacks is built once: the
// repair makes it from its definition and leaves it at that, where one
// that exists is rebuilt from its header.
TEST(SingleIndexRepair, AMissingFileIsBuiltOnce) {
  TempDir dir;
  const std::string path = dir.File("names.dbf");
  CreateTable(path, dlBase4, {{"NAME", ftString, 10, 0}});
  {
    TDbfFile file(path);
    file.SetMode(pmExclusiveOpen);
    file.Open();
    std::vector<uint8_t> record(static_cast<size_t>(file.RecordSize()));
    for (int i = 0; i < 5000; ++i) {
      file.BlankRecord(record);
      const std::string name = "n" + std::to_string(i * 7919 % 5000);
      std::copy(name.begin(), name.end(), record.begin() + file.FindField("NAME")->RecordOffset());
      ASSERT_TRUE(file.AppendRecord(record));
    }
  }
  TDbf table;
  table.SetTableName(path);
  table.Indexes().Add("names.ndx", "NAME");
  const auto writes_of_repair = [&table] {
    const long before = FileWritesSoFar();
    table.RepairIndexes();
    return FileWritesSoFar() - before;
  };
  const long creating = writes_of_repair();
  ASSERT_TRUE(platform::FileStream::Exists(dir.File("names.ndx")));
  const long rebuilding = writes_of_repair();
  EXPECT_LE(creating, rebuilding) << "created: " << creating << " writes, rebuilt: " << rebuilding;
  table.Open();
  table.SetIndexName("names.ndx");
  table.First();
  EXPECT_EQ(table.FieldByName("NAME").AsString(), "n0");
  table.Close();
}

// The job log declares its NUM_DATE tag: the dataset rebuilds main.mdx
// from that declaration when the file can no longer say what it held, and
// creates it when it is missing.
class JobLogRepair : public ::testing::Test {
 protected:
  void Fill() {
    TDbf table;
    PrepareJobLog(table, dir_);
    table.Open();
    for (int i = 0; i < 50; ++i) AddJob(table, "k" + std::to_string(100 + i), i);
    table.Close();
  }
  void ExpectRepairedAndWritable() {
    TDbf table;
    PrepareJobLog(table, dir_);
    table.RepairIndexes();
    table.Open();
    EXPECT_EQ(table.IndexProblem(), "");
    EXPECT_TRUE(table.CanModify());
    AddJob(table, "k999", 1);
    table.Close();
    EXPECT_EQ(CheckTableFile(dir_.File("main.dbf")), "");
    TDbfFile file(dir_.File("main.dbf"));
    file.SetMode(pmReadOnly);
    file.Open();
    ASSERT_NE(file.MdxFile(), nullptr);
    EXPECT_EQ(CheckTag(*file.MdxFile(), 0).entry_count, 51);
  }
  TempDir dir_;
};

TEST_F(JobLogRepair, ADamagedIndexIsSetAsideAndRebuiltFromTheDeclaration) {
  Fill();
  std::vector<uint8_t> mdx = ReadFileBytes(dir_.File("main.mdx"));
  mdx.resize(2048);
  WriteFileBytes(dir_.File("main.mdx"), mdx);
  {
    TDbf table;
    PrepareJobLog(table, dir_);
    table.Open();
    EXPECT_TRUE(table.IndexSetAside());
    EXPECT_NE(table.IndexProblem().find(dir_.File("main.mdx")), std::string::npos) << table.IndexProblem();
    EXPECT_FALSE(table.CanModify());
    EXPECT_EQ(table.RecordCount(), 50);  // still read
    table.Close();
  }
  ExpectRepairedAndWritable();
}

TEST_F(JobLogRepair, AMissingIndexIsMadeFromTheDeclaration) {
  Fill();
  std::remove(dir_.File("main.mdx").c_str());
  ExpectRepairedAndWritable();
}

}  // namespace
}  // namespace pagorix::testing
