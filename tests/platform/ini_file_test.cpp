// The settings-file layer: write-through, atomic replacement that keeps the
// rest of the file, integer reading, defaults and write failures.
#include "platform/ini_file.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <string>

#include "support/temp_dir.h"

namespace pagorix::platform {
namespace {

using pagorix::testing::TempDir;

// Returns the file's bytes unchanged, so the comparisons in these tests also catch a CR LF turned
// into LF or a missing final newline.
std::string ReadText(const std::string& path) {
  const auto bytes = pagorix::testing::ReadFileBytes(path);
  return std::string(bytes.begin(), bytes.end());
}

void WriteText(const std::string& path, const std::string& text) {
  pagorix::testing::WriteFileBytes(path, std::vector<uint8_t>(text.begin(), text.end()));
}

TEST(IniFile, MissingFileGivesDefaultsAndAppearsWithFirstWrite) {
  TempDir dir;
  const std::string path = dir.File("pm.ini");
  TIniFile ini(path);
  EXPECT_EQ(ini.ReadInteger("Main", "Printer to monitor", 0), 0);
  EXPECT_EQ(ini.ReadString("Main", "Pass", "none"), "none");
  EXPECT_FALSE(ini.SectionExists("Main"));
  EXPECT_FALSE(std::filesystem::exists(path)) << "reading must not create the file";

  ini.WriteInteger("Main", "Printer to monitor", 2);
  EXPECT_EQ(ReadText(path), "[Main]\nPrinter to monitor=2\n");
}

// Writer and reader are separate objects on one path. A value cached in either of them, or a write
// held back until destruction, would fail here.
TEST(IniFile, EveryWriteReachesTheFileAtOnce) {
  TempDir dir;
  const std::string path = dir.File("pm.ini");
  TIniFile writer(path);
  TIniFile reader(path);
  writer.WriteString("Main", "Pass", "abc");
  EXPECT_EQ(reader.ReadString("Main", "Pass", ""), "abc");
  writer.WriteString("Main", "Pass", "xyz");
  EXPECT_EQ(reader.ReadString("Main", "Pass", ""), "xyz");
  // A change made by someone else is seen by the next read, too.
  WriteText(path, "[Main]\nPass=outside\n");
  EXPECT_EQ(writer.ReadString("Main", "Pass", ""), "outside");
}

TEST(IniFile, IntegerValues) {
  struct Case {
    const char* text;
    int32_t expected;
  };
  // The default passed below is 7, a number that no valid text here yields, so 7 means the text
  // was rejected. Decimal is limited to the int32_t range: 2147483648 is one too many and gives 7.
  // Hexadecimal is taken as a 32-bit pattern, so 0xFFFFFFFF gives -1, and only a ninth digit, as
  // in 0x100000000, is too much.
  const Case cases[] = {
      {"-3", -3},     {"0x2", 2},         {"0X1f", 31},       {"letters", 7}, {"", 7},
      {"12abc", 7},   {"+5", 5},          {"  42  ", 42},     {"0x", 7},      {"0xG1", 7},
      {"2147483647", 2147483647},         {"2147483648", 7},  {"-2147483648", INT32_MIN},
      {"0xFFFFFFFF", -1},                 {"0x100000000", 7}, {"+-1", 7},     {"1 2", 7},
  };
  TempDir dir;
  const std::string path = dir.File("pm.ini");
  TIniFile ini(path);
  for (const Case& c : cases) {
    // The file is rewritten behind the same TIniFile, so each case depends on the read going back
    // to the disk.
    WriteText(path, std::string("[Main]\nPrinter to monitor=") + c.text + "\n");
    EXPECT_EQ(ini.ReadInteger("Main", "Printer to monitor", 7), c.expected) << "value \"" << c.text << "\"";
  }
}

TEST(IniFile, NamesCompareWithoutCase) {
  TempDir dir;
  const std::string path = dir.File("pm.ini");
  WriteText(path, "[MAIN]\r\n  printer TO monitor = 4 \r\n");
  TIniFile ini(path);
  EXPECT_EQ(ini.ReadInteger("Main", "Printer to monitor", 0), 4);
  EXPECT_TRUE(ini.ValueExists("main", "PRINTER TO MONITOR"));
  // The section header keeps its spelling from the file, while the key line is written anew in the
  // caller's spelling, without the old indentation or the spaces around the equals sign.
  ini.WriteInteger("main", "Printer To Monitor", 1);
  // The existing line is replaced in place; the file keeps its CR LF endings.
  EXPECT_EQ(ReadText(path), "[MAIN]\r\nPrinter To Monitor=1\r\n");
}

TEST(IniFile, WriteKeepsEverythingElse) {
  TempDir dir;
  const std::string path = dir.File("pm.ini");
  // The last line has no line break on purpose: adding y to [Last] must first end the z=9 line, or
  // the two would run together as "z=9y=8".
  WriteText(path,
            "; settings\n"
            "[Other]\n"
            "a=1\n"
            "\n"
            "[Main]\n"
            "Pass=secret\n"
            "\n"
            "[Last]\n"
            "z=9");
  TIniFile ini(path);
  // A new key goes after the last key of its section and before the blank line, so the gap in
  // front of [Last] stays. A new section goes to the end of the file with a blank line before it.
  ini.WriteInteger("Main", "Printer to monitor", 3);
  ini.WriteString("Last", "y", "8");
  ini.WriteString("New", "k", "v");
  EXPECT_EQ(ReadText(path),
            "; settings\n"
            "[Other]\n"
            "a=1\n"
            "\n"
            "[Main]\n"
            "Pass=secret\n"
            "Printer to monitor=3\n"
            "\n"
            "[Last]\n"
            "z=9\n"
            "y=8\n"
            "\n"
            "[New]\n"
            "k=v\n");
  EXPECT_EQ(ini.ReadString("Other", "a", ""), "1");
}

TEST(IniFile, FirstSectionAndFirstKeyWin) {
  TempDir dir;
  const std::string path = dir.File("pm.ini");
  // Both kinds of duplicate are present: k=2 repeats the key within the section and k=3 sits in a
  // repeated section. Only the first k of the first [Main] counts.
  WriteText(path, "[Main]\nk=1\nk=2\n[Main]\nk=3\n;k=0\n");
  TIniFile ini(path);
  EXPECT_EQ(ini.ReadString("Main", "k", ""), "1");
  EXPECT_EQ(ini.ReadString("Main", ";k", "absent"), "absent") << "comments are not keys";
}

TEST(IniFile, QuotedValuesLoseTheirQuotes) {
  TempDir dir;
  const std::string path = dir.File("pm.ini");
  // Quotes protect the spaces inside them from trimming. They are removed only as a pair, so the
  // value with just an opening quote comes back with it.
  WriteText(path, "[Main]\nPass=\" spaced \"\nhalf=\"open\n");
  TIniFile ini(path);
  EXPECT_EQ(ini.ReadString("Main", "Pass", ""), " spaced ");
  EXPECT_EQ(ini.ReadString("Main", "half", ""), "\"open");
}

TEST(IniFile, DeleteKeyAndEraseSection) {
  TempDir dir;
  const std::string path = dir.File("pm.ini");
  WriteText(path, "[A]\nx=1\ny=2\n[B]\nz=3\n");
  TIniFile ini(path);
  ini.DeleteKey("a", "X");
  EXPECT_EQ(ReadText(path), "[A]\ny=2\n[B]\nz=3\n");
  ini.EraseSection("A");
  EXPECT_EQ(ReadText(path), "[B]\nz=3\n");
  // Deleting a key or section that does not exist is no error and leaves the text as it was.
  ini.DeleteKey("Nope", "x");
  ini.EraseSection("Nope");
  EXPECT_EQ(ReadText(path), "[B]\nz=3\n");
}

TEST(IniFile, ReplacementKeepsPermissionsAndLeavesNoTemporaryFiles) {
  TempDir dir;
  const std::string path = dir.File("pm.ini");
  WriteText(path, "[Main]\n");
  // An explicit mode is needed because a new file's mode follows the umask. A replacement that did
  // not copy the mode could open the settings to other users.
  ASSERT_EQ(::chmod(path.c_str(), 0600), 0);
  TIniFile ini(path);
  ini.WriteString("Main", "Pass", "x");
  struct stat info {};
  ASSERT_EQ(::stat(path.c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 0777, 0600u);
  // The folder held just pm.ini, so a count of one shows that no temporary file stayed beside it.
  int entries = 0;
  for ([[maybe_unused]] const auto& entry : std::filesystem::directory_iterator(dir.path())) ++entries;
  EXPECT_EQ(entries, 1);
}

TEST(IniFile, WriteThroughSymbolicLinkUpdatesTheTarget) {
  TempDir dir;
  const std::string target = dir.File("real.ini");
  const std::string link = dir.File("pm.ini");
  WriteText(target, "[Main]\n");
  // Renaming a new file onto the link's own path would swap the link for a regular file and leave
  // real.ini stale, so the write has to act on the link's target.
  ASSERT_EQ(::symlink(target.c_str(), link.c_str()), 0);
  TIniFile ini(link);
  ini.WriteInteger("Main", "Printer to monitor", 1);
  EXPECT_TRUE(std::filesystem::is_symlink(link));
  EXPECT_EQ(ReadText(target), "[Main]\nPrinter to monitor=1\n");
}

TEST(IniFile, FailedWriteRaisesUnableToWrite) {
  TempDir dir;
  const std::string path = dir.File("missing-folder/pm.ini");
  TIniFile ini(path);
  try {
    ini.WriteInteger("Main", "Printer to monitor", 1);
    FAIL() << "a write into a missing folder must fail";
  } catch (const EIniFileException& error) {
    EXPECT_EQ(std::string(error.what()), "Unable to write to " + path);
  }
  // The value that could not be written must not linger in memory: the read gives its default 5,
  // not 1.
  EXPECT_EQ(ini.ReadInteger("Main", "Printer to monitor", 5), 5);
}

TEST(IniFile, ReadOnlyFolderFailsAndKeepsTheFile) {
  if (::geteuid() == 0) GTEST_SKIP() << "root writes into read-only folders";
  TempDir dir;
  const std::string folder = dir.File("ro");
  std::filesystem::create_directory(folder);
  const std::string path = folder + "/pm.ini";
  WriteText(path, "[Main]\nPrinter to monitor=2\n");
  // Mode 0500 forbids creating or renaming entries in the folder, though pm.ini itself stays
  // writable. The write must fail rather than fall back to overwriting the file in place.
  ASSERT_EQ(::chmod(folder.c_str(), 0500), 0);
  TIniFile ini(path);
  // EXPECT rather than ASSERT lets the test go on to restore the folder's mode, without which its
  // content could not be removed.
  EXPECT_THROW(ini.WriteInteger("Main", "Printer to monitor", 1), EIniFileException);
  ::chmod(folder.c_str(), 0700);
  EXPECT_EQ(ReadText(path), "[Main]\nPrinter to monitor=2\n");
}

TEST(IniFile, LineBreaksInNamesOrValuesAreRefused) {
  TempDir dir;
  const std::string path = dir.File("pm.ini");
  TIniFile ini(path);
  // Written as it stands, this value would become three lines, with a section header and a key of
  // their own.
  EXPECT_THROW(ini.WriteString("Main", "Pass", "a\n[Main]\nPrinter to monitor=9"), EIniFileException);
  EXPECT_THROW(ini.WriteString("Main\n", "Pass", "a"), EIniFileException);
  EXPECT_THROW(ini.WriteString("Main", "a=b", "c"), EIniFileException);
  // The names and values are checked before anything is written, so a refused write does not even
  // create the file.
  EXPECT_FALSE(std::filesystem::exists(path));
}

TEST(IniFile, FolderInPlaceOfTheFileGivesDefaultsAndFailsToWrite) {
  TempDir dir;
  const std::string path = dir.File("pm.ini");
  std::filesystem::create_directory(path);
  TIniFile ini(path);
  EXPECT_EQ(ini.ReadInteger("Main", "Printer to monitor", 3), 3);
  // A file cannot be renamed over a folder, so the write fails and the folder stays.
  EXPECT_THROW(ini.WriteInteger("Main", "Printer to monitor", 1), EIniFileException);
  EXPECT_TRUE(std::filesystem::is_directory(path));
}

TEST(IniFile, UnreadableFileGivesDefaults) {
  if (::geteuid() == 0) GTEST_SKIP() << "root reads every file";
  TempDir dir;
  const std::string path = dir.File("pm.ini");
  WriteText(path, "[Main]\nPrinter to monitor=2\n");
  // With mode 0 even the owner cannot open the file, so the stored 2 is out of reach and the
  // default 0 is returned without an exception.
  ASSERT_EQ(::chmod(path.c_str(), 0), 0);
  TIniFile ini(path);
  EXPECT_EQ(ini.ReadInteger("Main", "Printer to monitor", 0), 0);
}

}  // namespace
}  // namespace pagorix::platform
