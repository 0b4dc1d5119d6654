// dbftool's index commands: tags made at creation and listed, check finding
// every difference between records and tags, reindex mending them, dumps
// in a tag's order, seeks, and several processes appending to one shared
// table whose index stays whole.
#include <fcntl.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "support/temp_dir.h"
#include "tools/tool_support.h"

namespace pagorix::testing {
namespace {

class IndexTool : public ::testing::Test {
 protected:
  std::string Table() const { return dir_.File("T.DBF"); }

  void CreateCodes() {
    const ProcessResult r = RunDbftool({"create", Table(), "NAME:C:10", "--index", "NAME=NAME", "CODE:C:4",
                                        "NUM:N:6", "--index", "CODE=CODE:primary", "--index",
                                        "NUMD=NUM:descending:unique", "--index", "codes.ndx=UPPER(NAME)"});
    ASSERT_EQ(r.exit_code, 0) << r.err;
  }

  ProcessResult Append(const CsvRows& rows) { return RunDbftool({"append", Table()}, MakeCsv(rows)); }

  // Overwrites the bytes of record `rec_no` at `offset` behind the index's back.
  void Poke(int rec_no, int offset, const std::string& bytes) {
    const std::vector<uint8_t> file = ReadFileBytes(Table());
    const int header = file[8] | file[9] << 8;
    const int record = file[10] | file[11] << 8;
    const int fd = open(Table().c_str(), O_WRONLY);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(pwrite(fd, bytes.data(), bytes.size(), header + (rec_no - 1) * record + offset),
              static_cast<ssize_t>(bytes.size()));
    close(fd);
  }

