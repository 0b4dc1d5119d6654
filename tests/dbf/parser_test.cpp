// Table expressions: field variables over a record image, the function
// table (STR, DTOS, SUBSTR, UPPER/LOWER, +), single-field expressions, the
// result length the index engine reads, and the errors of table-bound
// compiling.
#include <gtest/gtest.h>

#include <charconv>
#include <cstring>
#include <string>
#include <vector>

#include "dbf/Dbf_DbfFile.h"
#include "dbf/Dbf_Parser.h"
#include "support/table_support.h"
#include "support/temp_dir.h"

namespace pagorix::dbf {
namespace {

using namespace dataset;
using testing::FieldSpec;

// Views the bytes of the value in place, without a copy, so the span is good only while the
// referenced object lives. The type picks the size: an int16_t gives two bytes, a double eight.
template <typename T>
std::span<const uint8_t> Bytes(const T& value) {
  return std::span(reinterpret_cast<const uint8_t*>(&value), sizeof value);
}

// A job-log-like table with a field of every kind an expression can read.
class TableExpressions : public ::testing::Test {
 protected:
  // Runs before each test of the fixture and builds its table and record anew. The record exists
  // only in memory: its fields are encoded into record_ and handed to the parser, and no record is
  // written to the table.
  void SetUp() override {
    path_ = dir_.File("t.dbf");
    testing::CreateTable(path_, dlBase4,
                         {FieldSpec{"NUM_DATE", ftString, 20, 0}, FieldSpec{"DDATE", ftDate, 0, 0},
                          FieldSpec{"EDATE", ftDate, 0, 0}, FieldSpec{"USERNAME", ftString, 12, 0},
                          FieldSpec{"A", ftString, 5, 0}, FieldSpec{"B", ftString, 4, 0},
                          FieldSpec{"FNUM", ftFloat, 10, 2}, FieldSpec{"INUM", ftInteger, 6, 0},
                          FieldSpec{"SNUM", ftSmallint, 4, 0}, FieldSpec{"LNUM", ftLargeint, 15, 0},
                          FieldSpec{"FLAG", ftBoolean, 0, 0}, FieldSpec{"NOTE", ftMemo, 0, 0},
                          FieldSpec{"NEG", ftFloat, 10, 3}, FieldSpec{"TINY", ftFloat, 10, 3},
                          FieldSpec{"BIGNEG", ftInteger, 9, 0}});
    table_ = std::make_unique<TDbfFile>(path_);
    table_->SetMode(pmReadOnly);
    table_->Open();
    ASSERT_TRUE(table_->Opened());

    // Blanking has to come before the Put calls, as it would wipe them otherwise. EDATE and NOTE
    // are left blank on purpose: EDATE serves the empty date cases, where DTOS gives 18991230.
    record_.resize(static_cast<size_t>(table_->RecordSize()));
    table_->BlankRecord(record_);
    // The 11 characters leave 9 trailing blanks in the field of 20. The date part starts at
    // character 4, which is what SUBSTR(NUM_DATE, 4, 8) relies on.
    PutText("NUM_DATE", "17_20240305");
    // "Иван ivanov" in Windows-1251.
    PutText("USERNAME", "\xC8\xE2\xE0\xED ivanov");
    // A fills 3 of its 5 bytes and B 2 of its 4, so a concatenation shows whether the stored
    // blanks survive: A + B is "ABC", two blanks, "xy", two blanks.
    PutText("A", "ABC");
    PutText("B", "xy");
    Put("DDATE", ftDate, 45356.0);  // 2024-03-05
    Put("FNUM", ftFloat, 12.5);
    // The braced type sets how many bytes Put passes on, so it must fit the field type given
    // beside it. A plain -5 would work only where int has four bytes.
    Put("INUM", ftInteger, int32_t{-5});
    Put("SNUM", ftSmallint, int16_t{7});
    Put("LNUM", ftLargeint, int64_t{1234567890123});
    Put("FLAG", ftBoolean, int16_t{1});
    Put("NEG", ftFloat, -2.5);
    // Rounds to zero at two decimals, which checks that no minus sign is left over: STR(TINY, 6,
    // 2) is "0.00" after two blanks, not "-0.00".
    Put("TINY", ftFloat, -0.001);
    // Has more digits than the narrow width used on it: STR(BIGNEG, 3) spends one place on the
    // sign and keeps the two lowest digits, "-45".
    Put("BIGNEG", ftInteger, int32_t{-12345});
  }

