// Tree building, argument checking and constant folding of
// TCustomExpressionParser.
#include <cassert>

#include "dbf/Dbf_PrsCore.h"
#include "dbf/Dbf_Str.h"

namespace pagorix::dbf {

namespace {

bool IsKind(const TExprWord* word, TValueKind kind) { return word->ValueType() == kind; }

// The ")" that closes the "(" at `open`; tokens.size() when there is none.
size_t MatchingBracket(const TExprCollection& tokens, size_t open) {
  int depth = 0;
  for (size_t i = open; i < tokens.size(); ++i) {
    if (IsKind(tokens[i], vkLeftBracket)) ++depth;
    if (IsKind(tokens[i], vkRightBracket) && --depth == 0) return i;
  }
  return tokens.size();
}

void RemoveOuterBrackets(TExprCollection& tokens) {
  while (tokens.size() >= 2 && IsKind(tokens.front(), vkLeftBracket) &&
         MatchingBracket(tokens, 0) == tokens.size() - 1) {
    tokens.pop_back();
    tokens.erase(tokens.begin());
  }
}

// The first function word from `from` on that is not inside brackets
// opened after `from`; tokens.size() when there is none.
size_t FindNextFunction(const TExprCollection& tokens, size_t from) {
  int depth = 0;
  for (size_t i = from; i < tokens.size(); ++i) {
    if (IsKind(tokens[i], vkLeftBracket)) ++depth;
    if (IsKind(tokens[i], vkRightBracket)) --depth;
    if (depth <= 0 && tokens[i]->IsFunctionWord()) return i;
  }
  return tokens.size();
}

TExprCollection Slice(const TExprCollection& tokens, size_t begin, size_t end) {
  return TExprCollection(tokens.begin() + static_cast<ptrdiff_t>(begin), tokens.begin() + static_cast<ptrdiff_t>(end));
}

// Marks every node whose subtree names a variable, in one pass without
// recursion (children before their parents).
void MarkVariables(TEvalRecord& root) {
  std::vector<std::pair<TEvalRecord*, bool>> stack = {{&root, false}};
  while (!stack.empty()) {
    auto [record, children_done] = stack.back();
    stack.pop_back();
    if (!children_done) {
      stack.push_back({record, true});
      for (const std::unique_ptr<TEvalRecord>& arg : record->arg_records)
        if (arg) stack.push_back({arg.get(), false});
      continue;
    }
    record->has_variable = record->word && record->word->IsVariableOperand();
    for (const std::unique_ptr<TEvalRecord>& arg : record->arg_records)
      if (arg && arg->has_variable) record->has_variable = true;
  }
}

// The nodes down the first arguments from `root`, root first. A chain of
// operators of one precedence (1 + 1 + ... + 1) grows the tree along its
// first arguments only; the steps after tree building walk this chain in a
// loop and recurse only into the other arguments, which are nested no
// deeper than BuildTree allows.
std::vector<TEvalRecord*> FirstArgumentChain(TEvalRecord& root) {
  std::vector<TEvalRecord*> chain;
  for (TEvalRecord* record = &root; record; record = record->arg_records[0].get()) chain.push_back(record);
  return chain;
}

}  // namespace

// Each pass makes one node for the next function at depth 0, whose left
// operand is the tree of the passes before and whose right operand runs up
// to the next function of the same or a looser precedence.
std::unique_ptr<TEvalRecord> TCustomExpressionParser::BuildTree(TExprCollection tokens, int depth) {
  if (depth > kMaxExpressionDepth) throw EParserException(str::kExpressionTooDeep);
  std::unique_ptr<TEvalRecord> current;
  size_t index = 0;
  RemoveOuterBrackets(tokens);
  do {
    auto record = std::make_unique<TEvalRecord>();
    size_t slot = 0;
    // Only nesting (a bracket, a function's arguments, a right operand of
    // tighter precedence) deepens the recursion and counts toward the
    // depth limit; a chain of operators of one precedence is built here,
    // each pass taking the tree so far as its first argument.
    const auto add_argument = [&](std::unique_ptr<TEvalRecord> arg) {
      if (slot >= record->arg_records.size()) throw EParserException(str::kTooManyFunctionArguments);
      record->arg_records[slot++] = std::move(arg);
    };
    if (current) add_argument(std::move(current));

    if (tokens.size() == 1) {
      TExprWord* word = tokens[0];
      // Brackets and separators are no expression of their own.
      if (!word->IsOperandWord() && !word->IsFunctionWord()) throw EParserException(str::kOperandMissing);
      record->word = word;
      record->handler = word->Handler();
      if (word->IsOperandWord()) {
        record->value = word->ValuePointer();
        if (word->FixedLength() >= 0) record->fixed_length = word->FixedLengthPointer();
      }
      return record;
    }

    const size_t function = FindNextFunction(tokens, index);
    if (function >= tokens.size()) throw EParserException(str::kOperandMissing);
    TExprWord* word = tokens[function];
    record->word = word;
    record->handler = word->Handler();

    size_t end = function;
    if (!word->IsInfixOperator()) {
      if (function != index) throw EParserException(FormatMessage(str::kMissingOperatorBetween, tokens[function - 1]->Name(), word->Name()));
      if (function + 1 >= tokens.size() || !IsKind(tokens[function + 1], vkLeftBracket))
        throw EParserException(FormatMessage(str::kMissingArgumentBrackets, word->Name()));
      end = MatchingBracket(tokens, function + 1);
      if (end >= tokens.size()) throw EParserException(str::kUnequalBrackets);
      int level = 0;
      size_t piece = function + 2;
      for (size_t i = function + 1; i <= end; ++i) {
        if (IsKind(tokens[i], vkLeftBracket)) ++level;
        if (IsKind(tokens[i], vkRightBracket)) --level;
        const bool separator = level == 1 && IsKind(tokens[i], vkComma);
        if (separator || i == end) {
          add_argument(BuildTree(Slice(tokens, piece, i), depth + 1));
          piece = i + 1;
        }
      }
    } else if (index == 0 && function > 0) {
      add_argument(BuildTree(Slice(tokens, 0, function), depth + 1));
    }

    size_t stop = end;
    do {
      stop = FindNextFunction(tokens, stop + 1);
    } while (stop < tokens.size() && PrecedenceOf(*tokens[stop]) < PrecedenceOf(*word));
    if (stop > end + 1) add_argument(BuildTree(Slice(tokens, end + 1, stop), depth + 1));

    current = std::move(record);
    index = stop;
  } while (index < tokens.size());
  return current;
}

void TCustomExpressionParser::CheckArguments(TEvalRecord& root) const {
  const std::vector<TEvalRecord*> chain = FirstArgumentChain(root);
  for (auto it = chain.rbegin(); it != chain.rend(); ++it) CheckNodeArguments(**it);
}

// Tries the words of the node's name in word-table order until one takes
// the arguments; reports how the last one refused them. The arguments are
// checked first (the first one already is, as the chain is checked from
// its end).
void TCustomExpressionParser::CheckNodeArguments(TEvalRecord& record) const {
  if (record.arguments_checked) return;
  enum { kOk, kTypeMismatch, kTooFew, kTooMany } state;
  for (;;) {
    const TExprWord* word = record.word;
    const std::string types = word->ArgTypes();
    state = kOk;
    int i = 0;
    for (; i < word->MaxFunctionArg() && record.arg_records[static_cast<size_t>(i)] && state == kOk; ++i) {
      TEvalRecord& arg = *record.arg_records[static_cast<size_t>(i)];
      if (!arg.arguments_checked) CheckArguments(arg);
      const TValueKind wanted = static_cast<size_t>(i) < types.size() ? TypeOfChar(types[static_cast<size_t>(i)]) : vkUnknown;
      if (arg.word->ValueType() != wanted) state = kTypeMismatch;
    }
    // Counted over the arguments given, so that a mismatch in an early
    // argument is reported as a mismatch.
    const int given = record.ArgRecordCount();
    if (given < word->MinFunctionArg()) state = kTooFew;
    if (given > word->MaxFunctionArg()) state = kTooMany;
    if (state == kOk) {
      record.arguments_checked = true;
      return;
    }

    const int position = word_table_.IndexOfItem(word);
    if (position < 0 || position + 1 >= word_table_.Count()) break;
    TExprWord* next = word_table_.At(position + 1);
    if (word_table_.Compare(next->Name(), word->Name()) != 0) break;
    record.word = next;
    record.handler = next->Handler();
  }
  switch (state) {
    case kTooFew: throw EParserException(str::kTooFewArguments);
    case kTypeMismatch: throw EParserException(str::kArgumentTypeMismatch);
    default: throw EParserException(str::kTooManyFunctionArguments);
  }
}

// A function of constants only is evaluated once, here, and becomes a
// constant leaf. Only kinds a constant word exists for are folded.
std::unique_ptr<TEvalRecord> TCustomExpressionParser::FoldConstants(std::unique_ptr<TEvalRecord> record) {
  MarkVariables(*record);
  return FoldMarked(std::move(record));
}

std::unique_ptr<TEvalRecord> TCustomExpressionParser::FoldMarked(std::unique_ptr<TEvalRecord> record) {
  if (!record->has_variable) return FoldSubtree(std::move(record));
  // Down the chain of first arguments while they name a variable; the
  // other arguments are folded on their own.
  for (TEvalRecord* node = record.get(); node;) {
    for (size_t i = 1; i < node->arg_records.size(); ++i)
      if (node->arg_records[i]) node->arg_records[i] = FoldMarked(std::move(node->arg_records[i]));
    std::unique_ptr<TEvalRecord>& first = node->arg_records[0];
    if (!first) break;
    if (!first->has_variable) {
      first = FoldSubtree(std::move(first));
      break;
    }
    node = first.get();
  }
  return record;
}

std::unique_ptr<TEvalRecord> TCustomExpressionParser::FoldSubtree(std::unique_ptr<TEvalRecord> record) {
  if (record->word->IsOperandWord()) return record;
  const TValueKind kind = record->word->ValueType();
  if (kind != vkBoolean && kind != vkFloat && kind != vkString) return record;

  ClearList();
  LinkRecords(std::move(record), result_);
  Evaluate();
  TExprWord* constant = nullptr;
  switch (kind) {
    case vkBoolean: {
      const bool value = result_.Fixed<uint8_t>() != 0;
      constant = owned_constants_.Add(std::make_unique<TBooleanConstant>(value ? "true" : "false", value));
      break;
    }
    case vkFloat: {
      const double value = result_.Fixed<double>();
      constant = owned_constants_.Add(std::make_unique<TFloatConstant>(std::to_string(value), value));
      break;
    }
    default:
      // The computed text is taken as it is: a text that happens to start
      // and end with the same quote keeps its quotes.
      constant = owned_constants_.Add(std::make_unique<TStringConstant>(result_.Text(), TStringConstant::kValue));
      break;
  }
  ClearList();

  auto leaf = std::make_unique<TEvalRecord>();
  leaf->word = constant;
  leaf->handler = constant->Handler();
  leaf->value = constant->ValuePointer();
  return leaf;
}

}  // namespace pagorix::dbf
