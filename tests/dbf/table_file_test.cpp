// Table files: creation byte for byte, level detection, header upkeep,
// dBase 7 headers and field properties, record maintenance, damaged files.
#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>

#include "dbf/Dbf_DbfFile.h"
#include "dbf/Dbf_Str.h"
#include "platform/clock.h"
#include "platform/host_name.h"
#include "support/table_support.h"
#include "support/temp_dir.h"

namespace pagorix::dbf {
namespace {

using namespace dataset;
using testing::FieldSpec;
using testing::RawField;
using testing::RawTable;
using testing::ReadFileBytes;
using testing::TempDir;
using testing::WriteFileBytes;

// With the deletion flag in front, a record takes 1 + 20 + 20 + 8 + 8 + 3 * 254 + 18 = 837 bytes:
// a date is stored in 8 characters and a large integer in 18. The header takes 32 + 8 * 32 + 1 =
// 289 bytes. The creation test spells these sums out, so a changed width here needs new sizes
// there.
const std::vector<FieldSpec> kJobLog = {
    {"JOB_ID", ftString, 20, 0},     {"NUM_DATE", ftString, 20, 0},   {"DDATE", ftDate, 0, 0},
    {"TTIME", ftString, 8, 0},       {"PRINTER", ftString, 254, 0},   {"COMPNAME", ftString, 254, 0},
    {"USERNAME", ftString, 254, 0},  {"TOTALPGS", ftLargeint, 0, 0},
};
// Without JOB_ID and NUM_DATE a record is 1 + 254 + 8 + 8 + 254 + 254 + 18 = 797 bytes long, and
// the header 32 + 6 * 32 + 1 = 225.
const std::vector<FieldSpec> kReport = {
    {"PRINTER", ftString, 254, 0},  {"DDATE", ftDate, 0, 0},         {"TTIME", ftString, 8, 0},
    {"COMPNAME", ftString, 254, 0}, {"USERNAME", ftString, 254, 0},  {"TOTALPGS", ftLargeint, 0, 0},
};

// The tests make a file, either through the table classes or from raw bytes, open it and compare
// what the table object reports with the bytes on disk. gtest builds a new fixture for each test,
// so no test depends on the files of another.
class TableFileTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Headers carry the date, and lock stamps the date and time, so both are pinned to 18 December
    // 2026, 14:07:33. The tests expect them as the bytes 126, 12, 18 and 14, 7, 33.
    platform::SetClockForTesting([] { return platform::LocalTime{2026, 12, 18, 14, 7, 33, 0}; });
  }
  // The clock is shared by the whole process, so it must not stay fixed once the test is over.
  void TearDown() override { platform::SetClockForTesting(nullptr); }

  // The mode must be set before Open, which acts on it. The caller owns the table; where a test
  // wants to see what a finished session left on disk, it closes the table or lets it go out of
  // scope first.
  std::unique_ptr<TDbfFile> OpenTable(const std::string& path, TPagedFileMode mode) {
    auto table = std::make_unique<TDbfFile>(path);
    table->SetMode(mode);
    table->Open();
    return table;
  }

  // As a member of the fixture it outlives the tables a test body creates: those locals are
  // destroyed before the directory object is.
  TempDir dir_;
};

TEST_F(TableFileTest, ProgramTablesAreCreatedByteForByte) {
  struct Case {
    const char* name;
    const std::vector<FieldSpec>* fields;
    TDbfLevel level;
    int header_size, record_size;
  };
  const Case cases[] = {
      {"main.dbf", &kJobLog, dlBase4, 289, 837},
      {"main3.dbf", &kJobLog, dlBase3, 289, 837},
      {"report.dbf", &kReport, dlBase4, 225, 797},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string path = dir_.File(c.name);
    testing::CreateTable(path, c.level, *c.fields);
    const std::vector<uint8_t> bytes = ReadFileBytes(path);
    // A table without records is its header and one end mark, 290 bytes for main.dbf.
    ASSERT_EQ(bytes.size(), static_cast<size_t>(c.header_size + 1));
    EXPECT_EQ(bytes[0], 0x03);
    EXPECT_EQ(bytes[1], 126);  // 2026 - 1900
    EXPECT_EQ(bytes[2], 12);
    EXPECT_EQ(bytes[3], 18);
    EXPECT_EQ(LoadLE32(&bytes[4]), 0u);
    EXPECT_EQ(LoadLE16(&bytes[8]), c.header_size);
    EXPECT_EQ(LoadLE16(&bytes[10]), c.record_size);
    EXPECT_EQ(bytes[28], 0);
    EXPECT_EQ(bytes[29], 0);
    const std::string first_name = (*c.fields)[0].name;
    // The string ends at the first zero byte, so the comparison also shows that the name is padded
    // with zeros, not blanks.
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(&bytes[32])), first_name);
    EXPECT_EQ(bytes[32 + 11], 'C');
    EXPECT_EQ(bytes[32 + 16], (*c.fields)[0].size);
    EXPECT_EQ(bytes[static_cast<size_t>(c.header_size) - 1], 0x0D);
    EXPECT_EQ(bytes[static_cast<size_t>(c.header_size)], 0x1A);
    // Every byte a descriptor does not interpret is zero.
    for (size_t k = 0; k < c.fields->size(); ++k) {
      // Descriptor 0 starts at byte 32. In main.dbf descriptor 7 starts at 256 and ends at 287,
      // right before the terminator at 288.
      const uint8_t* d = &bytes[32 + 32 * k];
      for (int i : {12, 13, 14, 15, 18, 19, 20, 25, 31}) EXPECT_EQ(d[i], 0) << "descriptor " << k << " byte " << i;
    }

    auto table = OpenTable(path, pmReadOnly);
    // Version 0x03 with language byte 0 reads as dBase III, so the tables created as dlBase4 come
    // back as dlBase3 too. The level asked for at creation is not kept for them.
    EXPECT_EQ(table->Level(), dlBase3);
    EXPECT_EQ(table->RecordCount(), 0);
    const TDbfFieldDef& last = table->FieldDefs()[table->FieldDefs().Count() - 1];
    EXPECT_EQ(last.FieldName(), "TOTALPGS");
    EXPECT_EQ(last.FieldType(), ftLargeint);
    // The last field closes the record: it starts at 837 - 18 = 819 in the job log and at 797 - 18
    // = 779 in the report.
    EXPECT_EQ(last.RecordOffset(), c.record_size - 18);
  }
}

