/*
 * Reads rows from a stream one character at a time and writes fields with the quoting the reader
 * undoes. Whether the reader is inside quotes decides if commas and line breaks separate or are
 * data.
 */
#include "tools/dbftool/csv.h"

#include <stdexcept>

namespace pagorix::tools {

std::optional<std::vector<std::string>> CsvReader::NextRow() {
  int c = in_.get();
  // Input that ends right after a line break yields no further row; a last line without one is
  // still returned, since the loop also breaks at EOF.
  if (c == EOF) return std::nullopt;
  ++row_;
  std::vector<std::string> fields(1);
  bool quoted = false;
  bool field_started_quoted = false;
  for (;; c = in_.get()) {
    if (quoted) {
      if (c == EOF) throw std::runtime_error("CSV row " + std::to_string(row_) + ": a quoted field does not end");
      if (c == '"') {
        // A doubled quote is one literal quote: "a""b" reads as a"b.
        if (in_.peek() == '"') {
          in_.get();
          fields.back() += '"';
        } else {
          quoted = false;
        }
      } else {
        fields.back() += static_cast<char>(c);
      }
      continue;
    }
    if (c == EOF || c == '\n') break;
    if (c == '\r') {
      // A lone CR ends a row too; the LF of a CR LF is consumed here so that it does not start a
      // blank row.
      if (in_.peek() == '\n') in_.get();
      break;
    }
    if (c == ',') {
      fields.emplace_back();
      field_started_quoted = false;
    } else if (c == '"' && fields.back().empty() && !field_started_quoted) {
      quoted = field_started_quoted = true;
    } else {
      fields.back() += static_cast<char>(c);
    }
  }
  return fields;
}

std::string CsvField(const std::string& value) {
  const bool needs_quotes = value.find_first_of(",\"\r\n") != std::string::npos ||
                            (!value.empty() && (value.front() == ' ' || value.back() == ' '));
  if (!needs_quotes) return value;
  std::string quoted = "\"";
  for (char c : value) {
    if (c == '"') quoted += '"';
    quoted += c;
  }
  return quoted + '"';
}

std::string CsvLine(const std::vector<std::string>& fields) {
  std::string line;
  for (size_t i = 0; i < fields.size(); ++i) {
    if (i) line += ',';
    line += CsvField(fields[i]);
  }
  return line + "\n";
}

}  // namespace pagorix::tools
