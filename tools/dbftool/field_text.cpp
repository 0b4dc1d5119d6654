/*
 * Turns field values into dbftool's text and back, switching on the field's data type in both
 * directions. Numbers, dates and logicals are converted here, while text cases hand UTF-8 to the
 * dataset and so rely on the translation that TranslateAsUtf8 installs. Writing parses or checks
 * the text before it sets the field, and empty text stands for null both ways.
 */
#include "tools/dbftool/field_text.h"

#include <charconv>
#include <cstdio>
#include <cstring>
#include <stdexcept>

#include "platform/codepage.h"
#include "platform/datetime.h"
#include "platform/number.h"

namespace pagorix::tools {

using namespace dataset;
using dbf::TDbfFieldDef;

namespace {

// to_chars without a precision gives the fewest digits that read back as the same double, whatever
// the locale: 0.1 prints as 0.1.
std::string ShortestDouble(double value) {
  char text[64];
  const auto result = std::to_chars(text, text + sizeof text, value);
  return std::string(text, result.ptr);
}

std::string DateText(double value, bool with_time) {
  const platform::DateParts p = platform::DecodeDateTime(value);
  char text[64];
  if (with_time)
    std::snprintf(text, sizeof text, "%04d-%02d-%02d %02d:%02d:%02d", p.year, p.month, p.day, p.hour, p.minute,
                  p.second);
  else
    std::snprintf(text, sizeof text, "%04d-%02d-%02d", p.year, p.month, p.day);
  std::string result = text;
  // The fraction appears only when it is not zero, padded to three digits: 7 ms prints as .007,
  // which ParseDate reads back as 7.
  if (with_time && p.millisecond) {
    std::snprintf(text, sizeof text, ".%03d", p.millisecond);
    result += text;
  }
  return result;
}

bool ParseDate(const std::string& text, double& value) {
  int year = 0, month = 0, day = 0, hour = 0, minute = 0, second = 0, ms = 0;
  char tail = 0;
  int parsed = std::sscanf(text.c_str(), "%4d-%2d-%2d %2d:%2d:%2d.%3d%c", &year, &month, &day, &hour, &minute,
                           &second, &ms, &tail);
  // The count tells the forms apart: 2024-01-31 gives 3 and leaves the time at zero, a full time
  // gives 6, milliseconds 7, and 8 means that text follows them. 20240131 stops after the year
  // with 1, so it is read again as eight digits, where a fourth item means text after the day.
  if (parsed < 3 || parsed == 8) {
    parsed = std::sscanf(text.c_str(), "%4d%2d%2d%c", &year, &month, &day, &tail);
    if (parsed != 3) return false;
  }
  double date = 0, time = 0;
  if (!platform::TryEncodeDate(year, month, day, date) || !platform::TryEncodeTime(hour, minute, second, ms, time))
    return false;
  value = date + time;
  return true;
}

[[noreturn]] void Refuse(const TField& field, const std::string& text, const char* what) {
  throw std::runtime_error("Field " + field.FieldName() + ": \"" + text + "\" is not " + what + ".");
}

const TDbfFieldDef& TableField(dbf::TDbf& table, const TField& field) {
  // FieldNo counts from 1, the definitions from 0.
  return table.DbfFile()->FieldDefs()[field.FieldNo() - 1];
}

// Refuses text the table cannot hold as it is: characters its code page
// lacks (they would become a substitute) and, for text fields, more bytes
// than the field has.
void CheckTextFits(dbf::TDbf& table, const TField& field, const std::string& text) {
  const int code_page = TableCodePage(table);
  const std::string stored = platform::FromUtf8(code_page, text);
  // A character the code page lacks comes back from the round trip as something else, so comparing
  // with the original finds it.
  if (platform::ToUtf8(code_page, stored) != text)
    throw std::runtime_error("Field " + field.FieldName() + ": \"" + text + "\" has characters that code page " +
                             std::to_string(code_page) + " cannot hold (use --lossy to store substitutes).");
  if (field.DataType() != ftString) return;
  // The width is compared with the stored bytes, not the UTF-8 ones: in code page 1252 "é" takes
  // one byte, though it is two in UTF-8.
  const int32_t width = TableField(table, field).Size();
  if (static_cast<int64_t>(stored.size()) > width)
    throw std::runtime_error("Field " + field.FieldName() + ": \"" + text + "\" takes " +
                             std::to_string(stored.size()) + " bytes, the field holds " + std::to_string(width) +
                             " (use --lossy to cut it).");
}

}  // namespace

int TableCodePage(dbf::TDbf& table) {
  // Both a table with no file object yet and a file that reports code page 0 get the fallback.
  const int code_page = table.DbfFile() ? table.DbfFile()->TableCodePage() : 0;
  return code_page ? code_page : dbf::DbfGlobals().FallbackCodePage();
}

void TranslateAsUtf8(dbf::TDbf& table) {
  // The code page is looked up on each call from the dataset passed in, so nothing is captured
  // that could go stale when a table is opened later.
  table.OnTranslate = [](dbf::TDbf& dbf, std::string_view src, std::span<char> dest, bool to_table) {
    const int code_page = TableCodePage(dbf);
    const std::string text = to_table ? platform::FromUtf8(code_page, src) : platform::ToUtf8(code_page, src);
    return CopyText(text, dest);
  };
}

std::string ReadFieldText(dbf::TDbf& table, const TField& field) {
  // Tested before the type, so a null number or logical prints as empty text and not as 0 or F.
  if (field.IsNull()) return {};
  switch (field.DataType()) {
    case ftSmallint:
    case ftInteger:
    case ftAutoInc:
    case ftLargeint: return std::to_string(field.AsLargeInt());
    case ftFloat:
    case ftCurrency: {
      const TDbfFieldDef& def = TableField(table, field);
      // Text-coded numbers print with their decimals, binary ones as they are.
      if (def.NativeFieldType() != 'N' && def.NativeFieldType() != 'F') return ShortestDouble(field.AsFloat());
      char text[400];
      // With a precision of 2, 3.5 prints as 3.50. The largest double has 309 digits before the
      // point, hence the large buffer; snprintf cuts longer text instead of overrunning it.
      std::snprintf(text, sizeof text, "%.*f", def.Precision(), field.AsFloat());
      return text;
    }
    case ftBoolean: return field.AsBoolean() ? "T" : "F";
    case ftDate:
    case ftDateTime: return DateText(field.AsDateTime(), field.DataType() == ftDateTime);
    default: return field.AsString();
  }
}

void WriteFieldText(dbf::TDbf& table, TField& field, const std::string& text, TextPolicy policy) {
  if (field.DataType() == ftAutoInc) return;  // assigned by the table when the record is appended
  try {
    // Comes before any parsing, so an empty CSV cell clears a number or date field instead of
    // being refused as malformed.
    if (text.empty()) {
      field.Clear();
      return;
    }
    switch (field.DataType()) {
      case ftSmallint:
      case ftInteger:
      case ftLargeint: {
        int64_t value = 0;
        if (!platform::ParseInt64(text, value)) Refuse(field, text, "an integer");
        field.SetAsLargeInt(value);
        return;
      }
      case ftFloat:
      case ftCurrency: {
        double value = 0;
        if (!dbf::ParseFloat(text, value)) Refuse(field, text, "a number");
        field.SetAsFloat(value);
        return;
      }
      case ftBoolean: {
        const char c = text[0];
        // Only a single character counts: "t" and "1" are true, while "true" and "10" are refused.
        if (text.size() == 1 && (c == 'T' || c == 't' || c == 'Y' || c == 'y' || c == '1'))
          field.SetAsBoolean(true);
        else if (text.size() == 1 && (c == 'F' || c == 'f' || c == 'N' || c == 'n' || c == '0'))
          field.SetAsBoolean(false);
        else
          Refuse(field, text, "a logical (T or F)");
        return;
      }
      case ftDate:
      case ftDateTime: {
        double value = 0;
        if (!ParseDate(text, value)) Refuse(field, text, "a date (YYYY-MM-DD)");
        field.SetAsDateTime(value);
        return;
      }
      case ftString:
      case ftFixedChar:
      case ftWideString:
      case ftMemo:
        // The lossy policy skips this check and passes the text on as it is.
        if (policy == TextPolicy::kExact) CheckTextFits(table, field, text);
        field.SetAsString(text);
        return;
      default: field.SetAsString(text); return;
    }
  } catch (const EDatabaseError& error) {
    // Refuse and CheckTextFits put the field's name in their own messages; this adds it to errors
    // the dataset raises.
    throw std::runtime_error("Field " + field.FieldName() + ": " + error.what());
  }
}

}  // namespace pagorix::tools