  // Takes the text by value so that the terminating zero can be appended to the copy. The span
  // handed to EncodeField includes that zero. A failed ASSERT here leaves only this helper, not
  // the SetUp that called it.
  void PutText(const char* field, std::string text) {
    text.push_back('\0');
    ASSERT_TRUE(table_->EncodeField(table_->FindField(field)->Index(), ftString, record_,
                                    std::span(reinterpret_cast<const uint8_t*>(text.data()), text.size())));
  }
  // T must be the in-memory form that goes with the field type, such as double for ftDate. The
  // span points at the parameter itself, which lives until the call returns.
  template <typename T>
  void Put(const char* field, TFieldType type, T value) {
    ASSERT_TRUE(table_->EncodeField(table_->FindField(field)->Index(), type, record_, Bytes(value)));
  }

  // The value of the compiled expression for `record` as text.
  static std::string ValueText(TDbfParser& parser, std::span<const uint8_t> record) {
    // The parser returns an untyped pointer; ExpressionType tells how to read what is behind it,
    // so both must belong to the same compile.
    const uint8_t* value = parser.ValueFromRecord(record);
    // The argument serves as both type tag and buffer: load(0.0) copies eight bytes,
    // load(int16_t{}) two. Copying with memcpy avoids any demand on the alignment of the pointer,
    // which may lead into the middle of a record.
    const auto load = [&](auto result) {
      std::memcpy(&result, value, sizeof result);
      return result;
    };
    switch (parser.ExpressionType()) {
      case vkString:
        // A lone text field points straight into the record, where no zero ends it; the next field
        // follows at once. Only the result length bounds it. Computed text is zero-terminated and
        // is read as a C string below.
        if (!parser.IsComputed()) return std::string(reinterpret_cast<const char*>(value), static_cast<size_t>(parser.ResultLength()));
        return reinterpret_cast<const char*>(value);
      case vkFloat:
      case vkDateTime: {
        char text[64];
        // to_chars writes the shortest text that reads back as the same double and adds no
        // terminator, so the string is cut at the returned end pointer. This is why a float sum of
        // 2 shows as "2" and not "2.0".
        return std::string(text, std::to_chars(text, text + sizeof text, load(0.0)).ptr);
      }
      case vkInteger: return std::to_string(load(int32_t{}));
      case vkSmallInt: return std::to_string(load(int16_t{}));
      case vkLargeInt: return std::to_string(load(int64_t{}));
      case vkBoolean: return load(false) ? "T" : "F";
      // Reached with vkUnknown, when nothing is compiled; RecompilingDropsTheFieldVariables
      // expects this mark after ClearCompiled.
      default: return "?";
    }
  }

