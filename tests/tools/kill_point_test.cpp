// A process killed at any point of an append (dbftool append, which shares
// the table as the program does) leaves every tag a tree that walks and
// checks whole: every key it had reachable once, no record the table does
// not have, and at most the record being appended without its keys; check
// reports no more than that, and reindex mends it. The kill comes before
// each file write in turn (the process preloads
// tests/stress/kill_after_writes.cpp), at table sizes where the append
// splits a leaf, grows the root of one tag or another, or splits an inner
// node. A reindex killed at any of its writes loses no tag.
#include <algorithm>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "support/temp_dir.h"
#include "tools/tool_support.h"

namespace pagorix::testing {
namespace {

std::string Row(int i) {
  char name[16];
  std::snprintf(name, sizeof name, "k%05d", i);
  return std::string(name) + "," + std::to_string(i * 7 % 1000) + "\n";
}

// tag name -> the record numbers a walk of its tree reaches.
std::vector<std::pair<std::string, std::multiset<int>>> Reached(const std::string& table) {
  const ProcessResult r = RunMdxOracle({"reach", table});
  EXPECT_EQ(r.exit_code, 0) << r.err;
  std::vector<std::pair<std::string, std::multiset<int>>> tags;
  std::istringstream lines(r.out);
  for (std::string line; std::getline(lines, line);) {
    const size_t colon = line.find(':');
    std::multiset<int> records;
    std::istringstream numbers(line.substr(colon + 1));
    for (int n; numbers >> n;) records.insert(n);
    tags.emplace_back(line.substr(0, colon), records);
  }
  return tags;
}

size_t RecordsOf(const std::string& table) { return ParseCsv(RunDbftool({"dump", table}).out).size() - 1; }

// The tags of the test's table: name, and whether a row of the dump (NAME,
// NUM) comes after another in its order.
struct TagOrder {
  const char* name;
  bool (*ordered)(const CsvRow& before, const CsvRow& after);
};
constexpr TagOrder kTags[] = {
    {"NAME", [](const CsvRow& a, const CsvRow& b) { return a[0] <= b[0]; }},
    {"NUM", [](const CsvRow& a, const CsvRow& b) { return std::stoi(a[1]) <= std::stoi(b[1]); }},
    {"DOWN", [](const CsvRow& a, const CsvRow& b) { return a[0] >= b[0]; }},
};

class KillPoint : public ::testing::TestWithParam<int> {};

TEST_P(KillPoint, AKillBeforeAnyWriteOfAnAppendLeavesEveryTagWhole) {
  TempDir dir;
  dir.SkipIndexCheck("appends are killed part-way on purpose");
  const int before = GetParam();  // records before the append
  const std::string pristine = dir.File("P.DBF");
  ASSERT_EQ(RunDbftool({"create", pristine, "NAME:C:20", "NUM:N:8", "--index", "NAME=NAME", "--index", "NUM=NUM",
                        "--index", "DOWN=NAME:descending"})
                .exit_code,
            0);
  std::string rows = "NAME,NUM\n";
  for (int i = 1; i <= before; ++i) rows += Row(i);
  ASSERT_EQ(RunDbftool({"append", pristine}, rows).exit_code, 0);
  const std::vector<uint8_t> dbf = ReadFileBytes(pristine), mdx = ReadFileBytes(dir.File("P.MDX"));
  const std::string table = dir.File("T.DBF");
  const std::string appended = "NAME,NUM\n" + Row(before + 1);
  const std::string missing_appended = "record " + std::to_string(before + 1) + " is missing";

  int points = 0;
  for (int write = 1;; ++write) {
    SCOPED_TRACE("killed before write " + std::to_string(write));
    WriteFileBytes(table, dbf);
    WriteFileBytes(dir.File("T.MDX"), mdx);
    const ProcessResult r =
        RunProcess({"/usr/bin/env", std::string("LD_PRELOAD=") + KILL_AFTER_WRITES_LIB,
                    "PAGORIX_KILL_BEFORE_WRITE=" + std::to_string(write), DBFTOOL_PATH, "append", table},
                   appended);
    if (r.exit_code == 0) break;  // the append ran to its end: every point is covered
    ASSERT_EQ(r.exit_code, 128 + 9) << r.err;
    ++points;
    const size_t records = RecordsOf(table);
    ASSERT_TRUE(records == static_cast<size_t>(before) || records == static_cast<size_t>(before) + 1) << records;
    for (const auto& [tag, reached] : Reached(table)) {
      // Every key once: none missing, none listed twice.
      for (int n = 1; n <= before; ++n) ASSERT_EQ(reached.count(n), 1u) << "tag " << tag << ", record " << n;
      ASSERT_LE(reached.count(before + 1), 1u) << "tag " << tag;
      for (int n : reached) ASSERT_LE(n, static_cast<int>(records)) << "tag " << tag << " lists a record the table lacks";
    }
    for (const TagOrder& tag : kTags) {
      // dump --index checks the tag's tree before it walks it.
      const ProcessResult dump = RunDbftool({"dump", "--index", tag.name, table});
      ASSERT_EQ(dump.exit_code, 0) << "tag " << tag.name << ": " << dump.err;
      const CsvRows walked = ParseCsv(dump.out);
      ASSERT_GE(walked.size(), static_cast<size_t>(before) + 1) << "tag " << tag.name;
      for (size_t i = 2; i < walked.size(); ++i)
        ASSERT_TRUE(tag.ordered(walked[i - 1], walked[i])) << "tag " << tag.name << ", row " << i;
    }
    const ProcessResult check = RunDbftool({"check", table});
    if (check.exit_code == 0) {
      // What check passes, the independent reader passes too.
      EXPECT_EQ(RunMdxOracle({"check", table}).exit_code, 0) << RunMdxOracle({"check", table}).out;
      continue;
    }
    // The one thing a kill may leave: the appended record without its keys.
    ASSERT_EQ(check.exit_code, 1) << check.err;
    EXPECT_NE((check.out + check.err).find(missing_appended), std::string::npos) << check.out << check.err;
    ASSERT_EQ(RunDbftool({"reindex", table}).exit_code, 0);
    EXPECT_EQ(RunDbftool({"check", table}).exit_code, 0);
    EXPECT_EQ(RecordsOf(table), records);
  }
  EXPECT_GT(points, 5);
}

// A reindex of five tags (one primary) killed before each of its writes in
// turn: the tags are all there after every kill, the old ones or the new
// ones whole, check passes (and the independent reader agrees), and the
// primary tag still refuses a second record with its key.
TEST(KillPointReindex, AKillAtAnyWriteOfAReindexLosesNoTag) {
  TempDir dir;
  dir.SkipIndexCheck("reindexes are killed part-way on purpose");
  const std::string pristine = dir.File("P.DBF");
  ASSERT_EQ(RunDbftool({"create", pristine, "NAME:C:20", "NUM:N:8", "--index", "NAME=NAME", "--index", "NUM=NUM",
                        "--index", "CODE=NAME:primary", "--index", "UNAME=UPPER(NAME)", "--index",
                        "DOWN=NAME:descending"})
                .exit_code,
            0);
  std::string rows = "NAME,NUM\n";
  for (int i = 1; i <= 300; ++i) rows += Row(i);
  ASSERT_EQ(RunDbftool({"append", pristine}, rows).exit_code, 0);
  const std::vector<uint8_t> dbf = ReadFileBytes(pristine), mdx = ReadFileBytes(dir.File("P.MDX"));
  const std::string table = dir.File("T.DBF");
  const std::string tags = RunDbftool({"tags", pristine}).out;
  ASSERT_EQ(std::count(tags.begin(), tags.end(), '\n'), 5);

  int points = 0;
  for (int write = 1;; ++write) {
    SCOPED_TRACE("killed before write " + std::to_string(write));
    WriteFileBytes(table, dbf);
    WriteFileBytes(dir.File("T.MDX"), mdx);
    const ProcessResult r =
        RunProcess({"/usr/bin/env", std::string("LD_PRELOAD=") + KILL_AFTER_WRITES_LIB,
                    "PAGORIX_KILL_BEFORE_WRITE=" + std::to_string(write), DBFTOOL_PATH, "reindex", table});
    const bool finished = r.exit_code == 0;
    if (!finished) {
      ASSERT_EQ(r.exit_code, 128 + 9) << r.err;
      ++points;
    }
    EXPECT_EQ(RunDbftool({"tags", table}).out, tags);
    const ProcessResult check = RunDbftool({"check", table});
    EXPECT_EQ(check.exit_code, 0) << check.err;
    EXPECT_EQ(RunMdxOracle({"check", table}).exit_code, 0);
    EXPECT_EQ(RunDbftool({"append", table}, "NAME,NUM\n" + Row(7)).exit_code, 1) << "a second k00007 was appended";
    if (finished) break;
  }
  EXPECT_GT(points, 20);
}

// 42 keys of 20 bytes fill a node and 63 numeric keys do: the 43rd splits
// the root leaves of NAME and DOWN and grows their roots, the 64th that of
// NUM and a leaf of NAME below its root; the 884th grows NAME to three
// levels (its inner root splits); the 1,325th splits an inner node of NAME
// below the root, the 1,346th one of DOWN.
INSTANTIATE_TEST_SUITE_P(Sizes, KillPoint, ::testing::Values(42, 63, 883, 1324, 1345),
                         [](const auto& param_info) { return "Records" + std::to_string(param_info.param); });

}  // namespace
}  // namespace pagorix::testing
