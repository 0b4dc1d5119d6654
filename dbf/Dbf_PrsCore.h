// TCustomExpressionParser: compiles an expression text once into a flat
// evaluation list and evaluates it as often as needed.
//
// Compiling runs these steps; each may fail with EParserException (or, for
// a malformed number, EConvertError):
//
//   Tokenize        text -> words (names from the word table; constants made)
//   CheckSyntax     bracket totals, neighbouring tokens, prefix signs
//   BuildTree       precedence; equal precedences associate to the left
//   CheckArguments  argument counts and kinds; overloads of a name are tried
//                   in word-table order (the one registered last first)
//   FoldConstants   constant subtrees are computed once
//   LinkRecords     post-order list; every node writes into its consumer's
//                   buffer, the root into the result buffer
//
// The core knows no table: a descendant registers its words in
// FillWordTable (called from its constructor) and may define a variable
// for an unknown name in ResolveUnknownName.
//
// Invariants:
//   (1) Every record of the evaluation list writes into a buffer owned by a
//       later record of the list, or into the result buffer.
//   (2) The first writer of each buffer rewinds it at every evaluation.
//   (3) Every word a record names lives in the word table or among the
//       parser's constants as long as the record does.
//
// Single-threaded; evaluations on one parser must not overlap.
#pragma once

#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "dbf/Dbf_PrsDef.h"
#include "dbf/Dbf_PrsSupp.h"

namespace pagorix::dbf {

// Deeper nesting is refused (kExpressionTooDeep): compiling recurses once
// per level of nesting (brackets, function arguments, operands of tighter
// precedence). A chain of operators of one precedence is no nesting: its
// length is not limited, and no compile step recurses along it.
inline constexpr int kMaxExpressionDepth = 256;

class TCustomExpressionParser {
 public:
  TCustomExpressionParser();
  virtual ~TCustomExpressionParser();
  TCustomExpressionParser(const TCustomExpressionParser&) = delete;
  TCustomExpressionParser& operator=(const TCustomExpressionParser&) = delete;

  // An empty text leaves the parser as it is. After a failure nothing is
  // compiled.
  void CompileExpression(std::string_view text);
  // Runs the evaluation list; the value is then in ResultBuffer().
  void Evaluate();

  // Replaces `old_word` by `new_word` in the compiled list. Throws
  // std::runtime_error when their MaxFunctionArg differ.
  virtual void SwapWord(TExprWord* old_word, TExprWord* new_word);
  virtual std::string GetExpressionText() const = 0;
  // The kind of the compiled expression; vkUnknown when none is compiled.
  virtual TValueKind ExpressionType() const;
  virtual void ClearCompiled();

  // Variables over storage the caller keeps alive while they are defined.
  void AddIntegerVariable(std::string_view name, const int32_t* storage);
  void AddSmallIntVariable(std::string_view name, const int16_t* storage);
  void AddLargeIntVariable(std::string_view name, const int64_t* storage);
  void AddDateTimeVariable(std::string_view name, const double* storage);
  void AddBooleanVariable(std::string_view name, const bool* storage);
  void AddFloatVariable(std::string_view name, const double* storage);
  void AddStringVariable(std::string_view name, const char* const* text, int32_t fixed_length);

  // Defines `word`, replacing the first word of its name (also in the
  // compiled list).
  void StoreWord(std::unique_ptr<TExprWord> word);
  // Replaces the first word named `name` by `word`, or removes it when
  // `word` is null; removing fails (std::runtime_error) while an expression
  // is compiled.
  void ReplaceNamedWord(std::string_view name, std::unique_ptr<TExprWord> word);

  // Zero-terminated text for vkString, otherwise the binary value at the start.
  const TValueBuffer& ResultBuffer() const { return result_; }
  bool HasCompiledExpression() const { return !records_.empty(); }
  // Nodes in the evaluation list.
  int CompiledRecordCount() const { return static_cast<int>(records_.size()); }

  TExpressList& WordTable() { return word_table_; }
  char HexPrefix() const { return hex_prefix_; }
  char ArgumentSeparator() const { return argument_separator_; }
  char DecimalPoint() const { return decimal_point_; }
  bool FoldConstantsEnabled() const { return fold_constants_; }
  void SetFoldConstantsEnabled(bool value) { fold_constants_ = value; }

 protected:
  // Registers brackets, the argument separator and the functions.
  virtual void FillWordTable() = 0;
  // May define a word named `name`; called for every token that is no word.
  virtual void ResolveUnknownName(std::string_view name) = 0;

 private:
  // Compile steps (Dbf_PrsLex.cpp, Dbf_PrsTree.cpp).
  TExprCollection Tokenize(std::string_view text);
  TExprWord* MakeConstant(std::string_view token);
  TExprWord* LookUpName(std::string_view token);
  void CheckSyntax(TExprCollection& tokens) const;
  std::unique_ptr<TEvalRecord> BuildTree(TExprCollection tokens, int depth);
  void CheckArguments(TEvalRecord& root) const;
  void CheckNodeArguments(TEvalRecord& record) const;
  std::unique_ptr<TEvalRecord> FoldConstants(std::unique_ptr<TEvalRecord> record);
  std::unique_ptr<TEvalRecord> FoldMarked(std::unique_ptr<TEvalRecord> record);
  std::unique_ptr<TEvalRecord> FoldSubtree(std::unique_ptr<TEvalRecord> record);
  void LinkRecords(std::unique_ptr<TEvalRecord> record, TValueBuffer& output);
  // Empties the evaluation list (the word table stays as it is).
  void ClearList();
  TExprWord* FindWord(std::string_view name) const;

  char hex_prefix_ = '$';
  char argument_separator_ = ',';
  char decimal_point_ = '.';
  bool fold_constants_ = true;
  TOCollection<TExprWord> owned_constants_;
  std::vector<std::unique_ptr<TEvalRecord>> records_;  // the evaluation list, post-order
  TValueBuffer result_;
  TExpressList word_table_;
};

}  // namespace pagorix::dbf
