// A field's value as the text dbftool reads and writes: dates as
// YYYY-MM-DD, date-times as YYYY-MM-DD hh:mm:ss, numbers in the C locale
// without padding, logicals as T/F, text and memos in UTF-8. Null is empty.
#pragma once

#include <string>

#include "dbf/Dbf.h"

namespace pagorix::tools {

// Makes the dataset's text UTF-8: its translation goes between UTF-8 and
// the table's code page.
void TranslateAsUtf8(dbf::TDbf& table);

std::string ReadFieldText(dbf::TDbf& table, const dataset::TField& field);
// Stores `text` into the field of the record being edited or inserted.
// Throws std::runtime_error naming the field when the text is not a value
// of the field's type.
void WriteFieldText(dataset::TField& field, const std::string& text);

}  // namespace pagorix::tools
