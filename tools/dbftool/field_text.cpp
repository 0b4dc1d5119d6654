#include "tools/dbftool/field_text.h"

#include <charconv>
#include <cmath>
#include <cstdio>
#include <stdexcept>

#include "platform/codepage.h"
#include "platform/datetime.h"

namespace pagorix::tools {

using namespace dataset;
using dbf::TDbfFieldDef;

namespace {

template <typename T>
std::span<uint8_t> Bytes(T& value) {
  return std::span(reinterpret_cast<uint8_t*>(&value), sizeof value);
}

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

[[noreturn]] void Refuse(const TDbfFieldDef& def, const std::string& text, const char* what) {
  throw std::runtime_error("Field " + def.FieldName() + ": \"" + text + "\" is not " + what + ".");
}

}  // namespace

FieldText::FieldText(dbf::TDbfFile& table) : table_(table) {
  code_page_ = table.TableCodePage();
  if (code_page_ == 0) code_page_ = dbf::DbfGlobals().FallbackCodePage();
}

std::string FieldText::Read(int field_index, std::span<const uint8_t> record) {
  const TDbfFieldDef& def = table_.FieldDefs()[field_index];
  if (def.IsMemoField()) {
    const int32_t block = table_.MemoBlock(field_index, record);
    if (block == 0 || !table_.MemoFile()) return {};
    std::string memo;
    table_.MemoFile()->ReadMemo(block, memo);
    return def.NativeFieldType() == 'M' ? platform::ToUtf8(code_page_, memo) : memo;
  }
  switch (def.FieldType()) {
    case ftString: {
      std::vector<uint8_t> text(static_cast<size_t>(def.Size()) + 1);
      if (!table_.DecodeField(field_index, ftString, record, text)) return {};
      return platform::ToUtf8(code_page_, reinterpret_cast<const char*>(text.data()));
    }
    case ftSmallint:
    case ftInteger:
    case ftAutoInc:
    case ftLargeint: {
      int64_t value = 0;
      TFieldType as = def.FieldType() == ftLargeint ? ftLargeint : ftInteger;
      int32_t small = 0;
      const bool present = as == ftLargeint ? table_.DecodeField(field_index, as, record, Bytes(value))
                                            : table_.DecodeField(field_index, as, record, Bytes(small));
      if (!present) return {};
      return std::to_string(as == ftLargeint ? value : small);
    }
    case ftFloat:
    case ftCurrency: {
      double value = 0;
      if (!table_.DecodeField(field_index, ftFloat, record, Bytes(value))) return {};
      // Text-coded numbers print with their decimals, binary ones as they are.
      if (def.NativeFieldType() != 'N' && def.NativeFieldType() != 'F') return ShortestDouble(value);
      char text[400];
      std::snprintf(text, sizeof text, "%.*f", def.Precision(), value);
      return text;
    }
    case ftBoolean: {
      int16_t value = 0;
      if (!table_.DecodeField(field_index, ftBoolean, record, Bytes(value))) return {};
      return value ? "T" : "F";
    }
    case ftDate:
    case ftDateTime: {
      double value = 0;
      if (!table_.DecodeField(field_index, def.FieldType(), record, Bytes(value))) return {};
      return DateText(value, def.FieldType() == ftDateTime);
    }
    default: return {};
  }
}

void FieldText::Write(int field_index, const std::string& text, std::span<uint8_t> record) {
  const TDbfFieldDef& def = table_.FieldDefs()[field_index];
  if (text.empty()) {
    table_.EncodeField(field_index, def.FieldType(), record, {});
    return;
  }
  if (def.IsMemoField()) {
    if (!table_.MemoFile()) throw std::runtime_error("Field " + def.FieldName() + ": the table has no memo file.");
    const std::string memo = def.NativeFieldType() == 'M' ? platform::FromUtf8(code_page_, text) : text;
    int32_t block = 0;
    table_.MemoFile()->WriteMemo(block, 0, memo);
    table_.SetMemoBlock(field_index, record, block);
    return;
  }
  switch (def.FieldType()) {
    case ftString: {
      std::string stored = platform::FromUtf8(code_page_, text);
      stored.push_back('\0');
      table_.EncodeField(field_index, ftString, record,
                         std::span(reinterpret_cast<const uint8_t*>(stored.data()), stored.size()));
      return;
    }
    case ftAutoInc: return;  // assigned by the table when the record is appended
    case ftSmallint:
    case ftInteger:
    case ftLargeint: {
      int64_t value = 0;
      if (!dbf::ParseInteger(text, value)) Refuse(def, text, "an integer");
      if (def.FieldType() == ftLargeint) {
        if (!table_.EncodeField(field_index, ftLargeint, record, Bytes(value))) Refuse(def, text, "a number this field holds");
      } else {
        if (value < INT32_MIN || value > INT32_MAX) Refuse(def, text, "a 32-bit integer");
        int32_t small = static_cast<int32_t>(value);
        if (!table_.EncodeField(field_index, ftInteger, record, Bytes(small))) Refuse(def, text, "a number this field holds");
      }
      return;
    }
    case ftFloat:
    case ftCurrency: {
      double value = 0;
      if (!dbf::ParseFloat(text, value)) Refuse(def, text, "a number");
      if (!table_.EncodeField(field_index, ftFloat, record, Bytes(value))) Refuse(def, text, "a number this field holds");
      return;
    }
    case ftBoolean: {
      const char c = text[0];
      int16_t value;
      if (text.size() == 1 && (c == 'T' || c == 't' || c == 'Y' || c == 'y' || c == '1'))
        value = 1;
      else if (text.size() == 1 && (c == 'F' || c == 'f' || c == 'N' || c == 'n' || c == '0'))
        value = 0;
      else
        Refuse(def, text, "a logical (T or F)");
      table_.EncodeField(field_index, ftBoolean, record, Bytes(value));
      return;
    }
    case ftDate:
    case ftDateTime: {
      double value = 0;
      if (!ParseDate(text, value)) Refuse(def, text, "a date (YYYY-MM-DD)");
      table_.EncodeField(field_index, def.FieldType(), record, Bytes(value));
      return;
    }
    default: throw std::runtime_error("Field " + def.FieldName() + ": this type cannot be written.");
  }
}

}  // namespace pagorix::tools
