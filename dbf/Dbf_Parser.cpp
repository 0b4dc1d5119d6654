/*
 * Binds index-key expressions to the fields of a record image. Compile first looks for a field
 * with exactly the expression's name; failing that it compiles an expression, and
 * ResolveUnknownName gives a named field a variable whose storage lives in bound_fields_.
 * ValueFromRecord then refreshes that storage from the image and either evaluates or hands back
 * the single field's value directly. Since the registered variables hold addresses into
 * bound_fields_, clearing and rebinding must go through ClearCompiled.
 */
#include "dbf/Dbf_Parser.h"

#include <algorithm>
#include <cassert>
#include <cstring>
#include <stdexcept>

#include "dbf/Dbf_Str.h"

namespace pagorix::dbf {

using namespace dataset;

// ---------------------------------------------------------------- field variables

void TStringFieldVar::LoadFromRecord(std::span<const uint8_t> record) {
  const size_t offset = static_cast<size_t>(FieldDef().RecordOffset());
  assert(offset + static_cast<size_t>(FieldDef().Size()) <= record.size() && "LoadFromRecord: field inside the record");
  // Only the pointer changes here. The parser was given the address of text_, so a compiled
  // expression sees the new record without being compiled again, and the image must stay alive
  // while the value is in use.
  text_ = reinterpret_cast<const char*>(record.data() + offset);
}

namespace {

// The dataset type the table file decodes a field into for storage `T`.
template <typename T>
TFieldType DecodeAs(const TDbfFieldDef& def) {
  if constexpr (std::is_same_v<T, int32_t>) return ftInteger;
  if constexpr (std::is_same_v<T, int16_t>) return ftSmallint;
  if constexpr (std::is_same_v<T, int64_t>) return ftLargeint;
  if constexpr (std::is_same_v<T, bool>) return ftBoolean;
  // Doubles: floats, and dates (midnight) or date-times as they are.
  return def.FieldType() == ftDate || def.FieldType() == ftDateTime ? def.FieldType() : ftFloat;
}

}  // namespace

template <typename T, TValueKind Kind>
void TDecodedFieldVar<T, Kind>::LoadFromRecord(std::span<const uint8_t> record) {
  // A Boolean is decoded as a 16-bit value; its first byte is the truth.
  using Decoded = std::conditional_t<std::is_same_v<T, bool>, int16_t, T>;
  Decoded decoded{};
  // A failed decode is stored as zero, so the previous record's value never carries over into this
  // one.
  if (!DecodeFieldValue(FieldDef(), DecodeAs<T>(FieldDef()), record,
                        std::span(reinterpret_cast<uint8_t*>(&decoded), sizeof decoded), DateTimeHandling()))
    decoded = Decoded{};
  if constexpr (std::is_same_v<T, bool>)
    value_ = (decoded & 0xFF) != 0;
  else
    value_ = decoded;
}

// The template's body is visible only in this source file, so a further storage type or value kind
// needs its own instantiation here to link.
template class TDecodedFieldVar<double, vkFloat>;
template class TDecodedFieldVar<int32_t, vkInteger>;
template class TDecodedFieldVar<int16_t, vkSmallInt>;
template class TDecodedFieldVar<int64_t, vkLargeInt>;
template class TDecodedFieldVar<bool, vkBoolean>;
template class TDecodedFieldVar<double, vkDateTime>;

// ---------------------------------------------------------------- parser

TDbfParser::TDbfParser(const TDbfFieldDefs* fields, TDateTimeHandling handling) : fields_(fields), handling_(handling) {
  // Called during construction, this runs TDbfParser's own table; an override in a derived class
  // is not reached.
  FillWordTable();
}

// Clearing reads field names through the bound definitions, so these must still exist when a
// parser with bound fields is destroyed.
TDbfParser::~TDbfParser() { TDbfParser::ClearCompiled(); }

void TDbfParser::SetFieldDefs(const TDbfFieldDefs* fields, TDateTimeHandling handling) {
  // Must come before the switch: the bound variables refer to the old definitions, which therefore
  // have to be alive at this call.
  ClearCompiled();
  fields_ = fields;
  handling_ = handling;
}

const TDbfFieldDef* TDbfParser::FindField(std::string_view name) const {
  if (!fields_) return nullptr;
  // Only the wanted name is upper-cased, so a definition is found only if its own name is stored
  // in upper case. With duplicate names the first one wins.
  const std::string wanted = UpperCase(name);
  for (int i = 0; i < fields_->Count(); ++i)
    if ((*fields_)[i].FieldName() == wanted) return &(*fields_)[i];
  return nullptr;
}

void TDbfParser::ResolveUnknownName(std::string_view name) {
  const TDbfFieldDef* def = FindField(name);
  if (!def) throw EDbfFile(FormatMessage(str::kUnknownIndexField, name));
  // Each case registers the address of the variable's storage and then moves the unique_ptr; the
  // object itself stays put on the heap, so the address remains valid.
  std::unique_ptr<TFieldVar> var;
  switch (def->FieldType()) {
    case ftString: {
      auto text = std::make_unique<TStringFieldVar>(*def, handling_);
      AddStringVariable(name, text->TextPointer(), def->Size());
      var = std::move(text);
      break;
    }
    case ftSmallint: {
      auto number = std::make_unique<TSmallIntFieldVar>(*def, handling_);
      AddSmallIntVariable(name, number->Storage());
      var = std::move(number);
      break;
    }
    case ftInteger:
    case ftAutoInc: {
      auto number = std::make_unique<TIntegerFieldVar>(*def, handling_);
      AddIntegerVariable(name, number->Storage());
      var = std::move(number);
      break;
    }
    case ftBoolean: {
      auto logical = std::make_unique<TBooleanFieldVar>(*def, handling_);
      AddBooleanVariable(name, logical->Storage());
      var = std::move(logical);
      break;
    }
    case ftFloat: {
      auto number = std::make_unique<TFloatFieldVar>(*def, handling_);
      AddFloatVariable(name, number->Storage());
      var = std::move(number);
      break;
    }
    case ftDate:
    case ftDateTime: {
      auto date = std::make_unique<TDateTimeFieldVar>(*def, handling_);
      AddDateTimeVariable(name, date->Storage());
      var = std::move(date);
      break;
    }
    case ftLargeint: {
      auto number = std::make_unique<TLargeIntFieldVar>(*def, handling_);
      AddLargeIntVariable(name, number->Storage());
      var = std::move(number);
      break;
    }
    default: throw EDbfFile(FormatMessage(str::kInvalidIndexFieldType, name));
  }
  // Fields at offset 1 with size 10 and at offset 20 with size 8 give max(11, 28) = 28 bytes.
  bound_extent_ = std::max(bound_extent_, static_cast<size_t>(def->RecordOffset()) + static_cast<size_t>(def->Size()));
  bound_fields_.push_back({std::string(name), std::move(var)});
}

// `expression` must not be a view of this parser's ExpressionText(), which is emptied before the
// argument is read.
void TDbfParser::Compile(std::string_view expression) {
  ClearCompiled();
  try {
    if (FindField(expression)) {
      is_computed_ = false;
      ResolveUnknownName(expression);
      const TFieldVar& var = *bound_fields_.back().var;
      single_field_type_ = var.FieldValueKind();
      if (single_field_type_ == vkString) result_length_ = var.FieldDef().Size();
    } else {
      is_computed_ = true;
      CompileExpression(expression);
      if (TCustomExpressionParser::ExpressionType() == vkString) {
        // A trial evaluation fixes the text length: STR(QTY, 8) gives 8. Later records do not
        // update it.
        std::vector<uint8_t> blank(fields_ ? static_cast<size_t>(RecordLength(*fields_)) : 0);
        if (fields_) BlankRecordImage(*fields_, blank);
        ValueFromRecord(blank);
        result_length_ = static_cast<int32_t>(ResultBuffer().Text().size());
      }
    }
    // Text falls to the default and keeps the length set above.
    switch (ExpressionType()) {
      case vkBoolean: result_length_ = 1; break;
      case vkSmallInt: result_length_ = 2; break;
      case vkInteger: result_length_ = 4; break;
      case vkFloat:
      case vkDateTime:
      case vkLargeInt: result_length_ = 8; break;
      default: break;
    }
    expression_text_ = expression;
  } catch (...) {
    // Fields bound before the failure are dropped too.
    ClearCompiled();
    throw;
  }
}

const uint8_t* TDbfParser::ValueFromRecord(std::span<const uint8_t> record) {
  // LoadFromRecord checks its bounds only by assertion, so this test is what protects release
  // builds from reading past a short image.
  if (record.size() < bound_extent_)
    throw std::length_error("ValueFromRecord: the record image is shorter than the fields it names");
  for (const TBoundField& bound : bound_fields_) bound.var->LoadFromRecord(record);
  if (is_computed_ || bound_fields_.empty()) {
    Evaluate();
    return ResultBuffer().Data();
  }
  const TFieldVar& var = *bound_fields_.front().var;
  // The text is not copied: the result points into the caller's record and lasts no longer than it
  // does. Other single fields return the variable's storage, overwritten by the next call.
  if (var.FieldValueKind() == vkString) return record.data() + var.FieldDef().RecordOffset();
  return static_cast<const uint8_t*>(var.FieldValuePointer());
}

TValueKind TDbfParser::ExpressionType() const {
  if (!is_computed_ && !bound_fields_.empty()) return single_field_type_;
  return TCustomExpressionParser::ExpressionType();
}

void TDbfParser::ClearCompiled() {
  TCustomExpressionParser::ClearCompiled();
  // The words go before bound_fields_ is cleared, as they were registered with storage that the
  // clearing frees.
  for (const TBoundField& bound : bound_fields_) ReplaceNamedWord(bound.var->FieldDef().FieldName(), nullptr);
  bound_fields_.clear();
  bound_extent_ = 0;
  expression_text_.clear();
  result_length_ = 0;
  is_computed_ = true;
  single_field_type_ = vkUnknown;
}

}  // namespace pagorix::dbf
