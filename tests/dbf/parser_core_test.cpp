// The generic expression parser, over a small arithmetic vocabulary of its
// own: precedence and associativity, prefix signs, overload order, number
// and text literals, constant folding, word-table maintenance and the
// compile errors that need no table.
#include <gtest/gtest.h>

#include <string>

#include "dbf/Dbf_Common.h"
#include "dbf/Dbf_PrsCore.h"

namespace pagorix::dbf {
namespace {

// Arguments and results travel as raw 32-bit values. Nothing here checks the kind, so these
// helpers belong only in functions registered with "I" arguments and a vkInteger result.
int32_t IntArg(const TEvalRecord& r, int i) { return r.Arg(i).Fixed<int32_t>(); }
void PutInt(TEvalRecord& r, int32_t value) { r.output->WriteFixed(&value, sizeof value); }

void Add(TEvalRecord& r) { PutInt(r, IntArg(r, 0) + IntArg(r, 1)); }
void Subtract(TEvalRecord& r) { PutInt(r, IntArg(r, 0) - IntArg(r, 1)); }
void Multiply(TEvalRecord& r) { PutInt(r, IntArg(r, 0) * IntArg(r, 1)); }
void Negate(TEvalRecord& r) { PutInt(r, -IntArg(r, 0)); }
// The "FF" partner of Add. It reads and writes doubles because its table entry declares float
// arguments and a vkFloat result; the two sides have to agree, since Fixed takes its type from the
// caller.
void AddFloat(TEvalRecord& r) {
  const double sum = r.Arg(0).Fixed<double>() + r.Arg(1).Fixed<double>();
  r.output->WriteFixed(&sum, sizeof sum);
}
void One(TEvalRecord& r) { PutInt(r, 1); }
void Two(TEvalRecord& r) { PutInt(r, 2); }
// Builds its result from two appends, so the text in the output grows piece by piece: "hi" and
// then "!" make "hi!".
void Shout(TEvalRecord& r) {
  const std::string_view text = r.Arg(0).Text();
  r.output->AppendBytes(text.data(), text.size());
  r.output->AppendBytes("!", 1);
}

// "+" "-" (precedence 40), "*" (20), prefix "-@" (10), concatenation "&"
// of texts, and overloads: PICK(I) gives 1, PICK(F) 2; TWICE(I) is
// registered twice, giving 1 and then 2.
class ArithmeticParser : public TCustomExpressionParser {
 public:
  // During construction the virtual call runs this class's own FillWordTable, which is why the
  // table is filled here: a call from the base constructor could not reach the override.
  ArithmeticParser() { FillWordTable(); }
  std::string GetExpressionText() const override { return {}; }

  // Evaluates anew on every call, so a changed variable shows without another compile. It is
  // meaningful only for a vkInteger expression, because the result bytes are read as an int32_t
  // unchecked.
  int32_t IntegerValue() {
    Evaluate();
    return ResultBuffer().Fixed<int32_t>();
  }
  // Copies the text out of the result buffer, so the returned string does not depend on later
  // evaluations.
  std::string TextValue() {
    Evaluate();
    return std::string(ResultBuffer().Text());
  }