  // Members are destroyed in reverse order, so table_ ends before the directory that holds its
  // file. Moving dir_ below table_ would turn that around.
  testing::TempDir dir_;
  std::string path_;
  std::unique_ptr<TDbfFile> table_;
  std::vector<uint8_t> record_;
};

TEST_F(TableExpressions, FunctionResults) {
  // Some rows pin limits that are easy to miss. STR(FNUM, 30, 40) stops at 18 decimals and fills
  // the 30 places with 9 blanks. For integers the width covers only the part before the point, so
  // STR(5, 3, 2) is six characters long. SUBSTR('ABC', 2, 5) runs past the end and gives nothing,
  // not the "BC" that is there.
  const struct {
    const char* expression;
    std::string value;
  } cases[] = {
      // STR of a float: width 18 by default, not padded; a longer text keeps
      // its first characters; halves round away from zero.
      {"STR(FNUM)", "13"},
      {"STR(FNUM, 8, 2)", "   12.50"},
      {"STR(FNUM, 3, 2)", "12."},
      {"STR(FNUM, 0)", ""},
      {"STR(0.125, 5, 2)", " 0.13"},
      {"STR(NEG)", "-3"},
      {"STR(TINY, 6, 2)", "  0.00"},
      {"STR(123456789012.5, 20, 2)", "     123456789012.50"},
      {"STR(FNUM, 30, 40)", "         12.500000000000000000"},
      {"STR(1.5e20)", "1.5E20"},
      // STR of an integer: zero-padded to the width, lowest digits kept.
      {"STR(INUM)", "-5"},
      {"STR(INUM, 4)", "-005"},
      {"STR(5, 3, 2)", "005.00"},
      {"STR(12345, 3)", "345"},
      {"STR(BIGNEG, 3)", "-45"},
      {"STR(SNUM, 3)", "007"},
      {"STR($80000000)", "-2147483648"},
      // A width without room for a digit: the sign alone, or nothing. (The
      // table has no minus sign: negative values come from fields.)
      {"STR(INUM, 1)", "-"},
      {"STR(INUM, 0)", ""},
      {"STR(7, INUM, 2)", ".00"},
      {"STR(7, 1, INUM)", "7"},
      // DTOS: an empty date is day 0.
      {"DTOS(DDATE)", "20240305"},
      {"DTOS(EDATE)", "18991230"},
      // SUBSTR inside, beyond and before the text.
      {"SUBSTR(A, 2, 2)", "BC"},
      {"SUBSTR('ABC', 2, 2)", "BC"},
      {"SUBSTR('ABC', 1, 3)", "ABC"},
      {"SUBSTR('ABC', 2, 5)", ""},
      {"SUBSTR('ABC', 4, 0)", ""},
      {"SUBSTR('ABC', 0, 2)", ""},
      {"SUBSTR('ABC', 2, INUM)", ""},
      {"SUBSTR('ABC', INUM, 7)", ""},
      {"SUBSTR('ABC', 2, 2147483647)", ""},
      {"SUBSTR(A, 4, 2)", "  "},
      // Letter case: ASCII only, Cyrillic bytes unchanged.
      {"UPPER(USERNAME)", "\xC8\xE2\xE0\xED IVANOV "},
      {"UPPERCASE(USERNAME)", "\xC8\xE2\xE0\xED IVANOV "},
      {"LOWER('AbC\xC8')", "abc\xC8"},
      {"lowercase(A)", "abc  "},
      // Concatenation keeps the stored blanks; floats add.
      {"A + B", "ABC  xy  "},
      {"B + 'z' + A", "xy  zABC  "},
      {"DTOS(DDATE) + UPPER(USERNAME)", "20240305\xC8\xE2\xE0\xED IVANOV "},
      {"FNUM + 1.25", "13.75"},
      {"STR(FNUM + 0.5, 6, 1)", "  13.0"},
      {"STR(INUM, 3) + SUBSTR(NUM_DATE, 4, 8)", "-0520240305"},
  };
  for (const auto& c : cases) {
    // A new parser for each row keeps one expression from influencing the next; reuse of a parser
    // is tested separately.
    TDbfParser parser(&table_->FieldDefs(), table_->DateTimeHandling());
    parser.Compile(c.expression);
    // Holds for rows made of constants as well: anything other than a bare field counts as
    // computed.
    EXPECT_TRUE(parser.IsComputed()) << c.expression;
    EXPECT_EQ(ValueText(parser, record_), c.value) << c.expression;
  }
}

// Any two numbers add, whatever their kinds (an integer literal, a float
// literal, fields of every number kind, in either order), and the sum is a
// float: a numeric key for an index on it.
// Comparisons and logic, as a FOR filter of an index tag writes them:
// numbers of any kinds, texts (= is "begins with"), dates; .AND., .OR.,
// .NOT. and .T./.F.; comparisons bind looser than "+".
TEST_F(TableExpressions, ComparisonsAndLogicGiveBooleans) {
  // Precedence shows in rows such as FNUM+1>13, which is 13.5>13 and true. In 1.5>1.AND.1<2 the
  // dot after the 1 belongs to .AND. and must not be taken as a decimal point. A<>'AB' is the
  // exact opposite of the "begins with" match, so it is false for "ABC".
  const struct {
    const char* expression;
    const char* value;
  } cases[] = {
      {"FNUM>12", "T"},           {"FNUM>12.5", "F"},          {"FNUM>=12.5", "T"},     {"INUM<0", "T"},
      {"INUM=SNUM", "F"},         {"SNUM#7", "F"},             {"LNUM>INUM", "T"},      {"FNUM+1>13", "T"},
      {"A='AB'", "T"},            {"A='ABCD'", "F"},           {"A<>'AB'", "F"},        {"A<'ABD'", "T"},
      {"B>'xx'", "T"},            {"A<='ABC  '", "T"},         {"DDATE>EDATE", "T"},    {"DDATE=DDATE", "T"},
      {"FNUM>0 .AND. INUM<0", "T"}, {"FNUM>0 .and. INUM>0", "F"}, {"INUM>0 .OR. A='A'", "T"},
      {".NOT. FNUM>0", "F"},      {".NOT. INUM>0 .AND. FNUM>0", "T"}, {"INUM>0 .OR. SNUM>8 .OR. .T.", "T"},
      {".F. .OR. 1.5>1.AND.1<2", "T"}, {"FLAG .AND. .NOT. .F.", "T"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.expression);
    TDbfParser parser(&table_->FieldDefs());
    parser.Compile(c.expression);
    EXPECT_EQ(parser.ExpressionType(), vkBoolean);
    EXPECT_EQ(ValueText(parser, record_), c.value);
  }
  TDbfParser parser(&table_->FieldDefs());
  // Covers mixed kinds, numbers used as logic, missing operands and dotted words that are cut
  // short. Any exception type passes here; exact types and messages are checked in CompileErrors.
  for (const char* wrong : {"A>1", "FNUM .AND. .T.", ".AND. .T.", "A='x' .OR.", ".A", "FNUM>1 .AND", "1.E"})
    EXPECT_ANY_THROW(parser.Compile(wrong)) << wrong;
}

TEST_F(TableExpressions, NumbersOfEveryKindAdd) {
  // Builds 257 ones joined by 256 plus signs, a long flat chain whose sum must come out as 257.
  std::string flat = "1";
  for (int i = 1; i < 257; ++i) flat += "+1";
  const struct {
    std::string expression;
    std::string value;
  } cases[] = {
      {"1+1", "2"},
      {"1+1.5", "2.5"},
      {"1.5 + 1", "2.5"},
      {"INUM + 1", "-4"},
      {"1 + INUM", "-4"},
      {"SNUM + 1", "8"},
      {"LNUM + 1", "1234567890124"},
      {"INUM + INUM", "-10"},
      {"SNUM + INUM", "2"},
      {"LNUM + SNUM", "1234567890130"},
      {"FNUM + INUM", "7.5"},
      {"LNUM + FNUM", "1234567890135.5"},
      {"SNUM + SNUM + LNUM + 0.25", "1234567890137.25"},
      {"$7FFFFFFF + 1", "2147483648"},
      {flat, "257"},
  };
  for (const auto& c : cases) {
    TDbfParser parser(&table_->FieldDefs(), table_->DateTimeHandling());
    parser.Compile(c.expression);
    // Even 1+1 must be a float. That also lets $7FFFFFFF + 1 reach 2147483648, which a signed
    // 32-bit result could not hold. The message shows 40 characters at most because of the long
    // chain.
    EXPECT_EQ(parser.ExpressionType(), vkFloat) << c.expression.substr(0, 40);
    EXPECT_EQ(ValueText(parser, record_), c.value) << c.expression.substr(0, 40);
  }
}

// Every byte but the zero and the quote, at every alignment: only ASCII
// letters change case.
TEST_F(TableExpressions, LetterCaseOfEveryByte) {
  // The quote is left out because it would end the literal that the text is placed in. That leaves
  // 254 bytes.
  std::string all;
  for (int c = 1; c < 256; ++c)
    if (c != '\'') all += static_cast<char>(c);
  // Each round drops one more leading byte, moving all letters one place nearer the start; nine
  // rounds cover every offset within a group of eight and the first one again. Only the control
  // codes 1 to 8 are ever dropped, so no letter goes untested.
  for (size_t skip = 0; skip < 9; ++skip) {
    const std::string text = all.substr(skip);
    // The expected texts come from plain range checks and not from toupper or tolower, whose
    // answer for bytes above 127 can depend on the locale.
    std::string upper = text, lower = text;
    for (char& c : upper)
      if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    for (char& c : lower)
      if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    TDbfParser parser(&table_->FieldDefs(), table_->DateTimeHandling());
    parser.Compile("UPPER('" + text + "')");
    EXPECT_EQ(ValueText(parser, record_), upper) << skip;
    parser.Compile("LOWER('" + text + "')");
    EXPECT_EQ(ValueText(parser, record_), lower) << skip;
  }
}

TEST_F(TableExpressions, KindAndLengthOfEachExpression) {
  const struct {
    const char* expression;
    TValueKind kind;
    // The length is that of the value handed out, not of the stored column: FNUM is 10 wide in the
    // table but reads as an 8-byte float. STR(FNUM) has length 1 because an empty field gives "0",
    // although the filled record gives "13".
    int32_t length;
    // False only for a bare field name. Brackets are enough to change that: (NUM_DATE) is computed
    // while NUM_DATE is not.
    bool computed;
  } cases[] = {
      {"NUM_DATE", vkString, 20, false},    {"num_date", vkString, 20, false}, {"DDATE", vkDateTime, 8, false},
      {"FNUM", vkFloat, 8, false},          {"INUM", vkInteger, 4, false},     {"SNUM", vkSmallInt, 2, false},
      {"LNUM", vkLargeInt, 8, false},       {"FLAG", vkBoolean, 1, false},     {"A + B", vkString, 9, true},
      {"DTOS(DDATE)", vkString, 8, true},   {"STR(FNUM)", vkString, 1, true},  {"FNUM + FNUM", vkFloat, 8, true},
      {"SUBSTR(A, 1, 2)", vkString, 2, true}, {"(NUM_DATE)", vkString, 20, true}, {"$10", vkInteger, 4, true},
  };
  for (const auto& c : cases) {
    TDbfParser parser(&table_->FieldDefs(), table_->DateTimeHandling());
    parser.Compile(c.expression);
    EXPECT_EQ(parser.ExpressionType(), c.kind) << c.expression;
    EXPECT_EQ(parser.ResultLength(), c.length) << c.expression;
    EXPECT_EQ(parser.IsComputed(), c.computed) << c.expression;
    // The text is kept as it was written, so num_date stays in lower case although it finds the
    // field NUM_DATE.
    EXPECT_EQ(parser.ExpressionText(), c.expression);
  }
}

TEST_F(TableExpressions, SingleTextFieldIsAPointerIntoTheRecord) {
  TDbfParser parser(&table_->FieldDefs(), table_->DateTimeHandling());
  parser.Compile("NUM_DATE");
  const uint8_t* key = parser.ValueFromRecord(record_);
  EXPECT_EQ(key, record_.data() + table_->FindField("NUM_DATE")->RecordOffset());
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(key), 20), "17_20240305         ");
  // A bare field needs no compiled nodes at all; the value is found by its offset alone.
  EXPECT_EQ(parser.CompiledRecordCount(), 0);

