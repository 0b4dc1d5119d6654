// dbftool on tables whose production index is damaged: every command that
// reads the table still works (with a warning naming the index file),
// check names the damage and exits 1, and reindex exits 0 only when the
// rebuilt indexes check clean; what it cannot rebuild it names, exiting 1.
#include <string>
#include <vector>

#include "support/temp_dir.h"
#include "tools/tool_support.h"

namespace pagorix::testing {
namespace {

// Reads a little-endian number; the bytes at `at` to `at + 3` must exist, as nothing checks the
// bounds. The top byte is widened to uint32_t before its shift because a byte promotes to int,
// where a shift by 24 could reach the sign bit.
uint32_t Load32(const std::vector<uint8_t>& b, size_t at) {
  return b[at] | b[at + 1] << 8 | b[at + 2] << 16 | static_cast<uint32_t>(b[at + 3]) << 24;
}
// Low byte first: 300 (0x012C) is stored as 2C 01.
void Store16(std::vector<uint8_t>& b, size_t at, uint16_t v) {
  b[at] = static_cast<uint8_t>(v);
  b[at + 1] = static_cast<uint8_t>(v >> 8);
}
void Store32(std::vector<uint8_t>& b, size_t at, uint32_t v) {
  for (int i = 0; i < 4; ++i) b[at + static_cast<size_t>(i)] = static_cast<uint8_t>(v >> (8 * i));
}
// The tag table starts at byte 544 with 32 bytes per tag, so tag 1's entry is at 576. Its first
// four bytes are a block number in units of 512 bytes: block 4 gives offset 2048.
size_t TagHeaderAt(const std::vector<uint8_t>& mdx, int tag) { return Load32(mdx, 544 + 32 * static_cast<size_t>(tag)) * 512; }
// A tag header begins with the block number of the tag's root, again in units of 512 bytes. Call
// this before damaging the header or tag table it reads through.
size_t RootAt(const std::vector<uint8_t>& mdx, int tag) { return Load32(mdx, TagHeaderAt(mdx, tag)) * 512; }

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

// Tags are numbered in creation order: 0 is NAME, 1 is NUM. The lambdas capture nothing, which
// lets them convert to the plain function pointer in ToolDamage.
INSTANTIATE_TEST_SUITE_P(
    Kinds, IndexRepairTool,
    ::testing::Values(ToolDamage{"RootEntryCount", [](std::vector<uint8_t>& m) { Store32(m, RootAt(m, 0), 9999); }, true},
                      ToolDamage{"TagCount48", [](std::vector<uint8_t>& m) { Store16(m, 28, 48); }, true},
                      ToolDamage{"KeyLength300", [](std::vector<uint8_t>& m) { Store16(m, TagHeaderAt(m, 0) + 12, 300); }, true},
                      ToolDamage{"KeyLength1", [](std::vector<uint8_t>& m) {
                                   // Three header values change together here, while KeyLength300
                                   // alters only the one at offset 12.
                                   const size_t at = TagHeaderAt(m, 0);
                                   Store16(m, at + 12, 1);
                                   Store16(m, at + 14, 127);
                                   Store16(m, at + 18, 8);
                                 }, true},
                      ToolDamage{"NumericTypedC", [](std::vector<uint8_t>& m) { m[TagHeaderAt(m, 1) + 9] = 'C'; }, true},
                      ToolDamage{"RootCycle", [](std::vector<uint8_t>& m) {
                                   const size_t root = RootAt(m, 0);
                                   // Entries start 8 bytes into a block. With 500 records the root
                                   // is above the leaves, so its first entry leads to a child
                                   // block; pointing it at the root itself makes a descent return
                                   // to where it began.
                                   Store32(m, root + 8, static_cast<uint32_t>(root / 512));
                                 }, true},
                      ToolDamage{"NextFreeBlock5", [](std::vector<uint8_t>& m) { Store32(m, 32, 5); }, true},
                      ToolDamage{"CutTo2048", [](std::vector<uint8_t>& m) { m.resize(2048); }, false},
                      ToolDamage{"EmptyExpression", [](std::vector<uint8_t>& m) { m[TagHeaderAt(m, 1) + 24] = 0; }, false}),
    [](const auto& info) { return std::string(info.param.name); });

// A table whose index was dropped because its keys are ordered for another
// language than the table's is read only: check says so and exits 1; the
// rebuild orders the keys for the table's language.
TEST(IndexRepairToolLanguage, ADroppedIndexIsSaid) {
  TempDir dir;
  dir.SkipIndexCheck("the index's language driver is patched");
  const std::string table = dir.File("t.dbf");
  ASSERT_EQ(RunDbftool({"create", table, "NAME:C:10", "--index", "NAME=NAME"}).exit_code, 0);
  ASSERT_EQ(RunDbftool({"append", table}, "NAME\nbob\nann\n").exit_code, 0);
  std::vector<uint8_t> dbf = ReadFileBytes(table);
  // Byte 29 of the table's header holds its language mark. Table and index are given different
  // marks, so the order of the index's keys no longer fits the table.
  dbf[29] = 0x57;
  WriteFileBytes(table, dbf);
  std::vector<uint8_t> mdx = ReadFileBytes(dir.File("t.mdx"));
  // 0x26 is 38 in decimal, the number the messages below must quote.
  mdx[31] = 0x26;
  WriteFileBytes(dir.File("t.mdx"), mdx);
  ProcessResult r = RunDbftool({"check", table});
  EXPECT_EQ(r.exit_code, 1);
  EXPECT_NE(r.err.find("language driver 38"), std::string::npos) << r.err;
  EXPECT_NE(r.err.find(dir.File("t.mdx")), std::string::npos) << r.err;
  // This append must be refused outright: "cid" is absent from the final dump.
  r = RunDbftool({"append", table}, "NAME\ncid\n");
  EXPECT_EQ(r.exit_code, 1);
  EXPECT_NE(r.err.find("read only"), std::string::npos) << r.err;
  r = RunDbftool({"reindex", table});
  EXPECT_EQ(r.exit_code, 0) << r.err;
  EXPECT_NE(r.err.find("language driver 38"), std::string::npos) << "reindex says what it found: " << r.err;
  EXPECT_EQ(RunDbftool({"check", table}).exit_code, 0);
  // The records were appended as bob, ann, so this output shows that the rebuilt tag decides the
  // order.
  EXPECT_EQ(RunDbftool({"dump", table, "--index", "NAME"}).out, "NAME\nann\nbob\n");
}

}  // namespace
}  // namespace pagorix::testing
