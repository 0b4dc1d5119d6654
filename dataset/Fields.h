// Field objects: one per column of a dataset, giving typed access to the
// value of that column in the dataset's current record.
//
// A field reads and writes through its dataset (GetFieldData/SetFieldData)
// in the value form of its data type:
//
//   TStringField            NUL-terminated characters, Size + 1 bytes
//   TSmallintField          int16_t         TBooleanField     int16_t 0/1
//   TIntegerField, AutoInc  int32_t         TLargeintField    int64_t
//   TFloatField, Currency   double          TDate(Time)Field  double date-time
//   TBlobField, TMemoField  no buffer: read and written as streams
//
// Text is in the program's ANSI code page; a field with Transliterate set
// has its text passed through the dataset's Translate on every read and
// write (storage code page <-> ANSI).
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "dataset/DatabaseError.h"
#include "dataset/FieldType.h"
#include "dataset/Variant.h"
#include "platform/datetime.h"

namespace pagorix::dataset {

class TDataSet;

enum TFieldKind { fkData, fkCalculated, fkLookup, fkInternalCalc };

class TField : public TComponent {
 public:
  using TFieldNotifyEvent = std::function<void(TField&)>;

  TField(TFieldType type, int32_t size);
  ~TField() override;
  TField(const TField&) = delete;
  TField& operator=(const TField&) = delete;

  const std::string& FieldName() const { return field_name_; }
  void SetFieldName(std::string name);
  TFieldKind FieldKind() const { return field_kind_; }
  void SetFieldKind(TFieldKind kind);
  bool Calculated() const { return field_kind_ == fkCalculated || field_kind_ == fkInternalCalc; }
  bool Lookup() const { return field_kind_ == fkLookup; }
  TFieldType DataType() const { return data_type_; }
  int32_t Size() const { return size_; }
  void SetSize(int32_t size);
  // Bytes of the field's value form (0 for blobs).
  virtual int32_t DataSize() const = 0;
  // The storage's column number (1-based) of a data field; 0 otherwise.
  int32_t FieldNo() const { return field_no_; }
  // Position of a calculated or lookup field's value in the record's
  // calculated-field area.
  int32_t Offset() const { return offset_; }
  TDataSet* DataSet() const { return dataset_; }
  int Index() const;

  std::string DisplayLabel() const { return display_label_.empty() ? field_name_ : display_label_; }
  void SetDisplayLabel(std::string label) { display_label_ = std::move(label); }
  bool Visible() const { return visible_; }
  void SetVisible(bool value) { visible_ = value; }
  bool ReadOnly() const { return read_only_; }
  void SetReadOnly(bool value) { read_only_ = value; }
  bool Required() const { return required_; }
  void SetRequired(bool value) { required_ = value; }
  bool Transliterate() const { return transliterate_; }
  void SetTransliterate(bool value) { transliterate_ = value; }
  int32_t DisplayWidth() const { return display_width_ > 0 ? display_width_ : DefaultDisplayWidth(); }
  void SetDisplayWidth(int32_t width) { display_width_ = width; }

  // Lookup fields: the value of LookupResultField in the record of
  // LookupDataSet whose LookupKeyFields equal this dataset's KeyFields.
  TDataSet* LookupDataSet() const { return lookup_dataset_; }
  void SetLookupDataSet(TDataSet* dataset) { lookup_dataset_ = dataset; }
  const std::string& KeyFields() const { return key_fields_; }
  void SetKeyFields(std::string names) { key_fields_ = std::move(names); }
  const std::string& LookupKeyFields() const { return lookup_key_fields_; }
  void SetLookupKeyFields(std::string names) { lookup_key_fields_ = std::move(names); }
  const std::string& LookupResultField() const { return lookup_result_field_; }
  void SetLookupResultField(std::string name) { lookup_result_field_ = std::move(name); }

  // Values of the dataset's current record. Reading a field of a closed or
  // empty dataset gives null; writing needs the edit or insert state.
  bool IsNull() const;
  void Clear();
  virtual std::string AsString() const;
  virtual void SetAsString(std::string_view value);
  virtual int32_t AsInteger() const;
  virtual void SetAsInteger(int32_t value);
  virtual int64_t AsLargeInt() const;
  virtual void SetAsLargeInt(int64_t value);
  virtual double AsFloat() const;
  virtual void SetAsFloat(double value);
  virtual platform::TDateTime AsDateTime() const;
  virtual void SetAsDateTime(platform::TDateTime value);
  virtual bool AsBoolean() const;
  virtual void SetAsBoolean(bool value);
  virtual Variant AsVariant() const;
  virtual void SetAsVariant(const Variant& value);
  // The text a grid shows.
  virtual std::string DisplayText() const { return AsString(); }

