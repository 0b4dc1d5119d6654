// A write that fails at any point of dbftool append (the process preloads
// tests/stress/kill_after_writes.cpp, which fails its Nth write as a full
// disk does) is reported for what it did: before the row is stored, the
// row is left out and the table and its indexes are as they were; once it
// is stored (a failure of the writes that close the table), the message
// says the row is stored and must not be appended again, and the row is
// in the table and found by seek. Either way nothing is listed twice.
#include <cstdio>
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

std::string Name(int i) { return Row(i).substr(0, 6); }

size_t RecordsOf(const std::string& table) { return ParseCsv(RunDbftool({"dump", table}).out).size() - 1; }

class AppendFailure : public ::testing::TestWithParam<int> {};

TEST_P(AppendFailure, AFailedWriteLeavesTheRowOutOrSaysItIsStored) {
  TempDir dir;
  const int before = GetParam();
  const std::string pristine = dir.File("P.DBF");
  ASSERT_EQ(RunDbftool({"create", pristine, "NAME:C:20", "NUM:N:8", "--index", "NAME=NAME", "--index", "NUM=NUM"})
                .exit_code,
            0);
  std::string rows = "NAME,NUM\n";
  for (int i = 1; i <= before; ++i) rows += Row(i);
  if (before > 0) {
    ASSERT_EQ(RunDbftool({"append", pristine}, rows).exit_code, 0);
  }
  const std::vector<uint8_t> dbf = ReadFileBytes(pristine), mdx = ReadFileBytes(dir.File("P.MDX"));
  const std::string table = dir.File("T.DBF");
  const std::string appended = "NAME,NUM\n" + Row(before + 1);

  int stored_failures = 0;
  for (int write = 1;; ++write) {
    SCOPED_TRACE("write " + std::to_string(write) + " fails");
    WriteFileBytes(table, dbf);
    WriteFileBytes(dir.File("T.MDX"), mdx);
    const ProcessResult r =
        RunProcess({"/usr/bin/env", std::string("LD_PRELOAD=") + KILL_AFTER_WRITES_LIB,
                    "PAGORIX_FAIL_WRITE=" + std::to_string(write), DBFTOOL_PATH, "append", table},
                   appended);
    if (r.exit_code == 0) {
      ASSERT_GT(write, 3);  // every write of the append has failed once
      break;
    }
    ASSERT_EQ(r.exit_code, 1) << r.err;
    EXPECT_NE(r.err.find("No space left on device"), std::string::npos) << r.err;
    const size_t records = RecordsOf(table);
    const bool found = RunDbftool({"seek", table, "NAME", Name(before + 1)}).exit_code == 0;
    if (r.err.find("are stored") != std::string::npos) {
      ++stored_failures;
      EXPECT_NE(r.err.find("do not append them again"), std::string::npos) << r.err;
      EXPECT_EQ(records, static_cast<size_t>(before) + 1);
      EXPECT_TRUE(found);
    } else {
      EXPECT_EQ(records, static_cast<size_t>(before)) << "an append reported as failed stored its row: " << r.err;
      EXPECT_FALSE(found);
    }
    const ProcessResult check = RunDbftool({"check", table});
    EXPECT_EQ(check.exit_code, 0) << check.out << check.err;
  }
  EXPECT_GT(stored_failures, 0) << "the writes that close the table fail after the row is stored";
}

// An empty table, and one whose append splits the root leaves and grows
// the roots.
INSTANTIATE_TEST_SUITE_P(Sizes, AppendFailure, ::testing::Values(0, 42),
                         [](const auto& param_info) { return "Records" + std::to_string(param_info.param); });

}  // namespace
}  // namespace pagorix::testing
