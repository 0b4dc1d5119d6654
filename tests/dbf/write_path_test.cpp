// The write paths on damaged and unusual files: memo files whose header or
// lengths lie, fields narrower than their type, files past the engine's
// limit, appends that fail half-way, fields of width 0, opens that must not
// change a file, and the letter case of file names.
#include <gtest/gtest.h>
#include <unistd.h>

#include <csignal>
#include <filesystem>

#include "dbf/Dbf.h"
#include "dbf/Dbf_DbfFile.h"
#include "dbf/Dbf_Memo.h"
#include "dbf/Dbf_Str.h"
#include "platform/clock.h"
#include "support/table_support.h"
#include "support/temp_dir.h"
#include "support/file_size_limit.h"

namespace pagorix::dbf {
namespace {

using testing::RawField;
using testing::RawTable;
using testing::ReadFileBytes;
using testing::TempDir;
using testing::WriteFileBytes;
using Bytes = std::vector<uint8_t>;

// Fills the text with 23 letters in turn, starting at `first`. Since 23 does not divide 512, each
// block begins at another letter (512 leaves 6), so a memo read from a wrong or overwritten block
// fails the comparison. The different start letters tell the memos of one test apart.
std::string Text(size_t size, char first) {
  std::string text(size, ' ');
  for (size_t i = 0; i < size; ++i) text[i] = static_cast<char>(first + static_cast<char>(i % 23));
  return text;
}

// Opens a dBase memo file with blocks of 512 bytes, the size all offsets and block numbers in
// these tests are worked out with. The caller owns the object, and the tests let it go out of
// scope before they touch the file's bytes directly.
std::unique_ptr<TDbtFile> OpenMemo(const std::string& path, TPagedFileMode mode, TDbfLevel level = dlBase4) {
  auto memo = std::make_unique<TDbtFile>(path, level, 512);
  memo->SetMode(mode);
  memo->Open();
  return memo;
}

std::string ReadMemo(TMemoFile& memo, int32_t block) {
  std::string text;
  memo.ReadMemo(block, text);
  return text;
}

// ---- memo files ------------------------------------------------------------

TEST(MemoDamage, NewMemoGoesToTheFilesEndWhateverTheHeaderSays) {
  // The true next free block is 4, after the header and blocks 1 to 3. The values tried point at
  // the header, at the start of the first memo, into its middle and far past the end; trusting one
  // of them would overwrite a memo or leave a hole.
  for (const uint32_t next_free : {0u, 1u, 2u, 0x00FFFFFFu}) {
    SCOPED_TRACE(next_free);
    TempDir dir;
    const std::string path = dir.File("m.dbt");
    int32_t first = 0, second = 0;
    {
      auto memo = OpenMemo(path, pmExclusiveCreate);
      // Eight bytes of block header come before the text, so 600 letters take 608 bytes and spill
      // into a second block, while 10 letters fit into one.
      memo->WriteMemo(first, 0, Text(600, 'a'));  // blocks 1 and 2
      memo->WriteMemo(second, 0, Text(10, 'b'));  // block 3
    }
    Bytes bytes = ReadFileBytes(path);
    // The first four bytes of a memo file hold the number of the next free block, low byte first.
    StoreLE32(bytes.data(), next_free);
    WriteFileBytes(path, bytes);

    auto memo = OpenMemo(path, pmReadWriteOpen);
    int32_t third = 0;
    memo->WriteMemo(third, 0, Text(20, 'c'));
    EXPECT_EQ(third, 4);
    EXPECT_EQ(ReadMemo(*memo, first), Text(600, 'a'));
    EXPECT_EQ(ReadMemo(*memo, second), Text(10, 'b'));
    EXPECT_EQ(ReadMemo(*memo, third), Text(20, 'c'));
    // Five blocks: the header, two of the first memo, one of the second and one of the third,
    // which makes 2560 bytes.
    EXPECT_EQ(memo->FileSize(), 5 * 512) << "no hole before the new memo";
  }
}

TEST(MemoDamage, LengthPastTheEndStopsReadingAndRewritesGoToNewBlocks) {
  TempDir dir;
  const std::string path = dir.File("m.dbt");
  int32_t damaged = 0, follower = 0;
  {
    auto memo = OpenMemo(path, pmExclusiveCreate);
    memo->WriteMemo(damaged, 0, Text(100, 'a'));   // block 1
    memo->WriteMemo(follower, 0, Text(700, 'b'));  // blocks 2 and 3
  }
  Bytes bytes = ReadFileBytes(path);
  // Block 1 starts at byte 512 and holds its memo's length four bytes in. The value is the largest
  // 32 bits can hold, and reads as -1 when taken as signed.
  StoreLE32(bytes.data() + 512 + 4, 0xFFFFFFFF);
  WriteFileBytes(path, bytes);

  auto memo = OpenMemo(path, pmReadWriteOpen);
  const std::string read = ReadMemo(*memo, damaged);
  // The file has four blocks, 2048 bytes; without the header block and the memo's own 8 bytes,
  // 1528 are left. The text therefore runs on through the follower's blocks.
  EXPECT_EQ(read.size(), bytes.size() - 512 - 8) << "reading stops at the end of the file";
  int32_t block = damaged;
  // The old length passed in, 1528, would claim three blocks, and the new text needs only two (908
  // bytes). Judged by that length it would fit in place, but it would then run over block 2, where
  // the follower starts.
  memo->WriteMemo(block, static_cast<int32_t>(read.size()), Text(900, 'c'));
  EXPECT_EQ(block, 4) << "a damaged memo is not rewritten in place";
  EXPECT_EQ(ReadMemo(*memo, follower), Text(700, 'b'));
  EXPECT_EQ(ReadMemo(*memo, block), Text(900, 'c'));
}

TEST(MemoDamage, SoundMemosAreStillRewrittenInPlace) {
  // Level III memos end with a mark and level IV memos store a length, so the space a memo owns is
  // found in two different ways. Both must allow a rewrite in place.
  for (const TDbfLevel level : {dlBase3, dlBase4}) {
    SCOPED_TRACE(level);
    TempDir dir;
    const std::string path = dir.File("m.dbt");
    auto memo = OpenMemo(path, pmExclusiveCreate, level);
    int32_t block = 0, follower = 0;
    memo->WriteMemo(block, 0, Text(700, 'a'));
    memo->WriteMemo(follower, 0, Text(10, 'b'));
    const int32_t first = block;
    // Old and new text both need two blocks of 512, so the memo keeps its block number and the
    // follower directly behind it must stay untouched.
    memo->WriteMemo(block, 700, Text(650, 'c'));
    EXPECT_EQ(block, first);
    EXPECT_EQ(ReadMemo(*memo, block), Text(650, 'c'));
    EXPECT_EQ(ReadMemo(*memo, follower), Text(10, 'b'));
  }
}

TEST(MemoDamage, FoxProMemoLengthPastTheEndGoesToNewBlocks) {
  TempDir dir;
  const std::string path = dir.File("m.fpt");
  int32_t damaged = 0, follower = 0;
  {
    TFptFile memo(path);
    memo.SetMode(pmExclusiveCreate);
    memo.Open();
    memo.WriteMemo(damaged, 0, Text(40, 'a'));
    memo.WriteMemo(follower, 0, Text(40, 'b'));
  }
  Bytes bytes = ReadFileBytes(path);
  StoreBE32(bytes.data(), 0);  // next free block 0
  // FoxPro memo files store their numbers high byte first, and the blocks here are 64 bytes, so
  // the memo's length lies at block * 64 + 4. The value is the largest positive signed 32-bit
  // number, so a mere test for negative lengths does not catch it.
  StoreBE32(bytes.data() + damaged * 64 + 4, 0x7FFFFFFF);
  WriteFileBytes(path, bytes);
  TFptFile memo(path);
  memo.SetMode(pmReadWriteOpen);
  memo.Open();
  const std::string read = ReadMemo(memo, damaged);
  int32_t block = damaged;
  // The new text takes 208 bytes with its block header, four blocks of 64. Written in place it
  // would run over the follower, whose 48 bytes fill the one block after the damaged memo.
  memo.WriteMemo(block, static_cast<int32_t>(read.size()), Text(200, 'c'));
  EXPECT_GT(block, follower);
  EXPECT_EQ(ReadMemo(memo, follower), Text(40, 'b'));
  EXPECT_EQ(ReadMemo(memo, block), Text(200, 'c'));
}

// ---- fields narrower than their type -----------------------------------------

// A table with the short field `letter`:`width` and NAME C(6) = "keepme",
// in that order or the other.
Bytes NarrowFieldTable(char letter, uint8_t width, bool short_field_last) {
  std::vector<RawField> fields = {{"SHORT", letter, width, 0}, {"NAME", 'C', 6, 0}};
  if (short_field_last) std::swap(fields[0], fields[1]);
  Bytes bytes = RawTable(letter == 'M' ? 0x83 : 0x03, 0, fields, 1);
  // The first record follows the 32-byte header, two field descriptors of 32 bytes and the mark
  // that ends them, so it starts at byte 97.
  const size_t record = 32 + 32 * 2 + 1;
  // One byte is skipped for the deletion flag, and the short field's width if that field comes
  // first. With a date of width 3 in front NAME starts at byte 101, with NAME in front at byte 98.
  const size_t name_at = record + 1 + (short_field_last ? 0 : width);
  std::memcpy(bytes.data() + name_at, "keepme", 6);
  return bytes;
}

// A memo file without memos is just its header block: the next free block is 1 and the block size,
// 512, is stored at byte 20.
Bytes EmptyMemoFile() {
  Bytes memo(512, 0);
  StoreLE32(memo.data(), 1);
  StoreLE16(memo.data() + 20, 512);
  return memo;
}

// A date takes eight digits and an integer four bytes, so writing one at full size into these
// fields would run over their end. Each write must be refused with the field named, and table and
// memo file must stay byte for byte the same.
TEST(NarrowFields, WritesAreRefusedAndTheRecordKept) {
  const struct Case {
    char letter;
    uint8_t width;
  } cases[] = {{'D', 3}, {'M', 4}, {'I', 2}, {'L', 0}};
  for (const Case& c : cases) {
    // With the short field first, an overrun would damage NAME; with it last, it would run past
    // the end of the record. Both places are tried.
    for (const bool last : {false, true}) {
      SCOPED_TRACE(std::string(1, c.letter) + std::to_string(c.width) + (last ? " last" : " first"));
      TempDir dir;
      const std::string path = dir.File("t.dbf");
      const Bytes bytes = NarrowFieldTable(c.letter, c.width, last);
      WriteFileBytes(path, bytes);
      // Only the memo case gets a memo file, since the table refers to its companion by name.
      if (c.letter == 'M') WriteFileBytes(dir.File("t.dbt"), EmptyMemoFile());
      TDbf table;
      table.SetTableName(path);
      table.Open();
      EXPECT_EQ(table.FieldByName("NAME").AsString(), "keepme");
      (void)table.FieldByName("SHORT").AsString();  // read from what it holds
      // No edit is tried on a field of width 0: the whole table is read only, and opening and
      // closing it must not change the file.
      if (c.width == 0) {
        EXPECT_FALSE(table.CanModify()) << "a field of width 0 makes the table read only";
        table.Close();
        EXPECT_EQ(ReadFileBytes(path), bytes);
        continue;
      }
      // Dates and integers must be refused as soon as the value is set, because no Post follows
      // them. For a memo the refusal may come from setting the text or from Post, as both stand
      // inside the try.
      table.Edit();
      dataset::TField& field = table.FieldByName("SHORT");
      try {
        if (c.letter == 'D') field.SetAsDateTime(45000);
        if (c.letter == 'I') field.SetAsInteger(1);
        if (c.letter == 'M') {
          field.SetAsString("a memo");
          table.Post();
        }
        // Records the failure without leaving the test, so the checks on the record and the files
        // below still run.
        ADD_FAILURE() << "the write was accepted";
      } catch (const EDbfError& error) {
        EXPECT_NE(std::string(error.what()).find("\"SHORT\""), std::string::npos) << error.what();
      }
      EXPECT_EQ(table.FieldByName("NAME").AsString(), "keepme");
      table.Cancel();
      table.Close();
      EXPECT_EQ(ReadFileBytes(path), bytes);
      if (c.letter == 'M') {
        // The memo text must not reach the memo file before the record is refused, or it would
        // leave a block there that no record points to.
        EXPECT_EQ(ReadFileBytes(dir.File("t.dbt")), EmptyMemoFile());
      }
    }
  }
}

// The same refusal one layer down, without a dataset: SHORT is field 1 here, two bytes wide at the
// end of the record, and the value offered has four.
TEST(NarrowFields, TheTableFileRefusesToEncodeThem) {
  TempDir dir;
  const std::string path = dir.File("t.dbf");
  WriteFileBytes(path, NarrowFieldTable('I', 2, true));
  TDbfFile table(path);
  table.SetMode(pmReadWriteOpen);
  table.Open();
  Bytes record(static_cast<size_t>(table.RecordSize()), ' ');
  const int32_t one = 1;
  EXPECT_THROW(table.EncodeField(1, dataset::ftInteger, record, std::span(reinterpret_cast<const uint8_t*>(&one), 4)),
               EDbfError);
  // The definition keeps the width the file states; it is not widened to suit the type. Decoding
  // reports no value instead of throwing, so such a table can still be read.
  EXPECT_EQ(table.FieldDefs()[1].Size(), 2);
  EXPECT_FALSE(table.DecodeField(1, dataset::ftInteger, record, {}));
}

// ---- files past the limit, failed opens ------------------------------------------

TEST(TableLimits, ATablePastTwoGibibytesIsRefusedAtOpen) {
  TempDir dir;
  const std::string path = dir.File("big.dbf");
  WriteFileBytes(path, RawTable(0x03, 0, {{"NAME", 'C', 10, 0}}, 0));
  // 2,500,000,000 lies above 2^31 (2,147,483,648) but still fits 32 unsigned bits. As a signed
  // 32-bit size it would turn negative, so a check made after such a conversion would miss it.
  std::filesystem::resize_file(path, 2500000000ull);  // sparse: no blocks are used
  for (const TPagedFileMode mode : {pmReadOnly, pmReadWriteOpen, pmExclusiveOpen}) {
    TDbfFile table(path);
    table.SetMode(mode);
    try {
      table.Open();
      ADD_FAILURE() << "a table past 2 GiB was opened";
    } catch (const EDbfError& error) {
      EXPECT_NE(std::string(error.what()).find("2 GiB"), std::string::npos) << error.what();
    }
  }
  // A refused open must not cut or extend the file in any of the three modes.
  EXPECT_EQ(std::filesystem::file_size(path), 2500000000ull);
}

// Whether such a table opens or is refused is left open; both outcomes pass. What counts is that
// the wrong record count is not corrected on the strength of a header size that is itself wrong.
TEST(FailedOpens, HeaderLargerThanTheFileChangesNothing) {
  TempDir dir;
  const std::string path = dir.File("t.dbf");
  Bytes bytes = RawTable(0x03, 0, {{"NAME", 'C', 10, 0}}, 0);
  StoreLE32(bytes.data() + 4, 5);       // a wrong count, which a usable table would get corrected
  StoreLE16(bytes.data() + 8, 60000);  // past the end of the file
  WriteFileBytes(path, bytes);
  for (const TPagedFileMode mode : {pmReadWriteOpen, pmExclusiveOpen}) {
    {
      // The table is gone before the file is compared, so anything written while closing would be
      // noticed too.
      TDbfFile table(path);
      table.SetMode(mode);
      try {
        table.Open();
      } catch (const EDbfError&) {
      }
    }
    EXPECT_EQ(ReadFileBytes(path), bytes);
  }
  TDbf dataset;
  dataset.SetTableName(path);
  try {
    dataset.Open();
    dataset.Close();
  } catch (const std::exception&) {
  }
  EXPECT_EQ(ReadFileBytes(path), bytes);
}

TEST(FailedOpens, AnOpenAndCloseWithoutChangesLeavesTheFileAsItWas) {
  TempDir dir;
  const std::string path = dir.File("t.dbf");
  Bytes bytes = RawTable(0x03, 0, {{"NAME", 'C', 10, 0}}, 2);
  bytes.pop_back();  // no end-of-file mark either
  WriteFileBytes(path, bytes);
  // A table's header carries the date of its last change. With the clock set to 2030, a header
  // stamped without need would show up in the comparison.
  platform::SetClockForTesting([] { return platform::LocalTime{2030, 1, 2, 3, 4, 5, 0}; });
  for (const bool exclusive : {false, true}) {
    TDbf table;
    table.SetTableName(path);
    table.SetExclusive(exclusive);
    table.Open();
    EXPECT_EQ(table.RecordCount(), 2);
    table.Close();
    EXPECT_EQ(ReadFileBytes(path), bytes) << "nothing was written, so nothing changes";
  }
  // The test clock holds for the whole process, so it is taken off again for the tests that
  // follow.
  platform::SetClockForTesting(nullptr);
}

TEST(FailedOpens, AWrongCountIsCorrectedWithoutGrowingTheFile) {
  TempDir dir;
  const std::string path = dir.File("t.dbf");
  Bytes bytes = RawTable(0x03, 0, {{"NAME", 'C', 10, 0}}, 3);
  bytes.pop_back();
  // The header claims one record where the file holds three: 33 bytes of records at 11 bytes each,
  // the deletion flag and ten letters. The open has to trust the file's size over the header.
  StoreLE32(bytes.data() + 4, 1);
  WriteFileBytes(path, bytes);
  {
    TDbfFile table(path);
    table.SetMode(pmReadWriteOpen);
    table.Open();
  }
  const Bytes after = ReadFileBytes(path);
  // Only the count may change. The missing end-of-file mark is not added, which would make the
  // file one byte longer.
  EXPECT_EQ(after.size(), bytes.size());
  EXPECT_EQ(LoadLE32(after.data() + 4), 3u);
}

// ---- width 0 -------------------------------------------------------------------

TEST(ZeroWidth, CreationRefusesItForEveryType) {
  for (const char letter : {'C', 'N', 'F'}) {
    SCOPED_TRACE(letter);
    TempDir dir;
    TDbfFieldDefs defs;
    TDbfFieldDef& def = defs.Add();
    def.SetFieldName("A");
    def.SetNativeFieldType(letter);
    def.SetSize(0);
    try {
      CreateTableFile(dir.File("z.dbf"), dlBase4, defs);
      ADD_FAILURE() << "a field of width 0 was created";
    } catch (const EDbfError& error) {
      EXPECT_EQ(std::string(error.what()), FormatMessage(str::kZeroWidthField, "A"));
    }
  }
}

TEST(ZeroWidth, ATableWithOneOpensReadOnlyAndStaysAsItIs) {
  TempDir dir;
  const std::string path = dir.File("z.dbf");
  // With its only field 0 wide, a record is nothing but its deletion flag, one byte long.
  const Bytes bytes = RawTable(0x03, 0, {{"A", 'C', 0, 0}}, 1);
  WriteFileBytes(path, bytes);
  // Opened several times, because a change made by one open would be carried into the next.
  for (int open = 0; open < 3; ++open) {
    TDbfFile table(path);
    table.SetMode(pmReadWriteOpen);
    table.Open();
    // The file was opened for reading and writing, so it is the table's structure that bars the
    // append, not the mode.
    EXPECT_TRUE(table.StructureReadOnly());
    Bytes record(1, ' ');
    EXPECT_THROW(table.AppendRecord(record), EDbfError);
    table.Close();
    EXPECT_EQ(ReadFileBytes(path), bytes);
  }
}

// ---- failed appends ----------------------------------------------------------------


TEST(FailedAppends, LeaveTheTableAsItWas) {
  for (const TPagedFileMode mode : {pmReadWriteOpen, pmExclusiveOpen}) {
    // Room for: nothing more, part of the record, the record but not its end mark.
    for (const int room : {0, 5, 11}) {
      SCOPED_TRACE(std::to_string(mode) + " room " + std::to_string(room));
      TempDir dir;
      const std::string path = dir.File("t.dbf");
      testing::CreateTable(path, dlBase4, {{"NAME", dataset::ftString, 10, 0}});
      TDbfFile table(path);
      table.SetMode(mode);
      table.Open();
      Bytes record(static_cast<size_t>(table.RecordSize()), ' ');
      // One append that succeeds gives the table a record and an end-of-file mark, the state each
      // failed append must return to.
      table.AppendRecord(record);
      const Bytes before = ReadFileBytes(path);
      {
        // A new record starts on the old end-of-file mark, hence the size less one. A record is 11
        // bytes, so a room of 11 takes it whole and fails only on the new mark. The limit ends
        // with this block, before the file is read and appended to again.
        pagorix::testing::FileSizeLimit limit(before.size() - 1 + static_cast<size_t>(room));
        EXPECT_THROW(table.AppendRecord(record), platform::EFileError);
      }
      // The count in memory must go back as well as the file; otherwise the next append would land
      // one record too far.
      EXPECT_EQ(table.RecordCount(), 1);
      EXPECT_EQ(ReadFileBytes(path), before);
      table.AppendRecord(record);  // and the table still takes appends
      EXPECT_EQ(table.RecordCount(), 2);
    }
  }
}

// ---- letter case of file names --------------------------------------------------

TEST(FileNameCase, CompanionFilesTakeTheCaseOfTheTablesExtension) {
  TempDir dir;
  const struct Case {
    const char* table;
    const char* memo;
    const char* index;
  } cases[] = {{"MAIN.DBF", "MAIN.DBT", "MAIN.MDX"},
               {"main.dbf", "main.dbt", "main.mdx"},
               {"Main.Dbf", "Main.dbt", "Main.mdx"},
               {"W4", "W4.dbt", "W4.mdx"}};
  // The extension alone decides: all capitals give a capital companion, while small letters, mixed
  // letters or no extension give a small one. The base name keeps its letters, as "Main.Dbf" with
  // "Main.dbt" shows.
  for (const Case& c : cases) {
    EXPECT_EQ(CompanionFileName(dir.File(c.table), ".dbt"), dir.File(c.memo));
    EXPECT_EQ(CompanionFileName(dir.File(c.table), ".mdx"), dir.File(c.index));
  }
  // An existing file is found in any case, the one in the table's case first.
  WriteFileBytes(dir.File("T.dbt"), {});
  // The table's case asks for T.DBT, which does not exist yet, so the file in other letters is
  // taken. Once both exist, the exact match wins.
  EXPECT_EQ(CompanionFileName(dir.File("T.DBF"), ".dbt"), dir.File("T.dbt"));
  WriteFileBytes(dir.File("T.DBT"), {});
  EXPECT_EQ(CompanionFileName(dir.File("T.DBF"), ".dbt"), dir.File("T.DBT"));
}

TEST(FileNameCase, NewMemoFileFollowsTheTable) {
  for (const std::string name : {"W4.DBF", "w4.dbf"}) {
    TempDir dir;
    testing::CreateTable(dir.File(name), dlBase4, {{"NOTE", dataset::ftMemo, 0, 0}});
    const std::string memo = name == "W4.DBF" ? "W4.DBT" : "w4.dbt";
    EXPECT_TRUE(std::filesystem::exists(dir.File(memo))) << memo;
    // Two entries, the table and its memo file: no second memo file in other letters was left
    // beside them.
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir.path()), {}), 2);
  }
}