  TempDir dir_;
};

TEST_F(IndexTool, TagsMadeAtCreationAreListed) {
  CreateCodes();
  const ProcessResult r = RunDbftool({"tags", Table()});
  ASSERT_EQ(r.exit_code, 0) << r.err;
  EXPECT_EQ(r.out,
            "NAME,NAME,C,10,\n"
            "CODE,CODE,C,4,primary\n"
            "NUMD,NUM,N,12,unique descending\n");
  EXPECT_EQ(ReadFileBytes(dir_.File("T.MDX")).size() % 512, 0u);  // the table's letter case
  EXPECT_FALSE(ReadFileBytes(dir_.File("codes.ndx")).empty());
}

TEST_F(IndexTool, MalformedIndexOptionsAreUsageErrors) {
  for (const char* option : {"NAME", "=NAME", "NAME=", "NAME=NAME:sideways"}) {
    const ProcessResult r = RunDbftool({"create", Table(), "NAME:C:10", "--index", option});
    EXPECT_EQ(r.exit_code, 2) << option;
  }
  const ProcessResult r = RunDbftool({"create", Table(), "NAME:C:10", "--index", "X=NOSUCH"});
  EXPECT_EQ(r.exit_code, 1);
  EXPECT_NE(r.err.find("Index based on unknown field \"NOSUCH\""), std::string::npos) << r.err;
}

// A create that fails on one of its parts (a tag of a type no index holds,
// an unknown field, a literal the code page lacks, a second failing index
// file) leaves nothing behind; a table that was there stays as it was.
TEST_F(IndexTool, AFailedCreateLeavesNothing) {
  const std::vector<std::vector<std::string>> cases = {
      {"FLAG:L", "NAME:C:5", "--index", "NAME=NAME", "--index", "FLAG=FLAG"},
      {"NAME:C:5", "--index", "NAME=NAME", "--index", "x.ndx=NAME", "--index", "X=NOSUCH"},
      {"NAME:C:5", "--index", "x.ndx=NAME", "--index", "y.ndx=UPPER(NOSUCH)"},
      {"NAME:C:5", "MEMO:M", "--index", "NAME=NAME", "--index", "X=NAME+'Привет'"},
  };
  for (const auto& c : cases) {
    std::vector<std::string> args = {"create", Table()};
    args.insert(args.end(), c.begin(), c.end());
    const ProcessResult r = RunDbftool(args, {}, "C.UTF-8");
    EXPECT_EQ(r.exit_code, 1) << ::testing::PrintToString(c);
    EXPECT_NE(r.err, "");
    std::vector<std::string> left;
    for (const auto& entry : std::filesystem::directory_iterator(dir_.path())) left.push_back(entry.path().filename());
    EXPECT_EQ(left, std::vector<std::string>{}) << ::testing::PrintToString(c);
  }
  // An existing table is replaced only by a create that succeeds.
  ASSERT_EQ(RunDbftool({"create", Table(), "NAME:C:5", "--index", "NAME=NAME"}).exit_code, 0);
  ASSERT_EQ(Append({{"NAME"}, {"kept"}}).exit_code, 0);
  const std::vector<uint8_t> before = ReadFileBytes(Table());
  EXPECT_EQ(RunDbftool({"create", Table(), "CODE:C:3", "--index", "X=NOSUCH"}).exit_code, 1);
  EXPECT_EQ(ReadFileBytes(Table()), before);
  EXPECT_EQ(RunDbftool({"dump", Table()}).out, "NAME\nkept\n");
}

// A dBase IV table (a memo field makes one) without a language driver
// keeps the index it was created with: both compare byte by byte. It was
// refused as ordered by an unknown language, and the table read only.
TEST_F(IndexTool, ADbaseIvTableWithoutALanguageDriverKeepsItsIndex) {
  ASSERT_EQ(RunDbftool({"create", Table(), "NAME:C:8", "NOTE:M", "--index", "NAME=NAME"}).exit_code, 0);
  EXPECT_NE(RunDbftool({"info", Table()}).out.find("version: 0x8B"), std::string::npos);
  const ProcessResult r = Append({{"NAME", "NOTE"}, {"bob", "a note"}, {"ann", ""}});
  EXPECT_EQ(r.exit_code, 0) << r.err;
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(RunDbftool({"check", Table()}).exit_code, 0);
  EXPECT_EQ(RunDbftool({"dump", Table(), "--index", "NAME"}).out, "NAME,NOTE\nann,\nbob,a note\n");
}

TEST_F(IndexTool, DumpsInTagOrderAndSeeks) {
  CreateCodes();
  ProcessResult r = Append({{"NAME", "CODE", "NUM"}, {"bob", "b1", "5"}, {"ann", "a1", "7"}, {"cid", "c1", "5"}});
  ASSERT_EQ(r.exit_code, 0) << r.err;
  r = RunDbftool({"dump", Table(), "--index", "NAME"});
  EXPECT_EQ(r.out, "NAME,CODE,NUM\nann,a1,7\nbob,b1,5\ncid,c1,5\n");
  // Falling numbers; the second record with 5 is not listed in a unique tag.
  r = RunDbftool({"dump", "--index", "NUMD", Table()});
  EXPECT_EQ(r.out, "NAME,CODE,NUM\nann,a1,7\nbob,b1,5\n");
  // A single-index file follows the records only while it is open: the
  // appends above passed it by, and reindex brings it up to date.
  r = RunDbftool({"check", Table(), dir_.File("codes.ndx")});
  EXPECT_EQ(r.exit_code, 1);
  EXPECT_NE(r.err.find("tag codes.ndx: record 1 is missing (its key is 'BOB       ')"), std::string::npos) << r.err;
  ASSERT_EQ(RunDbftool({"reindex", Table(), dir_.File("codes.ndx")}).exit_code, 0);
  r = RunDbftool({"dump", Table(), "--index", dir_.File("codes.ndx")});
  EXPECT_EQ(r.out, "NAME,CODE,NUM\nann,a1,7\nbob,b1,5\ncid,c1,5\n");
  r = RunDbftool({"dump", Table(), "--index", "NOSUCH"});
  EXPECT_EQ(r.exit_code, 1);

  r = RunDbftool({"seek", Table(), "CODE", "c1"});
  EXPECT_EQ(r.exit_code, 0) << r.err;
  EXPECT_EQ(r.out, "cid,c1,5\n");
  r = RunDbftool({"seek", Table(), "NUMD", "7"});
  EXPECT_EQ(r.out, "ann,a1,7\n");
  r = RunDbftool({"seek", Table(), dir_.File("codes.ndx"), "BOB"});
  EXPECT_EQ(r.out, "bob,b1,5\n");
  r = RunDbftool({"seek", Table(), "CODE", "zz"});
  EXPECT_EQ(r.exit_code, 1);
  EXPECT_EQ(r.out, "");

  // A refused key: the row is named, the table keeps its three records.
  r = Append({{"NAME", "CODE", "NUM"}, {"dan", "b1", "1"}});
  EXPECT_EQ(r.exit_code, 1);
  EXPECT_NE(r.err.find("Key violation"), std::string::npos) << r.err;
  r = RunDbftool({"check", Table()});
  EXPECT_EQ(r.exit_code, 0) << r.err;
  EXPECT_EQ(ParseCsv(RunDbftool({"dump", Table()}).out).size(), 4u);
}

TEST_F(IndexTool, CheckNamesTheFirstDifferenceAndReindexMendsIt) {
  dir_.SkipIndexCheck("records are changed behind the index's back");
  CreateCodes();
  ASSERT_EQ(Append({{"NAME", "CODE", "NUM"}, {"bob", "b1", "5"}, {"ann", "a1", "7"}, {"cid", "c1", "9"}}).exit_code, 0);
  ASSERT_EQ(RunDbftool({"reindex", Table(), dir_.File("codes.ndx")}).exit_code, 0);
  ProcessResult r = RunDbftool({"check", Table(), dir_.File("codes.ndx")});
  ASSERT_EQ(r.exit_code, 0) << r.err;
  EXPECT_NE(r.out.find("NAME: 3 entries"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("codes.ndx: 3 entries"), std::string::npos) << r.out;

  // Record 2's name changes in the table only.
  Poke(2, 1, "zed ");
  r = RunDbftool({"check", Table()});
  EXPECT_EQ(r.exit_code, 1);
  EXPECT_NE(r.err.find("tag NAME: record 2 is listed with key 'ann       ', its key is 'zed       '"), std::string::npos)
      << r.err;
  r = RunDbftool({"check", Table(), dir_.File("codes.ndx")});
  EXPECT_EQ(r.exit_code, 1);
  ASSERT_EQ(RunDbftool({"reindex", Table(), dir_.File("codes.ndx")}).exit_code, 0);
  r = RunDbftool({"check", Table(), dir_.File("codes.ndx")});
  EXPECT_EQ(r.exit_code, 0) << r.err;
  EXPECT_EQ(RunDbftool({"seek", Table(), "NAME", "zed"}).out, "zed,a1,7\n");

  // A record marked deleted behind the index's back is still listed in
  // the primary tag: that is a difference too.
  Poke(3, 0, "*");
  r = RunDbftool({"check", Table()});
  EXPECT_EQ(r.exit_code, 1);
  EXPECT_NE(r.err.find("tag CODE: record 3 is marked deleted but still listed"), std::string::npos) << r.err;
}

TEST_F(IndexTool, ProcessesAppendingToOneSharedTableKeepItsIndexWhole) {
  dir_.SkipIndexFile("codes.ndx", "the appends do not open it");
  CreateCodes();
  constexpr int kProcesses = 4;
  constexpr int kRows = 80;
  std::string script;
  for (int p = 0; p < kProcesses; ++p) {
    CsvRows rows = {{"NAME", "CODE", "NUM"}};
    for (int i = 0; i < kRows; ++i) {
      const std::string id = std::to_string(p) + "_" + std::to_string(i);
      rows.push_back({"n" + id, "c" + std::to_string(p * kRows + i), std::to_string(i % 17)});
    }
    const std::string csv = dir_.File("rows" + std::to_string(p) + ".csv");
    const std::string text = MakeCsv(rows);
    WriteFileBytes(csv, std::vector<uint8_t>(text.begin(), text.end()));
    script += std::string(DBFTOOL_PATH) + " append '" + Table() + "' < '" + csv + "' & ";
  }
  script += "wait";
  ProcessResult r = RunProcess({"/bin/sh", "-c", script});
  ASSERT_EQ(r.exit_code, 0) << r.err;

  r = RunDbftool({"check", Table()});
  EXPECT_EQ(r.exit_code, 0) << r.err << r.out;
  EXPECT_EQ(ParseCsv(RunDbftool({"dump", Table()}).out).size(), static_cast<size_t>(kProcesses * kRows + 1));
  for (int p = 0; p < kProcesses; ++p) {
    for (int i = 0; i < kRows; ++i) {
      const std::string code = "c" + std::to_string(p * kRows + i);
      r = RunDbftool({"seek", Table(), "CODE", code});
      EXPECT_EQ(r.exit_code, 0) << code;
      EXPECT_EQ(r.out, "n" + std::to_string(p) + "_" + std::to_string(i) + "," + code + "," + std::to_string(i % 17) + "\n");
    }
  }
}

}  // namespace
}  // namespace pagorix::testing
