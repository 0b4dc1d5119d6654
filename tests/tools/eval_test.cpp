// dbftool eval: values of key expressions over a job log, one record or
// all, the --type report, Cyrillic text both ways, and exit statuses for
// compile errors and bad command lines.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/temp_dir.h"
#include "tools/tool_support.h"

namespace pagorix::testing {
namespace {

constexpr const char* kLocale = "ru_RU.UTF-8";  // new tables get code page 1251

// gtest builds a new fixture object for each test, so every test gets its own directory and table.
class DbftoolEval : public ::testing::Test {
 protected:
  // The three records are a full row, one with negative numbers and an empty AMOUNT, and one with
  // no values at all. The N fields differ in width and decimals to give three kinds of number:
  // TOTALPGS a large integer, PAGES an integer, AMOUNT a float. A fatal failure here keeps the
  // test body from running.
  void SetUp() override {
    table_ = dir_.File("main.dbf");
    // USERNAME is 12 wide: "Иван ivanov" takes 11 bytes in code page 1251 but would take 15 in
    // UTF-8.
    ProcessResult r = RunDbftool({"create", table_, "JOB_ID:C:20", "NUM_DATE:C:20", "DDATE:D", "USERNAME:C:12",
                                  "TOTALPGS:N:18:0", "PAGES:N:5:0", "AMOUNT:N:8:2", "PAID:L"},
                                 {}, kLocale);
    ASSERT_EQ(r.exit_code, 0) << r.err;
    r = RunDbftool({"append", table_},
                   "JOB_ID,NUM_DATE,DDATE,USERNAME,TOTALPGS,PAGES,AMOUNT,PAID\n"
                   "17,17_20240305,2024-03-05,Иван ivanov,5,3,1.25,T\n"
                   "18,18_20240306,2024-03-06,petrov,-5,-12,,F\n"
                   ",,,,,,,\n",
                   kLocale);
    ASSERT_EQ(r.exit_code, 0) << r.err;
  }

  ProcessResult Eval(std::vector<std::string> args) {
    args.insert(args.begin(), "eval");
    return RunDbftool(args, {}, kLocale);
  }

