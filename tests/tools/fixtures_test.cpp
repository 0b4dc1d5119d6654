// The tables of tests/data/fixtures, written by a separate dBase library, read
// through dbftool exactly as their expected files say; records appended to
// them by dbftool leave the existing ones intact for every reader.
#include <gtest/gtest.h>

#include <ostream>
#include <string>
#include <vector>

#include "support/temp_dir.h"
#include "tools/tool_support.h"

namespace pagorix::testing {
namespace {

struct Fixture {
  const char* name;     // XB3 for XB3.DBF + XB3.DBT + XB3.expected.tsv
  const char* info;     // the first lines of dbftool info
  size_t records;
  const char* oracle;   // the independent reader that handles its memos
};

void PrintTo(const Fixture& f, std::ostream* os) { *os << f.name; }

std::string Fixtures(const std::string& file) { return std::string(PAGORIX_FIXTURES_DIR) + "/" + file; }

// Copies the fixture's table and memo file, upper-case names kept, into dir
// (the originals are read-only); returns the table's path.
std::string CopyFixture(const TempDir& dir, const Fixture& f) {
  for (const char* extension : {".DBF", ".DBT"})
    WriteFileBytes(dir.File(f.name + std::string(extension)), ReadFileBytes(Fixtures(f.name + std::string(extension))));
  return dir.File(f.name + std::string(".DBF"));
}

// The expected file (NAME, BORN as YYYYMMDD, QTY, OK, memo; tab-separated)
// in the form dbftool dump writes.
CsvRows ExpectedRows(const Fixture& f) {
  const std::vector<uint8_t> bytes = ReadFileBytes(Fixtures(f.name + std::string(".expected.tsv")));
  const std::string text(bytes.begin(), bytes.end());
  CsvRows rows = {{"NAME", "BORN", "QTY", "OK", "NOTE"}};
  size_t start = 0;
  while (start < text.size()) {
    size_t end = text.find('\n', start);
    if (end == std::string::npos) end = text.size();
    CsvRow row;
    const std::string line = text.substr(start, end - start);
    size_t field = 0;
    for (size_t tab; (tab = line.find('\t', field)) != std::string::npos; field = tab + 1)
      row.push_back(line.substr(field, tab - field));
    row.push_back(line.substr(field));
    EXPECT_EQ(row.size(), 5u) << "line " << rows.size() << " of " << f.name << ".expected.tsv";
    row.resize(5);
    std::string& born = row[1];
    if (born.size() == 8) born = born.substr(0, 4) + "-" + born.substr(4, 2) + "-" + born.substr(6, 2);
    rows.push_back(std::move(row));
    start = end + 1;
  }
  return rows;
}

ProcessResult ReadWithOracle(const Fixture& f, const std::string& table) {
  if (std::string(f.oracle) == "dbfread") return RunProcess({kPython, OracleScript("dbfread_csv.py"), table, "cp1252"});
  return RunProcess({"node", OracleScript("dbffile_csv.js"), NodeModulesDir(), table, "win1252"});
}

class FixtureTest : public ::testing::TestWithParam<Fixture> {};

TEST_P(FixtureTest, DumpReadsEveryRecordAsTheExpectedFileSays) {
  const Fixture& f = GetParam();
  TempDir dir;
  const std::string table = CopyFixture(dir, f);
  const CsvRows expected = ExpectedRows(f);
  ASSERT_EQ(expected.size(), f.records + 1);
  const ProcessResult r = RunDbftool({"dump", table});
  ASSERT_EQ(r.exit_code, 0) << r.err;
  ExpectRows(ParseCsv(r.out), expected, std::string("dbftool dump of ") + f.name);
}

TEST_P(FixtureTest, InfoDescribesTheTable) {
  const Fixture& f = GetParam();
  TempDir dir;
  const ProcessResult r = RunDbftool({"info", CopyFixture(dir, f)});
  ASSERT_EQ(r.exit_code, 0) << r.err;
  EXPECT_EQ(r.out, std::string(f.info) + "records: " + std::to_string(f.records) +
                       "\nheader-size: 193\nrecord-size: 49\nproduction-index: no\n"
                       "field: NAME C 20 0 1\nfield: BORN D 8 0 21\nfield: QTY N 9 2 29\nfield: OK L 1 0 38\n"
                       "field: NOTE M 10 0 39\n");
}

// New memos go after the last block the other library used: the memos
// already there and the new ones all read back, through dbftool and through
// the independent reader.
TEST_P(FixtureTest, AppendedRecordsKeepTheExistingOnes) {
  const Fixture& f = GetParam();
  TempDir dir;
  const std::string table = CopyFixture(dir, f);
  std::string long_memo;
  for (int i = 0; long_memo.size() < 1400; ++i) long_memo += "appended line " + std::to_string(i) + "; ";
  long_memo.resize(1400);  // two full blocks and part of a third
  const CsvRows added = {{"NAME", "BORN", "QTY", "OK", "NOTE"},
                         {"added 1", "2024-01-31", "1.25", "T", "short"},
                         {"added 2", "1999-12-31", "-0.01", "F", long_memo},
                         {"added 3", "", "", "", ""},
                         {"added 4", "2000-02-29", "999999.99", "T", long_memo.substr(0, 700)}};
  ProcessResult r = RunDbftool({"append", table}, MakeCsv(added));
  ASSERT_EQ(r.exit_code, 0) << r.err;

  CsvRows expected = ExpectedRows(f);
  expected.insert(expected.end(), added.begin() + 1, added.end());
  r = RunDbftool({"dump", table});
  ASSERT_EQ(r.exit_code, 0) << r.err;
  ExpectRows(ParseCsv(r.out), expected, "dbftool dump");
  r = ReadWithOracle(f, table);
  ASSERT_EQ(r.exit_code, 0) << r.err;
  ExpectRows(ParseCsv(r.out), expected, f.oracle);
}

INSTANTIATE_TEST_SUITE_P(
    Fixtures, FixtureTest,
    ::testing::Values(Fixture{"XB3", "level: 3\nversion: 0x83\nlanguage-driver: 0x00\ncode-page: 0\n", 200, "dbfread"},
                      Fixture{"XB4", "level: 4\nversion: 0x8B\nlanguage-driver: 0x00\ncode-page: 0\n", 300, "dbffile"}),
    [](const ::testing::TestParamInfo<Fixture>& p) { return std::string(p.param.name); });

}  // namespace
}  // namespace pagorix::testing
