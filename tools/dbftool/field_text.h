// A table field's value as the text dbftool reads and writes: dates as
// YYYY-MM-DD, date-times as YYYY-MM-DD hh:mm:ss, numbers in the C locale
// without padding, logicals as T/F, text and memos in UTF-8. Null is empty.
#pragma once

#include <string>
#include <vector>

#include "dbf/Dbf_DbfFile.h"

namespace pagorix::tools {

class FieldText {
 public:
  // Converts between UTF-8 and the table's code page.
  explicit FieldText(dbf::TDbfFile& table);

  std::string Read(int field_index, std::span<const uint8_t> record);
  // Throws std::runtime_error naming the field when the text is not a
  // value of the field's type.
  void Write(int field_index, const std::string& text, std::span<uint8_t> record);

 private:
  dbf::TDbfFile& table_;
  int code_page_;
};

}  // namespace pagorix::tools