TEST_F(TableFileTest, MemoTablesCarryTheMemoFlagOfTheirLevel) {
  const std::vector<FieldSpec> fields = {{"name", ftString, 10, 0}, {"note", ftMemo, 0, 0}};
  const struct {
    TDbfLevel level;
    uint8_t version;
  } cases[] = {{dlBase3, 0x83}, {dlBase4, 0x8B}, {dlBase7, 0x8C}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.version);
    // The version byte in decimal goes into the name, memo131.dbf for 0x83, so that each level
    // gets a table and a memo file of its own.
    const std::string path = dir_.File("memo" + std::to_string(c.version) + ".dbf");
    testing::CreateTable(path, c.level, fields);
    EXPECT_EQ(ReadFileBytes(path)[0], c.version);
    // A memo file that holds no memo yet is just its 512-byte header block.
    EXPECT_EQ(ReadFileBytes(ChangeFileExt(path, ".dbt")).size(), 512u);
    auto table = OpenTable(path, pmReadOnly);
    // The memo flag alone makes a table written without a driver dBase IV,
    // so its memos keep the dBase IV form after reopening.
    EXPECT_EQ(table->Level(), c.level);
    ASSERT_NE(table->MemoFile(), nullptr);
    // The cast is to a reference, so a memo file of another class throws std::bad_cast and fails
    // the test instead of giving a null pointer.
    EXPECT_EQ(dynamic_cast<TDbtFile&>(*table->MemoFile()).Level(), c.level);
    EXPECT_EQ(table->FieldDefs()[0].FieldName(), "NAME");
  }
}

// Version 0x03 is shared by two levels and the language byte decides between them: 0 gives
// dlBase3, 0x57 gives dlBase4. Version 0x8B is dlBase4 with language byte 0 as well as with 0x26.
TEST_F(TableFileTest, LevelComesFromVersionAndLanguageBytes) {
  const struct {
    uint8_t version, language;
    TDbfLevel level;  // dlUnknown: refused
  } cases[] = {
      {0x03, 0x00, dlBase3}, {0x03, 0x57, dlBase4},       {0x83, 0x00, dlBase3}, {0x8B, 0x00, dlBase4},
      {0x8B, 0x26, dlBase4}, {0xF5, 0x03, dlFoxPro},      {0x30, 0x03, dlVisualFoxPro},
      {0x02, 0x00, dlUnknown}, {0x00, 0x00, dlUnknown}, {0xFF, 0x00, dlUnknown},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::Message() << std::hex << int(c.version) << "/" << int(c.language));
    const std::string path = dir_.File("level.dbf");
    WriteFileBytes(path, RawTable(c.version, c.language, {{"NAME", 'C', 10, 0}}, 1));
    TDbfFile table(path);
    table.SetMode(pmReadOnly);
    if (c.level == dlUnknown) {
      try {
        table.Open();
        // FAIL returns from the test body and does not throw, so the handler below cannot swallow
        // it; the remaining rows are then not tried.
        FAIL() << "opened";
      } catch (const EDbfError& error) {
        EXPECT_STREQ(error.what(), str::kInvalidDbfFile);
      }
      continue;
    }
    table.Open();
    EXPECT_EQ(table.Level(), c.level);
    EXPECT_EQ(table.RecordCount(), 1);
  }
}

