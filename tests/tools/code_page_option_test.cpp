// dbftool --code-page: the text of a table whose header names no language
// driver (as Pagorix's main.dbf) is read and written in the code page
// given, whatever the locale; a table that names one keeps its own; a
// value that is no code page is a usage error; create takes no such
// option.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>

#include "support/temp_dir.h"
#include "tools/tool_support.h"

namespace pagorix::testing {
namespace {

// A dBase IV table of one C field of 10 bytes named `field` (bytes of the
// table's code page) with language driver `language`, holding one record
// of `value` (bytes, blank-padded).
std::vector<uint8_t> OneNameTable(uint8_t language, const std::string& field, const std::string& value) {
  constexpr uint8_t kWidth = 10;
  std::vector<uint8_t> bytes(32 + 32 + 1, 0);
  bytes[0] = 0x03;
  bytes[1] = 126, bytes[2] = 12, bytes[3] = 19;
  bytes[4] = 1;  // one record
  bytes[8] = 65;
  bytes[10] = 1 + kWidth;
  bytes[29] = language;
  std::memcpy(&bytes[32], field.data(), std::min<size_t>(field.size(), 10));
  bytes[32 + 11] = 'C';
  bytes[32 + 16] = kWidth;
  bytes[64] = 0x0D;
  bytes.push_back(' ');  // not deleted
  std::string padded = value;
  padded.resize(kWidth, ' ');
  bytes.insert(bytes.end(), padded.begin(), padded.end());
  bytes.push_back(0x1A);
  return bytes;
}

constexpr uint8_t kNoDriver = 0x00;
constexpr uint8_t kCp866 = 0x26;
constexpr uint8_t kCp1252 = 0x57;
// "Коваленко" in code pages 1251 and 866, "Müller" in 1252.
const std::string kKovalenko1251 = "\xCA\xEE\xE2\xE0\xEB\xE5\xED\xEA\xEE";
const std::string kKovalenko866 = "\x8A\xAE\xA2\xA0\xAB\xA5\xAD\xAA\xAE";
const std::string kMueller1252 = "M\xFCller";

TEST(CodePageOption, TablesWithoutALanguageDriverAreReadInTheCodePageGiven) {
  const struct Case {
    const char* label;
    uint8_t language;
    std::string stored;
    std::vector<std::string> option;
    const char* locale;
    std::string dumped;
  } cases[] = {
      // The locale's ANSI code page (1252) garbles what the program stored in 1251.
      {"no driver, C", kNoDriver, kKovalenko1251, {}, "C.UTF-8", "Êîâàëåíêî"},
      {"no driver, en_US", kNoDriver, kKovalenko1251, {}, "en_US.UTF-8", "Êîâàëåíêî"},
      {"no driver, 1251 given, C", kNoDriver, kKovalenko1251, {"--code-page", "1251"}, "C.UTF-8", "Коваленко"},
      {"no driver, 1251 given, en_US", kNoDriver, kKovalenko1251, {"--code-page=1251"}, "en_US.UTF-8", "Коваленко"},
      {"no driver, 1251 given, ru_RU", kNoDriver, kKovalenko1251, {"--code-page", "1251"}, "ru_RU.UTF-8",
       "Коваленко"},
      {"no driver, 866 given", kNoDriver, kKovalenko866, {"--code-page", "866"}, "C.UTF-8", "Коваленко"},
      // A table that names its code page keeps it.
      {"CP866 driver, 1251 given", kCp866, kKovalenko866, {"--code-page", "1251"}, "C.UTF-8", "Коваленко"},
      {"CP1252 driver, 1251 given", kCp1252, kMueller1252, {"--code-page", "1251"}, "ru_RU.UTF-8", "Müller"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    TempDir dir;
    const std::string table = dir.File("main.dbf");
    WriteFileBytes(table, OneNameTable(c.language, "USERNAME", c.stored));
    std::vector<std::string> dump = {"dump", table};
    dump.insert(dump.end(), c.option.begin(), c.option.end());
    const ProcessResult dumped = RunDbftool(dump, {}, c.locale);
    ASSERT_EQ(dumped.exit_code, 0) << dumped.err;
    EXPECT_EQ(dumped.out, "USERNAME\n" + c.dumped + "\n");

    std::vector<std::string> eval = {"eval", table, "USERNAME + '|'", "--record", "1"};
    eval.insert(eval.end(), c.option.begin(), c.option.end());
    const ProcessResult evaluated = RunDbftool(eval, {}, c.locale);
    ASSERT_EQ(evaluated.exit_code, 0) << evaluated.err;
    // The field's 10 characters, blanks included.
    const size_t characters = static_cast<size_t>(
        std::count_if(c.dumped.begin(), c.dumped.end(), [](char b) { return (static_cast<uint8_t>(b) & 0xC0) != 0x80; }));
    EXPECT_EQ(evaluated.out, c.dumped + std::string(10 - characters, ' ') + "|\n");
  }
}

// Appends, string literals and field names go the same way: what is
// written under C with --code-page 1251 is the 1251 bytes, and a literal
// is taken in that code page.
TEST(CodePageOption, TextGoesIntoTheTableInTheCodePageGiven) {
  TempDir dir;
  const std::string named = dir.File("named.dbf");
  WriteFileBytes(named, OneNameTable(kNoDriver, "\xC8\xCC\xDF", kKovalenko1251));  // field ИМЯ
  const ProcessResult info = RunDbftool({"info", "--code-page", "1251", named}, {}, "C.UTF-8");
  ASSERT_EQ(info.exit_code, 0) << info.err;
  EXPECT_NE(info.out.find("field: ИМЯ C 10 0 1\n"), std::string::npos) << info.out;
  EXPECT_NE(info.out.find("language-driver: 0x00\ncode-page: 0\n"), std::string::npos) << info.out;
  ProcessResult r = RunDbftool({"append", named, "--code-page", "1251"}, "ИМЯ\nПетренко\n", "C.UTF-8");
  ASSERT_EQ(r.exit_code, 0) << r.err;

  const std::string table = dir.File("main.dbf");
  WriteFileBytes(table, OneNameTable(kNoDriver, "USERNAME", kKovalenko1251));
  r = RunDbftool({"append", table, "--code-page", "1251"}, "USERNAME\nПетренко\n", "C.UTF-8");
  ASSERT_EQ(r.exit_code, 0) << r.err;
  const std::vector<uint8_t> bytes = ReadFileBytes(table);
  ASSERT_GE(bytes.size(), 65u + 2 * 11);
  EXPECT_EQ(std::string(bytes.begin() + 65 + 11 + 1, bytes.begin() + 65 + 2 * 11),
            std::string("\xCF\xE5\xF2\xF0\xE5\xED\xEA\xEE  "));
  r = RunDbftool({"eval", "--code-page", "1251", table, "'Имя: ' + USERNAME", "--record", "2"}, {}, "C.UTF-8");
  ASSERT_EQ(r.exit_code, 0) << r.err;
  EXPECT_EQ(r.out, "Имя: Петренко  \n");
  // Without the option the locale's 1252 cannot hold the text.
  r = RunDbftool({"append", table}, "USERNAME\nПетренко\n", "C.UTF-8");
  EXPECT_EQ(r.exit_code, 1);
  EXPECT_NE(r.err.find("code page 1252 cannot hold"), std::string::npos) << r.err;
}

TEST(CodePageOption, AValueThatIsNoCodePageIsAUsageErrorAndCreateTakesNone) {
  TempDir dir;
  const std::string table = dir.File("main.dbf");
  WriteFileBytes(table, OneNameTable(kNoDriver, "USERNAME", kKovalenko1251));
  for (const char* value : {"", "abc", "0", "-1251", "99999", "1251x"}) {
    const ProcessResult r = RunDbftool({"dump", table, "--code-page", value});
    EXPECT_EQ(r.exit_code, 2) << value;
    EXPECT_NE(r.err.find("--code-page"), std::string::npos) << r.err;
    EXPECT_EQ(r.out, "") << value;
  }
  const ProcessResult created = RunDbftool({"create", dir.File("new.dbf"), "A:C:5", "--code-page", "1251"});
  EXPECT_EQ(created.exit_code, 2);
  EXPECT_NE(created.err.find("unknown option \"--code-page\""), std::string::npos) << created.err;
  // The help names it.
  const ProcessResult help = RunDbftool({"--help"});
  EXPECT_NE(help.out.find("dbftool dump FILE [--deleted] [--index TAG] [--code-page N]"), std::string::npos);
  EXPECT_NE(help.out.find("dbftool dump --code-page 1251 data/main.dbf"), std::string::npos);
  EXPECT_NE(RunDbftool({"eval", "--help"}).out.find("--code-page N"), std::string::npos);
}

}  // namespace
}  // namespace pagorix::testing
