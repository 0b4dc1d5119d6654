// Tables written by dbftool read through independent dBase readers, and tables
// written by an independent writer read through dbftool, value by value.
#include <gtest/gtest.h>

#include <cctype>
#include <ostream>
#include <string>
#include <tuple>
#include <vector>

#include "support/temp_dir.h"
#include "tools/tool_support.h"

namespace pagorix::testing {
namespace {

// n bytes of ASCII text that differ from block to block, so that a memo read
// from the wrong place or cut at the wrong length shows.
std::string MemoText(size_t n, char first = 'a') {
  std::string text;
  for (size_t i = 0; i < n; ++i) {
    if (i % 64 == 63)
      text += '\n';
    else
      text += static_cast<char>('a' + (first - 'a' + i / 64 + i) % 26);
  }
  return text;
}

// A case's label as a test name: its letters and digits.
std::string TestName(const std::string& label) {
  std::string name;
  for (char ch : label)
    if (std::isalnum(static_cast<unsigned char>(ch))) name += ch;
  return name;
}

// ---------------------------------------------------------------------------
// Tables written by dbftool

enum class Reader { kDbftool, kDbfread, kDbffile };

struct EngineCase {
  const char* name;
  const char* level;   // --level of dbftool create
  const char* locale;  // process locale: decides the code page of the table's text
  Reader reader;
};

void PrintTo(const EngineCase& c, std::ostream* os) { *os << c.name; }

bool Cyrillic(const EngineCase& c) { return std::string(c.locale) == "ru_RU.UTF-8"; }

// Every value written in the form dbftool dump gives it back, so the rows
// appended are also the rows every reader must read.
CsvRows EngineTableRows(const EngineCase& c) {
  CsvRows rows = {{"NAME", "QTY", "CNT", "RATE", "BORN", "OK", "NOTE"}};
  if (Cyrillic(c)) {
    rows.push_back({"Съешь ещё этих булок", "12.50", "3", "0.5000", "2023-12-31", "T", "Памятка: мягкие булки, чай"});
    rows.push_back({"ЁЖИК ёжик", "-1.00", "-3", "-2.2500", "1901-01-01", "F", MemoText(300) + " – Ёё Яя"});
  } else {
    rows.push_back({"Müller café", "1234567.89", "-42", "3.1416", "2024-03-05", "T", "Größe, naïve «café» – €5"});
    rows.push_back({"Ærø Straße", "-0.50", "0", "-0.0001", "1900-01-01", "F", "Çà et là: " + MemoText(700)});
  }
  rows.push_back({"", "", "", "", "", "T", ""});  // nulls wherever a field can hold one
  rows.push_back({"", "", "", "", "", "", ""});
  rows.push_back({"  leading blanks", "0.00", "999999", "9999999.9999", "2000-02-29", "F",
                  "line 1\r\nline 2, \"quoted\"\nline 3"});
  // Memos around the block size of 512 bytes: text-form memos end with two
  // terminator bytes, which fit into the first block up to 510 bytes of text;
  // length-form memos carry an 8-byte block header (504 bytes fill a block).
  for (size_t size : {1u, 503u, 504u, 505u, 509u, 510u, 511u, 512u, 513u, 1016u, 1022u, 1023u, 1024u, 1300u, 5000u})
    rows.push_back({"memo of " + std::to_string(size), "1.00", std::to_string(size), "0.2500", "2010-10-10", "T",
                    MemoText(size, static_cast<char>('a' + size % 7))});
  return rows;
}

std::string PythonEncoding(const EngineCase& c) { return Cyrillic(c) ? "cp1251" : "cp1252"; }
std::string IconvEncoding(const EngineCase& c) { return Cyrillic(c) ? "win1251" : "win1252"; }

class EngineTableTest : public ::testing::TestWithParam<EngineCase> {};

TEST_P(EngineTableTest, ReadsBackEveryValueOfEveryRecord) {
  const EngineCase& c = GetParam();
  TempDir dir;
  const std::string table = dir.File("t.dbf");
  ProcessResult r = RunDbftool({"create", table, "--level", c.level, "name:C:30", "QTY:N:10:2", "CNT:N:6",
                                "RATE:F:12:4", "BORN:D", "OK:L", "NOTE:M"},
                               {}, c.locale);
  ASSERT_EQ(r.exit_code, 0) << r.err;
  const CsvRows rows = EngineTableRows(c);
  r = RunDbftool({"append", table}, MakeCsv(rows), c.locale);
  ASSERT_EQ(r.exit_code, 0) << r.err;

  switch (c.reader) {
    case Reader::kDbftool: r = RunDbftool({"dump", table}, {}, c.locale); break;
    case Reader::kDbfread: r = RunProcess({kPython, OracleScript("dbfread_csv.py"), table, PythonEncoding(c)}); break;
    case Reader::kDbffile:
      r = RunProcess({"node", OracleScript("dbffile_csv.js"), NodeModulesDir(), table, IconvEncoding(c)});
      break;
  }
  ASSERT_EQ(r.exit_code, 0) << r.err;
  ExpectRows(ParseCsv(r.out), rows, c.name);
}

// python3-dbfread is left out for dBase IV memos: it returns them with their
// block header (a fault of its own).
INSTANTIATE_TEST_SUITE_P(
    Readers, EngineTableTest,
    ::testing::Values(EngineCase{"dBase III through dbfread", "3", "C", Reader::kDbfread},
                      EngineCase{"dBase III through dbffile", "3", "C", Reader::kDbffile},
                      EngineCase{"dBase III through dbftool", "3", "C", Reader::kDbftool},
                      EngineCase{"dBase IV through dbffile", "4", "C", Reader::kDbffile},
                      EngineCase{"dBase IV through dbftool", "4", "C", Reader::kDbftool},
                      EngineCase{"dBase III in 1251 through dbfread", "3", "ru_RU.UTF-8", Reader::kDbfread},
                      EngineCase{"dBase IV in 1251 through dbffile", "4", "ru_RU.UTF-8", Reader::kDbffile}),
    [](const ::testing::TestParamInfo<EngineCase>& p) { return TestName(p.param.name); });

// ---------------------------------------------------------------------------
// Tables written by python3-dbf

struct WriterCase {
  const char* name;
  const char* kind;      // python-dbf's dbf_type
  const char* codepage;  // python-dbf's code page, marked in header byte 29
  const char* version;   // version byte forced into the new table, or nullptr
  const char* fields;    // python-dbf's field list
  CsvRows rows;          // in dbftool's dump form
};

void PrintTo(const WriterCase& c, std::ostream* os) { *os << c.name; }

// python-dbf strips leading blanks of FoxPro text fields when it writes them,
// so these rows have none.
const char* const kPlainFields = "NAME C(20); QTY N(9,2); CNT N(5,0); RATE F(12,4); BORN D; OK L";

CsvRows PlainRows(const std::string& text) {
  return {{"NAME", "QTY", "CNT", "RATE", "BORN", "OK"},
          {text, "1.50", "7", "2.2500", "2020-02-29", "T"},
          {"", "", "", "", "", "F"},
          {"with, \"quotes\"", "-1234.56", "-9999", "-0.0625", "1999-12-31", "F"},
          {"x", "0.00", "0", "0.0000", "2038-01-19", "T"}};
}

// Writes c's rows with python-dbf into dir; returns the table's path.
std::string WriteWithPythonDbf(const TempDir& dir, const WriterCase& c) {
  const std::string table = dir.File("w.dbf");
  std::vector<std::string> args = {kPython, OracleScript("pydbf.py"), "write", table, c.kind, c.codepage, c.fields};
  if (c.version) args.push_back(c.version);
  const ProcessResult r = RunProcess(args, MakeCsv(c.rows));
  EXPECT_EQ(r.exit_code, 0) << r.err;
  return table;
}

std::vector<WriterCase> WriterCases() {
  CsvRows memo_rows = {{"NAME", "QTY", "CNT", "RATE", "BORN", "OK", "NOTE"},
                       {"Müller café", "1.50", "7", "2.2500", "2020-02-29", "T", "Größe – naïve, «café»"},
                       {"", "", "", "", "", "F", ""},
                       {"long", "2.00", "1300", "0.5000", "1970-01-01", "T", MemoText(1300)},
                       {"510", "3.00", "510", "0.7500", "1980-06-15", "F", MemoText(510, 'k')},
                       {"511", "4.00", "511", "1.0000", "1990-07-16", "T", MemoText(511, 'q')},
                       {"crlf", "5.00", "0", "1.2500", "2001-09-11", "F", "a\r\nb, \"c\"\n"}};
  return {
      {"dBase III with memo", "db3", "cp1252", nullptr, "NAME C(20); QTY N(9,2); CNT N(5,0); RATE F(12,4); BORN D; "
                                                          "OK L; NOTE M",
       memo_rows},
      // python-dbf 0.96 leaves the version byte of a FoxPro table without
      // memo fields at 0; 0xF5 is the FoxPro mark.
      {"FoxPro", "fp", "cp1252", "0xF5", kPlainFields, PlainRows("Müller café")},
      {"Visual FoxPro", "vfp", "cp1252", nullptr, kPlainFields, PlainRows("Müller café")},
      // The table's own code page mark decides, whatever the process's.
      {"Visual FoxPro in 1251", "vfp", "cp1251", nullptr, kPlainFields, PlainRows("Привет, мир")},
      // Memos in an .fpt file, over many of its small blocks.
      {"FoxPro with memo", "fp", "cp1252", nullptr, "NAME C(20); QTY N(9,2); BORN D; OK L; NOTE M",
       {{"NAME", "QTY", "BORN", "OK", "NOTE"},
        {"Müller café", "1.50", "2020-02-29", "T", "Größe – naïve, «café»"},
        {"", "", "", "F", ""},
        {"long", "2.00", "1970-01-01", "T", MemoText(1300)},
        {"crlf", "3.00", "2001-09-11", "F", "a\r\nb, \"c\"\n"}}},
      // Visual FoxPro's binary fields: integer, currency, double, date-time;
      // without null flags a blank record holds zeros in them.
      {"Visual FoxPro binary fields and memo", "vfp", "cp1252", nullptr,
       "NAME C(10); CNT I; AMT Y; DBL B; STAMP T; NOTE M",
       {{"NAME", "CNT", "AMT", "DBL", "STAMP", "NOTE"},
        {"a", "-5", "12.3456", "1.25", "2024-03-05 10:15:30", MemoText(700)},
        {"b", "2147483646", "-5", "-1e+300", "1999-12-31 23:59:59", "Größe – naïve"},
        {"c", "-2147483647", "1000.5", "0.5", "1900-01-01 00:00:00", ""},
        {"", "0", "0", "0", "", ""}}},
  };
}

class PythonDbfTableTest : public ::testing::TestWithParam<WriterCase> {};

TEST_P(PythonDbfTableTest, DumpsWhatPythonDbfReads) {
  const WriterCase& c = GetParam();
  TempDir dir;
  const std::string table = WriteWithPythonDbf(dir, c);
  const ProcessResult oracle = RunProcess({kPython, OracleScript("pydbf.py"), "read", table});
  ASSERT_EQ(oracle.exit_code, 0) << oracle.err;
  const CsvRows oracle_rows = ParseCsv(oracle.out);
  ExpectRows(oracle_rows, c.rows, std::string("python-dbf itself"));  // the oracle holds what was written

  const ProcessResult dump = RunDbftool({"dump", table});
  ASSERT_EQ(dump.exit_code, 0) << dump.err;
  ExpectRows(ParseCsv(dump.out), oracle_rows, "dbftool dump");
}

INSTANTIATE_TEST_SUITE_P(Writers, PythonDbfTableTest, ::testing::ValuesIn(WriterCases()),
                         [](const ::testing::TestParamInfo<WriterCase>& p) { return TestName(p.param.name); });

// dbftool appends records, memos among them, to tables python-dbf wrote:
// python-dbf (and python3-dbfread where it knows the table) read the old and
// the new records. The dBase III table carries python-dbf's code page mark in
// byte 29, and its memos stay in the dBase III form that its version byte
// 0x83 announces.
TEST(PythonDbfTables, AppendedRecordsReadBackThroughPythonDbf) {
  struct Case {
    const char* kind;
    const char* fields;
    CsvRows first;  // written by python-dbf
    CsvRows added;  // appended by dbftool
    bool dbfread;
  };
  const Case cases[] = {
      {"db3", "NAME C(10); QTY N(9,2); NOTE M",
       {{"NAME", "QTY", "NOTE"}, {"old 1", "1.00", MemoText(700)}, {"old 2", "", ""}},
       {{"NAME", "QTY", "NOTE"}, {"new 1", "2.50", MemoText(900, 'r')}, {"new 2", "-3.00", "short café"}},
       true},
      {"fp", "NAME C(10); QTY N(9,2); NOTE M",
       {{"NAME", "QTY", "NOTE"}, {"old 1", "1.00", MemoText(700)}, {"old 2", "", ""}},
       {{"NAME", "QTY", "NOTE"}, {"new 1", "2.50", MemoText(900, 'r')}, {"new 2", "-3.00", "short café"}},
       true},
      {"vfp", "NAME C(10); CNT I; AMT Y; DBL B; STAMP T; NOTE M",
       {{"NAME", "CNT", "AMT", "DBL", "STAMP", "NOTE"}, {"old 1", "-5", "12.3456", "1.25", "2024-03-05 10:15:30", MemoText(700)}},
       {{"NAME", "CNT", "AMT", "DBL", "STAMP", "NOTE"},
        {"new 1", "7", "-1.5", "2.5", "2020-01-02 03:04:05", MemoText(900, 'r')},
        {"new 2", "-2147483647", "1000.5", "-1e+300", "1900-01-01 00:00:00", "short café"}},
       false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.kind);
    TempDir dir;
    const std::string table = WriteWithPythonDbf(dir, {c.kind, c.kind, "cp1252", nullptr, c.fields, c.first});
    ProcessResult r = RunDbftool({"append", table}, MakeCsv(c.added));
    ASSERT_EQ(r.exit_code, 0) << r.err;
    CsvRows expected = c.first;
    expected.insert(expected.end(), c.added.begin() + 1, c.added.end());

    r = RunProcess({kPython, OracleScript("pydbf.py"), "read", table});
    ASSERT_EQ(r.exit_code, 0) << r.err;
    ExpectRows(ParseCsv(r.out), expected, "python-dbf");
    if (c.dbfread) {
      r = RunProcess({kPython, OracleScript("dbfread_csv.py"), table, "cp1252"});
      ASSERT_EQ(r.exit_code, 0) << r.err;
      ExpectRows(ParseCsv(r.out), expected, "dbfread");
    }
    r = RunDbftool({"dump", table});
    ASSERT_EQ(r.exit_code, 0) << r.err;
    ExpectRows(ParseCsv(r.out), expected, "dbftool dump");
  }
}

// A logical field that was never given a value holds '?' (python-dbf writes
// it for a null logical): it reads as null, not as false.
TEST(PythonDbfTables, UninitializedLogicalReadsAsNull) {
  for (const auto& [kind, version, fields] : {std::tuple{"db3", (const char*)nullptr, "NAME C(5); OK L"},
                                            std::tuple{"fp", "0xF5", "NAME C(5); OK L"},
                                            std::tuple{"vfp", (const char*)nullptr, "NAME C(5); OK L"}}) {
    SCOPED_TRACE(kind);
    TempDir dir;
    const CsvRows rows = {{"NAME", "OK"}, {"null", ""}, {"true", "T"}, {"false", "F"}};
    const std::string table = WriteWithPythonDbf(dir, {kind, kind, "cp1252", version, fields, rows});
    const std::vector<uint8_t> bytes = ReadFileBytes(table);
    const size_t header_size = bytes[8] | bytes[9] << 8;
    ASSERT_GT(bytes.size(), header_size + 6);
    ASSERT_EQ(bytes[header_size + 6], '?') << "python-dbf stores a null logical as '?'";
    const ProcessResult dump = RunDbftool({"dump", table});
    ASSERT_EQ(dump.exit_code, 0) << dump.err;
    ExpectRows(ParseCsv(dump.out), rows, "dbftool dump");
  }
}

// Nullable Visual FoxPro fields keep their null flags in a hidden field of
// type '0', which the engine does not read: such a table is refused at open,
// naming that field.
TEST(PythonDbfTables, UnreadFoxProFieldTypeIsRefusedNamingTheField) {
  TempDir dir;
  const std::string table = WriteWithPythonDbf(
      dir, {"vfp", "vfp", "cp1252", nullptr, "NAME C(10) null; QTY N(5,0)", {{"NAME", "QTY"}, {"a", "1"}, {"", ""}}});
  for (const char* command : {"info", "dump"}) {
    SCOPED_TRACE(command);
    const ProcessResult r = RunDbftool({command, table});
    EXPECT_EQ(r.exit_code, 1);
    EXPECT_EQ(r.out, "");
    EXPECT_NE(r.err.find("_NULLFLAGS"), std::string::npos) << r.err;
    EXPECT_TRUE(!r.err.empty() && r.err.find('\n') == r.err.size() - 1) << "one line expected: " << r.err;
  }
}

// What info reports about tables of the FoxPro family: the level, the version
// byte as it stands in the file and the code page of the header's mark.
TEST(PythonDbfTables, InfoDescribesFoxProTables) {
  struct Case {
    const char* kind;
    const char* codepage;
    const char* version;
    const char* expected;
  };
  for (const Case& c : {Case{"fp", "cp1252", "0xF5", "level: foxpro\nversion: 0xF5\nlanguage-driver: 0x03\ncode-page: 1252\n"},
                        Case{"vfp", "cp1252", nullptr, "level: vfp\nversion: 0x30\nlanguage-driver: 0x03\ncode-page: 1252\n"},
                        Case{"vfp", "cp1251", nullptr, "level: vfp\nversion: 0x30\nlanguage-driver: 0xC9\ncode-page: 1251\n"}}) {
    SCOPED_TRACE(std::string(c.kind) + " " + c.codepage);
    TempDir dir;
    const std::string table = WriteWithPythonDbf(dir, {c.kind, c.kind, c.codepage, c.version, "NAME C(10); QTY N(9,2)",
                                                       {{"NAME", "QTY"}, {"a", "1.00"}, {"b", ""}}});
    const ProcessResult r = RunDbftool({"info", table});
    ASSERT_EQ(r.exit_code, 0) << r.err;
    // python-dbf leaves 263 bytes after the descriptors of both kinds.
    EXPECT_EQ(r.out, std::string(c.expected) +
                         "records: 2\nheader-size: 360\nrecord-size: 20\nproduction-index: no\n"
                         "field: NAME C 10 0 1\nfield: QTY N 9 2 11\n");
  }
}

}  // namespace
}  // namespace pagorix::testing