  // Every record image is read afresh.
  std::vector<uint8_t> other(record_);
  other[static_cast<size_t>(table_->FindField("NUM_DATE")->RecordOffset())] = '9';
  EXPECT_EQ(ValueText(parser, other), "97_20240305         ");
}

TEST_F(TableExpressions, FieldsReadFromEachRecordAndEmptyFieldsReadAsZero) {
  TDbfParser parser(&table_->FieldDefs(), table_->DateTimeHandling());
  parser.Compile("STR(INUM, 3) + DTOS(DDATE) + STR(FNUM, 5, 1)");
  // The parts are "-05", "20240305" and " 12.5". Reading the filled record, then a blank one, then
  // the filled one again shows that no value is carried over from an earlier call.
  EXPECT_EQ(ValueText(parser, record_), "-0520240305 12.5");
  std::vector<uint8_t> blank(record_.size());
  table_->BlankRecord(blank);
  EXPECT_EQ(ValueText(parser, blank), "00018991230  0.0");
  EXPECT_EQ(ValueText(parser, record_), "-0520240305 12.5");
}

TEST_F(TableExpressions, FoldedConstantsLeaveOneNode) {
  TDbfParser parser(&table_->FieldDefs(), table_->DateTimeHandling());
  parser.Compile("UPPER('abc') + STR(5, 3, 2)");
  // Both calls have constant arguments, so they and the joining + collapse during compiling into
  // one node with the finished text, 3 + 6 = 9 characters.
  EXPECT_EQ(parser.CompiledRecordCount(), 1);
  EXPECT_EQ(ValueText(parser, record_), "ABC005.00");
  EXPECT_EQ(parser.ResultLength(), 9);
  parser.Compile("UPPER(A) + STR(5, 3, 2)");
  EXPECT_EQ(parser.CompiledRecordCount(), 3);  // A, UPPER, the folded text
  EXPECT_EQ(ValueText(parser, record_), "ABC  005.00");
}