// The count is worked out from the file size. A header of 65 bytes and 8 records of 11 make 153,
// the stray blanks bring that to 158, and (158 - 65) / 11 rounds down to 8. Both the header's
// claim of ten and the incomplete ninth record are overruled.
TEST_F(TableFileTest, RecordCountFollowsTheFileSize) {
  const std::string path = dir_.File("count.dbf");
  std::vector<uint8_t> bytes = RawTable(0x03, 0, {{"NAME", 'C', 10, 0}}, 8);
  bytes.pop_back();                        // no end mark
  bytes.insert(bytes.end(), 5, ' ');       // part of a ninth record
  StoreLE32(&bytes[4], 10);                // the header claims ten
  WriteFileBytes(path, bytes);
  {
    auto table = OpenTable(path, pmReadWriteOpen);
    EXPECT_EQ(table->RecordCount(), 8);
    // The image in memory is corrected during the open. With a writable table the correction also
    // reaches the file, which is checked after the table is gone.
    EXPECT_EQ(LoadLE32(table->HeaderImage().data() + 4), 8u);
  }
  EXPECT_EQ(LoadLE32(&ReadFileBytes(path)[4]), 8u);

  // A read-only open corrects its own image and leaves the file alone.
  StoreLE32(&bytes[4], 10);
  WriteFileBytes(path, bytes);
  auto table = OpenTable(path, pmReadOnly);
  EXPECT_EQ(table->RecordCount(), 8);
  EXPECT_EQ(LoadLE32(&ReadFileBytes(path)[4]), 10u);
}

// The file goes in without its end mark, 87 bytes, and comes out with 88. No record is touched in
// between, so the date and the mark must both come from WriteHeader.
TEST_F(TableFileTest, WriteHeaderStampsTodayAndEndMark) {
  const std::string path = dir_.File("stamp.dbf");
  WriteFileBytes(path, RawTable(0x03, 0, {{"NAME", 'C', 10, 0}}, 2));
  std::vector<uint8_t> bytes = ReadFileBytes(path);
  bytes.pop_back();
  WriteFileBytes(path, bytes);
  {
    auto table = OpenTable(path, pmReadWriteOpen);
    table->WriteHeader();
  }
  bytes = ReadFileBytes(path);
  EXPECT_EQ(bytes[1], 126);
  EXPECT_EQ(bytes[2], 12);
  EXPECT_EQ(bytes[3], 18);
  EXPECT_EQ(bytes.back(), 0x1A);
  EXPECT_EQ(bytes.size(), static_cast<size_t>(32 + 32 + 1 + 2 * 11 + 1));
}

TEST_F(TableFileTest, Base7HeaderCarriesTheDriverName) {
  // The language for new tables is a process-wide setting that is used while a table is created,
  // so it has to be in place before CreateTable.
  DbfGlobals().SetNewTableLanguageForTesting(437, 0x0409, false);
  const std::string path = dir_.File("seven.dbf");
  testing::CreateTable(path, dlBase7,
                       {{"A_LONG_FIELD_NAME_OF_31_CHARS_X", ftString, 12, 0}, {"N", ftInteger, 0, 0},
                        {"ID", ftAutoInc, 0, 0}});
  const int cp = DbfGlobals().AnsiCodePage();
  // The setting is replaced before the first ASSERT, which could end the test early and leave 437
  // behind for later tests. It also gives the TableCodePage check its meaning: 437 then has to
  // come from the file.
  DbfGlobals().SetNewTableLanguageForTesting(cp, 59, false);
  const std::vector<uint8_t> bytes = ReadFileBytes(path);
  EXPECT_EQ(bytes[0], 0x04);
  // 68 bytes before the descriptors, 48 for each of the three and 1 for the terminator make 213.
  EXPECT_EQ(LoadLE16(&bytes[8]), 68 + 48 * 3 + 1);
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(&bytes[32])), "DB437US0");
  // The 31 characters and their closing zero byte fill the 32-byte name area exactly.
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(&bytes[68])), "A_LONG_FIELD_NAME_OF_31_CHARS_X");
  // Definitions built for creation have no level yet: an integer is N(9).
  EXPECT_EQ(bytes[68 + 48 + 32], 'N');
  EXPECT_EQ(bytes[68 + 48 + 33], 9);

  auto table = OpenTable(path, pmReadOnly);
  EXPECT_EQ(table->Level(), dlBase7);
  EXPECT_EQ(table->TableCodePage(), 437);
  const std::string name = table->LanguageName();
  ASSERT_EQ(name.size(), 32u);
  // LanguageName keeps the padding of the stored 32 bytes. The length 9 is given explicitly
  // because a literal converted as a C string would end before its zero byte.
  EXPECT_EQ(name.substr(0, 9), std::string("DB437US0\0", 9));
  EXPECT_TRUE(table->HasAutoInc());
  // This is a position in the file, not within the descriptor: 68 + 96 + 40 = 204, inside the
  // third descriptor.
  EXPECT_EQ(table->FieldDefs()[2].AutoIncPosition(), 68 + 48 * 2 + 40);
}

