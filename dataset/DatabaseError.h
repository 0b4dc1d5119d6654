// The dataset framework's exceptions and its message texts.
#pragma once

#include <stdexcept>
#include <string>
#include <string_view>

#include "platform/message_format.h"

namespace pagorix::dataset {

class TComponent;

// An error of a dataset, a field or a data source; its message names the
// component ("Dbf_Main: Field 'X' not found") when the component has a name.
class EDatabaseError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// The silent abort: it ends an operation without a message. The program's
// top-level handler ignores it.
class EAbort : public std::runtime_error {
 public:
  EAbort() : std::runtime_error("Operation aborted") {}
};

[[noreturn]] void Abort();
// Throws EDatabaseError with `message`, prefixed by the component's name.
[[noreturn]] void DatabaseError(std::string_view message, const TComponent* component = nullptr);
using platform::FormatMessage;

// Anything with a name that messages can cite (datasets, fields, sources).
class TComponent {
 public:
  virtual ~TComponent() = default;
  const std::string& Name() const { return name_; }
  void SetName(std::string name) { name_ = std::move(name); }

 private:
  std::string name_;
};

namespace msg {
inline constexpr const char* kDataSetOpen = "Cannot perform this operation on an open dataset";
inline constexpr const char* kDataSetClosed = "Cannot perform this operation on a closed dataset";
inline constexpr const char* kDataSetEmpty = "Cannot perform this operation on an empty dataset";
inline constexpr const char* kDataSetReadOnly = "Cannot modify a read-only dataset";
inline constexpr const char* kNotEditing = "Dataset not in edit or insert mode";
inline constexpr const char* kRecordNotFound = "Record not found";
inline constexpr const char* kCircularDataLink = "Circular datalinks are not allowed";
inline constexpr const char* kFieldNotFound = "Field '%s' not found";
inline constexpr const char* kFieldReadOnly = "Field '%s' cannot be modified";
inline constexpr const char* kFieldRequired = "Field '%s' must have a value";
inline constexpr const char* kFieldTypeMismatch = "Type mismatch for field '%s'";
inline constexpr const char* kUnknownFieldType = "Field '%s' is of an unknown type";
inline constexpr const char* kDuplicateFieldName = "Duplicate field name '%s'";
inline constexpr const char* kFieldAccessError = "Cannot access field '%s' as type %s";
inline constexpr const char* kNotABlobField = "Field '%s' is not a blob field";
inline constexpr const char* kInvalidInteger = "'%s' is not a valid integer value";
inline constexpr const char* kInvalidFloat = "'%s' is not a valid floating point value";
inline constexpr const char* kInvalidBoolean = "'%s' is not a valid boolean value";
inline constexpr const char* kInvalidDate = "'%s' is not a valid date";
inline constexpr const char* kInvalidDateTime = "'%s' is not a valid date and time";
inline constexpr const char* kValueOutOfRange = "'%s' is out of range for this field";
}  // namespace msg

}  // namespace pagorix::dataset