  // The raw value form; an empty buffer asks only whether there is a value,
  // and SetData with an empty buffer stores null.
  bool GetData(std::span<uint8_t> buffer) const;
  void SetData(std::span<const uint8_t> buffer);

  TFieldNotifyEvent OnChange;
  TFieldNotifyEvent OnValidate;

 protected:
  [[noreturn]] void AccessError(std::string_view type_name) const;
  [[noreturn]] void ValueError(const char* format, std::string_view text) const;
  virtual int32_t DefaultDisplayWidth() const { return 10; }
  // Called by the dataset after it stored a new value.
  friend class TDataSet;
  void Change();

  template <typename T>
  bool Read(T& value) const {
    return GetData(std::span<uint8_t>(reinterpret_cast<uint8_t*>(&value), sizeof value));
  }
  template <typename T>
  void Write(const T& value) {
    SetData(std::span<const uint8_t>(reinterpret_cast<const uint8_t*>(&value), sizeof value));
  }

 private:
  void SetDataSet(TDataSet* dataset) { dataset_ = dataset; }
  void Bind(int32_t field_no, int32_t offset) {
    field_no_ = field_no;
    offset_ = offset;
  }

  TDataSet* dataset_ = nullptr;
  std::string field_name_;
  std::string display_label_;
  TFieldKind field_kind_ = fkData;
  TFieldType data_type_;
  int32_t size_;
  int32_t field_no_ = 0;
  int32_t offset_ = 0;
  int32_t display_width_ = 0;
  bool visible_ = true;
  bool read_only_ = false;
  bool required_ = false;
  bool transliterate_ = false;
  TDataSet* lookup_dataset_ = nullptr;
  std::string key_fields_, lookup_key_fields_, lookup_result_field_;
};

class TStringField : public TField {
 public:
  static constexpr int32_t kDefaultSize = 20;
  explicit TStringField(int32_t size = kDefaultSize);
  int32_t DataSize() const override { return Size() + 1; }
  std::string AsString() const override;
  void SetAsString(std::string_view value) override;
  int32_t AsInteger() const override;
  void SetAsInteger(int32_t value) override { SetAsString(std::to_string(value)); }
  int64_t AsLargeInt() const override;
  void SetAsLargeInt(int64_t value) override { SetAsString(std::to_string(value)); }
  double AsFloat() const override;
  void SetAsFloat(double value) override;
  platform::TDateTime AsDateTime() const override;
  void SetAsDateTime(platform::TDateTime value) override;
  bool AsBoolean() const override;
  void SetAsBoolean(bool value) override { SetAsString(value ? "T" : "F"); }
  Variant AsVariant() const override;

 protected:
  int32_t DefaultDisplayWidth() const override { return Size(); }
};

// Integer fields of 16, 32 and 64 bits share one implementation.
class TNumericField : public TField {
 public:
  using TField::TField;
  std::string AsString() const override;
  void SetAsString(std::string_view value) override;
  int32_t AsInteger() const override;
  void SetAsInteger(int32_t value) override { SetAsLargeInt(value); }
  int64_t AsLargeInt() const override;
  void SetAsLargeInt(int64_t value) override;
  double AsFloat() const override { return static_cast<double>(AsLargeInt()); }
  void SetAsFloat(double value) override;
  Variant AsVariant() const override;

 protected:
  // False for null.
  virtual bool ReadInteger(int64_t& value) const = 0;
  virtual void WriteInteger(int64_t value) = 0;
  virtual int64_t MinValue() const = 0;
  virtual int64_t MaxValue() const = 0;

  // The value stored as a `Stored` integer, widened.
  template <typename Stored>
  bool ReadAs(int64_t& value) const {
    Stored stored = 0;
    const bool present = Read(stored);
    value = stored;
    return present;
  }
};

class TSmallintField : public TNumericField {
 public:
  TSmallintField() : TNumericField(ftSmallint, 0) {}
  int32_t DataSize() const override { return 2; }

