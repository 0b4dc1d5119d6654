// dbftool's commands: what info reports, create → append → dump round trips,
// records marked deleted, and exit status and messages for bad input.
#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "support/temp_dir.h"
#include "tools/tool_support.h"

namespace pagorix::testing {
namespace {

// info's "key: value" lines; the field lines collected under "field".
std::multimap<std::string, std::string> InfoLines(const std::string& out) {
  // A multimap keeps entries of equal key in the order they were added, so the "field" lines stay
  // in the table's field order, which FieldWidthsFromTheFieldArguments relies on.
  std::multimap<std::string, std::string> lines;
  size_t start = 0;
  while (start < out.size()) {
    size_t end = out.find('\n', start);
    // A last line without a newline still counts: end becomes the size, and start then passes it
    // and ends the loop.
    if (end == std::string::npos) end = out.size();
    const std::string line = out.substr(start, end - start);
    const size_t colon = line.find(": ");
    // The line is cut at its first ": " only, so "field: JOB_ID C 20 0 1" gives the key "field"
    // and the value "JOB_ID C 20 0 1". Lines without that separator are dropped.
    if (colon != std::string::npos) lines.emplace(line.substr(0, colon), line.substr(colon + 2));
    start = end + 1;
  }
  return lines;
}

// Takes the value of a key that must occur once. The check is an EXPECT because an ASSERT cannot
// be used in a function that returns a value. For a missing key it therefore goes on and returns
// an empty text instead of reading past the end.
std::string One(const std::multimap<std::string, std::string>& lines, const std::string& key) {
  EXPECT_EQ(lines.count(key), 1u) << key;
  const auto it = lines.find(key);
  return it == lines.end() ? "" : it->second;
}

void ExpectOneLineMessage(const ProcessResult& r) {
  EXPECT_EQ(r.out, "");
  // This has to come before the next check. For an empty text size() - 1 wraps around to npos,
  // which is also what find returns, so no message at all would pass as one line. The ASSERT
  // leaves only this helper, not the test that calls it.
  ASSERT_FALSE(r.err.empty());
  // The first newline must be the last character, which rules out both a second line and a missing
  // line end.
  EXPECT_EQ(r.err.find('\n'), r.err.size() - 1) << "the message should be one line: " << r.err;
}

// Reads four bytes, lowest first, so 02 00 00 00 gives 2. The top byte is cast before the shift
// because it would otherwise be promoted to int, where a value from 0x80 up does not fit after a
// shift by 24. The caller must make sure that four bytes are there.
uint32_t Le32(const std::vector<uint8_t>& b, size_t at) {
  return b[at] | b[at + 1] << 8 | b[at + 2] << 16 | static_cast<uint32_t>(b[at + 3]) << 24;
}

// The widths add up to 836: 20 + 20 + 8 + 8 + 3 * 254 + 18, where the date takes 8 without being
// told. With the deletion flag a record has 837 bytes.
const std::vector<std::string> kJobLogFields = {"JOB_ID:C:20",     "NUM_DATE:C:20",   "DDATE:D",
                                                "TTIME:C:8",       "PRINTER:C:254",   "COMPNAME:C:254",
                                                "USERNAME:C:254",  "TOTALPGS:N:18:0"};

TEST(DbftoolInfo, DescribesANewJobLogTable) {
  TempDir dir;
  const std::string table = dir.File("main.dbf");
  std::vector<std::string> args = {"create", table};
  args.insert(args.end(), kJobLogFields.begin(), kJobLogFields.end());
  ProcessResult r = RunDbftool(args);
  ASSERT_EQ(r.exit_code, 0) << r.err;

  r = RunDbftool({"info", table});
  ASSERT_EQ(r.exit_code, 0) << r.err;
  // The header size is 32 + 8 * 32 + 1 = 289. The last number of a field line is its offset in the
  // record, which starts at 1 because byte 0 is the deletion flag; the last field starts at 819
  // and ends at 837, the record size.
  EXPECT_EQ(r.out,
            "level: 3\n"
            "version: 0x03\n"
            "language-driver: 0x00\n"
            "code-page: 0\n"
            "records: 0\n"
            "header-size: 289\n"
            "record-size: 837\n"
            "production-index: no\n"
            "field: JOB_ID C 20 0 1\n"
            "field: NUM_DATE C 20 0 21\n"
            "field: DDATE D 8 0 41\n"
            "field: TTIME C 8 0 49\n"
            "field: PRINTER C 254 0 57\n"
            "field: COMPNAME C 254 0 311\n"
            "field: USERNAME C 254 0 565\n"
            "field: TOTALPGS N 18 0 819\n");

  // Header, eight descriptors, terminator and end-of-file mark.
  std::vector<uint8_t> bytes = ReadFileBytes(table);
  ASSERT_EQ(bytes.size(), 290u);
  EXPECT_EQ(bytes[0], 0x03);
  // The record count is the 32-bit number at byte 4 of the header.
  EXPECT_EQ(Le32(bytes, 4), 0u);
  EXPECT_EQ(bytes[29], 0x00);
  // The length 7 is given so that the zero byte after the name is compared too; without it the
  // text would end before that byte.
  EXPECT_EQ(std::string(bytes.begin() + 32, bytes.begin() + 39), std::string("JOB_ID\0", 7));
  // The first descriptor starts at byte 32 and holds the field's type at its byte 11 and the width
  // at its byte 16.
  EXPECT_EQ(bytes[32 + 11], 'C');
  EXPECT_EQ(bytes[32 + 16], 20);
  // The terminator follows the eighth descriptor: 32 + 8 * 32 = 288.
  EXPECT_EQ(bytes[288], 0x0D);
  EXPECT_EQ(bytes[289], 0x1A);

  // The same rows serve as input and as the expected dump, so each value is written here in the
  // form dump gives it.
  const CsvRows rows = {{"JOB_ID", "NUM_DATE", "DDATE", "TTIME", "PRINTER", "COMPNAME", "USERNAME", "TOTALPGS"},
                        {"17", "17_20240305", "2024-03-05", "10:15:00", "HP LaserJet", "PC-01", "ivanov", "5"},
                        {"18", "18_20240305", "2024-03-05", "10:16:30", "HP LaserJet", "PC-02", "petrov", "-5"}};
  r = RunDbftool({"append", table}, MakeCsv(rows));
  ASSERT_EQ(r.exit_code, 0) << r.err;
  r = RunDbftool({"info", table});
  EXPECT_EQ(One(InfoLines(r.out), "records"), "2");
  bytes = ReadFileBytes(table);
  // The size leaves room for one end-of-file mark only, so the records must have taken the place
  // of the mark that create wrote, with a new one after them.
  ASSERT_EQ(bytes.size(), 289u + 2 * 837 + 1);
  EXPECT_EQ(Le32(bytes, 4), 2u);
  EXPECT_EQ(bytes.back(), 0x1A);
  // TOTALPGS holds zero-padded integer text.
  EXPECT_EQ(std::string(bytes.begin() + 289 + 819, bytes.begin() + 289 + 837), "000000000000000005");
  // The second record starts 837 bytes after the first. The sign takes the first of the 18
  // characters and the zeros come after it; the dump below still gives "-5".
  EXPECT_EQ(std::string(bytes.begin() + 289 + 837 + 819, bytes.begin() + 289 + 2 * 837), "-00000000000000005");
  r = RunDbftool({"dump", table});
  ASSERT_EQ(r.exit_code, 0) << r.err;
  EXPECT_EQ(r.out, MakeCsv(rows));
}

TEST(DbftoolInfo, LevelVersionAndLayoutOfCreatedTables) {
  struct Case {
    // The arguments that follow the table's path; the expected values are texts, just as info
    // prints them.
    std::vector<std::string> args;
    const char* level;
    const char* version;
    const char* header_size;
    const char* record_size;
    bool memo_file;
  };
  // Up to level 4 two fields give a header of 32 + 2 * 32 + 1 = 97 bytes, at level 7 one of 68 + 2
  // * 48 + 1 = 165. A record is the flag and the widths: 1 + 10 + 5 = 16, or 1 + 10 + 10 = 21 with
  // a memo field, whose reference takes 10 bytes. A memo field also changes the version byte.
  const Case cases[] = {
      {{"A:C:10", "B:N:5"}, "3", "0x03", "97", "16", false},  // dBase IV without a language driver reads as III
      {{"--level", "3", "A:C:10", "B:N:5"}, "3", "0x03", "97", "16", false},
      {{"--level", "3", "A:C:10", "M:M"}, "3", "0x83", "97", "21", true},
      {{"--level", "4", "A:C:10", "M:M"}, "4", "0x8B", "97", "21", true},
      {{"--level", "7", "A:C:10", "B:N:5"}, "7", "0x04", "165", "16", false},
      {{"--level", "7", "A:C:10", "M:M"}, "7", "0x8C", "165", "21", true},
  };
  for (const Case& c : cases) {
    std::string label;
    for (const std::string& a : c.args) label += a + " ";
    SCOPED_TRACE(label);
    TempDir dir;
    std::vector<std::string> args = {"create", dir.File("t.dbf")};
    args.insert(args.end(), c.args.begin(), c.args.end());
    ProcessResult r = RunDbftool(args);
    ASSERT_EQ(r.exit_code, 0) << r.err;
    r = RunDbftool({"info", dir.File("t.dbf")});
    ASSERT_EQ(r.exit_code, 0) << r.err;
    const auto lines = InfoLines(r.out);
    EXPECT_EQ(One(lines, "level"), c.level);
    EXPECT_EQ(One(lines, "version"), c.version);
    EXPECT_EQ(One(lines, "header-size"), c.header_size);
    EXPECT_EQ(One(lines, "record-size"), c.record_size);
    EXPECT_EQ(One(lines, "records"), "0");
    // create itself makes the memo file, and only for a table with a memo field.
    EXPECT_EQ(std::filesystem::exists(dir.File("t.dbt")), c.memo_file);
    if (c.memo_file) {
      // Before the first memo is stored the file holds just its 512-byte header block.
      EXPECT_EQ(std::filesystem::file_size(dir.File("t.dbt")), 512u);
    }
  }
}

TEST(DbftoolInfo, FieldWidthsFromTheFieldArguments) {
  TempDir dir;
  const std::string table = dir.File("t.dbf");
  // The definitions mix given and default sizes. C alone gives 20, N gives 18 without decimals and
  // F gives 18 with 9. For "tiny:N:3:5" the decimals are cut to 1, since a number with a point in
  // width 3 has no room for more. Names are stored in capitals.
  ProcessResult r = RunDbftool({"create", table, "--level", "3", "text:C", "wide:C:254", "int:N", "real:F", "money:N:9:2",
                                "tiny:N:3:5", "born:D", "ok:L", "note:M", "TenLetters:C:1"});
  ASSERT_EQ(r.exit_code, 0) << r.err;
  r = RunDbftool({"info", table});
  ASSERT_EQ(r.exit_code, 0) << r.err;
  const auto lines = InfoLines(r.out);
  std::vector<std::string> fields;
  for (auto [it, end] = lines.equal_range("field"); it != end; ++it) fields.push_back(it->second);
  // Each offset is the previous one plus that field's width, as 1 + 20 = 21 and 21 + 254 = 275, so
  // one wrong width shifts every line after it.
  EXPECT_EQ(fields, (std::vector<std::string>{"TEXT C 20 0 1", "WIDE C 254 0 21", "INT N 18 0 275",
                                              "REAL F 18 9 293", "MONEY N 9 2 311", "TINY N 3 1 320",
                                              "BORN D 8 0 323", "OK L 1 0 331", "NOTE M 10 0 332",
                                              "TENLETTERS C 1 0 342"}));
  EXPECT_EQ(One(lines, "record-size"), "343");
}

TEST(DbftoolRoundTrip, AppendThenDumpGivesTheValuesBack) {
  TempDir dir;
  const std::string table = dir.File("t.dbf");
  // Some of the values below fill their fields exactly: 12345678.123 has the 12 characters of
  // AMOUNT, 99999999 the 8 of COUNT and 12345.6789 the 10 of RATE.
  ProcessResult r = RunDbftool({"create", table, "TEXT:C:40", "SHORT:C:5", "AMOUNT:N:12:3", "COUNT:N:8", "RATE:F:10:4",
                                "DAY:D", "OK:L", "NOTE:M"});
  ASSERT_EQ(r.exit_code, 0) << r.err;
  // CRLF between records; line breaks, commas and quotes inside quoted fields.
  const std::string input =
      "TEXT,SHORT,AMOUNT,COUNT,RATE,DAY,OK,NOTE\r\n"
      "plain,abc,1.5,42,0.25,2024-03-05,T,memo\r\n"
      "\"with, comma\",\"q\"\"t\",-0.125,-7,-1,1900-01-01,F,\"two\nlines\"\r\n"
      "\"a \"\"quoted\"\" word\",,,,,,,\"crlf\r\ninside, \"\"too\"\"\"\r\n"
      "\"  leading blanks\",abcdefgh,12345678.123,99999999,12345.6789,2099-12-31,T,caf\xC3\xA9 na\xC3\xAFve\r\n"
      "Gr\xC3\xB6\xC3\x9F" "e \xE2\x82\xAC,,0,0,0,2000-02-29,F,\r\n";
  // --lossy: the text longer than its field is cut, not refused.
  r = RunDbftool({"append", table, "--lossy"}, input);
  ASSERT_EQ(r.exit_code, 0) << r.err;
  // Empty values must come back empty and not as 0, which the last row has for comparison. The
  // CRLF between records turns into a plain newline in the dump, while the one inside the quoted
  // memo is data and stays.
  r = RunDbftool({"dump", table});
  ASSERT_EQ(r.exit_code, 0) << r.err;
  // Numbers with their field's decimals, text longer than its field cut.
  EXPECT_EQ(r.out,
            "TEXT,SHORT,AMOUNT,COUNT,RATE,DAY,OK,NOTE\n"
            "plain,abc,1.500,42,0.2500,2024-03-05,T,memo\n"
            "\"with, comma\",\"q\"\"t\",-0.125,-7,-1.0000,1900-01-01,F,\"two\nlines\"\n"
            "\"a \"\"quoted\"\" word\",,,,,,,\"crlf\r\ninside, \"\"too\"\"\"\n"
            "\"  leading blanks\",abcde,12345678.123,99999999,12345.6789,2099-12-31,T,caf\xC3\xA9 na\xC3\xAFve\n"
            "Gr\xC3\xB6\xC3\x9F" "e \xE2\x82\xAC,,0.000,0,0.0000,2000-02-29,F,\n");
}

TEST(DbftoolRoundTrip, AppendAddsToTheRecordsAlreadyThere) {
  TempDir dir;
  const std::string table = dir.File("t.dbf");
  // Level 3 with a memo field, so that each append has to add to the memo file as well as to the
  // table.
  ASSERT_EQ(RunDbftool({"create", table, "--level", "3", "N:N:4", "NOTE:M"}).exit_code, 0);
  CsvRows expected = {{"N", "NOTE"}};
  for (int batch = 0; batch < 3; ++batch) {
    CsvRows input = {{"N", "NOTE"}};
    for (int i = 0; i < 4; ++i) {
      const std::string n = std::to_string(batch * 10 + i);
      // The memos grow by 300 characters, from none to 900 after the leading text, so some fit
      // into one 512-byte block and others need more. A new memo placed over an old one would show
      // in the dump.
      input.push_back({n, "memo " + n + std::string(static_cast<size_t>(300 * i), 'x')});
    }
    const ProcessResult r = RunDbftool({"append", table}, MakeCsv(input));
    ASSERT_EQ(r.exit_code, 0) << r.err;
    // The first row of each batch is the CSV header, which the expected dump has only once.
    expected.insert(expected.end(), input.begin() + 1, input.end());
  }
  const ProcessResult r = RunDbftool({"dump", table});
  ASSERT_EQ(r.exit_code, 0) << r.err;
  ExpectRows(ParseCsv(r.out), expected, "dbftool dump");
  EXPECT_EQ(One(InfoLines(RunDbftool({"info", table}).out), "records"), "12");
}

// dBase 7 tables: long field names, the binary fields and the
// autoincrement field, which numbers the records from 0 on, across appends.
TEST(DbftoolRoundTrip, Level7BinaryAndAutoincrementFields) {
  TempDir dir;
  const std::string table = dir.File("t.dbf");
  // SEQ is left out of the appended columns below, as append fills it in itself.
  ProcessResult r = RunDbftool({"create", table, "--level", "7", "A_RATHER_LONG_FIELD_NAME:C:10", "CNT:I", "DBL:O",
                                "STAMP:@", "SEQ:+", "NOTE:M", "OK:L"});
  ASSERT_EQ(r.exit_code, 0) << r.err;
  r = RunDbftool({"append", table},
                 "A_RATHER_LONG_FIELD_NAME,CNT,DBL,STAMP,NOTE,OK\n"
                 "ab,-5,1.25,2024-03-05 10:15:30," + std::string(600, 'm') + ",T\n"
                 ",,,,,\n"
                 "c,2147483647,-1e+300,1900-01-01 00:00:00,x,F\n");
  ASSERT_EQ(r.exit_code, 0) << r.err;
  r = RunDbftool({"append", table}, "A_RATHER_LONG_FIELD_NAME,CNT\nd,-2147483647\n");
  ASSERT_EQ(r.exit_code, 0) << r.err;
  r = RunDbftool({"dump", table});
  ASSERT_EQ(r.exit_code, 0) << r.err;
  // The row given with nothing but empty values still gets its number, 1.
  EXPECT_EQ(r.out,
            "A_RATHER_LONG_FIELD_NAME,CNT,DBL,STAMP,SEQ,NOTE,OK\n"
            "ab,-5,1.25,2024-03-05 10:15:30,0," + std::string(600, 'm') + ",T\n"
            ",,,,1,,\n"
            "c,2147483647,-1e+300,1900-01-01 00:00:00,2,x,F\n"
            "d,-2147483647,,,3,,\n");
}

TEST(DbftoolDump, DeletedRecordsAreLeftOutOrMarked) {
  TempDir dir;
  const std::string table = dir.File("t.dbf");
  ASSERT_EQ(RunDbftool({"create", table, "NAME:C:10", "N:N:3"}).exit_code, 0);
  ASSERT_EQ(RunDbftool({"append", table}, "NAME,N\nfirst,1\nsecond,2\nthird,3\nfourth,4\n").exit_code, 0);
  // Mark records 2 and 4 deleted: '*' in their first byte.
  std::vector<uint8_t> bytes = ReadFileBytes(table);
  // Both sizes are read from the header as 16-bit numbers, low byte first, so that the patch
  // follows the layout the file really has.
  const size_t header_size = bytes[8] | bytes[9] << 8, record_size = bytes[10] | bytes[11] << 8;
  // The flag, 10 for NAME and 3 for N. With any other size the writes below would hit the wrong
  // bytes.
  ASSERT_EQ(record_size, 14u);
  // Records are numbered from 1, so record n starts at the header size plus (n - 1) * 14. With a
  // header of 97 bytes the flags of records 2 and 4 are at 111 and 139. The ASSERT makes sure that
  // a blank flag is being replaced.
  for (size_t record : {2u, 4u}) {
    ASSERT_EQ(bytes.at(header_size + (record - 1) * record_size), ' ');
    bytes[header_size + (record - 1) * record_size] = '*';
  }
  WriteFileBytes(table, bytes);

  ProcessResult r = RunDbftool({"dump", table});
  ASSERT_EQ(r.exit_code, 0) << r.err;
  EXPECT_EQ(r.out, "NAME,N\nfirst,1\nthird,3\n");
  r = RunDbftool({"dump", table, "--deleted"});
  ASSERT_EQ(r.exit_code, 0) << r.err;
  EXPECT_EQ(r.out, "_deleted,NAME,N\n,first,1\n*,second,2\n,third,3\n*,fourth,4\n");
  // The count in the header includes records marked deleted, which stay in the file.
  EXPECT_EQ(One(InfoLines(RunDbftool({"info", table}).out), "records"), "4");
}

TEST(DbftoolErrors, FailuresExitWithOneAndAOneLineMessage) {
  struct Case {
    const char* label;
    std::optional<std::vector<uint8_t>> file;  // contents of t.dbf; none: a table made by create
    std::vector<std::string> args;
    std::string input;
    std::string in_message;     // a text the message must hold
  };
  // 65 bytes are the 32 of the header, one descriptor of 32 and the terminator.
  std::vector<uint8_t> version_2(65, 0);  // a sound header and descriptor, but version byte 2
  version_2[0] = 0x02;
  // The header size and, in the next line, the record size (1 + 10) agree with the single field,
  // so the version byte is what remains to refuse.
  version_2[8] = 65;
  version_2[10] = 11;
  // Only the four letters are written; the zeros already in the vector end the name.
  for (int i = 0; i < 4; ++i) version_2[32 + i] = static_cast<uint8_t>("NAME"[i]);
  version_2[32 + 11] = 'C';
  version_2[32 + 16] = 10;
  version_2[64] = 0x0D;
  const std::string text = "this is not a table, only some text that is long enough to hold a header\n";
  // An empty in_message is found in every text, so those cases check just the exit status and the
  // form of the message.
  const std::vector<Case> cases = {
      {"info of a missing file", std::nullopt, {"info", "missing.dbf"}, "", "missing.dbf"},
      {"dump of a missing file", std::nullopt, {"dump", "missing.dbf"}, "", "missing.dbf"},
      {"append to a missing file", std::nullopt, {"append", "missing.dbf"}, "NAME\nx\n", "missing.dbf"},
      {"info of a text file", std::vector<uint8_t>(text.begin(), text.end()), {"info", "t.dbf"}, "", "Invalid DBF file."},
      {"dump of a text file", std::vector<uint8_t>(text.begin(), text.end()), {"dump", "t.dbf"}, "", "Invalid DBF file."},
      {"info of version byte 2", version_2, {"info", "t.dbf"}, "", "Invalid DBF file."},
      {"info of an empty file", std::vector<uint8_t>(), {"info", "t.dbf"}, "", ""},
      {"unknown column", std::nullopt, {"append", "t.dbf"}, "NAME,ZZ\nx,1\n", "ZZ"},
      {"bad number", std::nullopt, {"append", "t.dbf"}, "NAME,QTY\nx,abc\n", "abc"},
      {"number with junk", std::nullopt, {"append", "t.dbf"}, "NAME,QTY\nx,12x\n", "12x"},
      {"bad date", std::nullopt, {"append", "t.dbf"}, "NAME,BORN\nx,2023-02-30\n", "2023-02-30"},
      {"bad logical", std::nullopt, {"append", "t.dbf"}, "NAME,OK\nx,maybe\n", "maybe"},
      {"too many values", std::nullopt, {"append", "t.dbf"}, "NAME,QTY\nx,1,2\n", ""},
      {"quoted field without end", std::nullopt, {"append", "t.dbf"}, "NAME\n\"open\n", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    TempDir dir;
    if (c.file) dir.SkipIndexCheck("t.dbf is not a table");
    const std::string table = dir.File("t.dbf");
    // The append cases need a real table with a column of each type they get wrong; the others put
    // their own bytes in its place.
    if (!c.file)
      ASSERT_EQ(RunDbftool({"create", table, "NAME:C:10", "QTY:N:9:2", "BORN:D", "OK:L"}).exit_code, 0);
    else
      WriteFileBytes(table, *c.file);
    std::vector<std::string> args = c.args;
    // Each case must keep its file name at index 1, where it is turned into a path in this case's
    // own directory. There missing.dbf is sure not to exist.
    args[1] = dir.File(args[1]);
    const ProcessResult r = RunDbftool(args, c.input);
    EXPECT_EQ(r.exit_code, 1);
    ExpectOneLineMessage(r);
    EXPECT_NE(r.err.find(c.in_message), std::string::npos) << r.err;
    // args[1] is a full path by now, so this picks the appends to t.dbf and leaves out the one to
    // the missing file.
    if (!c.file && args[0] == "append" && args[1] == table) {
      // The bad row was not appended.
      const ProcessResult dump = RunDbftool({"dump", table});
      EXPECT_EQ(dump.out, "NAME,QTY,BORN,OK\n");
    }
  }
}

// A number its field cannot hold is refused by append, naming the field,
// instead of being stored as something that reads back as another value: a
// number needing more characters than an N field is wide, and the lowest
// 32-bit integer, whose stored form in an I field is that of null.
TEST(DbftoolErrors, NumberTheFieldCannotHoldIsRefused) {
  struct Case {
    const char* level;
    const char* field_def;
    const char* value;
  };
  // The decimals of the field count towards the width: -100000 in N:9:2 needs "-100000.00", which
  // is 10 characters. The sign counts too, so -1000 needs 5 in a field of 4.
  for (const Case& c : {Case{"4", "QTY:N:9:2", "1000000.00"}, Case{"4", "QTY:N:9:2", "-100000"},
                        Case{"4", "CNT:N:4", "12345"}, Case{"4", "CNT:N:4", "-1000"},
                        Case{"7", "CNT:I", "-2147483648"}}) {
    // The name is the part before the first colon, so "QTY:N:9:2" gives "QTY".
    const std::string field = std::string(c.field_def).substr(0, std::string(c.field_def).find(':'));
    SCOPED_TRACE(std::string(c.field_def) + " " + c.value);
    TempDir dir;
    const std::string table = dir.File("t.dbf");
    ASSERT_EQ(RunDbftool({"create", table, "--level", c.level, c.field_def, "NAME:C:5"}).exit_code, 0);
    const ProcessResult r = RunDbftool({"append", table}, field + ",NAME\n" + c.value + ",x\n");
    // The dump is taken before the exit status is checked, so that a number stored by mistake
    // appears in the failure message.
    const std::string dump = RunDbftool({"dump", table}).out;
    EXPECT_EQ(r.exit_code, 1) << "stored, and dumped as: " << dump;
    // After a wrong success there is no message to look at, so the test goes on to the next
    // number.
    if (r.exit_code != 1) continue;
    ExpectOneLineMessage(r);
    EXPECT_NE(r.err.find(field), std::string::npos) << r.err;
    // The whole row is left out, including its NAME value, which would have fitted.
    EXPECT_EQ(dump, field + ",NAME\n");
  }
}

}  // namespace
}  // namespace pagorix::testing