// The test encodes no ID itself; the table file supplies the numbers, starting at 0. Sessions of
// 2, 2 and 1 appends must give 0 to 4 without gap or repeat, so the counter has to travel through
// the file from one open to the next in both modes.
TEST_F(TableFileTest, AutoIncrementSurvivesExclusiveAndSharedAppends) {
  const std::string path = dir_.File("auto.dbf");
  testing::CreateTable(path, dlBase7, {{"ID", ftAutoInc, 0, 0}, {"NAME", ftString, 5, 0}});
  const auto append_ids = [&](TPagedFileMode mode, int count) {
    auto table = OpenTable(path, mode);
    std::vector<uint8_t> record(static_cast<size_t>(table->RecordSize()));
    for (int i = 0; i < count; ++i) {
      // The buffer is reused, so it is blanked before each append to keep the last record's
      // contents out of the next one.
      table->BlankRecord(record);
      table->AppendRecord(record);
    }
    table->WriteHeader();
    table->Close();
  };
  append_ids(pmExclusiveOpen, 2);
  append_ids(pmReadWriteOpen, 2);
  append_ids(pmExclusiveOpen, 1);
  auto table = OpenTable(path, pmReadOnly);
  ASSERT_EQ(table->RecordCount(), 5);
  std::vector<uint8_t> record(static_cast<size_t>(table->RecordSize()));
  for (int n = 1; n <= 5; ++n) {
    table->ReadRecord(n, record);
    // No record holds -1, so a decode that leaves the target untouched cannot pass for the first
    // ID, which is 0.
    int32_t id = -1;
    ASSERT_TRUE(table->DecodeField(0, ftAutoInc, record, std::span(reinterpret_cast<uint8_t*>(&id), 4)));
    EXPECT_EQ(id, n - 1) << "record " << n;
  }
}

// A dBase 7 table with a field-properties block after the terminator.
std::vector<uint8_t> Base7WithProperties() {
  std::vector<uint8_t> bytes(68 + 48 * 2 + 1, 0);
  bytes[0] = 0x04;
  // The deletion flag, CODE with 4 bytes and QTY with 3 make a record of 8.
  StoreLE16(&bytes[10], 1 + 4 + 3);
  const auto descriptor = [&](int k, const char* name, char letter, int width) {
    uint8_t* d = &bytes[68 + 48 * static_cast<size_t>(k)];
    std::memcpy(d, name, std::strlen(name));
    d[32] = static_cast<uint8_t>(letter);
    d[33] = static_cast<uint8_t>(width);
  };
  descriptor(0, "CODE", 'C', 4);
  descriptor(1, "QTY", 'N', 3);
  bytes.back() = 0x0D;
  const size_t p = bytes.size();
  // 16-byte block head, five 15-byte entries, then the values.
  std::vector<uint8_t> block(16 + 5 * 15, 0);
  StoreLE16(&block[0], 5);
  StoreLE16(&block[2], 16);
  const std::vector<std::string> values = {"AB", "999", "TOOLONGVALUE", "x"};
  // Value positions count from the start of the block. Entry 0 has an empty value at 91, so entry
  // 1 gets 91 as well, and the next three get 93, 96 and 108.
  size_t value_at = block.size();
  const auto entry = [&](int j, int field, int property, const std::string& value) {
    uint8_t* e = &block[16 + 15 * static_cast<size_t>(j)];
    StoreLE16(e + 2, static_cast<uint16_t>(field));
    e[4] = static_cast<uint8_t>(property);
    StoreLE16(e + 11, static_cast<uint16_t>(value_at));
    StoreLE16(e + 13, static_cast<uint16_t>(value.size()));
    value_at += value.size();
  };
  entry(0, 1, 1, "");               // CODE required
  entry(1, 1, 4, values[0]);        // CODE default AB
  entry(2, 2, 3, values[1]);        // QTY maximum 999
  entry(3, 1, 2, values[2]);        // CODE minimum, longer than the field: cut
  entry(4, 7, 4, values[3]);        // field 7 does not exist: ignored
  // The values must go in the order of the entry calls above, since value_at was advanced in that
  // order.
  for (const std::string& v : values) block.insert(block.end(), v.begin(), v.end());
  bytes.insert(bytes.end(), block.begin(), block.end());
  // The header size includes the property block, so the block does not count as record data. It
  // can be stored only now that the block is in place.
  StoreLE16(&bytes[8], static_cast<uint16_t>(bytes.size()));
  (void)p;
  bytes.push_back(0x1A);
  return bytes;
}

