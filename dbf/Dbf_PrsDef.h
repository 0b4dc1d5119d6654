// The expression engine's vocabulary: value kinds, the value buffers that
// nodes write into, evaluation records, and the words (constants, variables,
// brackets, the argument separator, functions and operators).
//
// Value representation in a buffer, by kind (type letter in brackets):
//
//   vkBoolean  (B)   1 byte, 0 = false
//   vkInteger  (I)   int32_t
//   vkSmallInt (J)   int16_t
//   vkLargeInt (L)   int64_t
//   vkFloat    (F)   double
//   vkDateTime (D)   double: days since 1899-12-30, the time as the fraction
//   vkString   (S)   bytes followed by a zero byte
//
// Fixed-size values stand at the start of their buffer; text is appended at
// the write position, so several producers can fill one buffer in turn.
#pragma once

#include <array>
#include <cstdint>
#include <cstring>
#include <memory>
#include <stdexcept>
#include <string>
#include <string_view>

namespace pagorix::dbf {

inline constexpr int kMaxFunctionArgs = 6;

enum TValueKind : uint8_t {
  vkBoolean,
  vkInteger,
  vkSmallInt,
  vkLargeInt,
  vkFloat,
  vkDateTime,
  vkString,
  vkLeftBracket,
  vkRightBracket,
  vkComma,
  vkUnknown,
};

// The kind of an argument type letter (upper case only); vkUnknown otherwise.
TValueKind TypeOfChar(char letter);

// A compile error of an expression.
class EParserException : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// A buffer that producers write into and its consumer reads. The consumer
// owns it; a producer holds a pointer to it, so a buffer that grows is seen
// at once by both.
class TValueBuffer {
 public:
  static constexpr size_t kGrain = 32;
  // AppendBytes keeps this much room past the text it writes.
  static constexpr size_t kHeadroom = 4;

  TValueBuffer() = default;
  TValueBuffer(const TValueBuffer&) = delete;
  TValueBuffer& operator=(const TValueBuffer&) = delete;

  // Gives the buffer its first block of kGrain zero bytes.
  void Allocate();
  bool Allocated() const { return data_ != nullptr; }
  const uint8_t* Data() const { return data_.get(); }
  size_t Size() const { return size_; }
  size_t Position() const { return position_; }
  void Rewind() { position_ = 0; }

  // Makes room for `extra` bytes at the write position.
  void EnsureRoom(size_t extra);
  // Appends `length` bytes and a zero byte after them (not counted).
  void AppendBytes(const void* source, size_t length);
  // Appends `length` bytes for the caller to fill, followed by a zero byte;
  // returns where they start.
  uint8_t* AppendUninitialized(size_t length);
  // Writes a fixed-size value at the write position, which stays.
  void WriteFixed(const void* source, size_t length);

  // The text at the start, up to its zero byte and never past the buffer.
  std::string_view Text() const;
  template <typename T>
  T Fixed() const {
    T value{};
    if (size_ >= sizeof(T)) std::memcpy(&value, data_.get(), sizeof(T));
    return value;
  }

  // Linking: true for the first producer that claims the buffer, which
  // rewinds it at every evaluation.
  bool ClaimFirstWriter() { return writers_++ == 0; }
  void ForgetWriters() { writers_ = 0; }

 private:
  void Grow(size_t needed);

  std::unique_ptr<uint8_t[]> data_;
  size_t size_ = 0;
  size_t position_ = 0;
  int32_t writers_ = 0;
};

class TExprWord;
struct TEvalRecord;
using TExprFunc = void (*)(TEvalRecord& record);

// One node of a compiled expression. While the tree exists a node owns its
// argument nodes; once linked, the parser's evaluation list owns every node
// and each node writes its value into its consumer's buffer.
struct TEvalRecord {
  TEvalRecord() { arg_kinds.fill(vkUnknown); }
  // Frees the argument nodes without recursing along them: a long chain of
  // operators makes a tree as tall as the chain is long.
  ~TEvalRecord();
  TEvalRecord(const TEvalRecord&) = delete;
  TEvalRecord& operator=(const TEvalRecord&) = delete;

