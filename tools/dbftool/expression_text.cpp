/*
 * Converts an expression as a whole when the code page holds all of it; otherwise walks its string
 * literals, only to name the first one that does not fit in the error.
 */
#include "tools/dbftool/expression_text.h"

#include <stdexcept>

#include "platform/codepage.h"

namespace pagorix::tools {
namespace {

bool Holds(int code_page, const std::string& utf8) {
  bool lost = false;
  platform::FromUtf8(code_page, utf8, &lost);
  return !lost;
}

}  // namespace

std::string ExpressionInCodePage(const std::string& utf8, int code_page) {
  if (Holds(code_page, utf8)) return platform::FromUtf8(code_page, utf8);
  // A literal runs from a quote to the next one of the same kind.
  for (size_t i = 0; i < utf8.size(); ++i) {
    const char quote = utf8[i];
    if (quote != '\'' && quote != '"') continue;
    const size_t end = utf8.find(quote, i + 1);
    // A quote that never closes leaves the message to name the whole expression.
    if (end == std::string::npos) break;
    const std::string literal = utf8.substr(i, end - i + 1);
    if (!Holds(code_page, literal))
      throw std::runtime_error("String literal " + literal + " has characters that the table's code page " +
                               std::to_string(code_page) + " cannot hold.");
    // Resumes after the closing quote, so the apostrophe in "it's" opens no literal.
    i = end;
  }
  throw std::runtime_error("Expression \"" + utf8 + "\" has characters that the table's code page " +
                           std::to_string(code_page) + " cannot hold.");
}

}  // namespace pagorix::tools