TEST_F(TableFileTest, FieldPropertiesOfBase7Tables) {
  const std::string path = dir_.File("props.dbf");
  WriteFileBytes(path, Base7WithProperties());
  auto table = OpenTable(path, pmReadOnly);
  ASSERT_EQ(table->FieldDefs().Count(), 2);
  const TDbfFieldDef& code = table->FieldDefs()[0];
  const TDbfFieldDef& qty = table->FieldDefs()[1];
  EXPECT_TRUE(code.Required());
  EXPECT_FALSE(qty.Required());
  ASSERT_TRUE(code.HasDefault());
  // A default shorter than its field is filled up with zero bytes, here AB in a width of 4. The
  // explicit lengths keep those zeros in the comparison.
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(code.DefaultImage().data()), 4), std::string("AB\0\0", 4));
  ASSERT_TRUE(code.HasMin());
  ASSERT_TRUE(qty.HasMax());
  // The default meant for field 7 must not end up on the last real field.
  EXPECT_FALSE(qty.HasDefault());
  std::vector<uint8_t> record(static_cast<size_t>(table->RecordSize()));
  table->BlankRecord(record);
  // The blank record holds the deletion flag, CODE's default with its zeros, and three blanks for
  // QTY, which has no default.
  EXPECT_EQ(std::string(record.begin(), record.end()), std::string(" AB\0\0   ", 8));
}

TEST_F(TableFileTest, DamagedFilesAreRefused) {
  // The sound table has a header of 97 bytes and records of 1 + 10 + 5 = 16, so the row that sets
  // the record size to 6 leaves too little room for the fields. Each row damages a fresh copy.
  const auto base = [] { return RawTable(0x03, 0, {{"NAME", 'C', 10, 0}, {"QTY", 'N', 5, 0}}, 2); };
  const struct Case {
    const char* what;
    std::function<void(std::vector<uint8_t>&)> damage;
    const char* message;  // nullptr: the open is abandoned silently
  } cases[] = {
      {"truncated header", [](auto& b) { b.resize(20); }, str::kInvalidDbfFile},
      {"empty file", [](auto& b) { b.clear(); }, str::kInvalidDbfFile},
      {"unknown version", [](auto& b) { b[0] = 0x07; }, str::kInvalidDbfFile},
      {"record size 0", [](auto& b) { StoreLE16(&b[10], 0); }, nullptr},
      {"header size 0", [](auto& b) { StoreLE16(&b[8], 0); }, nullptr},
      {"empty field name", [](auto& b) { b[32] = 0; }, str::kInvalidDbfFile},
      {"unknown type letter", [](auto& b) { b[32 + 11] = 'X'; }, str::kInvalidDbfFile},
      {"fields wider than the record", [](auto& b) { StoreLE16(&b[10], 6); }, str::kInvalidDbfFile},
      {"no fields", [](auto& b) { b[32] = 0x0D; }, "Invalid field count: 0 (must be between 1 and 4095)."},
      {"header shorter than its descriptors", [](auto& b) { StoreLE16(&b[8], 40); },
       "Invalid field count: 0 (must be between 1 and 4095)."},
      {"header claims descriptors past the end",
       [](auto& b) {
         // 69 bytes remain: the head, the first descriptor and five bytes of the second. The
         // header claims 65535, so the descriptor scan has to stop at the data that is really
         // there.
         b.resize(32 + 32 + 5);
         b[64] = 'X';
         StoreLE16(&b[8], 0xFFFF);
       },
       str::kInvalidDbfFile},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::vector<uint8_t> bytes = base();
    c.damage(bytes);
    const std::string path = dir_.File("damaged.dbf");
    WriteFileBytes(path, bytes);
    TDbfFile table(path);
    table.SetMode(pmReadWriteOpen);
    // These opens do not throw. Open returns with the table not opened and AbortOpen set, so a
    // caller has to ask for that and cannot rely on an exception.
    if (c.message == nullptr) {
      table.Open();
      EXPECT_TRUE(table.AbortOpen());
      EXPECT_FALSE(table.Opened());
      table.Close();
      EXPECT_EQ(ReadFileBytes(path), bytes) << "an abandoned open changes nothing";
      continue;
    }
    try {
      table.Open();
      FAIL() << "opened";
    } catch (const EDbfError& error) {
      EXPECT_STREQ(error.what(), c.message);
    }
  }
}

TEST_F(TableFileTest, NamesAreReadWithinTheirDescriptor) {
  const std::string path = dir_.File("names.dbf");
  std::vector<uint8_t> bytes = RawTable(0x03, 0, {{"lowername", 'C', 3, 0}, {"TENCHARSXY", 'N', 2, 0}}, 1);
  // The name takes all 11 bytes of its area and the type letter N comes next. Reading has to stop
  // by count; a search for a zero byte would take the N into the name.
  std::memcpy(&bytes[32 + 32], "ELEVENCHARS", 11);  // no NUL before the type letter
  WriteFileBytes(path, bytes);
  auto table = OpenTable(path, pmReadOnly);
  EXPECT_EQ(table->FieldDefs()[0].FieldName(), "LOWERNAME");
  EXPECT_EQ(table->FieldDefs()[1].FieldName(), "ELEVENCHARS");
  EXPECT_NE(table->FindField("lowername"), nullptr);
  EXPECT_EQ(table->FindField("missing"), nullptr);
}

