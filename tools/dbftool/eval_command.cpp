// dbftool eval [--type] FILE EXPRESSION [--record N]
//
// Compiles EXPRESSION against the table as an index key expression and
// prints its value for record N, or for every record (deleted ones too,
// as an index keys them), one line each: text as the expression yields it
// (stored bytes, blanks included) in UTF-8, numbers in the C locale,
// dates as YYYY-MM-DD (with the time when there is one), Booleans as T/F.
// With --type it prints the expression's kind instead, and for text its
// result length: "string 20", "float", "integer", "date", ...
#include "tools/dbftool/eval_command.h"

#include <charconv>
#include <cstdio>
#include <cstring>
#include <iostream>
#include <stdexcept>

#include "dbf/Dbf_DbfFile.h"
#include "dbf/Dbf_Parser.h"
#include "platform/codepage.h"
#include "platform/datetime.h"
#include "tools/dbftool/table_open.h"
#include "tools/dbftool/usage_error.h"
#include "platform/number.h"

namespace pagorix::tools {
namespace {

using dbf::TDbfParser;

struct EvalArgs {
  bool type_only = false;
  std::string file;
  std::string expression;
  int64_t record = 0;  // 0: every record
};

EvalArgs ParseArgs(const CommandLine& line) {
  EvalArgs parsed;
  parsed.type_only = line.Has("type");
  if (const auto text = line.Value("record")) {
    if (!platform::ParseInt64(*text, parsed.record) || parsed.record < 1)
      throw UsageError("bad record number \"" + *text + "\"");
  }
  if (line.operands.size() != 2) throw UsageError("eval needs FILE and EXPRESSION");
  parsed.file = line.operands[0];
  parsed.expression = line.operands[1];
  return parsed;
}

const char* KindName(dbf::TValueKind kind) {
  switch (kind) {
    case dbf::vkBoolean: return "boolean";
    case dbf::vkInteger: return "integer";
    case dbf::vkSmallInt: return "smallint";
    case dbf::vkLargeInt: return "largeint";
    case dbf::vkFloat: return "float";
    case dbf::vkDateTime: return "date";
    case dbf::vkString: return "string";
    default: return "unknown";
  }
}

template <typename T>
T Load(const uint8_t* value) {
  T result;
  std::memcpy(&result, value, sizeof result);
  return result;
}

std::string DateText(double value) {
  const platform::DateParts p = platform::DecodeDateTime(value);
  char text[64];
  if (p.hour || p.minute || p.second || p.millisecond)
    std::snprintf(text, sizeof text, "%04d-%02d-%02d %02d:%02d:%02d", p.year, p.month, p.day, p.hour, p.minute,
                  p.second);
  else
    std::snprintf(text, sizeof text, "%04d-%02d-%02d", p.year, p.month, p.day);
  return text;
}

std::string ValueText(const TDbfParser& parser, const uint8_t* value, int code_page) {
  switch (parser.ExpressionType()) {
    case dbf::vkString: {
      const char* text = reinterpret_cast<const char*>(value);
      // A single text field is its stored bytes, not zero-terminated.
      const std::string bytes = parser.IsComputed() ? std::string(text)
                                                    : std::string(text, static_cast<size_t>(parser.ResultLength()));
      return platform::ToUtf8(code_page, bytes);
    }
    case dbf::vkFloat: {
      char text[64];
      return std::string(text, std::to_chars(text, text + sizeof text, Load<double>(value)).ptr);
    }
    case dbf::vkDateTime: return DateText(Load<double>(value));
    case dbf::vkInteger: return std::to_string(Load<int32_t>(value));
    case dbf::vkSmallInt: return std::to_string(Load<int16_t>(value));
    case dbf::vkLargeInt: return std::to_string(Load<int64_t>(value));
    case dbf::vkBoolean: return value[0] ? "T" : "F";
    default: return {};
  }
}

}  // namespace

const OptionSpec kEvalOptionList[] = {{"type", false}, {"record", true}};
const std::span<const OptionSpec> kEvalOptions(kEvalOptionList);

int RunEval(const CommandLine& line) {
  const EvalArgs parsed = ParseArgs(line);
  dbf::TDbfFile table(parsed.file);
  OpenTableFile(table, dbf::pmReadOnly);
  int code_page = table.TableCodePage();
  if (code_page == 0) code_page = dbf::DbfGlobals().FallbackCodePage();

  // Literals in the expression are compared with stored bytes, so the
  // expression is taken into the table's code page, and messages back.
  TDbfParser parser(&table.FieldDefs(), table.DateTimeHandling());
  try {
    parser.Compile(platform::FromUtf8(code_page, parsed.expression));
  } catch (const std::runtime_error& error) {
    throw std::runtime_error(platform::ToUtf8(code_page, error.what()));
  }

  if (parsed.type_only) {
    std::cout << KindName(parser.ExpressionType());
    if (parser.ExpressionType() == dbf::vkString) std::cout << ' ' << parser.ResultLength();
    std::cout << '\n';
    return 0;
  }

  const int32_t count = table.RecordCount();
  if (parsed.record > count)
    throw std::runtime_error("Record " + std::to_string(parsed.record) + " does not exist: the table has " +
                             std::to_string(count) + ".");
  std::vector<uint8_t> record(static_cast<size_t>(table.RecordSize()));
  const int32_t first = parsed.record ? static_cast<int32_t>(parsed.record) : 1;
  const int32_t last = parsed.record ? first : count;
  for (int32_t n = first; n <= last; ++n) {
    if (table.ReadRecord(n, record) != table.RecordSize())
      throw std::runtime_error("Record " + std::to_string(n) + " cannot be read.");
    std::cout << ValueText(parser, parser.ValueFromRecord(record), code_page) << '\n';
  }
  return 0;
}

}  // namespace pagorix::tools