  int ArgRecordCount() const;
  // At evaluation: whether argument `i` was given.
  bool HasArg(int i) const { return arg_kinds[static_cast<size_t>(i)] != vkUnknown; }
  const TValueBuffer& Arg(int i) const { return arg_buffers[static_cast<size_t>(i)]; }

  TExprFunc handler = nullptr;
  TExprWord* word = nullptr;
  TValueBuffer* output = nullptr;  // the consumer's buffer
  bool reset_output = false;       // first writer of `output`
  // An operand's value, and the fixed length of a fixed-length text variable.
  const void* value = nullptr;
  const int32_t* fixed_length = nullptr;
  // A function's argument values, with their kinds (vkUnknown: not given).
  std::array<TValueBuffer, kMaxFunctionArgs> arg_buffers;
  std::array<TValueKind, kMaxFunctionArgs> arg_kinds;
  std::array<std::unique_ptr<TEvalRecord>, kMaxFunctionArgs> arg_records;
  // Compile steps: the arguments were checked; the subtree names a variable.
  bool arguments_checked = false;
  bool has_variable = false;
};

// Base of everything the tokenizer produces. Names are kept in lower case.
class TExprWord {
 public:
  TExprWord(std::string_view name, TExprFunc handler);
  virtual ~TExprWord() = default;
  TExprWord(const TExprWord&) = delete;
  TExprWord& operator=(const TExprWord&) = delete;

  const std::string& Name() const { return name_; }
  TExprFunc Handler() const { return handler_; }
  // A constant or a variable: its handler is one of the value handlers.
  bool IsOperandWord() const;

  virtual bool IsInfixOperator() const { return false; }
  virtual std::string TextValue() const { return {}; }
  // -1: not a fixed-length text.
  virtual int32_t FixedLength() const { return -1; }
  virtual bool IsVariableOperand() const { return false; }
  virtual TValueKind ValueType() const { return vkUnknown; }
  virtual int MinFunctionArg() const { return 0; }
  virtual int MaxFunctionArg() const { return 0; }
  virtual std::string HelpText() const { return {}; }
  virtual std::string ArgTypes() const { return {}; }
  virtual const int32_t* FixedLengthPointer() const { return nullptr; }
  virtual const void* ValuePointer() const { return nullptr; }
  virtual bool IsFunctionWord() const { return false; }

 private:
  std::string name_;
  TExprFunc handler_;
};

// ---------------------------------------------------------------- constants

class TConstant : public TExprWord {
 public:
  TConstant(std::string_view name, TValueKind kind, TExprFunc handler)
      : TExprWord(name, handler), kind_(kind) {}
  TValueKind ValueType() const override { return kind_; }

 private:
  TValueKind kind_;
};

class TFloatConstant final : public TConstant {
 public:
  // `text` in the C locale ('.' as the decimal point); an empty text is 0.
  // Throws EConvertError for a text that is no number.
  TFloatConstant(std::string_view name, std::string_view text);
  TFloatConstant(std::string_view name, double value);
  const void* ValuePointer() const override { return &value_; }
  double Value() const { return value_; }

 private:
  double value_;
};

class TStringConstant final : public TConstant {
 public:
  // kLiteral: the text as written, of which one pair of enclosing quotes
  // (both ' or both ") is removed. kValue: a computed text, taken as it is.
  enum TTextForm { kLiteral, kValue };
  explicit TStringConstant(std::string_view text, TTextForm form = kLiteral);
  std::string TextValue() const override { return value_; }
  const void* ValuePointer() const override { return value_.c_str(); }

 private:
  std::string value_;
};

class TIntegerConstant final : public TConstant {
 public:
  explicit TIntegerConstant(int32_t value);
  const void* ValuePointer() const override { return &value_; }
  int32_t Value() const { return value_; }

 private:
  int32_t value_;
};

class TBooleanConstant final : public TConstant {
 public:
  TBooleanConstant(std::string_view name, bool value);
  const void* ValuePointer() const override { return &value_; }

 private:
  bool value_;
};

// ---------------------------------------------------------------- variables

// A variable reads its value from storage that its definer owns and keeps
// alive as long as the variable is defined.
class TVariable : public TExprWord {
 public:
  TVariable(std::string_view name, TValueKind kind, TExprFunc handler)
      : TExprWord(name, handler), kind_(kind) {}
  bool IsVariableOperand() const override { return true; }
  TValueKind ValueType() const override { return kind_; }

