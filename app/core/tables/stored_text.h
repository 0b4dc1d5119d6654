// Text as a table stores it (its own code page) and UTF-8, converted the
// way the table's dataset converts it: through the dataset's translation
// to the program's code page (ProgramCodePage()), then to
// UTF-8, and back. Code that reads records beneath the dataset (record
// scans) uses these to show and to compare what the dataset would.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "dbf/Dbf.h"

namespace pagorix::app {

std::string StoredTextToUtf8(dbf::TDbf& table, std::string_view stored);
// Characters the table's code page lacks become '?'.
std::string Utf8ToStoredText(dbf::TDbf& table, std::string_view utf8);
// The text as the table stores it when the code pages on the way hold
// every one of its characters (it reads back exactly as it was given);
// nothing otherwise: such a text is no value the table can hold.
std::optional<std::string> Utf8ToStoredTextExactly(dbf::TDbf& table, std::string_view utf8);

}  // namespace pagorix::app
