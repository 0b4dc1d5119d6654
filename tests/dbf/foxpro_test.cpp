// FoxPro and Visual FoxPro tables: their binary field codings, their memo
// files (".fpt"), code page marks, and fields the engine refuses.
#include <gtest/gtest.h>

#include <clocale>
#include <cstring>

#include "dbf/Dbf_DbfFile.h"
#include "platform/datetime.h"
#include "support/process_locale.h"
#include "support/table_support.h"
#include "support/temp_dir.h"

namespace pagorix::dbf {
namespace {

using namespace dataset;
using testing::RawTable;
using testing::ReadFileBytes;
using testing::TempDir;
using testing::WriteFileBytes;

using Bytes = std::vector<uint8_t>;

TEST(FoxProFields, BinaryCodingsBothWays) {
  TDbfFieldDefs defs;
  // The level is set before any field is added, because it settles what a type letter means: at
  // this level B is an 8-byte double.
  defs.SetLevel(dlVisualFoxPro);
  double march_5 = 0;
  platform::TryEncodeDate(2024, 3, 5, march_5);
  // 14:07:33 is 50853 seconds, added as a fraction of a day.
  const double afternoon = march_5 + (14 * 3600 + 7 * 60 + 33) / 86400.0;
  // Each case is checked in both directions against the same bytes, low byte first. Y holds the
  // amount times 10000, so 12.3456 is 123456, or 0x01E240. T holds a Julian day number, 0x258AD7 =
  // 2460375, and then the milliseconds since midnight, 0x0307F488 = 50853000.
  const struct Case {
    char letter;
    int width;
    TFieldType type;
    double value;  // as the field type's value form
    Bytes stored;
    bool present;
  } cases[] = {
      {'I', 4, ftInteger, -5, {0xFB, 0xFF, 0xFF, 0xFF}, true},
      {'I', 4, ftInteger, 0, {0, 0, 0, 0}, true},
      {'Y', 8, ftCurrency, 12.3456, {0x40, 0xE2, 0x01, 0, 0, 0, 0, 0}, true},
      {'Y', 8, ftCurrency, -1, {0xF0, 0xD8, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF}, true},
      {'B', 8, ftFloat, 2.5, {0, 0, 0, 0, 0, 0, 0x04, 0x40}, true},
      {'T', 8, ftDateTime, afternoon, {0xD7, 0x8A, 0x25, 0x00, 0x88, 0xF4, 0x07, 0x03}, true},
      {'T', 8, ftDateTime, 0, {0, 0, 0, 0, 0, 0, 0, 0}, false},
      {'M', 4, ftInteger, 4, {4, 0, 0, 0}, true},
      {'M', 4, ftInteger, 0, {0, 0, 0, 0}, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message() << c.letter << " " << c.value);
    defs.Clear();
    TDbfFieldDef& def = defs.Add();
    def.SetFieldName("F");
    def.SetSize(c.width);
    def.SetNativeFieldType(c.letter);
    def.SetRecordOffset(1);
    ASSERT_EQ(def.Size(), c.width);
    // An M field is coded through its block number, hence ftInteger in the cases, but the
    // definition itself must still say ftMemo.
    EXPECT_EQ(def.FieldType(), c.letter == 'M' ? ftMemo : c.type);
    EXPECT_EQ(def.IsMemoField(), c.letter == 'M') << "a FoxPro B is a double, not a blob";

    // The field lies between two guard bytes of '7'. With a width of 8 the record has 10 bytes:
    // the field takes 1 to 8, and the guards are 0 and 9.
    Bytes record(1 + static_cast<size_t>(c.width) + 1, '7');
    std::copy(c.stored.begin(), c.stored.end(), record.begin() + 1);
    double decoded = -99;
    int32_t decoded_int = -99;
    const bool integer = c.type == ftInteger;
    // The type asked for sets the form and size of the result: 4 bytes for an integer, a double of
    // 8 bytes for the others.
    const bool present =
        integer ? DecodeFieldValue(def, c.type, record, std::span(reinterpret_cast<uint8_t*>(&decoded_int), 4), dtDateTime)
                : DecodeFieldValue(def, c.type, record, std::span(reinterpret_cast<uint8_t*>(&decoded), 8), dtDateTime);
    EXPECT_EQ(present, c.present);
    // The tolerance of 1e-9 days is below 0.1 ms, finer than the millisecond step of a T field,
    // yet it allows for the rounding in the day fraction.
    if (c.present) {
      if (integer)
        EXPECT_EQ(decoded_int, static_cast<int32_t>(c.value));
      else
        EXPECT_NEAR(decoded, c.value, 1e-9);
    }

    // The whole buffer starts as '7', so a field byte that the encoder leaves unwritten shows up
    // as well as one written outside the field.
    Bytes encoded(record.size(), '7');
    const int32_t as_int = static_cast<int32_t>(c.value);
    // An empty source span stands for no value. The encoder must then still fill the field, with
    // the zeros that decode as absent.
    if (!c.present && c.type != ftInteger)
      EncodeFieldValue(def, c.type, encoded, {}, dtDateTime);
    else if (integer && !c.present)
      EncodeFieldValue(def, c.type, encoded, {}, dtDateTime);
    else if (integer)
      EncodeFieldValue(def, c.type, encoded, std::span(reinterpret_cast<const uint8_t*>(&as_int), 4), dtDateTime);
    else
      EncodeFieldValue(def, c.type, encoded, std::span(reinterpret_cast<const uint8_t*>(&c.value), 8), dtDateTime);
    EXPECT_EQ(Bytes(encoded.begin() + 1, encoded.end() - 1), c.stored);
    EXPECT_EQ(encoded.front(), '7');
    EXPECT_EQ(encoded.back(), '7') << "nothing written past the field";
  }
}

TEST(FoxProFields, NotANumberReadAsAnIntegerIsZero) {
  TDbfFieldDefs defs;
  defs.SetLevel(dlVisualFoxPro);
  TDbfFieldDef& def = defs.Add();
  def.SetNativeFieldType('B');
  def.SetRecordOffset(0);
  // C++ leaves the conversion of a NaN to an integer undefined, so the decoder has to settle on a
  // result itself: the field counts as present and reads as 0. The -1 below shows that the 0 was
  // really written.
  Bytes record = {0, 0, 0, 0, 0, 0, 0xF8, 0xFF};  // a quiet NaN
  int32_t value = -1;
  EXPECT_TRUE(DecodeFieldValue(def, ftInteger, record, std::span(reinterpret_cast<uint8_t*>(&value), 4), dtDateTime));
  EXPECT_EQ(value, 0);
}

// A binary number read as text (a grid cell, an export) reads the same in
// the window's process, whose locale may have a decimal comma.
TEST(FoxProFields, BinaryNumbersReadAsTextIgnoreTheLocale) {
  TDbfFieldDefs defs;
  defs.SetLevel(dlVisualFoxPro);
  // The B texts carry at most 15 significant digits: a third ends after fifteen 3s, and 0.1 stays
  // "0.1", where 17 digits would show 0.10000000000000001.
  const struct Case {
    char letter;
    Bytes stored;
    const char* text;
  } cases[] = {
      {'B', {0, 0, 0, 0, 0, 0, 0xF8, 0x3F}, "1.5"},
      {'B', {0x55, 0x55, 0x55, 0x55, 0x55, 0x55, 0xD5, 0x3F}, "0.333333333333333"},
      {'B', {0x50, 0xEF, 0xE2, 0xD6, 0xE4, 0x1A, 0x4B, 0xC4}, "-1e+21"},
      {'B', {0x9A, 0x99, 0x99, 0x99, 0x99, 0x99, 0xB9, 0x3F}, "0.1"},
      {'Y', {0x40, 0xE2, 0x01, 0, 0, 0, 0, 0}, "12.3456"},
      {'I', {0xFB, 0xFF, 0xFF, 0xFF}, "-5"},
  };
  // The Russian and Ukrainian locales write a decimal comma, so number formatting that follows the
  // locale would give "1,5" there; C is the plain case.
  for (const char* locale : {"ru_RU.UTF-8", "uk_UA.UTF-8", "C"}) {
    SCOPED_TRACE(locale);
    const pagorix::testing::ProcessLocale numeric(LC_NUMERIC, locale);
    // Without this check a missing locale would leave the decimal point in force, and the test
    // would pass without having tried a comma.
    ASSERT_TRUE(numeric.Installed()) << locale << " is not installed (scripts/setup generates it)";
    for (const Case& c : cases) {
      SCOPED_TRACE(c.text);
      defs.Clear();
      TDbfFieldDef& def = defs.Add();
      def.SetFieldName("F");
      def.SetNativeFieldType(c.letter);
      def.SetRecordOffset(0);
      char text[32] = {};
      ASSERT_TRUE(DecodeFieldValue(def, ftString, c.stored, std::span(reinterpret_cast<uint8_t*>(text), sizeof text),
                                   dtDateTime));
      EXPECT_STREQ(text, c.text);
    }
  }
}

// The files are put together byte by byte rather than written by the engine, so the reader is
// checked against the format and not against its own writer.
class FoxProTableTest : public ::testing::Test {
 protected:
  // A Visual FoxPro table with a 4-byte memo field and its ".fpt" file
  // holding one memo at block 8 (block size 64).
  void WriteVisualFoxProTable() {
    Bytes table = RawTable(0x30, 0x03, {{"NAME", 'C', 5, 0}, {"NOTE", 'M', 4, 0}, {"N", 'I', 4, 0}}, 1);
    // Bytes 8 and 9 of the header give its length, which is also where record 1 starts. Within the
    // record the flag is at 0, NAME at 1, NOTE at 6 and N at 10.
    const size_t record = LoadLE16(&table[8]);
    std::memcpy(&table[record + 1], "Ann  ", 5);
    StoreLE32(&table[record + 6], 8);
    StoreLE32(&table[record + 10], 42);
    WriteFileBytes(dir_.File("vfp.dbf"), table);
    // The memo header fills 512 bytes, exactly eight blocks of 64, so the block appended after it
    // is number 8. Unlike the table, the memo file stores its numbers high byte first.
    Bytes memo(512, 0);
    // The next free block. WriteMemo hands out this number for a new memo, so it must be one past
    // the block added below.
    StoreBE32(&memo[0], 9);
    // The block size is a 16-bit number at offset 6, high byte first, so 64 goes into its second
    // byte.
    memo[7] = 64;
    Bytes block(64, 0);
    // A memo block opens with 8 bytes, the type (1 for text) and the length of the text, and the
    // text follows them.
    StoreBE32(&block[0], 1);
    StoreBE32(&block[4], 5);
    std::memcpy(&block[8], "hello", 5);
    memo.insert(memo.end(), block.begin(), block.end());
    WriteFileBytes(dir_.File("VFP.FPT"), memo);  // capitals, as copied from elsewhere
  }