 protected:
  void FillWordTable() override {
    TExpressList& table = WordTable();
    // Must come before the inserts: "+", PICK and TWICE are each registered more than once under
    // one name.
    table.SetAllowDuplicates(true);
    table.InsertItem(std::make_unique<TLeftBracket>());
    table.InsertItem(std::make_unique<TRightBracket>());
    table.InsertItem(std::make_unique<TComma>(","));
    // The arguments are the name, one letter per argument type, the precedence, the result kind
    // and the function. A lower precedence number binds tighter: "*" with 20 is applied before "+"
    // with 40, so 2 + 3 * 4 gives 14.
    table.InsertItem(TFunction::Operator("+", "II", 40, vkInteger, &Add));
    table.InsertItem(TFunction::Operator("+", "FF", 40, vkFloat, &AddFloat));
    table.InsertItem(TFunction::Operator("-", "II", 40, vkInteger, &Subtract));
    table.InsertItem(TFunction::Operator("*", "II", 20, vkInteger, &Multiply));
    // An expression writes this operator as a plain "-"; the table name "-@" keeps it apart from
    // subtraction. In "2 - -3" the first sign subtracts and the second negates, giving 5.
    table.InsertItem(TFunction::Operator("-@", "I", 10, vkInteger, &Negate));
    // It has no function of its own: the operands write their text one after the other into the
    // same result. That is why an unfolded 'a' & 'b' counts two compiled records and not three.
    table.InsertItem(TFunction::Operator("&", "SS", 40, vkString, nullptr));
    // The two overloads return different numbers, so the value of an expression tells which one
    // the compiler picked.
    table.InsertItem(TFunction::Named("PICK", "I", 1, vkInteger, &One));
    table.InsertItem(TFunction::Named("PICK", "F", 1, vkInteger, &Two));
    // Both entries accept the same argument, so only their order in the table decides. The later
    // registration wins, and TWICE(7) gives 2.
    table.InsertItem(TFunction::Named("TWICE", "I", 1, vkInteger, &One));
    table.InsertItem(TFunction::Named("TWICE", "I", 1, vkInteger, &Two));
    table.InsertItem(TFunction::Named("SHOUT", "S", 1, vkString, &Shout));
  }
  // Adds no word for the name, so it stays unknown and the compile ends with "Unknown variable 'z'
  // found."
  void ResolveUnknownName(std::string_view) override {}
};

TEST(ParserPrecedence, IntegerExpressionsFollowPrecedenceAndAssociateLeft) {
  // Several cases would give another value under a wrong grouping: 10 - 4 - 3 is 3 from the left
  // but 9 from the right. PICK(1) + PICK(2.0) * 10 is 1 + 2 * 10 = 21. The literal $1F is 1 * 16 +
  // 15 = 31, and $FFFFFFFF fills all 32 bits, which reads as -1 in a signed integer.
  const struct {
    const char* text;
    int32_t value;
  } cases[] = {
      {"2 + 3 * 4", 14},        {"2 * 3 + 4", 10},       {"10 - 4 - 3", 3},      {"10 - (4 - 3)", 9},
      {"(2 + 3) * 4", 20},      {"((2 + 3))", 5},        {"(((7)))", 7},         {"2 * 3 * 4 - 1", 23},
      {"1 + 2 * 3 * 4 + 5", 30}, {"-2 * 3", -6},         {"2 * -3", -6},         {"2 - -3", 5},
      {"PICK(1)", 1},           {"PICK(1.5)", 2},        {"TWICE(7)", 2},        {"PICK(1) + PICK(2.0) * 10", 21},
      {"$1F", 31},              {"$1f + 1", 32},         {"$FFFFFFFF", -1},      {"15", 15},
  };
  for (const auto& c : cases) {
    // Folding may change how an expression is stored but not its kind or value, so every case runs
    // both ways.
    for (const bool fold : {true, false}) {
      ArithmeticParser parser;
      parser.SetFoldConstantsEnabled(fold);
      parser.CompileExpression(c.text);
      EXPECT_EQ(parser.ExpressionType(), vkInteger) << c.text;
      EXPECT_EQ(parser.IntegerValue(), c.value) << c.text << (fold ? " folded" : " unfolded");
    }
  }
}

TEST(ParserLiterals, TextAndFloatConstants) {
  // Quotes are stripped only when the same quote opens and closes the text. An unclosed 'abc or a
  // mismatched pair keeps its quote characters as part of the value. Blanks outside the quotes are
  // dropped.
  const struct {
    const char* text;
    const char* value;
  } texts[] = {
      {"'abc'", "abc"},         {"\"abc\"", "abc"},     {"'abc", "'abc"},        {"'a\"", "'a\""},
      {"'ab' & \"cd\"", "abcd"}, {"SHOUT('hi') & 'x'", "hi!x"}, {"  'padded'  ", "padded"}, {"''", ""},
  };
  for (const auto& c : texts) {
    ArithmeticParser parser;
    parser.CompileExpression(c.text);
    EXPECT_EQ(parser.ExpressionType(), vkString) << c.text;
    EXPECT_EQ(parser.TextValue(), c.value) << c.text;
  }

  // One parser serves both sums: the second compile replaces the first expression. 1.5, .25 and
  // 1.75 have exact binary forms, so the first sum can be compared for equality.
  ArithmeticParser parser;
  parser.CompileExpression("1.5 + .25");
  EXPECT_EQ(parser.ExpressionType(), vkFloat);
  parser.Evaluate();
  EXPECT_EQ(parser.ResultBuffer().Fixed<double>(), 1.75);
  parser.CompileExpression("1.5e2 + 0.5e-1");
  parser.Evaluate();
  // 0.05 and 150.05 have no exact binary form, so this comparison allows for the last bits of
  // rounding.
  EXPECT_DOUBLE_EQ(parser.ResultBuffer().Fixed<double>(), 150.05);
}

TEST(ParserLiterals, MalformedNumbersFailWithConversionErrors) {
  // The decimal point decides how a number is read: 1e5 has none and is tried as an integer, while
  // 1.5e is tried as a float and lacks its exponent digits. $123456789 has nine hex digits, one
  // more than 32 bits can hold.
  const struct {
    const char* text;
    const char* message;
  } cases[] = {
      {"1e5", "'1e5' is not a valid integer value"},
      {"99999999999", "'99999999999' is not a valid integer value"},
      {"$123456789", "'$123456789' is not a valid integer value"},
      {"1.5e", "'1.5e' is not a valid floating point value"},
      {".", "'.' is not a valid floating point value"},
  };
  for (const auto& c : cases) {
    ArithmeticParser parser;
    try {
      parser.CompileExpression(c.text);
      ADD_FAILURE() << c.text << " compiled";
    } catch (const EConvertError& error) {
      EXPECT_STREQ(error.what(), c.message);
    }
    // A compile that throws must leave no half-built expression behind.
    EXPECT_FALSE(parser.HasCompiledExpression());
  }
}

TEST(ParserFolding, ConstantSubtreesBecomeOneConstant) {
  int32_t x = 5;
  // The counts are compiled records. SHOUT('a') & SHOUT(s) has four unfolded: 'a', SHOUT, s,
  // SHOUT. Folding merges the first two into one constant and leaves three, because s can change
  // between evaluations.
  const struct {
    const char* text;
    int folded_records;
    int unfolded_records;
  } cases[] = {
      {"'a' & 'b'", 1, 2},            // a text function of constants folds
      {"SHOUT('a') & 'b'", 1, 3},     // so does a nested one
      {"1.5 + 2.5", 1, 3},            // floats fold
      {"2 + 3", 3, 3},                // integers have no folded constant: left as they are
      {"SHOUT('a') & SHOUT(s)", 3, 4},  // only the constant half folds
      {"x + 1", 3, 3},
  };
  const char* s = "v";
  for (const auto& c : cases) {
    for (const bool fold : {true, false}) {
      ArithmeticParser parser;
      parser.AddIntegerVariable("x", &x);
      // The parser receives the address of the pointer, and a length of -1 means that the text
      // runs to its terminating zero.
      parser.AddStringVariable("s", &s, -1);
      parser.SetFoldConstantsEnabled(fold);
      parser.CompileExpression(c.text);
      EXPECT_EQ(parser.CompiledRecordCount(), fold ? c.folded_records : c.unfolded_records)
          << c.text << (fold ? " folded" : " unfolded");
    }
  }
}

// A folded text is the computed value itself: one that starts and ends with
// the same quote keeps its quotes, as it does when evaluated unfolded.
TEST(ParserFolding, FoldedTextKeepsQuotesItComputed) {
  for (const bool fold : {true, false}) {
    ArithmeticParser parser;
    parser.SetFoldConstantsEnabled(fold);
    // The operands are the texts " and x", which join to "x" with both quotes. Reading that value
    // as a literal again would strip them and leave a bare x.
    parser.CompileExpression("'\"' & 'x\"'");
    EXPECT_EQ(parser.TextValue(), "\"x\"") << (fold ? "folded" : "unfolded");
  }
}

TEST(ParserWords, RedefiningAVariableRedirectsTheCompiledExpression) {
  ArithmeticParser parser;
  int32_t first = 1, second = 10;
  parser.AddIntegerVariable("x", &first);
  // The variable was added as "x" and is found as "X": word lookup ignores case.
  parser.CompileExpression("X + 1");
  EXPECT_EQ(parser.IntegerValue(), 2);
  // Redefining a word in use is allowed, and the compiled expression follows it without a
  // recompile: 10 + 1 = 11. After that, writing to the old variable has no effect.
  parser.AddIntegerVariable("x", &second);
  EXPECT_EQ(parser.IntegerValue(), 11);
  first = 100;
  EXPECT_EQ(parser.IntegerValue(), 11);
}

// The old word, which holds the fixed length, is freed by the swap: the
// compiled node must read the new word's length (caught by ASan otherwise).
TEST(ParserWords, RedefiningAFixedLengthTextReadsTheNewLength) {
  ArithmeticParser parser;
  const char* first = "abcdef";
  const char* second = "uvwxyz";
  // With a length of 3 only "abc" is read, although the text goes on. The expression is compiled
  // once, and each redefinition below changes the address and the length together.
  parser.AddStringVariable("s", &first, 3);
  parser.CompileExpression("SHOUT(s)");
  EXPECT_EQ(parser.TextValue(), "abc!");
  parser.AddStringVariable("s", &second, 2);
  EXPECT_EQ(parser.TextValue(), "uv!");
  parser.AddStringVariable("s", &first, -1);
  EXPECT_EQ(parser.TextValue(), "abcdef!");
}

TEST(ParserWords, MaintenanceRefusals) {
  ArithmeticParser parser;
  int32_t x = 1;
  parser.AddIntegerVariable("x", &x);
  parser.CompileExpression("x + 1");
  try {
    // A null replacement means removal. It is refused while an expression is compiled, since that
    // expression may still use the word.
    parser.ReplaceNamedWord("x", nullptr);
    ADD_FAILURE() << "removed a word of a compiled expression";
  } catch (const std::runtime_error& error) {
    EXPECT_STREQ(error.what(), "Cannot undefine function/variable while expression present");
  }
  try {
    // PICK takes one argument and a variable takes none, so the swap would break calls that were
    // compiled against the function.
    parser.AddIntegerVariable("pick", &x);
    ADD_FAILURE() << "replaced a function by a variable";
  } catch (const std::runtime_error& error) {
    EXPECT_STREQ(error.what(), "Cannot replace variable/function MaxFunctionArg doesn't match");
  }
  // Both refusals left the table and the expression as they were: x + 1 is still 2.
  EXPECT_EQ(parser.IntegerValue(), 2);

  // Once nothing is compiled the same removal succeeds, and x becomes an unknown name.
  parser.ClearCompiled();
  parser.ReplaceNamedWord("x", nullptr);
  EXPECT_THROW(parser.CompileExpression("x + 1"), EParserException);

  try {
    // The argument count is checked when the word is built, before it gets near a table.
    TFunction::Named("SEVEN", "IIIIIII", 1, vkInteger, &One);
    ADD_FAILURE() << "a function of seven arguments";
  } catch (const EParserException& error) {
    EXPECT_STREQ(error.what(), "Too many arguments");
  }
}

TEST(ParserWords, WordTableKeepsOverloadsInReverseRegistrationOrder) {
  ArithmeticParser parser;
  TExpressList& table = parser.WordTable();
  int index = 0;
  // An assertion and not an expectation, because the lines below use the index. The search ignores
  // case and lands on the first entry of the equal names.
  ASSERT_TRUE(table.FindKey("Pick", index));
  // "I" was registered first and "F" second, yet "F" stands in front. This order lets a later
  // registration of the same signature win.
  EXPECT_EQ(table.At(index)->ArgTypes(), "F");
  EXPECT_EQ(table.At(index + 1)->ArgTypes(), "I");
  // The search is for the word object itself: a search by name would stop at the first PICK.
  EXPECT_EQ(table.IndexOfItem(table.At(index + 1)), index + 1);
  EXPECT_FALSE(table.FindKey("pickle", index));
  // Lookup by name relies on a sorted table. Neighbours may compare equal, because overloads share
  // a name.
  for (int i = 1; i < table.Count(); ++i)
    EXPECT_LE(table.Compare(table.At(i - 1)->Name(), table.At(i)->Name()), 0) << i;
}

TEST(ParserErrors, SyntaxAndArgumentErrorsNameTheFault) {
  // Messages quote function names in lower case whatever the expression wrote. Mixing 1 and 1.5 is
  // a type mismatch because this vocabulary has only "II" and "FF" additions and converts nothing.
  const struct {
    const char* text;
    const char* message;
  } cases[] = {
      {"(1 + 2", "Unequal brackets"},
      {"1 + 2)", "Unequal brackets"},
      {"()", "Empty brackets ()"},
      {"PICK()", "Empty brackets ()"},
      {"1 + (", "Unequal brackets"},
      {"x y", "Missing operator between 'x' and 'y'"},
      {"1 'a'", "Missing operator between '1' and ''a''"},
      {"(1)(2)", "Missing operator between )("},
      {"(1) 2", "Missing operator between ) and constant/variable"},
      {"1 (2)", "Missing operator between constant/variable and ("},
      {"x PICK(1)", "Missing operator between 'x' and 'pick'"},
      {"(1) PICK(1)", "Missing operator between ')' and 'pick'"},
      {"PICK 1", "Function 'pick' must be followed by ("},
      {",", "Operand/function missing"},
      {"1 , 2", "Operand/function missing"},
      {"   ", "Operand/function missing"},
      {"PICK(1,)", "Operand/function missing"},
      {"1 +", "Function or operand has too few arguments"},
      {"* 2", "Function or operand has too few arguments"},
      {"PICK(1, 2)", "Function or operand has too many arguments"},
      {"PICK('a')", "Argument type mismatch"},
      {"1 + 1.5", "Argument type mismatch"},
      {"1.5 + 1", "Argument type mismatch"},
      {"'a' * 2", "Argument type mismatch"},
      {"1 + z", "Unknown variable 'z' found."},
  };
  for (const auto& c : cases) {
    ArithmeticParser parser;
    // x and y are defined so that "x y" fails for its missing operator and not for an unknown
    // name.
    int32_t x = 1, y = 2;
    parser.AddIntegerVariable("x", &x);
    parser.AddIntegerVariable("y", &y);
    try {
      parser.CompileExpression(c.text);
      ADD_FAILURE() << c.text << " compiled";
    } catch (const EParserException& error) {
      EXPECT_STREQ(error.what(), c.message) << c.text;
    }
    EXPECT_FALSE(parser.HasCompiledExpression()) << c.text;
    EXPECT_EQ(parser.ExpressionType(), vkUnknown) << c.text;
  }
}

TEST(ParserErrors, DeepExpressionsAreRefusedNotOverflowingTheStack) {
  // Two kinds of depth: calls nested in arguments, and bracketed right operands as in 1 + (1 +
  // (1)). In the second, each bracket holds an operator, so none of them can be dropped as
  // redundant.
  std::string nested, brackets = "1";
  for (int i = 0; i < 5000; ++i) nested += "PICK(";
  nested += "1";
  for (int i = 0; i < 5000; ++i) nested += ")";
  for (int i = 0; i < 5000; ++i) brackets = "1 + (" + brackets + ")";
  for (const std::string& text : {nested, brackets}) {
    ArithmeticParser parser;
    try {
      parser.CompileExpression(text);
      ADD_FAILURE() << "compiled";
    } catch (const EParserException& error) {
      EXPECT_STREQ(error.what(), "Expression nested too deeply");
    }
  }
  // Brackets around the whole expression are removed, however many.
  ArithmeticParser parser;
  parser.CompileExpression(std::string(2000, '(') + "4" + std::string(2000, ')'));
  EXPECT_EQ(parser.IntegerValue(), 4);
}

// Only nesting counts toward the depth limit: a flat chain of operators of
// one precedence, however long, is no nesting. Each compile step walks such
// a chain without recursing along it, so long chains leave the stack alone.
TEST(ParserChains, AFlatChainOfAnyLengthCompilesAndEvaluates) {
  for (const int terms : {257, 5000, 200000}) {
    // Names the chain length in failure messages, in place of a text of up to hundreds of
    // thousands of characters.
    SCOPED_TRACE(terms);
    std::string constants = "1", with_variable = "x";
    for (int i = 1; i < terms; ++i) constants += "+1";
    // Odd steps add 1 and even steps subtract it, so they cancel in pairs. 257 terms make 256
    // steps and leave x unchanged; 5000 terms make 4999 steps and leave x + 1.
    for (int i = 1; i < terms; ++i) with_variable += i % 2 ? "+1" : "-1";
    ArithmeticParser parser;
    // Integer constants do not fold, so the whole chain is still there to be evaluated.
    parser.CompileExpression(constants);
    EXPECT_EQ(parser.IntegerValue(), terms);
    int32_t x = 10;
    // A new word may be added while another expression is still compiled; only removal is refused.
    parser.AddIntegerVariable("x", &x);
    parser.CompileExpression(with_variable);
    EXPECT_EQ(parser.IntegerValue(), 10 + (terms - 1) % 2);
    x = 20;
    EXPECT_EQ(parser.IntegerValue(), 20 + (terms - 1) % 2);
  }
  // Nesting inside a long chain still counts only its own depth.
  std::string mixed = "1";
  // 3000 bracketed products lie side by side, each one level deep, and add 6 apiece: 1 + 3000 * 6
  // = 18001.
  for (int i = 0; i < 3000; ++i) mixed += "+(2*3)";
  ArithmeticParser parser;
  parser.CompileExpression(mixed);
  EXPECT_EQ(parser.IntegerValue(), 1 + 3000 * 6);
}

TEST(ParserBuffers, TextGrowsInStepsOfThirtyTwo) {
  // The size counts four spare bytes beyond the text: 28 + 4 just fills 32, while 29 + 4 = 33
  // forces the next step, 64. The text written before must survive that growth.
  TValueBuffer buffer;
  buffer.Allocate();
  EXPECT_EQ(buffer.Size(), 32u);
  const std::string text(28, 'x');
  buffer.AppendBytes(text.data(), text.size());  // 28 + 4 of headroom fit
  EXPECT_EQ(buffer.Size(), 32u);
  buffer.AppendBytes("y", 1);  // 29 + 4 do not
  EXPECT_EQ(buffer.Size(), 64u);
  EXPECT_EQ(buffer.Text(), text + "y");
  // Writing restarts at the beginning, and nothing of the earlier 29 characters shows after the
  // new text.
  buffer.Rewind();
  buffer.AppendBytes("z", 1);
  EXPECT_EQ(buffer.Text(), "z");
}

}  // namespace
}  // namespace pagorix::dbf
