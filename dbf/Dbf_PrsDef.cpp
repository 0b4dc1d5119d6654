/*
 * Implements the run-time half of the expression engine: growable value buffers, record teardown,
 * the handlers that copy operand values, and the construction of words. A word is built with its
 * handler. When that handler runs for a record, it reads through the record's value pointer and
 * writes into the output buffer. Fixed-size values leave the write position alone, while text
 * advances it, so a later text producer continues where the last one stopped.
 */
#include "dbf/Dbf_PrsDef.h"

#include <algorithm>
#include <cassert>
#include <charconv>
#include <cmath>
#include <vector>

#include "dbf/Dbf_Common.h"
#include "dbf/Dbf_Str.h"

namespace pagorix::dbf {

TValueKind TypeOfChar(char letter) {
  switch (letter) {
    case 'B': return vkBoolean;
    case 'I': return vkInteger;
    case 'J': return vkSmallInt;
    case 'L': return vkLargeInt;
    case 'F': return vkFloat;
    case 'D': return vkDateTime;
    case 'S': return vkString;
    default: return vkUnknown;
  }
}

// ---------------------------------------------------------------- value buffers

void TValueBuffer::Allocate() {
  data_ = std::make_unique<uint8_t[]>(kGrain);
  size_ = kGrain;
  position_ = 0;
}

void TValueBuffer::EnsureRoom(size_t extra) {
  const size_t needed = extra + position_;
  if (size_ < needed) Grow(needed);
}

// The new size is the next multiple of kGrain above `needed`, so a text that
// grows by a few bytes at a time does not reallocate on every append.
void TValueBuffer::Grow(size_t needed) {
  // Always strictly above `needed`: 31 gives 32, but 32 gives 64.
  const size_t new_size = needed / kGrain * kGrain + kGrain;
  auto block = std::make_unique<uint8_t[]>(new_size);
  // The whole old block is copied, not just the bytes before the write position, because a
  // fixed-size value does not advance that position.
  if (data_) std::memcpy(block.get(), data_.get(), std::min(new_size, size_));
  data_ = std::move(block);
  size_ = new_size;
}

void TValueBuffer::AppendBytes(const void* source, size_t length) {
  uint8_t* target = AppendUninitialized(length);
  // Empty text may come with a null source, which memcpy must not be given even for zero bytes.
  if (length) std::memcpy(target, source, length);
}

uint8_t* TValueBuffer::AppendUninitialized(size_t length) {
  // The headroom guarantees a place for the zero byte. In a rewound 32-byte buffer, 28 bytes need
  // 32 and fit; 29 need 33, so it grows to 64. The returned pointer holds only until the next
  // growth.
  EnsureRoom(length + kHeadroom);
  uint8_t* target = data_.get() + position_;
  position_ += length;
  data_[position_] = 0;
  return target;
}

void TValueBuffer::WriteFixed(const void* source, size_t length) {
  EnsureRoom(length);
  std::memcpy(data_.get() + position_, source, length);
}

std::string_view TValueBuffer::Text() const {
  if (!data_) return {};
  const char* text = reinterpret_cast<const char*>(data_.get());
  // The search is bounded by the block size, since a fixed-size value may contain no zero byte.
  const void* zero = std::memchr(text, 0, size_);
  return std::string_view(text, zero ? static_cast<size_t>(static_cast<const char*>(zero) - text) : size_);
}

TEvalRecord::~TEvalRecord() {
  std::vector<std::unique_ptr<TEvalRecord>> pending;
  for (std::unique_ptr<TEvalRecord>& arg : arg_records)
    if (arg) pending.push_back(std::move(arg));
  while (!pending.empty()) {
    // By the time this record is destroyed its arguments have moved to `pending`, so its own
    // destructor finds nothing to free and the call depth stays constant.
    std::unique_ptr<TEvalRecord> record = std::move(pending.back());
    pending.pop_back();
    for (std::unique_ptr<TEvalRecord>& arg : record->arg_records)
      if (arg) pending.push_back(std::move(arg));
  }
}

int TEvalRecord::ArgRecordCount() const {
  return static_cast<int>(std::count_if(arg_records.begin(), arg_records.end(), [](const auto& r) { return r != nullptr; }));
}

// ---------------------------------------------------------------- value handlers

namespace {

// The size is a template argument so that each width has its own function address, which
// IsValueHandler compares.
template <size_t N>
void CopyValue(TEvalRecord& record) {
  record.output->WriteFixed(record.value, N);
}

void AppendConstantText(TEvalRecord& record) {
  const char* text = static_cast<const char*>(record.value);
  record.output->AppendBytes(text, std::strlen(text));
}

void AppendVariableText(TEvalRecord& record) {
  // The text pointer is fetched at every evaluation, so the definer can move it without
  // recompiling.
  const char* text = *static_cast<const char* const*>(record.value);
  if (text)
    record.output->AppendBytes(text, std::strlen(text));
  else
    record.output->AppendBytes(nullptr, 0);
}

void AppendFixedText(TEvalRecord& record) {
  const char* text = *static_cast<const char* const*>(record.value);
  // No terminator is looked for, so the storage must hold at least this many bytes.
  const int32_t length = record.fixed_length ? *record.fixed_length : 0;
  if (text && length > 0)
    record.output->AppendBytes(text, static_cast<size_t>(length));
  else
    record.output->AppendBytes(nullptr, 0);
}

// A new value handler must be listed here, or its words will not count as operands.
bool IsValueHandler(TExprFunc handler) {
  return handler == &CopyValue<1> || handler == &CopyValue<2> || handler == &CopyValue<4> ||
         handler == &CopyValue<8> || handler == &AppendConstantText || handler == &AppendVariableText ||
         handler == &AppendFixedText;
}

std::string LowerCase(std::string_view text) {
  std::string result(text);
  // Only ASCII letters change, independent of the locale; other bytes pass through.
  for (char& c : result)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return result;
}

}  // namespace

TExprFunc CopyValueHandler(size_t size) {
  switch (size) {
    case 1: return &CopyValue<1>;
    case 2: return &CopyValue<2>;
    case 4: return &CopyValue<4>;
    case 8: return &CopyValue<8>;
    default: assert(false && "CopyValueHandler: values are 1, 2, 4 or 8 bytes"); return nullptr;
  }
}

// ---------------------------------------------------------------- words

TExprWord::TExprWord(std::string_view name, TExprFunc handler) : name_(LowerCase(name)), handler_(handler) {}

bool TExprWord::IsOperandWord() const { return IsValueHandler(handler_); }

TFloatConstant::TFloatConstant(std::string_view name, std::string_view text)
    : TConstant(name, vkFloat, &CopyValue<8>), value_(0) {
  if (text.empty()) return;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value_);
  // The whole text must be consumed: "1.5" passes, "1.5x" stops early and throws. The finite check
  // rejects "inf" and "nan", which from_chars accepts.
  if (error != std::errc() || end != text.data() + text.size() || !std::isfinite(value_))
    throw EConvertError(FormatMessage(str::kInvalidFloat, text));
}