TEST(FileNameCase, ATableInOtherLettersIsOpenedNeverDuplicated) {
  // Automatic creation is the mode most likely to go wrong here: if only the exact name were
  // looked for, it would put an empty case.dbf beside CASE.DBF.
  for (const TDbfOpenMode open_mode : {omNormal, omAutoCreate}) {
    TempDir dir;
    {
      TDbf table;
      table.AddField<dataset::TStringField>("NAME", 10);
      table.SetTableName(dir.File("CASE.DBF"));
      table.Open();
      table.Append();
      table.FieldByName("NAME").SetAsString("kept");
      table.Post();
    }
    // The fields are declared as in the first table, so this dataset could create a table of its
    // own; finding the record "kept" shows that it opened the existing one.
    TDbf table;
    table.AddField<dataset::TStringField>("NAME", 10);
    table.SetOpenMode(open_mode);
    table.SetTableName(dir.File("case.dbf"));
    table.Open();
    EXPECT_EQ(table.RecordCount(), 1);
    EXPECT_EQ(table.FieldByName("NAME").AsString(), "kept");
    table.Close();
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir.path()), {}), 1) << "no second table";
  }
}

TEST(FileNameCase, ADirectoryNamedLikeATableSaysSo) {
  TempDir dir;
  std::filesystem::create_directory(dir.File("main.dbf"));
  TDbfFile file(dir.File("main.dbf"));
  file.SetMode(pmReadOnly);
  try {
    file.Open();
    ADD_FAILURE();
  } catch (const platform::EFileError& error) {
    EXPECT_NE(std::string(error.what()).find("is a directory"), std::string::npos) << error.what();
  }
  // A dataset with fields declared could create a missing table, so it too must report the
  // directory and not take the name as free.
  TDbf table;
  table.AddField<dataset::TStringField>("NAME", 10);
  table.SetTableName(dir.File("main.dbf"));
  try {
    table.Open();
    ADD_FAILURE();
  } catch (const platform::EFileError& error) {
    EXPECT_NE(std::string(error.what()).find("is a directory"), std::string::npos) << error.what();
  }
}

}  // namespace
}  // namespace pagorix::dbf

