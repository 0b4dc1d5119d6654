#include "dbf/Dbf_PrsCore.h"

#include <cassert>

#include "dbf/Dbf_Str.h"

namespace pagorix::dbf {

TCustomExpressionParser::TCustomExpressionParser() {
  owned_constants_.Reserve(10);
  word_table_.Reserve(30);
  result_.Allocate();
}

TCustomExpressionParser::~TCustomExpressionParser() { ClearList(); }

void TCustomExpressionParser::CompileExpression(std::string_view text) {
  if (text.empty()) return;
  try {
    TExprCollection tokens = Tokenize(text);
    CheckSyntax(tokens);
    std::unique_ptr<TEvalRecord> root = BuildTree(std::move(tokens), 0);
    CheckArguments(*root);
    if (fold_constants_) root = FoldConstants(std::move(root));
    ClearList();
    LinkRecords(std::move(root), result_);
  } catch (...) {
    ClearList();
    throw;
  }
}

void TCustomExpressionParser::Evaluate() {
  for (const std::unique_ptr<TEvalRecord>& record : records_) {
    if (record->reset_output) record->output->Rewind();
    // A node whose word was swapped for one without a routine writes nothing.
    if (record->handler) record->handler(*record);
  }
}

TValueKind TCustomExpressionParser::ExpressionType() const {
  if (records_.empty() || !records_.back()->word) return vkUnknown;
  return records_.back()->word->ValueType();
}

void TCustomExpressionParser::ClearCompiled() { ClearList(); }

void TCustomExpressionParser::ClearList() {
  records_.clear();
  result_.Rewind();
  result_.ForgetWriters();
  // Nothing compiled reads as empty text, never as a stale value.
  result_.AppendBytes(nullptr, 0);
  result_.Rewind();
}

// ---------------------------------------------------------------- linking

// Arguments are linked before the node that uses them (post-order), each
// into a fresh buffer of its own; a node without a routine passes its
// consumer's buffer on to its arguments and leaves the list.
//
// A chain of first arguments (a long run of operators of one precedence)
// is linked in a loop, from its end up, so that no recursion follows it;
// the other arguments are nested no deeper than tree building allows.
void TCustomExpressionParser::LinkRecords(std::unique_ptr<TEvalRecord> record, TValueBuffer& output) {
  if (!record->handler) {
    for (std::unique_ptr<TEvalRecord>& arg : record->arg_records)
      if (arg) LinkRecords(std::move(arg), output);
    return;
  }
  // Down the chain: each node claims its output and gives its first
  // argument a buffer of its own.
  std::vector<std::unique_ptr<TEvalRecord>> chain;
  TValueBuffer* out = &output;
  for (;;) {
    record->reset_output = out->ClaimFirstWriter();
    record->output = out;
    std::unique_ptr<TEvalRecord>& first = record->arg_records[0];
    const bool follows = first && first->handler;
    if (follows) {
      record->arg_kinds[0] = first->word->ValueType();
      record->arg_buffers[0].Allocate();
      out = &record->arg_buffers[0];
    }
    std::unique_ptr<TEvalRecord> next = follows ? std::move(first) : nullptr;
    chain.push_back(std::move(record));
    if (!next) break;
    record = std::move(next);
  }
  // Up the chain: each node's other arguments, then the node (post-order).
  for (auto it = chain.rbegin(); it != chain.rend(); ++it) {
    TEvalRecord& node = **it;
    for (size_t i = 0; i < node.arg_records.size(); ++i) {
      std::unique_ptr<TEvalRecord>& arg = node.arg_records[i];
      if (!arg) continue;
      node.arg_kinds[i] = arg->word->ValueType();
      node.arg_buffers[i].Allocate();
      LinkRecords(std::move(arg), node.arg_buffers[i]);
    }
    records_.push_back(std::move(*it));
  }
}

// ---------------------------------------------------------------- word table

TExprWord* TCustomExpressionParser::FindWord(std::string_view name) const {
  int index = 0;
  return word_table_.FindKey(name, index) ? word_table_.At(index) : nullptr;
}

void TCustomExpressionParser::AddIntegerVariable(std::string_view name, const int32_t* storage) {
  StoreWord(std::make_unique<TIntegerVariable>(name, storage));
}
void TCustomExpressionParser::AddSmallIntVariable(std::string_view name, const int16_t* storage) {
  StoreWord(std::make_unique<TSmallIntVariable>(name, storage));
}
void TCustomExpressionParser::AddLargeIntVariable(std::string_view name, const int64_t* storage) {
  StoreWord(std::make_unique<TLargeIntVariable>(name, storage));
}
void TCustomExpressionParser::AddDateTimeVariable(std::string_view name, const double* storage) {
  StoreWord(std::make_unique<TDateTimeVariable>(name, storage));
}
void TCustomExpressionParser::AddBooleanVariable(std::string_view name, const bool* storage) {
  StoreWord(std::make_unique<TBooleanVariable>(name, storage));
}
void TCustomExpressionParser::AddFloatVariable(std::string_view name, const double* storage) {
  StoreWord(std::make_unique<TFloatVariable>(name, storage));
}
void TCustomExpressionParser::AddStringVariable(std::string_view name, const char* const* text,
                                                int32_t fixed_length) {
  StoreWord(std::make_unique<TStringVariable>(name, text, fixed_length));
}

void TCustomExpressionParser::StoreWord(std::unique_ptr<TExprWord> word) {
  assert(word && "StoreWord: a word is given");
  int index = 0;
  if (word_table_.FindKey(word->Name(), index)) {
    SwapWord(word_table_.At(index), word.get());
    word_table_.DisposeAt(index);
  }
  word_table_.InsertItem(std::move(word));
}

void TCustomExpressionParser::ReplaceNamedWord(std::string_view name, std::unique_ptr<TExprWord> word) {
  if (!word && HasCompiledExpression()) throw std::runtime_error(str::kCannotUndefineWord);
  int index = 0;
  if (word_table_.FindKey(name, index)) {
    if (word) SwapWord(word_table_.At(index), word.get());
    word_table_.DisposeAt(index);
  }
  if (word) word_table_.InsertItem(std::move(word));
}

// A record that read the old word's value reads the new word's from now
// on. The fixed length of a text variable is re-pointed as well: the old
// word, which holds it, is freed after the swap.
void TCustomExpressionParser::SwapWord(TExprWord* old_word, TExprWord* new_word) {
  assert(old_word && new_word && "SwapWord: both words are given");
  if (old_word->MaxFunctionArg() != new_word->MaxFunctionArg()) throw std::runtime_error(str::kCannotReplaceWord);
  const void* old_value = old_word->ValuePointer();
  for (const std::unique_ptr<TEvalRecord>& record : records_) {
    if (record->word == old_word) {
      record->word = new_word;
      record->handler = new_word->Handler();
      record->value = new_word->ValuePointer();
      record->fixed_length = new_word->FixedLength() >= 0 ? new_word->FixedLengthPointer() : nullptr;
    } else if (old_value && record->value == old_value) {
      record->value = new_word->ValuePointer();
    }
  }
}

}  // namespace pagorix::dbf
