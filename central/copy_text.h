// Values in the text form of COPY ... FROM STDIN: columns separated by a
// tab, rows ended by a newline, \N for a null, and a backslash before each
// backslash, tab, newline and carriage return inside a value (written as
// \\ \t \n \r), so any text goes as data.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace pagorix::central {

// The text as the server accepts it: valid UTF-8, without NUL. Each byte
// that begins no valid UTF-8 sequence (and each NUL) becomes U+FFFD, the
// replacement character, so the same input always gives the same stored
// text and one bad name never stops a batch.
std::string ValidUtf8(std::string_view text);

class TCopyRow {
 public:
  explicit TCopyRow(std::string& out) : out_(out) {}
  TCopyRow& Text(std::string_view value);  // made valid UTF-8 and escaped
  TCopyRow& Int(int64_t value);
  TCopyRow& Null();
  void End() { out_ += '\n'; }

 private:
  void Separate();
  std::string& out_;
  bool first_ = true;
};

}  // namespace pagorix::central
