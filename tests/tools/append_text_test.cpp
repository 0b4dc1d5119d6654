// Text that does not fit, in dbftool append: characters the table's code
// page lacks and text longer than its field are refused like numbers that
// do not fit, unless --lossy; a cut never splits a multi-byte character;
// info and dump show field names in UTF-8.
#include <gtest/gtest.h>

#include <cstring>

#include "support/temp_dir.h"
#include "tools/tool_support.h"

namespace pagorix::testing {
namespace {

// A dBase IV table of one record-less C field (name in the table's code
// page, given as bytes) with language driver `language`.
std::vector<uint8_t> TextTable(uint8_t language, const std::string& name, uint8_t width) {
  std::vector<uint8_t> bytes(32 + 32 + 1, 0);
  bytes[0] = 0x03;
  bytes[1] = 126, bytes[2] = 1, bytes[3] = 1;
  bytes[8] = 65;
  bytes[10] = static_cast<uint8_t>(1 + width);
  bytes[29] = language;
  std::memcpy(&bytes[32], name.data(), std::min<size_t>(name.size(), 10));
  bytes[32 + 11] = 'C';
  bytes[32 + 16] = width;
  bytes[64] = 0x0D;
  bytes.push_back(0x1A);
  return bytes;
}

constexpr uint8_t kCp866 = 0x26;
constexpr uint8_t kCp932 = 0x13;

TEST(AppendText, TextThatDoesNotFitIsRefusedAndEarlierRowsKept) {
  const struct Case {
    const char* label;
    uint8_t language;  // 0: no code page (the fallback one)
    std::string value;
  } cases[] = {
      {"Cyrillic into a table without code page", 0, "\xD0\x98\xD0\xBC\xD1\x8F"},
      {"an emoji into CP866", kCp866, "ok \xF0\x9F\x98\x80"},
      {"text longer than its field", 0, "abcdefghijk"},
      {"CP932 text longer than its field", kCp932, "\xE6\xBC\xA2\xE5\xAD\x97\xE6\xBC\xA2\xE5\xAD\x97"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    TempDir dir;
    const std::string table = dir.File("t.dbf");
    WriteFileBytes(table, TextTable(c.language, "NAME", 5));
    const ProcessResult r = RunDbftool({"append", table}, "NAME\nfirst\n" + c.value + "\nthird\n");
    EXPECT_EQ(r.exit_code, 1);
    EXPECT_NE(r.err.find("row 3"), std::string::npos) << r.err;
    EXPECT_NE(r.err.find("NAME"), std::string::npos) << r.err;
    EXPECT_EQ(RunDbftool({"dump", table}).out, "NAME\nfirst\n");

    const ProcessResult lossy = RunDbftool({"append", table, "--lossy"}, "NAME\n" + c.value + "\n");
    EXPECT_EQ(lossy.exit_code, 0) << lossy.err;
    EXPECT_EQ(RunDbftool({"dump", table}).out.substr(0, 11), "NAME\nfirst\n");
  }
}

TEST(AppendText, ACutNeverSplitsAMultiByteCharacter) {
  TempDir dir;
  const std::string table = dir.File("t.dbf");
  WriteFileBytes(table, TextTable(kCp932, "NAME", 5));
  const std::string kanji2 = "\xE6\xBC\xA2\xE5\xAD\x97";  // two characters, four bytes in CP932
  ASSERT_EQ(RunDbftool({"append", table, "--lossy"}, "NAME\n" + kanji2 + kanji2 + "\n").exit_code, 0);
  EXPECT_EQ(RunDbftool({"dump", table}).out, "NAME\n" + kanji2 + "\n");
  const std::vector<uint8_t> bytes = ReadFileBytes(table);
  // The record: deletion flag, the two characters, one blank.
  EXPECT_EQ(std::vector<uint8_t>(bytes.begin() + 65, bytes.begin() + 71),
            (std::vector<uint8_t>{' ', 0x8A, 0xBF, 0x8E, 0x9A, ' '}));
}

TEST(AppendText, TextThatFitsIsStoredAsItIs) {
  TempDir dir;
  const std::string table = dir.File("t.dbf");
  WriteFileBytes(table, TextTable(kCp866, "NAME", 6));
  const std::string russian = "\xD0\x98\xD0\xBC\xD1\x8F";  // three characters, three bytes in CP866
  const ProcessResult r = RunDbftool({"append", table}, "NAME\n" + russian + "\nabcdef\n");
  EXPECT_EQ(r.exit_code, 0) << r.err;
  EXPECT_EQ(RunDbftool({"dump", table}).out, "NAME\n" + russian + "\nabcdef\n");
}

TEST(AppendText, FieldNamesAreShownInUtf8) {
  TempDir dir;
  const std::string table = dir.File("t.dbf");
  const std::string name_cp866 = "\x88\x8C\x9F";  // "ИМЯ"
  const std::string name_utf8 = "\xD0\x98\xD0\x9C\xD0\xAF";
  WriteFileBytes(table, TextTable(kCp866, name_cp866, 6));
  ASSERT_EQ(RunDbftool({"append", table}, name_utf8 + "\nx\n").exit_code, 0);
  const ProcessResult dump = RunDbftool({"dump", table});
  EXPECT_EQ(dump.out, name_utf8 + "\nx\n");
  const ProcessResult info = RunDbftool({"info", table});
  EXPECT_NE(info.out.find("field: " + name_utf8 + " C 6 0 1"), std::string::npos) << info.out;
}

TEST(AppendText, ARefusedHeaderLeavesTheFileAsItWas) {
  TempDir dir;
  const std::string table = dir.File("t.dbf");
  WriteFileBytes(table, TextTable(0, "NAME", 5));
  const std::vector<uint8_t> before = ReadFileBytes(table);
  const ProcessResult r = RunDbftool({"append", table}, "NOSUCH\nx\n");
  EXPECT_EQ(r.exit_code, 1);
  EXPECT_EQ(ReadFileBytes(table), before);
}

}  // namespace
}  // namespace pagorix::testing