TEST_F(TableExpressions, CompileErrors) {
  const struct {
    const char* expression;
    const char* message;
    // Unknown names and unusable field types come from binding to the table and raise EDbfFile;
    // faults of syntax or argument types raise EParserException. There is no minus or times
    // operator, so "-" and "*" are looked up as field names and fail that way.
    bool table_error;  // EDbfFile rather than EParserException
  } cases[] = {
      {"A + FNUM", "Argument type mismatch", false},
      {"FNUM + A", "Argument type mismatch", false},
      {"DTOS(A)", "Argument type mismatch", false},
      {"STR(LNUM)", "Argument type mismatch", false},
      {"'a' + 1", "Argument type mismatch", false},
      {"1 + 'a'", "Argument type mismatch", false},
      {"A + INUM", "Argument type mismatch", false},
      {"LNUM + A", "Argument type mismatch", false},
      {"DDATE + 1", "Argument type mismatch", false},
      {"SUBSTR(A, 2)", "Function or operand has too few arguments", false},
      {"STR()", "Empty brackets ()", false},
      {"UPPER(A, B)", "Function or operand has too many arguments", false},
      {"A - B", "Index based on unknown field \"-\"", true},
      {"A * 2", "Index based on unknown field \"*\"", true},
      {"NOSUCH", "Index based on unknown field \"NOSUCH\"", true},
      {"UPPER(nosuch)", "Index based on unknown field \"nosuch\"", true},
      {"$GA", "Index based on unknown field \"$GA\"", true},
      {"NOTE", "Field \"NOTE\" is an invalid field type to base index on", true},
      {"UPPER(note)", "Field \"note\" is an invalid field type to base index on", true},
      {"A B", "Missing operator between 'a' and 'b'", false},
      {"A UPPER(B)", "Missing operator between 'a' and 'upper'", false},
      {"(A", "Unequal brackets", false},
  };
  // One parser serves all rows on purpose, so leftovers of a failed compile would show up in the
  // compile that follows it.
  TDbfParser parser(&table_->FieldDefs(), table_->DateTimeHandling());
  for (const auto& c : cases) {
    try {
      parser.Compile(c.expression);
      // Records the failure without leaving the loop, so the remaining rows still run.
      ADD_FAILURE() << c.expression << " compiled";
    } catch (const EDbfFile& error) {
      EXPECT_TRUE(c.table_error) << c.expression;
      EXPECT_STREQ(error.what(), c.message) << c.expression;
    } catch (const EParserException& error) {
      EXPECT_FALSE(c.table_error) << c.expression;
      EXPECT_STREQ(error.what(), c.message) << c.expression;
    }
    // A failed compile leaves the parser empty; the expression that compiled before it does not
    // come back.
    EXPECT_EQ(parser.ExpressionText(), "") << c.expression;
    EXPECT_EQ(parser.ExpressionType(), vkUnknown) << c.expression;
    // Nothing of the failed compile stays behind: the same parser compiles on.
    parser.Compile("A + B");
    EXPECT_EQ(ValueText(parser, record_), "ABC  xy  ") << "after " << c.expression;
  }
}

