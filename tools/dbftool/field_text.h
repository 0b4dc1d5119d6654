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
// The table's code page (the fallback one when the table names none).
int TableCodePage(dbf::TDbf& table);

std::string ReadFieldText(dbf::TDbf& table, const dataset::TField& field);

// What happens to text that does not fit its field: a character the
// table's code page lacks, or more bytes than a text field holds.
enum class TextPolicy {
  kExact,  // refused, like a number that does not fit
  kLossy,  // the code page's substitute is stored, and the text is cut
};

// Stores `text` into the field of the record being edited or inserted.
// Throws std::runtime_error naming the field when the text is not a value
// of the field's type, or (kExact) when text does not fit.
void WriteFieldText(dbf::TDbf& table, dataset::TField& field, const std::string& text, TextPolicy policy);

}  // namespace pagorix::tools
