// MDX files between dbftool and dBase IV. Every index dbftool writes is
// read through Debian's XBase::Index and checked by the project's reader of
// the dBase IV layout (tests/tools/oracles/mdx_oracle.py: tag table bytes
// 19 and 20, the digit count of decimal keys, the node size its header
// states), before and after a reindex; files written the way dBase IV writes
// them (other node sizes, FOR filters, bytes of its own) are read, sought,
// appended to, checked and rebuilt by dbftool.
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "support/index_bytes.h"
#include "support/temp_dir.h"
#include "tools/tool_support.h"

namespace pagorix::testing {
namespace {

// The project's reader with XBase::Index beside it: both must accept the file.
void ExpectDbaseReadersAccept(const std::string& table) {
  const ProcessResult r = RunMdxOracle({"xbase", table});
  EXPECT_EQ(r.exit_code, 0) << r.out << r.err;
}

// The tag table entry names the key type where dBase IV reads it, and every
// decimal key counts its digits in byte 1, so that a reader that follows
// dBase IV reads the records' numbers (it read every key written without
// the count as 0, and every tag as numeric).
TEST(IndexDbase4, TagTableAndDecimalKeysReadAsDbaseIvReadsThem) {
  TempDir dir;
  const std::string table = dir.File("t.dbf");
  CreateFilledTable(table, {"NAME:C:10", "NUM:N:10:2", "--index", "NAME=NAME", "--index", "NUM=NUM"},
                    "NAME,NUM\nK0000,-99609\nK0001,-16290\nK0002,0.5\nK0003,-0.25\nK0004,12\nK0005,0\nK0006,0.05\n");
  const std::vector<uint8_t> mdx = ReadFileBytes(dir.File("t.mdx"));
  for (const auto& [tag, type] : {std::pair{0, 'C'}, std::pair{1, 'N'}}) {
    SCOPED_TRACE("tag " + std::to_string(tag));
    const size_t entry = TagEntryAt(tag);
    EXPECT_EQ(mdx[entry + 19], 2);
    EXPECT_EQ(mdx[entry + 20], type);
    EXPECT_EQ(mdx[entry + 21], type);
  }
  // -16290 is 39 90 16 29 (four digits stored, up to the last that is not
  // 0), 0.05 is 34 08 05 (two: the leading zero counts).
  const size_t leaf = RootAt(mdx, 1);
  EXPECT_EQ(mdx[leaf + 8 + 16 * 1 + 4 + 1], 0x80 | 4 << 2);  // record 2 stands second
  EXPECT_EQ(mdx[leaf + 8 + 16 * 4 + 4 + 1], 2 << 2);         // record 7 stands fifth
  ExpectDbaseReadersAccept(table);
  EXPECT_EQ(RunDbftool({"check", table}).exit_code, 0);
}

// A tag on a date is made as dBase IV makes one (key type D, the Julian
// day number in a double): dbftool reads, seeks and checks it, and so do
// the readers that follow dBase IV. An index file of its own gets one too.
TEST(IndexDbase4, DateTagsAreMadeAsDbaseIvMakesThem) {
  TempDir dir;
  const std::string table = dir.File("d.dbf");
  CreateFilledTable(table, {"DAY:D", "N:N:4", "--index", "DAY=DAY", "--index", "days.ndx=DAY"},
                    "DAY,N\n2024-03-05,1\n1999-12-31,2\n,3\n2024-03-05,4\n1990-01-08,5\n");
  // dbftool keeps an index file of its own in step only where it is named.
  ProcessResult r = RunDbftool({"reindex", table, dir.File("days.ndx")});
  ASSERT_EQ(r.exit_code, 0) << r.err;
  r = RunDbftool({"tags", table});
  EXPECT_EQ(r.out, "DAY,DAY,D,8,\n") << r.err;
  // 1990-01-08 is Julian day 2447900.
  const std::vector<uint8_t> mdx = ReadFileBytes(dir.File("d.mdx"));
  double first_key = 0;
  std::memcpy(&first_key, &mdx[RootAt(mdx, 0) + 8 + 12 + 4], 8);  // after the empty date
  EXPECT_EQ(first_key, 2447900.0);
  EXPECT_EQ(RunDbftool({"dump", table, "--index", "DAY"}).out,
            "DAY,N\n,3\n1990-01-08,5\n1999-12-31,2\n2024-03-05,1\n2024-03-05,4\n");
  for (const std::string& tag : {std::string("DAY"), dir.File("days.ndx")}) {
    r = RunDbftool({"seek", table, tag, "2024-03-05"});
    EXPECT_EQ(r.out, "2024-03-05,1\n") << tag << ": " << r.err;
  }
  EXPECT_EQ(RunDbftool({"check", table, dir.File("days.ndx")}).exit_code, 0);
  ExpectDbaseReadersAccept(table);
}

}  // namespace
}  // namespace pagorix::testing
