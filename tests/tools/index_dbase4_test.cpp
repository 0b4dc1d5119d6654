// MDX files between dbftool and dBase IV. Every index dbftool writes is
// read through Debian's XBase::Index and checked by the project's reader of
// the dBase IV layout (tests/tools/oracles/mdx_oracle.py: tag table bytes
// 19 and 20, the digit count of decimal keys, the node size its header
// states), before and after a reindex; files written the way dBase IV writes
// them (other node sizes, FOR filters, bytes of its own) are read, sought,
// appended to, checked and rebuilt by dbftool.
#include <cstdio>
#include <cstring>
#include <filesystem>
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

// A table and its index as dBase IV writes them (mdx_oracle.py write): the
// fields CODE C 6, NUM N 8,2, DAY D and `count` records (a code of 500, a
// number from -5 to 5 in quarters, dates over three years), and `tags`, a
// JSON list of tag objects. The readers accept what it wrote.
void WriteDbase4Table(const TempDir& dir, const std::string& table, int node_size, int count,
                      const std::string& tags) {
  std::string records;
  for (int i = 0; i < count; ++i) {
    char day[16], number[16];
    std::snprintf(day, sizeof day, "%04d%02d%02d", 1990 + (i / 336) % 3, 1 + (i / 28) % 12, 1 + i % 28);
    std::snprintf(number, sizeof number, "%.2f", (i % 41 - 20) / 4.0);
    records += std::string(i ? "," : "") + "[\"c" + std::to_string(i % 500) + "\",\"" + number + "\",\"" + day + "\"]";
  }
  const std::string spec = "{\"node_size\": " + std::to_string(node_size) +
                           ", \"fields\": [[\"CODE\",\"C\",6,0],[\"NUM\",\"N\",8,2],[\"DAY\",\"D\",8,0]], "
                           "\"records\": [" + records + "], \"tags\": " + tags + "}";
  const std::string spec_file = dir.File("spec.json");
  WriteFileBytes(spec_file, std::vector<uint8_t>(spec.begin(), spec.end()));
  const ProcessResult r = RunMdxOracle({"write", table, spec_file});
  ASSERT_EQ(r.exit_code, 0) << r.out << r.err;
  ExpectDbaseReadersAccept(table);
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

// Every kind of tag dbftool makes, over 10,500 records: character keys
// with duplicates, a unique and a primary one, a descending one, numbers
// with negatives and values between -1 and 1, dates, text and dates joined;
// then records marked deleted (a primary tag gives their keys up). Debian's
// XBase::Index and the project's dBase IV reader read, seek and check it
// before and after a reindex.
TEST(IndexDbase4, DbaseReadersReadSeekAndCheckEveryIndexDbftoolWrites) {
  TempDir dir;
  const std::string table = dir.File("all.dbf");
  CsvRows rows = {{"NAME", "NUM", "DAY", "CODE"}};
  for (int i = 0; i < 10500; ++i) {
    char day[16];
    std::snprintf(day, sizeof day, "%04d-%02d-%02d", 1990 + i % 7, 1 + i % 12, 1 + i % 28);
    rows.push_back({"n" + std::to_string(i * 7919 % 97), std::to_string((i % 41 - 20) / 4.0), day,
                    "c" + std::to_string(i)});
  }
  CreateFilledTable(table,
                    {"NAME:C:10", "NUM:N:10:2", "DAY:D", "CODE:C:6", "--index", "NAME=NAME", "--index", "NUM=NUM",
                     "--index", "DAY=DAY", "--index", "UNAME=UPPER(NAME):unique", "--index", "CODE=CODE:primary",
                     "--index", "DOWN=NAME:descending", "--index", "BOTH=NAME+DTOS(DAY)"},
                    MakeCsv(rows));
  ExpectDbaseReadersAccept(table);
  // Every seventh record marked deleted, behind the index's back; the
  // reindex gives their keys up in the primary tag.
  std::vector<uint8_t> dbf = ReadFileBytes(table);
  const size_t header = LoadLE16At(dbf, 8), size = LoadLE16At(dbf, 10);
  for (size_t n = 0; n < 10500; n += 7) dbf[header + n * size] = '*';
  WriteFileBytes(table, dbf);
  ProcessResult r = RunDbftool({"reindex", table});
  ASSERT_EQ(r.exit_code, 0) << r.err;
  r = RunDbftool({"check", table});
  EXPECT_EQ(r.exit_code, 0) << r.err;
  EXPECT_NE(r.out.find("CODE: 9000 entries"), std::string::npos) << r.out;
  ExpectDbaseReadersAccept(table);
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

// dBase IV's header states the node size (word 22); files of every size
// it can state are read, sought, appended to, checked and rebuilt, and keep
// their node size. 3,000 records make trees of three levels in 512-byte
// nodes.
class NodeSize : public ::testing::TestWithParam<int> {};

TEST_P(NodeSize, FilesOfEveryNodeSizeTheHeaderStatesAreUsed) {
  TempDir dir;
  const int node_size = GetParam();
  const std::string table = dir.File("n.dbf");
  WriteDbase4Table(dir, table, node_size, 3000,
                   "[{\"name\":\"CODE\",\"expression\":\"CODE\"},{\"name\":\"NUM\",\"expression\":\"NUM\"},"
                   "{\"name\":\"DAY\",\"expression\":\"DAY\"},"
                   "{\"name\":\"UCODE\",\"expression\":\"UPPER(CODE)\",\"unique\":true}]");
  ProcessResult r = RunDbftool({"check", table});
  ASSERT_EQ(r.exit_code, 0) << r.err;
  EXPECT_NE(r.out.find("NUM: 3000 entries, depth " + std::string(node_size == 512 ? "3" : "2")), std::string::npos)
      << r.out;
  // Record 8 is the first of 1990-01-08 and of -3.25; c499 is record 500.
  EXPECT_EQ(RunDbftool({"seek", table, "DAY", "1990-01-08"}).out, "c7,-3.25,1990-01-08\n");
  EXPECT_EQ(RunDbftool({"seek", table, "NUM", "-3.25"}).out, "c7,-3.25,1990-01-08\n");
  EXPECT_EQ(RunDbftool({"seek", table, "UCODE", "C499"}).out, "c499,-3.25,1991-06-24\n");
  std::string rows = "CODE,NUM,DAY\n";
  for (int i = 0; i < 600; ++i) rows += "a" + std::to_string(i) + "," + std::to_string(i % 9 - 4) + ".5,1989-12-31\n";
  r = RunDbftool({"append", table}, rows);
  ASSERT_EQ(r.exit_code, 0) << r.err;
  EXPECT_EQ(RunDbftool({"check", table}).exit_code, 0);
  ExpectDbaseReadersAccept(table);
  EXPECT_EQ(RunDbftool({"dump", table, "--index", "DAY"}).out.substr(0, 32), "CODE,NUM,DAY\na0,-4.50,1989-12-31");
  r = RunDbftool({"reindex", table});
  ASSERT_EQ(r.exit_code, 0) << r.err;
  const std::vector<uint8_t> mdx = ReadFileBytes(dir.File("n.mdx"));
  EXPECT_EQ(LoadLE16At(mdx, 22), node_size);
  EXPECT_EQ(RunDbftool({"check", table}).exit_code, 0);
  ExpectDbaseReadersAccept(table);
}

// Seven tags of a file dBase IV wrote: a reindex rebuilds them and keeps
// what the writer put in the bytes this engine does not own (the header's
// free bytes, the tag table's threads, the tag headers' other fields), so
// the writer's own check still passes; a file of the earlier layout here
// comes out of a reindex in dBase IV's.
TEST(IndexDbase4, AReindexKeepsTheBytesTheWriterOwns) {
  TempDir dir;
  const std::string table = dir.File("k.dbf");
  WriteDbase4Table(dir, table, 1024, 1200,
                   "[{\"name\":\"CODE\",\"expression\":\"CODE\"},{\"name\":\"NUM\",\"expression\":\"NUM\"},"
                   "{\"name\":\"DAY\",\"expression\":\"DAY\"},{\"name\":\"ALPHA\",\"expression\":\"UPPER(CODE)\"},"
                   "{\"name\":\"UCODE\",\"expression\":\"CODE\",\"unique\":true},"
                   "{\"name\":\"DOWN\",\"expression\":\"CODE\",\"descending\":true},"
                   "{\"name\":\"BOTH\",\"expression\":\"CODE+DTOS(DAY)\"}]");
  const ProcessResult before = RunMdxOracle({"kept", table});
  ASSERT_EQ(before.exit_code, 0) << before.out;
  ProcessResult r = RunDbftool({"reindex", table});
  ASSERT_EQ(r.exit_code, 0) << r.err;
  EXPECT_EQ(RunMdxOracle({"kept", table}).out, before.out);
  ExpectDbaseReadersAccept(table);
  EXPECT_EQ(RunDbftool({"check", table}).exit_code, 0);

  // The earlier layout: 2 at byte 20, the type at 21 only.
  std::vector<uint8_t> mdx = ReadFileBytes(dir.File("k.mdx"));
  for (int tag = 0; tag < 7; ++tag) {
    const size_t entry = TagEntryAt(tag);
    mdx[entry + 21] = mdx[entry + 20];
    mdx[entry + 20] = 2;
    mdx[entry + 19] = 0;
  }
  WriteFileBytes(dir.File("k.mdx"), mdx);
  EXPECT_EQ(RunMdxOracle({"check", table}).exit_code, 1);
  ASSERT_EQ(RunDbftool({"reindex", table}).exit_code, 0);
  ExpectDbaseReadersAccept(table);
}

// Tags with a FOR filter, as dBase IV writes them: only the records that
// pass the filter have keys, in the file as written, after 600 appends and
// after a reindex, in nodes of 512 and 1,024 bytes.
class FilteredTags : public ::testing::TestWithParam<int> {};

TEST_P(FilteredTags, OnlyTheRecordsThatPassTheFilterHaveKeys) {
  TempDir dir;
  const std::string table = dir.File("f.dbf");
  WriteDbase4Table(dir, table, GetParam(), 3000,
                   "[{\"name\":\"CODE\",\"expression\":\"CODE\"},"
                   "{\"name\":\"POS\",\"expression\":\"NUM\",\"for\":\"NUM>0\"},"
                   "{\"name\":\"BAND\",\"expression\":\"CODE\",\"for\":\"NUM>=0.5 .AND. NUM<2\"},"
                   "{\"name\":\"NOTC1\",\"expression\":\"CODE\",\"for\":\"CODE<>'c1'\",\"unique\":true}]");
  ProcessResult r = RunDbftool({"tags", table});
  EXPECT_EQ(r.out,
            "CODE,CODE,C,6,\nPOS,NUM,N,12,for NUM>0\nBAND,CODE,C,6,for NUM>=0.5 .AND. NUM<2\n"
            "NOTC1,CODE,C,6,unique for CODE<>'c1'\n")
      << r.err;
  // Numbers run -5 to 5 in quarters, 41 values: 20 of every 41 records are above 0.
  r = RunDbftool({"check", table});
  EXPECT_EQ(r.exit_code, 0) << r.err;
  EXPECT_NE(r.out.find("POS: 1460 entries"), std::string::npos) << r.out;
  EXPECT_EQ(RunDbftool({"seek", table, "POS", "-3.25"}).exit_code, 1) << "a record the filter keeps out was found";
  EXPECT_EQ(RunDbftool({"seek", table, "POS", "0.25"}).out, "c21,0.25,1990-01-22\n");
  EXPECT_EQ(RunDbftool({"seek", table, "BAND", "c23"}).out, "c23,0.75,1990-01-24\n");
  EXPECT_EQ(RunDbftool({"seek", table, "BAND", "c20"}).exit_code, 1);
  std::string rows = "CODE,NUM,DAY\n";
  for (int i = 0; i < 600; ++i) rows += "a" + std::to_string(i) + "," + std::to_string(i % 9 - 4) + ".5,1989-12-31\n";
  ASSERT_EQ(RunDbftool({"append", table}, rows).exit_code, 0);
  r = RunDbftool({"check", table});
  EXPECT_EQ(r.exit_code, 0) << r.err;
  EXPECT_NE(r.out.find("POS: 1792 entries"), std::string::npos) << r.out;
  ExpectDbaseReadersAccept(table);
  ASSERT_EQ(RunDbftool({"reindex", table}).exit_code, 0);
  r = RunDbftool({"check", table});
  EXPECT_EQ(r.exit_code, 0) << r.err;
  EXPECT_NE(r.out.find("POS: 1792 entries"), std::string::npos) << r.out;
  ExpectDbaseReadersAccept(table);
}

INSTANTIATE_TEST_SUITE_P(Bytes, FilteredTags, ::testing::Values(512, 1024),
                         [](const auto& param_info) { return "Of" + std::to_string(param_info.param); });

// A FOR filter this engine cannot evaluate: the table is read, and written
// to by no one here (the tag would be kept in step wrongly), and check and
// append say why.
TEST(IndexDbase4, ATagWhoseFilterCannotBeEvaluatedKeepsTheTableReadOnly) {
  TempDir dir;
  dir.SkipIndexCheck("the filter cannot be evaluated here");
  const std::string table = dir.File("u.dbf");
  WriteDbase4Table(dir, table, 1024, 100,
                   "[{\"name\":\"CODE\",\"expression\":\"CODE\"},"
                   "{\"name\":\"NEAR\",\"expression\":\"CODE\",\"for\":\"NUM>=0 .AND. NUM<1\"}]");
  std::vector<uint8_t> mdx = ReadFileBytes(dir.File("u.mdx"));
  const char unknown[] = "ABS(NUM)<1";  // a function this engine lacks
  std::memcpy(&mdx[TagHeaderAt(mdx, 1) + 256], unknown, sizeof unknown);
  WriteFileBytes(dir.File("u.mdx"), mdx);
  EXPECT_EQ(ParseCsv(RunDbftool({"dump", table}).out).size(), 101u);
  ProcessResult r = RunDbftool({"check", table});
  EXPECT_EQ(r.exit_code, 1);
  EXPECT_NE(r.err.find("Tag NEAR has the FOR filter \"ABS(NUM)<1\", which this engine cannot evaluate"), std::string::npos)
      << r.err;
  r = RunDbftool({"append", table}, "CODE,NUM,DAY\nx,0.5,1990-01-01\n");
  EXPECT_EQ(r.exit_code, 1);
  EXPECT_NE(r.err.find("read only"), std::string::npos) << r.err;
  EXPECT_EQ(ParseCsv(RunDbftool({"dump", table}).out).size(), 101u);
}

// A node size no node can have is damage: the index is set aside, named.
TEST(IndexDbase4, AHeaderStatingNoNodeSizeIsDamage) {
  TempDir dir;
  dir.SkipIndexCheck("the header is damaged on purpose");
  const std::string table = dir.File("s.dbf");
  CreateFilledTable(table, {"K:C:4", "--index", "K=K"}, "K\na\nb\n");
  for (const uint16_t size : {uint16_t{700}, uint16_t{65024}, uint16_t{256}}) {
    std::vector<uint8_t> mdx = ReadFileBytes(dir.File("s.mdx"));
    StoreLE16At(mdx, 22, size);
    WriteFileBytes(dir.File("t.mdx"), mdx);
    std::filesystem::copy_file(table, dir.File("t.dbf"), std::filesystem::copy_options::overwrite_existing);
    const ProcessResult r = RunDbftool({"check", dir.File("t.dbf")});
    EXPECT_EQ(r.exit_code, 1) << size;
    EXPECT_NE(r.err.find("states nodes of " + std::to_string(size) + " bytes"), std::string::npos) << r.err;
  }
}

INSTANTIATE_TEST_SUITE_P(Bytes, NodeSize, ::testing::Values(512, 1024, 8192),
                         [](const auto& param_info) { return "Of" + std::to_string(param_info.param); });

}  // namespace
}  // namespace pagorix::testing