 protected:
  bool ReadInteger(int64_t& value) const override;
  void WriteInteger(int64_t value) override;
  int64_t MinValue() const override { return INT16_MIN; }
  int64_t MaxValue() const override { return INT16_MAX; }
};

class TIntegerField : public TNumericField {
 public:
  TIntegerField() : TNumericField(ftInteger, 0) {}
  int32_t DataSize() const override { return 4; }

 protected:
  explicit TIntegerField(TFieldType type) : TNumericField(type, 0) {}
  bool ReadInteger(int64_t& value) const override;
  void WriteInteger(int64_t value) override;
  int64_t MinValue() const override { return INT32_MIN; }
  int64_t MaxValue() const override { return INT32_MAX; }
};

class TAutoIncField : public TIntegerField {
 public:
  TAutoIncField() : TIntegerField(ftAutoInc) {}
};

class TLargeintField : public TNumericField {
 public:
  TLargeintField() : TNumericField(ftLargeint, 0) {}
  int32_t DataSize() const override { return 8; }

 protected:
  int32_t DefaultDisplayWidth() const override { return 15; }
  bool ReadInteger(int64_t& value) const override;
  void WriteInteger(int64_t value) override;
  int64_t MinValue() const override { return INT64_MIN; }
  int64_t MaxValue() const override { return INT64_MAX; }
};

class TFloatField : public TField {
 public:
  TFloatField() : TField(ftFloat, 0) {}
  int32_t DataSize() const override { return 8; }
  std::string AsString() const override;
  void SetAsString(std::string_view value) override;
  int32_t AsInteger() const override;
  void SetAsInteger(int32_t value) override { SetAsFloat(value); }
  int64_t AsLargeInt() const override;
  void SetAsLargeInt(int64_t value) override { SetAsFloat(static_cast<double>(value)); }
  double AsFloat() const override;
  void SetAsFloat(double value) override { Write(value); }
  Variant AsVariant() const override;

 protected:
  explicit TFloatField(TFieldType type) : TField(type, 0) {}
};

class TCurrencyField : public TFloatField {
 public:
  TCurrencyField() : TFloatField(ftCurrency) {}
};

class TBooleanField : public TField {
 public:
  TBooleanField() : TField(ftBoolean, 0) {}
  int32_t DataSize() const override { return 2; }
  // "True" / "False"; SetAsString also takes T/F, Y/N and 1/0.
  std::string AsString() const override;
  void SetAsString(std::string_view value) override;
  bool AsBoolean() const override;
  void SetAsBoolean(bool value) override;
  Variant AsVariant() const override;

 protected:
  int32_t DefaultDisplayWidth() const override { return 5; }
};

// Dates and date-times in the format settings' short date and long time.
class TDateTimeField : public TField {
 public:
  TDateTimeField() : TField(ftDateTime, 0) {}
  int32_t DataSize() const override { return 8; }
  std::string AsString() const override;
  void SetAsString(std::string_view value) override;
  double AsFloat() const override { return AsDateTime(); }
  void SetAsFloat(double value) override { SetAsDateTime(value); }
  platform::TDateTime AsDateTime() const override;
  void SetAsDateTime(platform::TDateTime value) override { Write(value); }
  Variant AsVariant() const override;

 protected:
  explicit TDateTimeField(TFieldType type) : TField(type, 0) {}
  int32_t DefaultDisplayWidth() const override { return 18; }
};

class TDateField : public TDateTimeField {
 public:
  TDateField() : TDateTimeField(ftDate) {}
};

// Blob, memo and OLE fields: their value lives in a stream from the
// dataset's CreateBlobStream.
class TBlobField : public TField {
 public:
  explicit TBlobField(TFieldType type = ftBlob) : TField(type, 0) {}
  int32_t DataSize() const override { return 0; }
  std::string AsString() const override;
  void SetAsString(std::string_view value) override;
  Variant AsVariant() const override;
  // "(MEMO)" / "(Memo)" for memos with and without text, "(BLOB)" / "(Blob)" otherwise.
  std::string DisplayText() const override;
};

class TMemoField : public TBlobField {
 public:
  TMemoField();
};

// A field of the class that fits `type`, or nullptr for a type no field
// class serves.
std::unique_ptr<TField> CreateFieldOfType(TFieldType type, int32_t size);

}  // namespace pagorix::dataset
