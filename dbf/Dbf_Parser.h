// TDbfParser: the expression parser bound to the field definitions of one
// table. It turns an index key or master-fields expression into a value for
// any record image of that table. It knows the fields, not the table file,
// so the files that own a parser (index files, master links) stay below the
// table file.
//
// Field names become variables backed by field variables that read their
// value out of the record image given to ValueFromRecord. An expression
// that is exactly one field name is not evaluated at all: its value is the
// field's storage (for a text field, the field's bytes in the record).
//
// Functions (names match without regard to case):
//
//   A + B                  text + text: concatenation; number + number
//                          (float, integer, small or large integer, in
//                          any pair): the sum as a float
//   STR(n [, w [, d]])     n float, integer or small integer, as text
//   DTOS(date)             "yyyymmdd"
//   SUBSTR(s, start, n)    n bytes from start (1-based)
//   UPPER(s), UPPERCASE(s) a-z to A-Z; other bytes unchanged
//   LOWER(s), LOWERCASE(s) A-Z to a-z; other bytes unchanged
#pragma once

#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "dbf/Dbf_Fields.h"
#include "dbf/Dbf_PrsCore.h"

namespace pagorix::dbf {

// Reads one field of a record image into storage of its own.
class TFieldVar {
 public:
  TFieldVar(const TDbfFieldDef& def, TDateTimeHandling handling) : def_(def), handling_(handling) {}
  virtual ~TFieldVar() = default;
  TFieldVar(const TFieldVar&) = delete;
  TFieldVar& operator=(const TFieldVar&) = delete;

  virtual const void* FieldValuePointer() const = 0;
  virtual TValueKind FieldValueKind() const = 0;
  // REQUIRES: the field lies inside `record`.
  virtual void LoadFromRecord(std::span<const uint8_t> record) = 0;

  const TDbfFieldDef& FieldDef() const { return def_; }
  // How the table stores '@' time stamps, for decoding them.
  TDateTimeHandling DateTimeHandling() const { return handling_; }

 private:
  const TDbfFieldDef& def_;
  TDateTimeHandling handling_;
};

// Points at the field's bytes inside the record: no copy, no terminating
// zero, no code-page translation.
class TStringFieldVar final : public TFieldVar {
 public:
  using TFieldVar::TFieldVar;
  const void* FieldValuePointer() const override { return &text_; }
  TValueKind FieldValueKind() const override { return vkString; }
  void LoadFromRecord(std::span<const uint8_t> record) override;
  const char* const* TextPointer() const { return &text_; }

 private:
  const char* text_ = nullptr;
};

// The field decoded by the table file as `T`; an empty field reads as 0.
template <typename T, TValueKind Kind>
class TDecodedFieldVar final : public TFieldVar {
 public:
  using TFieldVar::TFieldVar;
  const void* FieldValuePointer() const override { return &value_; }
  TValueKind FieldValueKind() const override { return Kind; }
  void LoadFromRecord(std::span<const uint8_t> record) override;
  const T* Storage() const { return &value_; }

 private:
  T value_{};
};

using TFloatFieldVar = TDecodedFieldVar<double, vkFloat>;
using TIntegerFieldVar = TDecodedFieldVar<int32_t, vkInteger>;
using TSmallIntFieldVar = TDecodedFieldVar<int16_t, vkSmallInt>;
using TLargeIntFieldVar = TDecodedFieldVar<int64_t, vkLargeInt>;
using TBooleanFieldVar = TDecodedFieldVar<bool, vkBoolean>;
using TDateTimeFieldVar = TDecodedFieldVar<double, vkDateTime>;

class TDbfParser : public TCustomExpressionParser {
 public:
  // `fields` may be null until SetFieldDefs (no field can be named then);
  // the definitions must outlive the compiled expression. `handling` is the
  // table's date-time setting.
  explicit TDbfParser(const TDbfFieldDefs* fields, TDateTimeHandling handling = dtDateTime);
  ~TDbfParser() override;

  const TDbfFieldDefs* FieldDefs() const { return fields_; }
  TDateTimeHandling DateTimeHandling() const { return handling_; }
  // Clears the compiled expression first.
  void SetFieldDefs(const TDbfFieldDefs* fields, TDateTimeHandling handling = dtDateTime);

  // Clears, then compiles. Throws EDbfFile for an unknown field or a field
  // that cannot take part, EParserException for other compile errors;
  // afterwards nothing is compiled and ExpressionText() is empty.
  virtual void Compile(std::string_view expression);
  // Loads the bound fields from `record` (a whole record image of the
  // table) and returns the value: zero-terminated text for a computed text
  // expression, ResultLength() bytes inside `record` for a single text
  // field, otherwise the binary value.
  virtual const uint8_t* ValueFromRecord(std::span<const uint8_t> record);

  std::string GetExpressionText() const override { return expression_text_; }
  TValueKind ExpressionType() const override;
  void ClearCompiled() override;

  const std::string& ExpressionText() const { return expression_text_; }
  // Byte length of the value; for computed text, measured on a blank record.
  int32_t ResultLength() const { return result_length_; }
  // False when the expression is exactly one field name.
  bool IsComputed() const { return is_computed_; }

 protected:
  void FillWordTable() override;
  void ResolveUnknownName(std::string_view name) override;

 private:
  struct TBoundField {
    std::string name;  // as written in the expression
    std::unique_ptr<TFieldVar> var;
  };

  // The field named `name` (ignoring letter case), or null.
  const TDbfFieldDef* FindField(std::string_view name) const;

  const TDbfFieldDefs* fields_;
  TDateTimeHandling handling_;
  std::vector<TBoundField> bound_fields_;
  // The shortest record image that holds every bound field.
  size_t bound_extent_ = 0;
  std::string expression_text_;
  int32_t result_length_ = 0;
  bool is_computed_ = true;
  TValueKind single_field_type_ = vkUnknown;
};

}  // namespace pagorix::dbf