// The reported size is limited to 254 characters, or to 20 digits with 18 decimals, but positions
// follow the stored widths: 1 + 255 = 256 and 256 + 25 = 281. With the limited widths NUM would be
// looked for at 255 and AFTER at 275, and both would read their neighbours' bytes.
TEST_F(TableFileTest, WideFieldsKeepTheirStoredOffsets) {
  const std::string path = dir_.File("wide.dbf");
  WriteFileBytes(path, RawTable(0x03, 0, {{"WIDE", 'C', 255, 0}, {"NUM", 'N', 25, 30}, {"AFTER", 'C', 2, 0}}, 1));
  auto table = OpenTable(path, pmReadOnly);
  const TDbfFieldDefs& defs = table->FieldDefs();
  EXPECT_EQ(defs[0].Size(), 254);
  EXPECT_EQ(defs[1].Size(), 20);
  EXPECT_EQ(defs[1].Precision(), 18);
  EXPECT_EQ(defs[1].RecordOffset(), 256);
  EXPECT_EQ(defs[2].RecordOffset(), 281);
}

TEST_F(TableFileTest, AppendEditAndDeleteInOneProcess) {
  const std::string path = dir_.File("edit.dbf");
  testing::CreateTable(path, dlBase4, {{"NAME", ftString, 8, 0}, {"N", ftInteger, 0, 0}});
  auto table = OpenTable(path, pmReadWriteOpen);
  std::vector<uint8_t> record(static_cast<size_t>(table->RecordSize()));
  for (int32_t n = 1; n <= 3; ++n) {
    table->BlankRecord(record);
    // Field indexes count from 0, record numbers from 1. The value is passed as the 4 bytes of an
    // int32_t, and the table file converts it to the stored form.
    table->EncodeField(1, ftInteger, record, std::span(reinterpret_cast<const uint8_t*>(&n), 4));
    EXPECT_TRUE(table->AppendRecord(record));
  }
  EXPECT_EQ(table->RecordCount(), 3);
  EXPECT_EQ(LoadLE32(table->HeaderImage().data() + 4), 3u);

  // A second table object on the same file is a second handle: it is locked out.
  auto other = OpenTable(path, pmReadWriteOpen);
  // Locking also loads the record into the buffer, which is then changed and posted.
  table->LockRecordForEdit(2, record);
  std::vector<uint8_t> other_record(record.size());
  try {
    other->LockRecordForEdit(2, other_record);
    FAIL() << "locked twice";
  } catch (const EDbfError& error) {
    EXPECT_STREQ(error.what(), str::kRecordLocked);
  }
  // The lock keeps other editors out, not readers: the whole record still comes back.
  EXPECT_EQ(other->ReadRecord(2, other_record), table->RecordSize());
  // The first byte of a record is its deletion flag, and an asterisk marks the record as deleted.
  record[0] = '*';
  table->NotifyRecordDeleted(2, record);
  EXPECT_TRUE(table->PostEdit(2, record));
  // This succeeds because PostEdit released the first lock. The asterisk in the buffer shows that
  // locking reads the record's current bytes from the file.
  other->LockRecordForEdit(2, other_record);
  EXPECT_EQ(other_record[0], '*');
  EXPECT_TRUE(other->UnlockPage(2));

  // There are three records, so there is no record 9 to lock.
  EXPECT_THROW(table->LockRecordForEdit(9, record), EDbfError);
  table->WriteHeader();
  table->Close();
  const std::vector<uint8_t> bytes = ReadFileBytes(path);
  EXPECT_EQ(bytes.size(), static_cast<size_t>(table->HeaderSize() + 3 * table->RecordSize() + 1));
  EXPECT_EQ(bytes.back(), 0x1A);
}