TFloatConstant::TFloatConstant(std::string_view name, double value)
    : TConstant(name, vkFloat, &CopyValue<8>), value_(value) {}

namespace {
bool IsQuoted(std::string_view text) {
  // The length check keeps a lone quote character from serving as both opening and closing quote.
  return text.size() >= 2 && text.front() == text.back() && (text.front() == '\'' || text.front() == '"');
}
}  // namespace

// The name keeps the quotes and is lowered, while the value keeps its case: 'Ab' is named 'ab'
// with quotes and has the value Ab.
TStringConstant::TStringConstant(std::string_view text, TTextForm form)
    : TConstant(text, vkString, &AppendConstantText),
      value_(form == kLiteral && IsQuoted(text) ? text.substr(1, text.size() - 2) : text) {}

TIntegerConstant::TIntegerConstant(int32_t value)
    : TConstant(std::to_string(value), vkInteger, &CopyValue<4>), value_(value) {}

TBooleanConstant::TBooleanConstant(std::string_view name, bool value)
    : TConstant(name, vkBoolean, &CopyValue<1>), value_(value) {}

TStringVariable::TStringVariable(std::string_view name, const char* const* text, int32_t fixed_length)
    : TVariable(name, vkString, fixed_length < 0 ? &AppendVariableText : &AppendFixedText),
      text_(text),
      fixed_length_(fixed_length < 0 ? -1 : fixed_length) {
  assert(text != nullptr && "TStringVariable: storage for the text pointer is given");
}

std::string TStringVariable::TextValue() const {
  const char* text = *text_;
  if (!text) return {};
  return fixed_length_ < 0 ? std::string(text) : std::string(text, static_cast<size_t>(fixed_length_));
}

TFunction::TFunction(Key, std::string_view name, std::string_view arg_types, bool is_operator, int precedence,
                     int min_args, TValueKind result, TExprFunc routine, std::string_view description)
    : TExprWord(name, routine),
      is_operator_(is_operator),
      precedence_(precedence),
      min_args_(min_args),
      result_(result),
      arg_types_(arg_types),
      description_(description) {
  // The letter count becomes MaxFunctionArg, and a record has only kMaxFunctionArgs argument
  // slots.
  if (arg_types.size() > static_cast<size_t>(kMaxFunctionArgs)) throw EParserException(str::kTooManyArguments);
}

std::unique_ptr<TFunction> TFunction::Named(std::string_view name, std::string_view arg_types, int min_args,
                                            TValueKind result, TExprFunc routine, std::string_view description) {
  return std::make_unique<TFunction>(Key(), name, arg_types, false, 0, min_args, result, routine, description);
}

std::unique_ptr<TFunction> TFunction::Operator(std::string_view name, std::string_view arg_types, int precedence,
                                               TValueKind result, TExprFunc routine) {
  // An operator has no optional operands: "SS" makes both minimum and maximum 2.
  return std::make_unique<TFunction>(Key(), name, arg_types, true, precedence, static_cast<int>(arg_types.size()),
                                     result, routine, std::string_view());
}

int PrecedenceOf(const TExprWord& word) {
  const auto* function = dynamic_cast<const TFunction*>(&word);
  // A result of 0 does not tell a named function from a word that is no function.
  return function ? function->Precedence() : 0;
}

}  // namespace pagorix::dbf