  TempDir dir_;
  std::string table_;
};

// Strings keep their field's trailing blanks. An empty number counts as 0 and an empty date as
// 1899-12-30. UPPER leaves the Cyrillic letters alone. STR pads the integer PAGES with zeros but
// the float AMOUNT with blanks: -12 in 4 places gives -012, and JOB_ID's 18 makes it -01218. In
// AMOUNT + PAGES + 1 record 2 adds 0 - 12 + 1 = -11.
TEST_F(DbftoolEval, PrintsTheValueOfEveryRecordOrOfOne) {
  const struct {
    std::vector<std::string> args;  // after FILE
    std::string out;
  } cases[] = {
      {{"NUM_DATE"}, "17_20240305         \n18_20240306         \n                    \n"},
      {{"num_date", "--record", "2"}, "18_20240306         \n"},
      {{"DTOS(DDATE)+UPPER(USERNAME)", "--record", "1"}, "20240305Иван IVANOV \n"},
      {{"DTOS(DDATE)"}, "20240305\n20240306\n18991230\n"},
      {{"STR(PAGES, 4) + SUBSTR(JOB_ID, 1, 2)"}, "000317\n-01218\n0000  \n"},
      {{"STR(AMOUNT, 6, 2)"}, "  1.25\n  0.00\n  0.00\n"},
      {{"AMOUNT + 0.5"}, "1.75\n0.5\n0.5\n"},
      {{"PAGES"}, "3\n-12\n0\n"},
      {{"TOTALPGS"}, "5\n-5\n0\n"},
      {{"DDATE"}, "2024-03-05\n2024-03-06\n1899-12-30\n"},
      {{"PAID"}, "T\nF\nF\n"},
      {{"USERNAME + 'ё'", "--record", "1"}, "Иван ivanov ё\n"},
      // Numbers of any kinds add, as floats.
      {{"1+1"}, "2\n2\n2\n"},
      {{"PAGES + 1"}, "4\n-11\n1\n"},
      {{"TOTALPGS + PAGES"}, "8\n-17\n0\n"},
      {{"AMOUNT + PAGES + 1"}, "5.25\n-11\n1\n"},
  };
  for (const auto& c : cases) {
    std::vector<std::string> args = {table_};
    args.insert(args.end(), c.args.begin(), c.args.end());
    const ProcessResult r = Eval(args);
    EXPECT_EQ(r.exit_code, 0) << c.args[0] << ": " << r.err;
    EXPECT_EQ(r.out, c.out) << c.args[0];
  }
}

// Lengths add up from the parts: DTOS gives 8 and UPPER keeps the 12 of USERNAME, so their sum is
// string 20. N fields without decimals are integer at width 5 and largeint at 18. A sum of numbers
// is float even for two integers.
TEST_F(DbftoolEval, TypeReportsKindAndTextLength) {
  const struct {
    const char* expression;
    const char* out;
  } cases[] = {
      {"NUM_DATE", "string 20\n"},          {"DTOS(DDATE)+UPPER(USERNAME)", "string 20\n"},
      {"USERNAME + NUM_DATE", "string 32\n"}, {"AMOUNT", "float\n"},
      {"AMOUNT + AMOUNT", "float\n"},       {"PAGES", "integer\n"},
      {"TOTALPGS", "largeint\n"},           {"DDATE", "date\n"},
      {"PAID", "boolean\n"},                {"$10", "integer\n"},
      {"1+1", "float\n"},                   {"PAGES + TOTALPGS", "float\n"},
  };
  for (const auto& c : cases) {
    const ProcessResult r = Eval({"--type", table_, c.expression});
    EXPECT_EQ(r.exit_code, 0) << c.expression << ": " << r.err;
    EXPECT_EQ(r.out, c.out) << c.expression;
  }
}

// The whole message is compared, and standard output must stay empty, so no record's value may be
// printed first. The minus sign is no operator here but is looked up as a field name; ИМЯ is
// reported by its first whole character, not by a lone UTF-8 byte.
TEST_F(DbftoolEval, CompileErrorsPrintTheEngineMessage) {
  const struct {
    const char* expression;
    const char* err;
  } cases[] = {
      {"NUM_DATE - DDATE", "Index based on unknown field \"-\"\n"},
      {"USERNAME + AMOUNT", "Argument type mismatch\n"},
      {"'a' + 1", "Argument type mismatch\n"},
      {"PAGES + USERNAME", "Argument type mismatch\n"},
      {"SUBSTR(USERNAME, 1)", "Function or operand has too few arguments\n"},
      {"ИМЯ", "Index based on unknown field \"И\"\n"},  // names are ASCII
      {"(NUM_DATE", "Unequal brackets\n"},
  };
  for (const auto& c : cases) {
    const ProcessResult r = Eval({table_, c.expression});
    EXPECT_EQ(r.exit_code, 1) << c.expression;
    EXPECT_EQ(r.out, "") << c.expression;
    EXPECT_EQ(r.err, c.err) << c.expression;
  }
}

// Only nesting counts toward the parser's depth limit: a flat sum of 257
// terms (and of 5,000) is no nesting, of float or of integer terms.
TEST_F(DbftoolEval, AFlatSumOfManyTermsIsEvaluated) {
  const struct {
    const char* first;     // of record 1: whole + fraction
    int whole;
    const char* fraction;
    const char* term;      // each of the others adds 1
  } sums[] = {{"AMOUNT", 1, ".25", "+1.0"}, {"1", 1, "", "+1"}, {"PAGES", 3, "", "+1"}};
  for (const auto& s : sums) {
    // Each further term adds 1, so n terms give whole + n - 1: AMOUNT with 257 terms gives 1 + 256
    // and .25, that is 257.25; PAGES with 5000 gives 3 + 4999 = 5002.
    for (int terms : {257, 5000}) {
      std::string sum = s.first;
      for (int i = 1; i < terms; ++i) sum += s.term;
      const ProcessResult r = Eval({table_, sum, "--record", "1"});
      EXPECT_EQ(r.exit_code, 0) << s.first << " " << terms << ": " << r.err;
      EXPECT_EQ(r.out, std::to_string(s.whole + terms - 1) + s.fraction + "\n") << s.first << " " << terms;
    }
  }
}

// A string literal is compared with stored bytes: one the table's code page
// cannot hold is an error naming it, never a run of question marks. A
// table without a language driver takes the code page of the locale.
TEST(DbftoolEvalLiterals, ALiteralTheCodePageCannotHoldIsAnErrorNamingIt) {
  TempDir dir;
  const std::string table = dir.File("t.dbf");
  ASSERT_EQ(RunDbftool({"create", table, "NAME:C:8"}, {}, "en_US.UTF-8").exit_code, 0);
  ASSERT_EQ(RunDbftool({"append", table}, "NAME\nbob\n", "en_US.UTF-8").exit_code, 0);
  // The table is not written again after this point; the locale alone decides whether the Cyrillic
  // literal fits: code page 1252 here, 1251 in the loop below.
  for (const char* locale : {"en_US.UTF-8", "C.UTF-8"}) {
    const ProcessResult r = RunDbftool({"eval", table, "NAME + 'Привет'"}, {}, locale);
    EXPECT_EQ(r.exit_code, 1) << locale << ": " << r.out;
    EXPECT_EQ(r.out, "") << locale;
    EXPECT_EQ(r.err, "String literal 'Привет' has characters that the table's code page 1252 cannot hold.\n") << locale;
  }
  for (const char* locale : {"ru_RU.UTF-8", "uk_UA.UTF-8"}) {
    const ProcessResult r = RunDbftool({"eval", table, "NAME + 'Привет'"}, {}, locale);
    EXPECT_EQ(r.exit_code, 0) << locale << ": " << r.err;
    EXPECT_EQ(r.out, "bob     Привет\n") << locale;
  }
  // The other way round: 1251 has no é. The literal "ok" before it passes, so the message must
  // name the one that does not fit.
  const ProcessResult r = RunDbftool({"eval", table, "NAME + \"ok\" + 'é'"}, {}, "ru_RU.UTF-8");
  EXPECT_EQ(r.err, "String literal 'é' has characters that the table's code page 1251 cannot hold.\n");
}

// Status 2 stands for a malformed command line, 1 for a well-formed one that fails on the data:
// --record 0 gives 2, as record numbers start at 1, while --record 4 asks for one more than the
// table's three and gives 1.
TEST_F(DbftoolEval, BadCommandLinesAndMissingRecords) {
  const struct {
    std::vector<std::string> args;
    int exit_code;
  } cases[] = {
      {{}, 2},
      {{"FILE_ONLY"}, 2},
      {{"a", "b", "c"}, 2},
      {{"T", "NUM_DATE", "--record"}, 2},
      {{"T", "NUM_DATE", "--record", "x"}, 2},
      {{"T", "NUM_DATE", "--record", "0"}, 2},
      {{"T", "NUM_DATE", "--record", "4"}, 1},
      {{"missing.dbf", "NUM_DATE"}, 1},
  };
  for (const auto& c : cases) {
    std::vector<std::string> args;
    // T stands for the table's path, known only at run time; missing.dbf gets a path in the same
    // directory, and other words pass as they are.
    for (const std::string& a : c.args) args.push_back(a == "T" ? table_ : a == "missing.dbf" ? dir_.File(a) : a);
    const ProcessResult r = Eval(args);
    EXPECT_EQ(r.exit_code, c.exit_code) << ::testing::PrintToString(c.args) << ": " << r.err;
    EXPECT_EQ(r.out, "");
    EXPECT_FALSE(r.err.empty());
  }
}

}  // namespace
}  // namespace pagorix::testing
