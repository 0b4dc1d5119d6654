// Key expressions given on dbftool's command line are UTF-8; their string
// literals are compared with the bytes a table stores, so they are taken
// into the table's code page first.
#pragma once

#include <string>

namespace pagorix::tools {

// `utf8` in code page `code_page`. Throws std::runtime_error naming the
// first string literal the code page cannot hold ('Привет' in code page
// 1252 would become '??????'), or the expression when another part of it
// cannot be held.
std::string ExpressionInCodePage(const std::string& utf8, int code_page);

}  // namespace pagorix::tools
