// libFuzzer target: an arbitrary expression text is compiled against a
// small table with a field of every kind, and evaluated on a blank record
// and on a record image of arbitrary bytes.
// Input: the expression up to the first line feed; the bytes after it fill
// the record image (blanks past their end). An odd input length switches
// constant folding off.
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <exception>
#include <string>
#include <string_view>
#include <vector>

#include "dbf/Dbf_DbfFile.h"
#include "dbf/Dbf_Parser.h"
#include "fuzz_files.h"

namespace {

using namespace pagorix::dbf;
using namespace pagorix::dataset;

TDbfFile& Table() {
  static TDbfFile* table = [] {
    const std::string path = pagorix::fuzz::InputFolder("expr-fuzz") + "/t.dbf";
    TDbfFieldDefs defs;
    const struct {
      const char* name;
      TFieldType type;
      int size;
      int precision;
    } fields[] = {{"A", ftString, 5, 0},       {"B", ftString, 12, 0},    {"F", ftFloat, 10, 2},
                  {"N", ftInteger, 6, 0},      {"S", ftSmallint, 4, 0},   {"L", ftLargeint, 15, 0},
                  {"D", ftDate, 8, 0},         {"T", ftDateTime, 8, 0},   {"OK", ftBoolean, 1, 0},
                  {"I", ftInteger, 4, 0},      {"NOTE", ftMemo, 10, 0}};
    for (const auto& f : fields) {
      TDbfFieldDef& def = defs.Add();
      def.SetFieldName(f.name);
      def.SetFieldType(f.type);
      def.SetSize(f.size);
      def.SetPrecision(f.precision);
    }
    CreateTableFile(path, dlBase7, defs);
    static TDbfFile file(path);
    file.SetMode(pmReadOnly);
    file.Open();
    return &file;
  }();
  return *table;
}

// Reads the value the way the index engine does, so that a value pointer
// or length that is wrong shows up under the sanitizers.
uint64_t Touch(const TDbfParser& parser, const uint8_t* value) {
  uint64_t sum = 0;
  size_t length = 0;
  switch (parser.ExpressionType()) {
    case vkString:
      length = parser.IsComputed() ? std::strlen(reinterpret_cast<const char*>(value))
                                   : static_cast<size_t>(parser.ResultLength());
      break;
    case vkBoolean: length = 1; break;
    case vkSmallInt: length = 2; break;
    case vkInteger: length = 4; break;
    case vkLargeInt:
    case vkFloat:
    case vkDateTime: length = 8; break;
    default: break;
  }
  for (size_t i = 0; i < length; ++i) sum += value[i];
  return sum;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  TDbfFile& table = Table();
  const std::string_view input(reinterpret_cast<const char*>(data), size);
  const size_t line_end = std::min(input.find('\n'), input.size());
  const std::string_view expression = input.substr(0, line_end);
  const std::string_view image = line_end < input.size() ? input.substr(line_end + 1) : std::string_view();

  std::vector<uint8_t> blank(static_cast<size_t>(table.RecordSize()));
  table.BlankRecord(blank);
  std::vector<uint8_t> record(blank);
  std::copy_n(image.begin(), std::min(image.size(), record.size()), record.begin());

  TDbfParser parser(&table.FieldDefs(), table.DateTimeHandling());
  parser.SetFoldConstantsEnabled(size % 2 == 0);
  try {
    parser.Compile(expression);
  } catch (const std::exception&) {
    // Refusing a malformed expression with an error is the expected outcome.
    return 0;
  }
  volatile uint64_t sink = Touch(parser, parser.ValueFromRecord(blank));
  sink = sink + Touch(parser, parser.ValueFromRecord(record));
  // Recompiling the same parser drops the previous fields first.
  try {
    parser.Compile(expression);
    sink = sink + Touch(parser, parser.ValueFromRecord(record));
  } catch (const std::exception&) {
    __builtin_trap();  // what compiled once compiles again
  }
  return 0;
}