 private:
  TValueKind kind_;
};

// The value handler that copies a fixed-size value of `size` bytes.
TExprFunc CopyValueHandler(size_t size);

template <typename T, TValueKind Kind>
class TFixedVariable final : public TVariable {
 public:
  TFixedVariable(std::string_view name, const T* storage)
      : TVariable(name, Kind, CopyValueHandler(sizeof(T))), storage_(storage) {}
  const void* ValuePointer() const override { return storage_; }

 private:
  const T* storage_;
};

static_assert(sizeof(bool) == 1, "a Boolean value is one byte");
using TFloatVariable = TFixedVariable<double, vkFloat>;
using TDateTimeVariable = TFixedVariable<double, vkDateTime>;
using TIntegerVariable = TFixedVariable<int32_t, vkInteger>;
using TSmallIntVariable = TFixedVariable<int16_t, vkSmallInt>;
using TLargeIntVariable = TFixedVariable<int64_t, vkLargeInt>;
using TBooleanVariable = TFixedVariable<bool, vkBoolean>;

// Text reached through a pointer that the definer moves: exactly
// `fixed_length` bytes, or zero-terminated text when it is below 0. A null
// text pointer reads as empty text.
class TStringVariable final : public TVariable {
 public:
  TStringVariable(std::string_view name, const char* const* text, int32_t fixed_length);
  std::string TextValue() const override;
  int32_t FixedLength() const override { return fixed_length_; }
  const int32_t* FixedLengthPointer() const override { return &fixed_length_; }
  const void* ValuePointer() const override { return text_; }

 private:
  const char* const* text_;
  int32_t fixed_length_;
};

// ---------------------------------------------------------------- punctuation

class TLeftBracket final : public TExprWord {
 public:
  TLeftBracket() : TExprWord("(", nullptr) {}
  TValueKind ValueType() const override { return vkLeftBracket; }
};

class TRightBracket final : public TExprWord {
 public:
  TRightBracket() : TExprWord(")", nullptr) {}
  TValueKind ValueType() const override { return vkRightBracket; }
};

class TComma final : public TExprWord {
 public:
  explicit TComma(std::string_view separator) : TExprWord(separator, nullptr) {}
  TValueKind ValueType() const override { return vkComma; }
};

// ---------------------------------------------------------------- functions

// A named function (written NAME(arg, ...)) or an infix operator. A smaller
// precedence number binds tighter; named functions have 0. A function
// without a routine writes its arguments one after the other into its
// consumer's buffer (text concatenation).
class TFunction final : public TExprWord {
 public:
  // Both throw EParserException when `arg_types` has more than kMaxFunctionArgs letters.
  static std::unique_ptr<TFunction> Named(std::string_view name, std::string_view arg_types, int min_args,
                                          TValueKind result, TExprFunc routine, std::string_view description = {});
  static std::unique_ptr<TFunction> Operator(std::string_view name, std::string_view arg_types, int precedence,
                                             TValueKind result, TExprFunc routine);

  bool IsInfixOperator() const override { return is_operator_; }
  TValueKind ValueType() const override { return result_; }
  int MinFunctionArg() const override { return min_args_; }
  int MaxFunctionArg() const override { return static_cast<int>(arg_types_.size()); }
  std::string HelpText() const override { return description_; }
  std::string ArgTypes() const override { return arg_types_; }
  bool IsFunctionWord() const override { return true; }
  int Precedence() const { return precedence_; }

  // Only Named and Operator can make the key that the constructor takes.
  class Key {
    friend class TFunction;
    Key() = default;
  };
  TFunction(Key, std::string_view name, std::string_view arg_types, bool is_operator, int precedence, int min_args,
            TValueKind result, TExprFunc routine, std::string_view description);

 private:
  bool is_operator_;
  int precedence_;
  int min_args_;
  TValueKind result_;
  std::string arg_types_;
  std::string description_;
};

// The precedence of a function word; 0 for any other word.
int PrecedenceOf(const TExprWord& word);

}  // namespace pagorix::dbf