TEST_F(TableExpressions, RecompilingDropsTheFieldVariables) {
  TDbfParser parser(&table_->FieldDefs(), table_->DateTimeHandling());
  parser.Compile("A + B");
  // At this point the word table holds the variables A and B on top of the built-in words.
  // UPPER(A) needs only A, hence one word fewer, and clearing removes that one too.
  const int words = parser.WordTable().Count();
  parser.Compile("UPPER(A)");
  EXPECT_EQ(parser.WordTable().Count(), words - 1);
  parser.ClearCompiled();
  EXPECT_EQ(parser.WordTable().Count(), words - 2);
  EXPECT_EQ(parser.ExpressionType(), vkUnknown);
  EXPECT_EQ(parser.ExpressionText(), "");
  EXPECT_EQ(ValueText(parser, record_), "?");
}

TEST_F(TableExpressions, ShortRecordImagesAreRefused) {
  TDbfParser parser(&table_->FieldDefs(), table_->DateTimeHandling());
  parser.Compile("UPPER(USERNAME)");
  // NUM_DATE alone takes 20 bytes and stands before USERNAME, so an image of 10 bytes cannot
  // contain the field. The parser must throw instead of reading past the end.
  const std::vector<uint8_t> short_image(10, ' ');
  EXPECT_THROW(parser.ValueFromRecord(short_image), std::length_error);
}

