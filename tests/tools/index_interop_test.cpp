// Index files between dbftool and dBase-family programs, judged by an
// independent MDX reader (tests/tools/oracles/mdx_oracle.py, written from
// the format's byte tables): every index dbftool writes passes its
// integrity check, equal keys in record-number order; files written the
// way such programs write them (digit counts in numeric keys, date tags)
// check clean here and are searched by value; numbers of either sign
// below 1 order and are found by value.
#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "support/index_bytes.h"
#include "support/temp_dir.h"
#include "tools/tool_support.h"

namespace pagorix::testing {
namespace {

std::string Date(int i) {
  char text[16];
  std::snprintf(text, sizeof text, "%04d-%02d-%02d", 1990 + i % 4, 1 + i % 12, 1 + i % 28);
  return text;
}

// Tags on character, numeric and date-string keys (and a unique one) over
// 3,000 records full of duplicates, then 500 appends by dbftool: the
// independent reader's integrity check passes each time.
TEST(IndexInterop, AnIndependentReaderChecksEveryIndexDbftoolWrites) {
  TempDir dir;
  const std::string table = dir.File("T.DBF");
  ProcessResult r = RunDbftool({"create", table, "NAME:C:10", "NUM:N:8:2", "DAY:D", "--index", "NAME=NAME", "--index",
                                "NUM=NUM", "--index", "DAYS=DTOS(DAY)", "--index", "UNAME=UPPER(NAME):unique",
                                "--index", "DOWN=NAME:descending"});
  ASSERT_EQ(r.exit_code, 0) << r.err;
  const auto rows = [](int from, int to) {
    CsvRows csv = {{"NAME", "NUM", "DAY"}};
    for (int i = from; i < to; ++i)
      csv.push_back({"n" + std::to_string(i % 97), std::to_string((i % 41 - 20) / 4.0), Date(i)});
    return MakeCsv(csv);
  };
  ASSERT_EQ(RunDbftool({"append", table}, rows(0, 3000)).exit_code, 0);
  r = RunMdxOracle({"check", table});
  EXPECT_EQ(r.exit_code, 0) << r.out << r.err;
  EXPECT_NE(r.out.find("NAME: 3000 entries"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("UNAME: 97 entries"), std::string::npos) << r.out;
  ASSERT_EQ(RunDbftool({"append", table}, rows(3000, 3500)).exit_code, 0);
  r = RunMdxOracle({"check", table});
  EXPECT_EQ(r.exit_code, 0) << r.out << r.err;
  EXPECT_NE(r.out.find("DAYS: 3500 entries"), std::string::npos) << r.out;
  EXPECT_EQ(RunDbftool({"check", table}).exit_code, 0);
}

// Writes DESIGN (JSON) as a table made by a dBase-family program.
void WriteForeign(const TempDir& dir, const std::string& table, const std::string& design) {
  const std::string design_file = dir.File("design.json");
  WriteFileBytes(design_file, std::vector<uint8_t>(design.begin(), design.end()));
  const ProcessResult r = RunMdxOracle({"write", table, design_file});
  ASSERT_EQ(r.exit_code, 0) << r.out << r.err;
  ASSERT_EQ(RunMdxOracle({"check", table}).exit_code, 0);
}

// 3,000 records with dates, written with a date tag (keys of type D: the
// Julian day as a double) and a numeric tag whose keys keep the digit
// count in byte 1: check passes, seeks by date in both written forms find
// the day's first record, and a dump in the tag's order is in date order.
TEST(IndexInterop, TagsWrittenByDbaseFamilyProgramsAreCheckedAndSearched) {
  TempDir dir;
  const std::string table = dir.File("d.dbf");
  std::string records;
  for (int i = 0; i < 3000; ++i) {
    char day[16], number[16];
    std::snprintf(day, sizeof day, "%04d%02d%02d", 1990 + (i / 336) % 3, 1 + (i / 28) % 12, 1 + i % 28);
    std::snprintf(number, sizeof number, "%.2f", (i % 41 - 20) / 4.0);
    records += std::string(i ? "," : "") + "[\"c" + std::to_string(i % 500) + "\",\"" + number + "\",\"" + day + "\"]";
  }
  WriteForeign(dir, table,
               "{\"fields\": [[\"CODE\",\"C\",6,0],[\"NUM\",\"N\",8,2],[\"DAY\",\"D\",8,0]], \"records\": [" + records +
                   "], \"tags\": [{\"name\":\"DAY\",\"expression\":\"DAY\"},{\"name\":\"NUM\",\"expression\":\"NUM\"},"
                   "{\"name\":\"CODE\",\"expression\":\"CODE\"}]}");
  ProcessResult r = RunDbftool({"check", table});
  EXPECT_EQ(r.exit_code, 0) << r.err;
  EXPECT_EQ(RunDbftool({"tags", table}).out, "DAY,DAY,D,8,\nNUM,NUM,N,12,\nCODE,CODE,C,6,\n");
  // Record 8 is the first of 1990-01-08 (records 8, 344, ...).
  for (const char* key : {"19900108", "1990-01-08"}) {
    r = RunDbftool({"seek", table, "DAY", key});
    EXPECT_EQ(r.exit_code, 0) << key << ": " << r.err;
    EXPECT_EQ(r.out, "c7,-3.25,1990-01-08\n") << key;
  }
  EXPECT_EQ(RunDbftool({"seek", table, "DAY", "1990-13-01"}).exit_code, 1);
  r = RunDbftool({"dump", table, "--index", "DAY"});
  const CsvRows dumped = ParseCsv(r.out);
  ASSERT_EQ(dumped.size(), 3001u);
  for (size_t i = 2; i < dumped.size(); ++i) ASSERT_LE(dumped[i - 1][2], dumped[i][2]) << "row " << i;
  r = RunDbftool({"seek", table, "NUM", "-0.25"});
  EXPECT_EQ(r.out.substr(r.out.find(',')), ",-0.25,1990-01-20\n") << r.out;
  // dbftool keeps such a table's tags in step, and the reader still agrees.
  ASSERT_EQ(RunDbftool({"append", table}, "CODE,NUM,DAY\nnew,0.5,1990-01-08\nold,-0.5,1989-12-31\n").exit_code, 0);
  EXPECT_EQ(RunDbftool({"check", table}).exit_code, 0);
  r = RunMdxOracle({"check", table});
  EXPECT_EQ(r.exit_code, 0) << r.out;
  EXPECT_EQ(RunDbftool({"dump", table, "--index", "DAY"}).out.substr(0, 34), "CODE,NUM,DAY\nold,-0.50,1989-12-31\n");
}

// Numbers between -1 and 1 are ordered and found by sign and value. A tag
// that an earlier version ordered with every such number non-negative is
// reported by check as out of order, and reindex orders it.
TEST(IndexInterop, NumbersBelowOneInMagnitudeAreOrderedAndFoundByValue) {
  TempDir dir;
  dir.SkipIndexCheck("a tag is put into the earlier order on purpose");
  const std::string table = dir.File("n.dbf");
  CreateFilledTable(table, {"X:N:8:2", "--index", "X=X"}, "X\n-1.5\n0\n0.25\n-0.25\n-0.5\n0.5\n1.5\n-0.05\n");
  ProcessResult r = RunDbftool({"dump", table, "--index", "X"});
  EXPECT_EQ(r.out, "X\n-1.50\n-0.50\n-0.25\n-0.05\n0.00\n0.25\n0.50\n1.50\n");
  for (const char* value : {"0.5", "-0.5", "-0.25", "0.25", "-0.05"}) {
    r = RunDbftool({"seek", table, "X", value});
    EXPECT_EQ(r.exit_code, 0) << value;
    EXPECT_EQ(std::stod(r.out), std::stod(value)) << value;
  }
  EXPECT_EQ(RunDbftool({"check", table}).exit_code, 0);
  EXPECT_EQ(RunMdxOracle({"check", table}).exit_code, 0);

  // The earlier order: the one leaf's entries sorted as if every key of
  // exponent byte 0x34 were non-negative.
  std::vector<uint8_t> mdx = ReadFileBytes(dir.File("n.mdx"));
  uint8_t* leaf = mdx.data() + RootAt(mdx, 0);  // the tag is one root leaf
  const int count = leaf[0];
  ASSERT_EQ(count, 8);
  std::vector<std::vector<uint8_t>> entries;
  for (int i = 0; i < count; ++i) entries.emplace_back(leaf + 8 + 16 * i, leaf + 8 + 16 * (i + 1));
  auto negative = [](const std::vector<uint8_t>& e) { return (e[5] & 0x80) && e[4] != 0x34; };
  std::stable_sort(entries.begin(), entries.end(), [&](const auto& a, const auto& b) {
    if (negative(a) != negative(b)) return negative(a);
    const int c = a[4] != b[4] ? a[4] - b[4] : std::memcmp(a.data() + 6, b.data() + 6, 10);
    return negative(a) ? c > 0 : c < 0;
  });
  for (int i = 0; i < count; ++i) std::memcpy(leaf + 8 + 16 * i, entries[static_cast<size_t>(i)].data(), 16);
  WriteFileBytes(dir.File("n.mdx"), mdx);
  r = RunDbftool({"check", table});
  EXPECT_EQ(r.exit_code, 1);
  EXPECT_NE(r.err.find("out of key order"), std::string::npos) << r.err;
  ASSERT_EQ(RunDbftool({"reindex", table}).exit_code, 0);
  EXPECT_EQ(RunDbftool({"check", table}).exit_code, 0);
  EXPECT_EQ(RunDbftool({"dump", table, "--index", "X"}).out, "X\n-1.50\n-0.50\n-0.25\n-0.05\n0.00\n0.25\n0.50\n1.50\n");
}

// Equal keys out of record-number order (as an earlier version put a new
// duplicate in front of the last equal key at a leaf's end) are reported,
// by check as by the independent reader, and reindex puts them in order.
TEST(IndexInterop, EqualKeysOutOfRecordNumberOrderAreReported) {
  TempDir dir;
  dir.SkipIndexCheck("two entries are swapped on purpose");
  const std::string table = dir.File("e.dbf");
  CreateFilledTable(table, {"K:C:4", "--index", "K=K"}, "K\na\nb\nb\nc\n");
  std::vector<uint8_t> mdx = ReadFileBytes(dir.File("e.mdx"));
  uint8_t* leaf = mdx.data() + RootAt(mdx, 0);  // the tag is one root leaf
  ASSERT_EQ(leaf[8 + 8 * 1], 2);  // records 2 and 3 hold "b"
  ASSERT_EQ(leaf[8 + 8 * 2], 3);
  std::swap(leaf[8 + 8 * 1], leaf[8 + 8 * 2]);
  WriteFileBytes(dir.File("e.mdx"), mdx);
  ProcessResult r = RunDbftool({"check", table});
  EXPECT_EQ(r.exit_code, 1);
  EXPECT_NE(r.err.find("out of record-number order"), std::string::npos) << r.err;
  r = RunMdxOracle({"check", table});
  EXPECT_EQ(r.exit_code, 1);
  EXPECT_NE(r.out.find("record number sequence error"), std::string::npos) << r.out;
  ASSERT_EQ(RunDbftool({"reindex", table}).exit_code, 0);
  EXPECT_EQ(RunMdxOracle({"check", table}).exit_code, 0);
}

}  // namespace
}  // namespace pagorix::testing