// ---- system calls of the main road --------------------------------------------------

namespace pagorix::dbf {
namespace {

// The number of read and write system calls of this process so far; -1 means they could not be
// measured, and the tests then skip.
struct IoCalls {
  long long reads = -1, writes = -1;
};
// The counts before the call; reading them costs a few reads of its own,
// which are taken off.
IoCalls CurrentIoCalls() {
  IoCalls calls;
  FILE* io = std::fopen("/proc/self/io", "r");
  if (!io) return calls;
  char key[32];
  long long value;
  // Each line is a name with its colon and a number. The width 31 leaves room for the closing zero
  // in `key`, and the loop ends at the first line that does not give both parts.
  while (std::fscanf(io, "%31s %lld", key, &value) == 2) {
    if (std::string(key) == "syscr:") calls.reads = value;
    if (std::string(key) == "syscw:") calls.writes = value;
  }
  std::fclose(io);
  return calls;
}

// The reads one CurrentIoCalls makes.
long long ReadsOfAMeasurement() {
  // The second count includes the reads the first call made after its own count was taken, so the
  // difference is the cost of one measurement.
  const IoCalls first = CurrentIoCalls();
  return CurrentIoCalls().reads - first.reads;
}

// Appends of an exclusive table write the record (with the end-of-file
// mark) and the header, and read nothing; a walk reads ahead in blocks.
TEST(MainRoad, ExclusiveAppendsWriteTwiceAndReadNothing) {
  if (CurrentIoCalls().reads < 0) GTEST_SKIP() << "no /proc/self/io";
  TempDir dir;
  TDbf table;
  table.AddField<dataset::TStringField>("NAME", 30);
  table.AddField<dataset::TLargeintField>("N");
  table.SetUseFloatFields(false);
  table.SetTableName(dir.File("t.dbf"));
  table.SetExclusive(true);
  table.Open();
  constexpr int kRecords = 200;
  // Taken after the open and before the first count, so neither the open nor this measurement is
  // charged to the appends.
  const long long overhead = ReadsOfAMeasurement();
  const IoCalls before = CurrentIoCalls();
  for (int n = 1; n <= kRecords; ++n) {
    table.Append();
    table.FieldByName("NAME").SetAsString("record " + std::to_string(n));
    table.FieldByName("N").SetAsLargeInt(n);
    table.Post();
  }
  const IoCalls appended = CurrentIoCalls();
#if defined(__SANITIZE_ADDRESS__)
  // The sanitizers' runtime makes a few writes of its own (probing memory).
  EXPECT_LE(appended.writes - before.writes, 2 * kRecords + 8);
#else
  // 200 records give exactly 400 writes: one for the record together with its mark, one for the
  // header.
  EXPECT_EQ(appended.writes - before.writes, 2 * kRecords);
#endif
  EXPECT_EQ(appended.reads - before.reads - overhead, 0);
  int walked = 0;
  for (table.First(); !table.Eof(); table.Next()) walked += table.FieldByName("N").AsInteger() > 0;
  EXPECT_EQ(walked, kRecords);
  const IoCalls walked_calls = CurrentIoCalls();
  // The measurement behind `appended` falls into this span, so its overhead is taken off here as
  // well.
  EXPECT_LE(walked_calls.reads - appended.reads - overhead, 2) << "8,000 bytes of records, read in two blocks";
  table.Close();
  const Bytes bytes = ReadFileBytes(dir.File("t.dbf"));
  // Checks the file itself after the close: few calls are worth nothing if the count or the end
  // mark did not arrive.
  EXPECT_EQ(LoadLE32(bytes.data() + 4), static_cast<uint32_t>(kRecords));
  EXPECT_EQ(bytes.back(), 0x1A);
}

TEST(MainRoad, SharedWalkReadsEachRecordOnce) {
  if (CurrentIoCalls().reads < 0) GTEST_SKIP() << "no /proc/self/io";
  TempDir dir;
  {
    TDbf table;
    table.AddField<dataset::TStringField>("NAME", 30);
    table.SetTableName(dir.File("t.dbf"));
    table.Open();
    for (int n = 1; n <= 50; ++n) {
      table.Append();
      table.FieldByName("NAME").SetAsString("record " + std::to_string(n));
      table.Post();
    }
  }
  TDbf table;
  table.SetTableName(dir.File("t.dbf"));
  table.Open();
  const long long overhead = ReadsOfAMeasurement();
  const IoCalls before = CurrentIoCalls();
  int walked = 0;
  for (table.First(); !table.Eof(); table.Next()) walked += !table.FieldByName("NAME").AsString().empty();
  const IoCalls after = CurrentIoCalls();
  EXPECT_EQ(walked, 50);
  // Not opened exclusively, the table may read each of the 50 records from the file once; going to
  // the first record and noticing the end must cost no further reads.
  EXPECT_LE(after.reads - before.reads - overhead, 50);
}

TEST(Messages, PlaceholdersAreFilledInOrder) {
  EXPECT_EQ(FormatMessage(str::kValueTooWide, std::string("QTY"), 5), "Value does not fit field \"QTY\" (width 5).");
  EXPECT_EQ(FormatMessage(str::kFieldTooNarrow, "D3", 'D', 3),
            "Field \"D3\" of type 'D' has width 3, narrower than its type needs: it is read as stored but cannot be "
            "written.");
  // A doubled percent sign gives one and uses up no value, and a letter that is no known
  // placeholder stays as written.
  EXPECT_EQ(FormatMessage("%d%% of %s, %q", -7, "x"), "-7% of x, %q");
  // Too few values leave the remaining placeholders in the text instead of reading past the values
  // given.
  EXPECT_EQ(FormatMessage("%s and %s", "only one"), "only one and %s");
}

}  // namespace
}  // namespace pagorix::dbf
