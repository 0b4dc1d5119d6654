// Field definitions of a dataset: name, data type, size and attributes of
// each column as the dataset's storage describes it. Fields (Fields.h) bind
// to them by name.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "dataset/FieldType.h"

namespace pagorix::dataset {

class TDataSet;

enum TFieldAttribute : uint8_t {
  faHiddenCol = 1 << 0,
  faReadonly = 1 << 1,
  faRequired = 1 << 2,
  faLink = 1 << 3,
  faUnNamed = 1 << 4,
  faFixed = 1 << 5,
};
using TFieldAttributes = uint8_t;

class TFieldDef {
 public:
  TFieldDef(std::string name, TFieldType type, int32_t size, bool required, int32_t field_no)
      : name_(std::move(name)), data_type_(type), size_(size), required_(required), field_no_(field_no) {}

  const std::string& Name() const { return name_; }
  TFieldType DataType() const { return data_type_; }
  int32_t Size() const { return size_; }
  void SetSize(int32_t size) { size_ = size; }
  int32_t Precision() const { return precision_; }
  void SetPrecision(int32_t precision) { precision_ = precision; }
  bool Required() const { return required_; }
  TFieldAttributes Attributes() const { return attributes_; }
  void SetAttributes(TFieldAttributes attributes) { attributes_ = attributes; }
  // 1-based position among the definitions: the storage's column number.
  int32_t FieldNo() const { return field_no_; }

 private:
  std::string name_;
  TFieldType data_type_;
  int32_t size_;
  int32_t precision_ = 0;
  bool required_;
  TFieldAttributes attributes_ = 0;
  int32_t field_no_;
};

class TFieldDefs {
 public:
  explicit TFieldDefs(TDataSet* dataset) : dataset_(dataset) {}
  TFieldDefs(const TFieldDefs&) = delete;
  TFieldDefs& operator=(const TFieldDefs&) = delete;

  TFieldDef& Add(std::string name, TFieldType type, int32_t size = 0, bool required = false);
  void Clear() { items_.clear(); }
  int Count() const { return static_cast<int>(items_.size()); }
  TFieldDef& operator[](int index) { return *items_.at(static_cast<size_t>(index)); }
  const TFieldDef& operator[](int index) const { return *items_.at(static_cast<size_t>(index)); }
  // Case-insensitive (ASCII) name lookup.
  const TFieldDef* Find(std::string_view name) const;
  // Asks a closed dataset to describe its storage (InitFieldDefs).
  void Update();
  bool Updated() const { return updated_; }
  void SetUpdated(bool value) { updated_ = value; }

 private:
  TDataSet* dataset_;
  std::vector<std::unique_ptr<TFieldDef>> items_;
  bool updated_ = false;
};

}  // namespace pagorix::dataset
