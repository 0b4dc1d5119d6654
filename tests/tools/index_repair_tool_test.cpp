// dbftool on tables whose production index is damaged: every command that
// reads the table still works (with a warning naming the index file),
// check names the damage and exits 1, and reindex exits 0 only when the
// rebuilt indexes check clean; what it cannot rebuild it names, exiting 1.
#include <sstream>
#include <string>
#include <vector>

#include "support/index_bytes.h"
#include "support/temp_dir.h"
#include "tools/tool_support.h"

namespace pagorix::testing {
namespace {

// One way to damage an index. `apply` edits the file's bytes in memory and may change their
// number; `rebuildable` picks which outcome the test demands of reindex.
struct ToolDamage {
  const char* name;
  void (*apply)(std::vector<uint8_t>&);
  bool rebuildable;
};

// googletest finds this by argument-dependent lookup and shows the case's name in failures instead
// of the struct's raw bytes.
void PrintTo(const ToolDamage& damage, std::ostream* out) { *out << damage.name; }

class IndexRepairTool : public ::testing::TestWithParam<ToolDamage> {
 protected:
  std::string Table() const { return dir_.File("T.DBF"); }
  std::string Mdx() const { return dir_.File("T.MDX"); }
  TempDir dir_;
};

TEST_P(IndexRepairTool, ReadCheckedAndRebuilt) {
  dir_.SkipIndexCheck("the index is damaged on purpose");
  ProcessResult r = RunDbftool({"create", Table(), "NAME:C:10", "NUM:N:8:2", "CODE:C:5", "--index", "NAME=NAME",
                                "--index", "NUM=NUM", "--index", "CODE=CODE:primary"});
  ASSERT_EQ(r.exit_code, 0) << r.err;
  CsvRows rows = {{"NAME", "NUM", "CODE"}};
  // Names and numbers repeat, but codes must differ because CODE is primary. Record 250 gets n28
  // (250 % 37), 2.25 ((20 - 11) / 4.0) and c250, the row the seek below expects.
  for (int i = 1; i <= 500; ++i)
    rows.push_back({"n" + std::to_string(i % 37), std::to_string((i % 23 - 11) / 4.0), "c" + std::to_string(i)});
  ASSERT_EQ(RunDbftool({"append", Table()}, MakeCsv(rows)).exit_code, 0);
  std::vector<uint8_t> mdx = ReadFileBytes(Mdx());
  GetParam().apply(mdx);
  WriteFileBytes(Mdx(), mdx);

  // The table is read, whatever its index holds.
  r = RunDbftool({"dump", Table()});
  EXPECT_EQ(r.exit_code, 0) << r.err;
  // 500 records and the header row.
  EXPECT_EQ(ParseCsv(r.out).size(), 501u);
  r = RunDbftool({"check", Table()});
  EXPECT_EQ(r.exit_code, 1) << r.out;
  // Only the presence of a message is tested, since one assertion serves every kind of damage.
  EXPECT_NE(r.err, "");

  r = RunDbftool({"reindex", Table()});
  // Checked before the branches, so `after` shows the state reindex left whether it succeeded or
  // not.
  const ProcessResult after = RunDbftool({"check", Table()});
  if (GetParam().rebuildable) {
    EXPECT_EQ(r.exit_code, 0) << r.err;
    EXPECT_EQ(after.exit_code, 0) << after.err;
    EXPECT_EQ(after.out, "NAME: 500 entries, depth 2: ok\nNUM: 500 entries, depth 2: ok\nCODE: 500 entries, depth 2: ok\n");
    EXPECT_EQ(RunDbftool({"seek", Table(), "CODE", "c250"}).out, "n28,2.25,c250\n");
  } else {
    EXPECT_EQ(r.exit_code, 1) << "reindex reported success on an index it could not rebuild";
    EXPECT_NE(r.err.find("could not be rebuilt"), std::string::npos) << r.err;
    // What it could rebuild checks clean, and a second reindex has nothing left to complain of.
    EXPECT_EQ(after.exit_code, 0) << after.err;
    EXPECT_EQ(RunDbftool({"reindex", Table()}).exit_code, 0);
  }
  // c999 lies outside c1 to c500, so the primary tag has no ground to refuse it. The table must
  // accept records again even where a tag could not be rebuilt.
  EXPECT_EQ(RunDbftool({"append", Table()}, "NAME,NUM,CODE\nnew,1,c999\n").exit_code, 0);
  EXPECT_EQ(RunDbftool({"check", Table()}).exit_code, 0);
}

INSTANTIATE_TEST_SUITE_P(
    Kinds, IndexRepairTool,
    ::testing::Values(ToolDamage{"RootEntryCount", [](std::vector<uint8_t>& m) { StoreLE32At(m, RootAt(m, 0), 9999); }, true},
                      ToolDamage{"TagCount48", [](std::vector<uint8_t>& m) { StoreLE16At(m, 28, 48); }, true},
                      ToolDamage{"KeyLength300", [](std::vector<uint8_t>& m) { StoreLE16At(m, TagHeaderAt(m, 0) + 12, 300); }, true},
                      ToolDamage{"KeyLength1", [](std::vector<uint8_t>& m) {
                                   const size_t at = TagHeaderAt(m, 0);
                                   StoreLE16At(m, at + 12, 1);
                                   StoreLE16At(m, at + 14, 127);
                                   StoreLE16At(m, at + 18, 8);
                                 }, true},
                      ToolDamage{"NumericTypedC", [](std::vector<uint8_t>& m) { m[TagHeaderAt(m, 1) + 9] = 'C'; }, true},
                      ToolDamage{"RootCycle", [](std::vector<uint8_t>& m) {
                                   const size_t root = RootAt(m, 0);
                                   StoreLE32At(m, root + 8, static_cast<uint32_t>(root / 512));
                                 }, true},
                      ToolDamage{"NextFreeBlock5", [](std::vector<uint8_t>& m) { StoreLE32At(m, 32, 5); }, true},
                      ToolDamage{"CutTo2048", [](std::vector<uint8_t>& m) { m.resize(2048); }, false},
                      ToolDamage{"EmptyExpression", [](std::vector<uint8_t>& m) { m[TagHeaderAt(m, 1) + 24] = 0; }, false}),
    [](const auto& param_info) { return std::string(param_info.param.name); });

// Five tags, two of them damaged: check checks every tag and names each
// damaged one on a line of its own, and the sound ones on standard output.
TEST(IndexRepairToolCheck, CheckNamesEveryDamagedTag) {
  TempDir dir;
  dir.SkipIndexCheck("the index is damaged on purpose");
  const std::string table = dir.File("t.dbf");
  CsvRows rows = {{"NAME", "NUM"}};
  for (int i = 0; i < 300; ++i) rows.push_back({"n" + std::to_string(i * 7919 % 300), std::to_string(i % 17)});
  CreateFilledTable(table,
                    {"NAME:C:12", "NUM:N:4", "--index", "NAME=NAME", "--index", "NUM=NUM", "--index", "CODE=NAME:unique",
                     "--index", "UNAME=UPPER(NAME)", "--index", "DOWN=NAME:descending"},
                    MakeCsv(rows));
  std::vector<uint8_t> mdx = ReadFileBytes(dir.File("t.mdx"));
  StoreLE32At(mdx, RootAt(mdx, 0), 9999);  // NAME: a root of 9999 entries
  mdx[TagHeaderAt(mdx, 3) + 9] = 'N';      // UNAME: text keys typed numeric
  WriteFileBytes(dir.File("t.mdx"), mdx);
  const ProcessResult r = RunDbftool({"check", table});
  EXPECT_EQ(r.exit_code, 1);
  std::vector<std::string> named;  // the lines after those that say the index is set aside
  std::istringstream err(r.err);
  for (std::string line; std::getline(err, line);)
    if (line.rfind("tag ", 0) == 0) named.push_back(line.substr(0, line.find(':')));
  EXPECT_EQ(named, (std::vector<std::string>{"tag NAME", "tag UNAME"})) << r.err;
  EXPECT_EQ(r.out, "NUM: 300 entries, depth 2: ok\nCODE: 300 entries, depth 2: ok\nDOWN: 300 entries, depth 2: ok\n");
}

// A header whose tag count was lowered (5 to 1) leaves four named entries
// past the count: check reports the count that disagrees with the tag
// table, and reindex rebuilds all five tags, the primary rule with them.
TEST(IndexRepairToolCheck, ATagCountBelowTheTagTableIsDamage) {
  TempDir dir;
  dir.SkipIndexCheck("the index is damaged on purpose");
  const std::string table = dir.File("t.dbf");
  CsvRows rows = {{"NAME", "NUM"}};
  for (int i = 0; i < 300; ++i) rows.push_back({"n" + std::to_string(i), std::to_string(i % 17)});
  CreateFilledTable(table,
                    {"NAME:C:12", "NUM:N:4", "--index", "NAME=NAME", "--index", "NUM=NUM", "--index", "CODE=NAME:primary",
                     "--index", "UNAME=UPPER(NAME)", "--index", "DOWN=NAME:descending"},
                    MakeCsv(rows));
  std::vector<uint8_t> mdx = ReadFileBytes(dir.File("t.mdx"));
  StoreLE16At(mdx, 28, 1);
  WriteFileBytes(dir.File("t.mdx"), mdx);
  ProcessResult r = RunDbftool({"check", table});
  EXPECT_EQ(r.exit_code, 1);
  EXPECT_NE(r.err.find("its header counts 1 tags, but its tag table names 5"), std::string::npos) << r.err;
  EXPECT_EQ(RunMdxOracle({"check", table}).exit_code, 1);
  // Nothing is written that the lost tags would miss.
  EXPECT_EQ(RunDbftool({"append", table}, "NAME,NUM\nn7,1\n").exit_code, 1);
  r = RunDbftool({"reindex", table});
  EXPECT_EQ(r.exit_code, 0) << r.err;
  EXPECT_EQ(RunDbftool({"tags", table}).out,
            "NAME,NAME,C,12,\nNUM,NUM,N,12,\nCODE,NAME,C,12,primary\nUNAME,UPPER(NAME),C,12,\nDOWN,NAME,C,12,descending\n");
  EXPECT_EQ(RunDbftool({"check", table}).exit_code, 0);
  EXPECT_EQ(RunMdxOracle({"check", table}).exit_code, 0);
  EXPECT_EQ(RunDbftool({"append", table}, "NAME,NUM\nn7,1\n").exit_code, 1) << "the primary tag refuses a second n7";
}

// A dump in a tag's order ends, with an error naming the damage, on trees
// that are no trees: an index file cut to half its length, two inner
// entries naming one child, a character tag whose type says F.
TEST(IndexRepairToolDump, ADumpInTheOrderOfADamagedTagEnds) {
  const struct {
    const char* name;
    void (*apply)(std::vector<uint8_t>&);
  } cases[] = {
      {"CutToHalf", [](std::vector<uint8_t>& m) { m.resize(m.size() / 2 / 512 * 512); }},
      {"TwoEntriesNameOneChild", [](std::vector<uint8_t>& m) {
         const size_t root = RootAt(m, 0);
         StoreLE32At(m, root + 8 + 16, LoadLE32At(m, root + 8));  // entry 1 names entry 0's child
       }},
      {"CharacterTagTypedF", [](std::vector<uint8_t>& m) { m[TagHeaderAt(m, 0) + 9] = 'F'; }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    dir.SkipIndexCheck("the index is damaged on purpose");
    const std::string table = dir.File("t.dbf");
    CsvRows rows = {{"NAME"}};
    for (int i = 0; i < 500; ++i) rows.push_back({"n" + std::to_string(i * 7919 % 500)});
    CreateFilledTable(table, {"NAME:C:12", "--index", "NAME=NAME"}, MakeCsv(rows));
    std::vector<uint8_t> mdx = ReadFileBytes(dir.File("t.mdx"));
    c.apply(mdx);
    WriteFileBytes(dir.File("t.mdx"), mdx);
    const ProcessResult r = RunProcess({"timeout", "30", DBFTOOL_PATH, "dump", table, "--index", "NAME"});
    EXPECT_EQ(r.exit_code, 1) << "124 means it did not end";
    EXPECT_LT(r.out.size(), 100u) << "rows were shown from a damaged tree";
    EXPECT_NE(r.err, "");
  }
}

// A table whose index was dropped because its keys are ordered for another
// language than the table's is read only: check says so and exits 1; the
// rebuild orders the keys for the table's language.
TEST(IndexRepairToolLanguage, ADroppedIndexIsSaid) {
  TempDir dir;
  dir.SkipIndexCheck("the index's language driver is patched");
  const std::string table = dir.File("t.dbf");
  CreateFilledTable(table, {"NAME:C:10", "--index", "NAME=NAME"}, "NAME\nbob\nann\n");
  std::vector<uint8_t> dbf = ReadFileBytes(table);
  dbf[29] = 0x57;
  WriteFileBytes(table, dbf);
  std::vector<uint8_t> mdx = ReadFileBytes(dir.File("t.mdx"));
  mdx[31] = 0x26;
  WriteFileBytes(dir.File("t.mdx"), mdx);
  ProcessResult r = RunDbftool({"check", table});
  EXPECT_EQ(r.exit_code, 1);
  EXPECT_NE(r.err.find("language driver 38"), std::string::npos) << r.err;
  EXPECT_NE(r.err.find(dir.File("t.mdx")), std::string::npos) << r.err;
  r = RunDbftool({"append", table}, "NAME\ncid\n");
  EXPECT_EQ(r.exit_code, 1);
  EXPECT_NE(r.err.find("read only"), std::string::npos) << r.err;
  r = RunDbftool({"reindex", table});
  EXPECT_EQ(r.exit_code, 0) << r.err;
  EXPECT_NE(r.err.find("language driver 38"), std::string::npos) << "reindex says what it found: " << r.err;
  EXPECT_EQ(RunDbftool({"check", table}).exit_code, 0);
  EXPECT_EQ(RunDbftool({"dump", table, "--index", "NAME"}).out, "NAME\nann\nbob\n");
}

}  // namespace
}  // namespace pagorix::testing
