// dbftool's command line: options before, between and after the operands,
// "--", help on standard output, usage errors; and file names in capitals,
// directories named like tables, a field of width 0.
#include <gtest/gtest.h>

#include <filesystem>

#include "support/temp_dir.h"
#include "tools/tool_support.h"

namespace pagorix::testing {
namespace {

// Each part puts the same option in different places and in both spellings, "--level 3" and
// "--level=7", and compares what comes out. An option taken as an operand, or an operand swallowed
// by an option, changes the output or the exit status.
TEST(DbftoolCommandLine, OptionsStandAnywhere) {
  TempDir dir;
  const std::string table = dir.File("t.dbf");
  ASSERT_EQ(RunDbftool({"create", "--level", "3", table, "NAME:C:5"}).exit_code, 0);
  EXPECT_NE(RunDbftool({"info", table}).out.find("level: 3"), std::string::npos);
  // The file is removed so that the level 7 read below can only come from the second create.
  std::filesystem::remove(table);
  // The option stands between two field definitions, and both must be taken. The append that
  // follows checks this, as its header names NAME and N, and a column the table lacks is refused.
  ASSERT_EQ(RunDbftool({"create", table, "NAME:C:5", "--level=7", "N:N:3"}).exit_code, 0);
  EXPECT_NE(RunDbftool({"info", table}).out.find("level: 7"), std::string::npos);
  ASSERT_EQ(RunDbftool({"append", "--lossy", table}, "NAME,N\na,1\n").exit_code, 0);

  // With --deleted the dump gains a first column, which is empty for a record that is not deleted.
  // The row therefore starts with a comma, and a dump that ignored the option would not match.
  const std::string with_deleted = "_deleted,NAME,N\n,a,1\n";
  for (const std::vector<std::string>& args : {std::vector<std::string>{"dump", "--deleted", table},
                                               std::vector<std::string>{"dump", table, "--deleted"},
                                               std::vector<std::string>{"dump", "--deleted", "--", table}}) {
    const ProcessResult r = RunDbftool(args);
    EXPECT_EQ(r.exit_code, 0) << r.err;
    EXPECT_EQ(r.out, with_deleted);
  }
  for (const std::vector<std::string>& args :
       {std::vector<std::string>{"eval", "--record", "1", table, "NAME"},
        std::vector<std::string>{"eval", table, "--record", "1", "NAME"},
        std::vector<std::string>{"eval", table, "NAME", "--record=1"}}) {
    const ProcessResult r = RunDbftool(args);
    EXPECT_EQ(r.exit_code, 0) << r.err;
    // eval prints the field at its full width, so "a" in a C field of 5 comes out with four
    // blanks, which dump leaves out.
    EXPECT_EQ(r.out, "a    \n");
  }
}

TEST(DbftoolCommandLine, DoubleDashEndsTheOptions) {
  TempDir dir;
  const std::string table = dir.File("--deleted");
  ASSERT_EQ(RunDbftool({"create", "--", table, "NAME:C:5"}).exit_code, 0);
  const ProcessResult r = RunDbftool({"dump", "--", table});
  EXPECT_EQ(r.exit_code, 0) << r.err;
  // The table has no records yet, so the dump is its header line alone.
  EXPECT_EQ(r.out, "NAME\n");
}

TEST(DbftoolCommandLine, HelpGoesToStandardOutput) {
  const ProcessResult all = RunDbftool({"--help"});
  EXPECT_EQ(all.exit_code, 0);
  EXPECT_EQ(all.err, "");
  for (const char* command : {"info", "create", "append", "dump", "eval"})
    EXPECT_NE(all.out.find(std::string("dbftool ") + command), std::string::npos) << command;
  // Every command's help, with or without operands before it.
  for (const char* command : {"info", "create", "append", "dump", "tags", "check", "reindex", "seek", "eval"}) {
    SCOPED_TRACE(command);
    // No file of this name is made here, so the help must be printed before the operand is opened
    // or checked.
    for (const std::vector<std::string>& args : std::vector<std::vector<std::string>>{
             {command, "some-file.dbf", "--help"}, {command, "some-file.dbf", "-h"}, {command, "--help"}}) {
      const ProcessResult r = RunDbftool(args);
      EXPECT_EQ(r.exit_code, 0);
      // rfind with position 0 can match only at the start, so this tests that the output begins
      // with the usage line of this very command.
      EXPECT_EQ(r.out.rfind(std::string("usage: dbftool ") + command, 0), 0u) << r.out;
      EXPECT_EQ(r.err, "");
    }
  }
  // The rules of index tags come with the overall help and create's.
  EXPECT_NE(all.out.find(":unique lists each key once, with the lowest-numbered"), std::string::npos) << all.out;
  EXPECT_NE(RunDbftool({"create", "--help"}).out.find("equal keys in ascending"), std::string::npos);
}

// These mistakes show in the arguments alone and exit with 2. Failures that lie in a file or its
// data exit with 1.
TEST(DbftoolCommandLine, UsageErrorsExitWithTwo) {
  TempDir dir;
  const std::string table = dir.File("t.dbf");
  const std::vector<std::vector<std::string>> cases = {
      // commands and operands
      {},
      {"frobnicate", table},
      {"info"},
      {"info", table, "extra"},
      {"dump"},
      {"dump", "a.dbf", "b.dbf"},
      {"append", table, "extra"},
      {"create"},
      // options
      {"dump", table, "--bogus"},
      {"dump", "--deleted=yes", table},
      {"eval", table, "NAME", "--record"},
      {"create", table, "--level"},
      {"create", table, "A:C", "--level"},
      {"create", table, "--level", "5", "A:C"},
      {"create", table, "--level", "III", "A:C"},
      // fields
      {"create", table},
      {"create", table, "A:Q"},
      {"create", table, "A:C:10", "B:X:5"},
      {"create", table, "A"},
      {"create", table, "A:C:abc"},
      {"create", table, ":C:10"},
  };
  for (const auto& args : cases) {
    std::string label;
    // The joined arguments name the failing case in the trace; the case without arguments has an
    // empty label.
    for (const std::string& a : args) label += a + " ";
    SCOPED_TRACE(label);
    const ProcessResult r = RunDbftool(args);
    EXPECT_EQ(r.exit_code, 2);
    EXPECT_EQ(r.out, "");
    EXPECT_NE(r.err.find("usage:"), std::string::npos);
    // No case may leave a table, so all of them can share one path, and a file made by one would
    // also fail those after it.
    EXPECT_FALSE(std::filesystem::exists(table)) << "a usage error must not create the table";
  }
}

// ---- file names -------------------------------------------------------------------

// A memo file takes the case of its table's extension: python-dbf looks
// for W4.DBT beside W4.DBF and finds nothing under another name.
TEST(DbftoolFileNames, MemoFileOfATableInCapitalsIsFoundByAnotherReader) {
  TempDir dir;
  const std::string table = dir.File("W4.DBF");
  ASSERT_EQ(RunDbftool({"create", table, "--level", "3", "N:N:4", "NOTE:M"}).exit_code, 0);
  ASSERT_EQ(RunDbftool({"append", table}, "N,NOTE\n1,a memo in capitals\n").exit_code, 0);
  // Both spellings are looked up, which tells them apart only where the file system heeds case.
  EXPECT_TRUE(std::filesystem::exists(dir.File("W4.DBT")));
  EXPECT_FALSE(std::filesystem::exists(dir.File("W4.dbt")));
  // This reader does not share the engine's code, so the record's reference to the memo and the
  // memo's text must both be right in the files themselves.
  const ProcessResult r = RunProcess({kPython, OracleScript("pydbf.py"), "read", table});
  EXPECT_EQ(r.exit_code, 0) << r.err;
  EXPECT_EQ(r.out, "N,NOTE\n1,a memo in capitals\n");
}

TEST(DbftoolFileNames, ATableIsFoundInOtherLetters) {
  TempDir dir;
  ASSERT_EQ(RunDbftool({"create", dir.File("CASE.DBF"), "NAME:C:5", "NOTE:M"}).exit_code, 0);
  ASSERT_EQ(RunDbftool({"append", dir.File("case.dbf")}, "NAME,NOTE\nx,memo\n").exit_code, 0);
  const ProcessResult r = RunDbftool({"dump", dir.File("Case.Dbf")});
  EXPECT_EQ(r.exit_code, 0) << r.err;
  EXPECT_EQ(r.out, "NAME,NOTE\nx,memo\n");
  // The three commands spell the name in three ways. An append that made a case.dbf or a memo file
  // of its own would raise the count above 2.
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir.path()), {}), 2) << "CASE.DBF and CASE.DBT only";
}

TEST(DbftoolFileNames, ADirectoryNamedLikeATableSaysSo) {
  TempDir dir;
  std::filesystem::create_directory(dir.File("main.dbf"));
  for (const char* command : {"info", "dump", "append"}) {
    SCOPED_TRACE(command);
    const ProcessResult r = RunDbftool({command, dir.File("main.dbf")}, "NAME\nx\n");
    // The command line is correct and only the file is wrong, hence 1 and not the 2 of a usage
    // error.
    EXPECT_EQ(r.exit_code, 1);
    EXPECT_NE(r.err.find("is a directory"), std::string::npos) << r.err;
  }
}

TEST(DbftoolFileNames, AFieldOfWidthZeroIsRefused) {
  TempDir dir;
  const ProcessResult r = RunDbftool({"create", dir.File("z.dbf"), "A:C:0"});
  // "A:C:0" is read as a field definition and refused afterwards, so it exits with 1, whereas
  // "A:C:abc" is a usage error and exits with 2.
  EXPECT_EQ(r.exit_code, 1);
  EXPECT_NE(r.err.find("width 0"), std::string::npos) << r.err;
  EXPECT_FALSE(std::filesystem::exists(dir.File("z.dbf")));
}

}  // namespace
}  // namespace pagorix::testing