TEST_F(TableFileTest, LockFieldRecordsWhoLockedARecord) {
  DbfGlobals().SetHostNameForTesting("PC1");
  const std::string path = dir_.File("lock.dbf");
  WriteFileBytes(path, RawTable(0x03, 0, {{"NAME", 'C', 4, 0}, {"_DBASELOCK", 'C', 24, 0}, {"NARROW", 'C', 2, 0}}, 1));
  auto table = OpenTable(path, pmReadWriteOpen);
  EXPECT_TRUE(table->HasLockField());
  std::vector<uint8_t> record(static_cast<size_t>(table->RecordSize()));
  table->LockRecordForEdit(1, record);
  // The file is read while the lock is held, so the stamp must have been written by the locking
  // itself and not by a later post.
  const std::vector<uint8_t> stored = ReadFileBytes(path);
  // Record 1 starts right behind the header; the deletion flag and the 4 bytes of NAME put the
  // lock field at offset 5. Its 24 bytes are 2 for the count, 3 for the time, 3 for the date and
  // 16 for the host name.
  const uint8_t* field = &stored[static_cast<size_t>(table->HeaderSize()) + 5];
  EXPECT_EQ(LoadLE16(field), 0x2020 + 1);  // blanks read as a count, raised by one
  EXPECT_EQ(field[2], 14);
  EXPECT_EQ(field[3], 7);
  EXPECT_EQ(field[4], 33);
  EXPECT_EQ(field[5], 126);
  EXPECT_EQ(field[6], 12);
  EXPECT_EQ(field[7], 18);
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(field + 8), 16), "PC1" + std::string(13, ' '));
  EXPECT_TRUE(table->UnlockPage(1));
  DbfGlobals().SetHostNameForTesting(platform::HostName());

  // A lock field too narrow for the stamp is left alone.
  WriteFileBytes(path, RawTable(0x03, 0, {{"_DBASELOCK", 'C', 6, 0}}, 1));
  auto narrow = OpenTable(path, pmReadWriteOpen);
  // The definition is still recognised as a lock field, but 6 bytes cannot take the stamp, so the
  // table behaves as one without it.
  EXPECT_FALSE(narrow->HasLockField());
  EXPECT_TRUE(narrow->FieldDefs()[0].IsLockField());
}

TEST_F(TableFileTest, CursorWalksPhysicalOrder) {
  const std::string path = dir_.File("cursor.dbf");
  WriteFileBytes(path, RawTable(0x03, 0, {{"NAME", 'C', 4, 0}}, 0));
  auto table = OpenTable(path, pmReadWriteOpen);
  TDbfCursor cursor(*table);
  // On an empty table MoveLast rests at 0, and the failing MoveNext stops at 1, the record count
  // plus one.
  cursor.MoveLast();
  EXPECT_EQ(cursor.GetRecordNumber(), 0);
  EXPECT_FALSE(cursor.MoveNext());
  EXPECT_EQ(cursor.GetRecordNumber(), 1);

  std::vector<uint8_t> record(static_cast<size_t>(table->RecordSize()), ' ');
  table->AppendRecord(record);
  table->AppendRecord(record);
  cursor.MoveFirst();
  EXPECT_TRUE(cursor.MoveNext());
  EXPECT_TRUE(cursor.MoveNext());
  EXPECT_FALSE(cursor.MoveNext());
  // With two records the place behind the last one is 3, and further steps forward stay there.
  EXPECT_EQ(cursor.GetRecordNumber(), 3);
  EXPECT_FALSE(cursor.MoveNext());
  EXPECT_EQ(cursor.GetRecordNumber(), 3);
  cursor.MoveLast();
  EXPECT_EQ(cursor.GetSequenceCount(), 2);
  // MoveLast stops behind the last record, not on it, so the first step back lands on record 2.
  EXPECT_TRUE(cursor.MovePrior());
  EXPECT_EQ(cursor.GetBookmarkValue(), 2);
  cursor.MoveFirst();
  EXPECT_FALSE(cursor.MovePrior());
  EXPECT_EQ(cursor.GetRecordNumber(), 0);
}

TEST_F(TableFileTest, WritesThatCannotCompleteAreReported) {
  const std::string path = dir_.File("big.dbf");
  testing::CreateTable(path, dlBase4, kJobLog);
  {
    // A file just below 2 GiB: the next record would cross it.
    std::filesystem::resize_file(path, 0x7FFFFFFF - 100);
    auto table = OpenTable(path, pmReadWriteOpen);
    std::vector<uint8_t> record(static_cast<size_t>(table->RecordSize()), ' ');
    try {
      table->AppendRecord(record);
      FAIL() << "appended past 2 GiB";
    } catch (const EFileError& error) {
      EXPECT_NE(std::string(error.what()).find(path), std::string::npos) << error.what();
    }
  }
  testing::CreateTable(path, dlBase4, kJobLog);
  auto table = OpenTable(path, pmReadOnly);
  std::vector<uint8_t> record(static_cast<size_t>(table->RecordSize()), ' ');
  try {
    table->AppendRecord(record);
    FAIL() << "a read-only table took a record";
  } catch (const EFileError& error) {
    EXPECT_NE(std::string(error.what()).find(path), std::string::npos) << error.what();
  }
}

TEST_F(TableFileTest, MissingFilesAndAutoCreate) {
  const std::string path = dir_.File("absent.dbf");
  TDbfFile table(path);
  table.SetMode(pmReadWriteOpen);
  try {
    table.Open();
    FAIL() << "opened a missing file";
  } catch (const EFileError& error) {
    EXPECT_EQ(std::string(error.what()), "Open: file not found: \"" + path + "\"");
  }
  // The failed open leaves the object usable: it takes another setting and can be opened again.
  table.SetAutoCreate(true);
  table.Open();
  EXPECT_TRUE(table.Opened());
  EXPECT_EQ(table.Mode(), pmReadWriteCreate);
}