  std::unique_ptr<TDbfFile> Open(const std::string& name, TPagedFileMode mode) {
    // The mode is set before Open because it governs how the files are opened. If Open throws, the
    // unique_ptr still frees the table.
    auto table = std::make_unique<TDbfFile>(dir_.File(name));
    table->SetMode(mode);
    table->Open();
    return table;
  }

  TempDir dir_;
};

TEST_F(FoxProTableTest, MemosReadAndAppendThroughTheFptFile) {
  WriteVisualFoxProTable();
  {
    auto table = Open("vfp.dbf", pmReadWriteOpen);
    EXPECT_EQ(table->Level(), dlVisualFoxPro);
    EXPECT_EQ(table->TableCodePage(), 1252);
    ASSERT_NE(table->MemoFile(), nullptr);
    Bytes record(static_cast<size_t>(table->RecordSize()));
    table->ReadRecord(1, record);
    ASSERT_EQ(table->MemoBlock(1, record), 8);
    std::string memo;
    table->MemoFile()->ReadMemo(8, memo);
    EXPECT_EQ(memo, "hello");

    const std::string longer(150, 'x');
    // WriteMemo takes the block number by reference. With 0 there is no block to reuse, so the
    // memo goes to the next free one and the variable comes back as 9.
    int32_t block = 0;
    table->MemoFile()->WriteMemo(block, 0, longer);
    EXPECT_EQ(block, 9);
    // The record must be given its block after WriteMemo has chosen it and before AppendRecord
    // stores it. Otherwise record 2, a copy of record 1, would still point to block 8.
    table->SetMemoBlock(1, record, block);
    table->AppendRecord(record);
    int32_t same = 8;
    table->MemoFile()->WriteMemo(same, 5, "bye");  // fits its one block: in place
    EXPECT_EQ(same, 8);
    table->WriteHeader();
  }
  EXPECT_EQ(ReadFileBytes(dir_.File("vfp.dbf"))[0], 0x30) << "the version byte stays FoxPro's";
  const Bytes memo_file = ReadFileBytes(dir_.File("VFP.FPT"));
  // The count also shows that "bye" took no new block; had it been appended, the next free block
  // would be 13.
  EXPECT_EQ(LoadBE32(&memo_file[0]), 9u + 3u);  // 8 + 150 bytes take three 64-byte blocks
  auto table = Open("vfp.dbf", pmReadOnly);
  Bytes record(static_cast<size_t>(table->RecordSize()));
  table->ReadRecord(2, record);
  std::string memo;
  table->MemoFile()->ReadMemo(table->MemoBlock(1, record), memo);
  EXPECT_EQ(memo, std::string(150, 'x'));
  table->MemoFile()->ReadMemo(8, memo);
  EXPECT_EQ(memo, "bye");
}

TEST_F(FoxProTableTest, ABinaryFieldNarrowerThanItsTypeReadsAsNoValue) {
  // A damaged or foreign table may give a binary field fewer bytes than
  // its type holds (4 or 8): the field reads as no value, and nothing past
  // its bytes (here the end of the record) is read. (A memo field of
  // another width than 4 holds its block number as text.)
  for (const char letter : {'I', 'Y', 'B', 'T'}) {
    // Both widths are below the 4 bytes that the smallest of these types needs.
    for (const int width : {1, 3}) {
      SCOPED_TRACE(::testing::Message() << letter << " of " << width << " bytes");
      const Bytes raw = RawTable(0x30, 0x03, {{"NAME", 'C', 2, 0}, {"F", letter, static_cast<uint8_t>(width), 0}}, 1);
      WriteFileBytes(dir_.File("narrow.dbf"), raw);
      auto table = Open("narrow.dbf", pmReadOnly);
      ASSERT_TRUE(table->Opened());
      std::vector<uint8_t> record(static_cast<size_t>(table->RecordSize()));
      ASSERT_EQ(table->ReadRecord(1, record), table->RecordSize());
      // F starts at 3, after the flag and the two bytes of NAME. Nonzero bytes make sure that the
      // missing value comes from the width and not from a field of zeros.
      std::fill(record.begin() + 3, record.end(), 0x11);
      // Every letter is read as each of the four types, so a conversion between types cannot get
      // around the width check. The value must stay at -99: a failed decode leaves its destination
      // alone.
      for (const TFieldType type : {ftInteger, ftFloat, ftDateTime, ftCurrency}) {
        double value = -99;
        EXPECT_FALSE(table->DecodeField(1, type, record, std::span(reinterpret_cast<uint8_t*>(&value), 8)));
        EXPECT_EQ(value, -99);
      }
    }
  }
}

TEST_F(FoxProTableTest, TruncatedFptReadsWhatIsThere) {
  WriteVisualFoxProTable();
  Bytes memo = ReadFileBytes(dir_.File("VFP.FPT"));
  // Block 8 starts at 8 * 64 = 512, and its length is 4 bytes in. The file has only 576 bytes.
  StoreBE32(&memo[512 + 4], 100000);  // a length far past the end
  WriteFileBytes(dir_.File("VFP.FPT"), memo);
  auto table = Open("vfp.dbf", pmReadOnly);
  std::string text = "unchanged";
  table->MemoFile()->ReadMemo(8, text);
  EXPECT_EQ(text.substr(0, 5), "hello");
  // The read stops at the end of the file: 56 bytes after the block's 8-byte head, "hello" and the
  // 51 zeros behind it.
  EXPECT_EQ(text.size(), 64u - 8u);
  // Block 1000 would start at 64000, far past the end. The text is emptied, so a caller never
  // keeps what an earlier read left in the string.
  table->MemoFile()->ReadMemo(1000, text);
  EXPECT_EQ(text, "");
}

// A dBase IV table whose language driver byte names no dBase driver but a
// code page mark (what dBase readers and FoxPro write: 0xC9 for 1251) is
// read in that code page; a dBase driver id keeps its own code page, and a
// byte that is neither names none.
TEST_F(FoxProTableTest, DBaseIvTableWithACodePageMarkIsReadInThatCodePage) {
  // Several bytes may name one code page, as 0x65 and 0x26 do for 866. A code page of 0 means that
  // the byte names none.
  const struct {
    uint8_t language;
    int code_page;
  } cases[] = {{0xC9, 1251}, {0x03, 1252}, {0x65, 866}, {0xC8, 1250}, {0x26, 866},
               {0x57, 1252}, {0x1B, 437},  {0x1E, 0},   {0xFF, 0}};
  for (const auto& c : cases) {
    SCOPED_TRACE(int(c.language));
    WriteFileBytes(dir_.File("db4.dbf"), RawTable(0x03, c.language, {{"NAME", 'C', 5, 0}}, 0));
    const auto table = Open("db4.dbf", pmReadOnly);
    EXPECT_EQ(table->Level(), dlBase4);
    EXPECT_EQ(table->TableCodePage(), c.code_page);
  }
}

TEST_F(FoxProTableTest, CodePageMarksAndRefusedFields) {
  // The same byte can differ by level: 0x57 gives 1252 in the dBase IV table above but names no
  // code page here.
  const struct {
    uint8_t mark;
    int code_page;
  } marks[] = {{0x03, 1252}, {0xC9, 1251}, {0x65, 866}, {0x01, 437}, {0xC8, 1250}, {0x00, 0}, {0x57, 0}};
  for (const auto& m : marks) {
    SCOPED_TRACE(int(m.mark));
    WriteFileBytes(dir_.File("fox.dbf"), RawTable(0xF5, m.mark, {{"NAME", 'C', 5, 0}}, 0));
    // The table is a temporary and is gone at the end of this statement, so the next round can
    // write the file afresh.
    EXPECT_EQ(Open("fox.dbf", pmReadOnly)->TableCodePage(), m.code_page);
  }
  WriteFileBytes(dir_.File("fox.dbf"), RawTable(0x30, 0x03, {{"NAME", 'C', 5, 0}, {"VAR", 'V', 10, 0}}, 0));
  // The exception is caught by hand because its text matters: it must name the field and its type
  // letter. One unreadable field refuses the whole table, even though NAME could be read.
  try {
    Open("fox.dbf", pmReadOnly);
    FAIL() << "opened a field it cannot read";
  } catch (const EDbfError& error) {
    EXPECT_STREQ(error.what(), "Field \"VAR\" has FoxPro type 'V', which this engine does not read.");
  }
}

}  // namespace
}  // namespace pagorix::dbf