TEST(TableExpressionsWithoutTable, ConstantsCompileAndNamesAreUnknown) {
  TDbfParser parser(nullptr);
  parser.Compile("'ab' + 'cd'");
  EXPECT_EQ(parser.ResultLength(), 4);
  // Constants read nothing from the record, so an empty span is accepted here.
  EXPECT_STREQ(reinterpret_cast<const char*>(parser.ValueFromRecord({})), "abcd");
  EXPECT_THROW(parser.Compile("A"), EDbfFile);
  // An empty expression compiles to nothing and reads as empty text.
  parser.Compile("");
  EXPECT_EQ(parser.ExpressionType(), vkUnknown);
  EXPECT_STREQ(reinterpret_cast<const char*>(parser.ValueFromRecord({})), "");
}

// The parser needs only the field definitions (and the date-time setting),
// not a table file: the definitions of a table still being built will do.
TEST(TableExpressionsOverFieldDefs, DefinitionsAloneBindTheParser) {
  TDbfFieldDefs defs;
  defs.SetLevel(dlBase4);
  // The offsets must match the image below: byte 0 is the leading blank, CODE takes bytes 1 to 3
  // and DAY bytes 4 to 11, 12 bytes in all.
  const auto add = [&](const char* name, char letter, int32_t size, int32_t offset) {
    TDbfFieldDef& def = defs.Add();
    def.SetFieldName(name);
    def.SetSize(size);
    def.SetNativeFieldType(letter);
    def.SetRecordOffset(offset);
  };
  add("CODE", 'C', 3, 1);
  add("DAY", 'D', 8, 4);
  std::string image = " abc20240305";
  // Only a view of image, which therefore has to stay alive and unchanged while the parser reads
  // from it.
  const std::span<const uint8_t> record(reinterpret_cast<const uint8_t*>(image.data()), image.size());

  TDbfParser parser(&defs);
  parser.Compile("upper(code) + dtos(day)");
  EXPECT_EQ(parser.ResultLength(), 11);  // measured on a blank image of the definitions
  EXPECT_STREQ(reinterpret_cast<const char*>(parser.ValueFromRecord(record)), "ABC20240305");
  parser.Compile("CODE");
  // The length is given by hand because the pointer leads into the image, where the digits of DAY
  // follow "abc" without a terminator.
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(parser.ValueFromRecord(record)), 3), "abc");
  EXPECT_THROW(parser.Compile("NAME"), EDbfFile);

  // Rebinding drops what was compiled against the old definitions.
  parser.Compile("CODE");
  // CODE was compiled again just before, since the failed compile of NAME had already emptied the
  // parser. Without that step the empty text below would prove nothing about rebinding.
  parser.SetFieldDefs(nullptr);
  EXPECT_EQ(parser.ExpressionText(), "");
  EXPECT_THROW(parser.Compile("CODE"), EDbfFile);
}

}  // namespace
}  // namespace pagorix::dbf