TEST_F(TableFileTest, MemoryTablesNeedNoFile) {
  TDbfFile table(dir_.File("memory.dbf"));
  table.SetMode(pmMemory);
  table.Open();
  TDbfFieldDefs defs;
  testing::AddFields(defs, {{"NAME", ftString, 6, 0}, {"NOTE", ftMemo, 0, 0}});
  table.BuildStructure(defs, ".dbt", 512);
  std::vector<uint8_t> record(static_cast<size_t>(table.RecordSize()));
  table.BlankRecord(record);
  int32_t block = 0;
  // Block 0 stands for a memo not stored yet. WriteMemo sets the variable to the block it used,
  // and that number, not the text, goes into the record.
  table.MemoFile()->WriteMemo(block, 0, "in memory");
  table.EncodeField(1, ftInteger, record, std::span(reinterpret_cast<const uint8_t*>(&block), 4));
  table.AppendRecord(record);
  EXPECT_EQ(table.RecordCount(), 1);
  std::string memo;
  table.MemoFile()->ReadMemo(block, memo);
  EXPECT_EQ(memo, "in memory");
  table.AcquireExclusive();  // keeps what memory holds
  EXPECT_EQ(table.RecordCount(), 1);
  EXPECT_FALSE(std::filesystem::exists(dir_.File("memory.dbf")));
}

TEST_F(TableFileTest, CreationUpperCasesNamesAndCutsLongOnes) {
  TDbfFieldDefs defs;
  testing::AddFields(defs, {{"jobid", ftString, 5, 0}, {"averylongname", ftInteger, 0, 0}});
  TDbfFile table(dir_.File("names.dbf"));
  table.SetMode(pmExclusiveCreate);
  table.SetAutoCreate(true);
  table.Open();
  table.BuildStructure(defs, ".dbt", 512);
  EXPECT_EQ(defs[0].FieldName(), "JOBID") << "the caller's definitions are upper-cased too";
  EXPECT_EQ(table.FieldDefs()[1].FieldName(), "AVERYLONGNAME") << "the file's copy keeps the full name";
  table.Close();
  auto reopened = OpenTable(dir_.File("names.dbf"), pmReadOnly);
  // A descriptor below dBase 7 has 11 bytes for a name and one is kept for the closing zero, so 10
  // letters survive in the file.
  EXPECT_EQ(reopened->FieldDefs()[1].FieldName(), "AVERYLONGN");
}

// The limits come from 16-bit sizes in the header. 32 + 2046 * 32 + 1 = 65505 fits into 65535 and
// one more field makes 65537. For dBase 7, 68 + 1363 * 48 + 1 = 65493 fits and 1364 fields make
// 65541. The long record is 1 + 259 * 254 = 65787 bytes.
TEST_F(TableFileTest, CreationRefusesStructuresNoHeaderHolds) {
  const struct Case {
    const char* what;
    TDbfLevel level;
    std::vector<FieldSpec> fields;
    const char* message;
  } cases[] = {
      {"no fields", dlBase4, {}, "Invalid field count: 0 (must be between 1 and 4095)."},
      {"too many fields", dlBase4, std::vector<FieldSpec>(2047, {"F", ftString, 1, 0}),
       "Too many fields: a header holds at most 2046."},
      {"too many dBase 7 fields", dlBase7, std::vector<FieldSpec>(1364, {"F", ftString, 1, 0}),
       "Too many fields: a header holds at most 1363."},
      {"record too long", dlBase4, std::vector<FieldSpec>(259, {"F", ftString, 254, 0}),
       "Record too long: 65787 bytes (at most 65535)."},
      {"a type no table stores", dlBase4, {{"T", ftTime, 0, 0}}, "Field \"T\" has no type a table can store."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    TDbfFieldDefs defs;
    testing::AddFields(defs, c.fields);
    TDbfFile table(dir_.File("refused.dbf"));
    table.SetMode(pmExclusiveCreate);
    table.SetAutoCreate(true);
    table.Open();
    // The level decides how large a descriptor is, and with it the field limit, so it is set
    // before the structure is built.
    table.SetLevel(c.level);
    try {
      table.BuildStructure(defs, ".dbt", 512);
      FAIL() << "built";
    } catch (const EDbfError& error) {
      EXPECT_STREQ(error.what(), c.message);
    }
  }
  // The largest permitted count has to be created and read back in full, which shows that the
  // limit is not set one too low.
  const std::vector<FieldSpec> widest(2046, {"F", ftString, 1, 0});
  EXPECT_NO_THROW(testing::CreateTable(dir_.File("widest.dbf"), dlBase4, widest));
  EXPECT_EQ(OpenTable(dir_.File("widest.dbf"), pmReadOnly)->FieldDefs().Count(), 2046);
}

}  // namespace
}  // namespace pagorix::dbf
