/*
 * Checks how field values move between the raw bytes of a record and the typed buffers of a
 * dataset, and how a type letter or dataset field type settles a field's size, decimals and type.
 * Most tests walk a table of cases and build a new field definition for each. Expected values
 * travel as a Value, which is turned into a dataset buffer for encoding and read back from one
 * after decoding; both sides are then compared as printable text, so a failure shows its bytes.
 * Size and decimals are set before a type letter, because assigning the letter normalises them.
 */
#include "dbf/Dbf_Fields.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <type_traits>
#include <variant>
#include <vector>

#include "platform/datetime.h"

namespace pagorix::dbf {
namespace {

using namespace dataset;

using Bytes = std::vector<uint8_t>;

// The bytes of the text alone, with no terminating zero, as fields are stored in a record.
Bytes Text(std::string_view text) { return Bytes(text.begin(), text.end()); }

// "BF F0 00" -> {0xBF, 0xF0, 0x00}
Bytes Hex(std::string_view hex) {
  Bytes out;
  // Each step covers two digits and the blank after them. For "BF F0 00" the index takes 0, 3 and
  // 6; the last pair has no blank, and 9 ends the loop.
  for (size_t i = 0; i < hex.size(); i += 3)
    out.push_back(static_cast<uint8_t>(std::stoi(std::string(hex.substr(i, 2)), nullptr, 16)));
  return out;
}

// The span views the object's own storage, so the object must outlive it. For an array such as
// char[5] the deduced type is the whole array and the span covers all 5 bytes.
template <typename T>
std::span<uint8_t> BytesOf(T& value) {
  return std::span(reinterpret_cast<uint8_t*>(&value), sizeof(T));
}

// Printable ASCII stays as it is and other bytes become \xNN. The backslash is escaped too, so a
// stored backslash cannot be mistaken for the start of an escape.
std::string Show(const Bytes& bytes) {
  std::string out;
  for (uint8_t b : bytes) {
    char part[8];
    if (b >= 0x20 && b < 0x7F && b != '\\')
      std::snprintf(part, sizeof part, "%c", b);
    else
      std::snprintf(part, sizeof part, "\\x%02X", b);
    out += part;
  }
  return out;
}

double Date(int year, int month, int day) {
  platform::TDateTime value = 0;
  // A function that returns a value cannot use ASSERT, so an invalid date is reported here and the
  // caller goes on with 0.
  EXPECT_TRUE(platform::TryEncodeDate(year, month, day, value));
  return value;
}

// A dataset-side value in the form of its field type; monostate is null.
using Value = std::variant<std::monostate, int16_t, int32_t, int64_t, double, std::string>;

// The type is part of the text, so an int16 1 and an int32 1 do not compare equal. Seventeen
// significant digits are enough to tell any two different doubles apart.
std::string Render(const Value& value) {
  char text[64];
  // The case numbers are positions in the variant, so its alternatives and this switch must be
  // changed together.
  switch (value.index()) {
    case 0: return "<null>";
    case 1: return "int16 " + std::to_string(std::get<int16_t>(value));
    case 2: return "int32 " + std::to_string(std::get<int32_t>(value));
    case 3: return "int64 " + std::to_string(std::get<int64_t>(value));
    case 4:
      std::snprintf(text, sizeof text, "double %.17g", std::get<double>(value));
      return text;
    default: return "string \"" + std::get<std::string>(value) + "\"";
  }
}

// The dataset buffer holding `value`.
Bytes Buffer(const Value& value) {
  // A null leaves the buffer empty, which is how the encoder is told that there is no value. Text
  // gets a terminating zero, and the other types are copied as their raw bytes.
  Bytes out;
  std::visit(
      [&](const auto& v) {
        using T = std::decay_t<decltype(v)>;
        if constexpr (std::is_same_v<T, std::string>) {
          out.assign(v.begin(), v.end());
          out.push_back(0);
        } else if constexpr (!std::is_same_v<T, std::monostate>) {
          out.resize(sizeof(T));
          std::memcpy(out.data(), &v, sizeof(T));
        }
      },
      value);
  return out;
}

// Reads a dataset buffer back in the same form as `like`.
Value FromBuffer(const Bytes& buffer, const Value& like) {
  // Only the type held by `like` matters here, not its value: it selects how the bytes are read.
  return std::visit(
      [&](const auto& v) -> Value {
        using T = std::decay_t<decltype(v)>;
        if constexpr (std::is_same_v<T, std::string>) {
          const auto* text = reinterpret_cast<const char*>(buffer.data());
          // The search for the zero stops at the end of the buffer, so a decoder that forgot the
          // terminator gives a wrong text instead of a read past the end.
          return std::string(text, strnlen(text, buffer.size()));
        } else if constexpr (std::is_same_v<T, std::monostate>) {
          return std::monostate{};
        } else {
          T result;
          // The buffer must hold at least the size of the type. Copying avoids reading a number
          // through a byte pointer that need not be aligned for it.
          std::memcpy(&result, buffer.data(), sizeof(T));
          return result;
        }
      },
      like);
}

// Bytes the dataset side needs: text takes the field width plus a terminating zero, booleans share
// the two bytes of a smallint, and doubles, dates and 64-bit integers take 8.
size_t DatasetSize(TFieldType type, int32_t field_size) {
  switch (type) {
    case ftString: return static_cast<size_t>(field_size) + 1;
    case ftSmallint:
    case ftBoolean: return 2;
    case ftInteger:
    case ftAutoInc: return 4;
    default: return 8;
  }
}

// ------------------------------------------------------------ field codecs

enum Direction { kDecode, kEncode, kBoth };

struct CodecCase {
  const char* name;
  char letter;
  int32_t size;
  int32_t precision;
  TFieldType type;  // the dataset side's field type
  Direction direction;
  Bytes stored;       // the field's bytes in the record
  // Independent of the value: month 13 decodes to 0.0 yet is reported as not null, while blanks
  // are null.
  bool not_null;      // what decoding reports
  Value value;        // decoded value / value to encode; for a null decode,
                      // what the destination must hold (monostate: not checked)
  TDateTimeHandling handling = dtDateTime;
};

// Every field sits at offset 1 of its record, after the deletion flag, and is
// followed by a guard of digits: a decoder that reads past the field, or an
// encoder that writes past it, shows up in every case.
constexpr std::string_view kGuard = "77777777";

Bytes RecordWith(const Bytes& field) {
  // A 4-byte field gives 13 bytes: byte 0 is the blank deletion flag, 1 to 4 hold the field and 5
  // to 12 the guard. Digits make a good guard because a number read too far would silently grow.
  Bytes record(1 + field.size() + kGuard.size(), ' ');
  std::copy(field.begin(), field.end(), record.begin() + 1);
  std::copy(kGuard.begin(), kGuard.end(), record.end() - static_cast<std::ptrdiff_t>(kGuard.size()));
  return record;
}

TEST(FieldsCodec, EncodesAndDecodesEveryFieldType) {
  // This is day 36526 counted from 1899-12-30. At noon it is 36526.5, the double that the plain
  // "@" row spells out as 40 E1 D5 D0.
  const double y2000 = Date(2000, 1, 1);
  // The binary forms sort correctly as plain bytes. For I, -1 is FF FF FF FF and becomes 7F FF FF
  // FF, below the 80 00 00 00 of zero. For O, a positive double gets its top bit set, so 3F F0
  // becomes BF F0, and a negative one has all bits inverted, so BF F0 00 becomes 40 0F FF.
  const std::vector<CodecCase> cases = {
      // I: big-endian with the top bit inverted; four zero bytes are null.
      {"I zero", 'I', 4, 0, ftInteger, kBoth, Hex("80 00 00 00"), true, int32_t{0}},
      {"I one", 'I', 4, 0, ftInteger, kBoth, Hex("80 00 00 01"), true, int32_t{1}},
      {"I minus one", 'I', 4, 0, ftInteger, kBoth, Hex("7F FF FF FF"), true, int32_t{-1}},
      {"I null reads as 0", 'I', 4, 0, ftInteger, kDecode, Hex("00 00 00 00"), false, int32_t{0}},
      {"I null writes zeros", 'I', 4, 0, ftInteger, kEncode, Hex("00 00 00 00"), false, {}},
      {"+ like I", '+', 4, 0, ftAutoInc, kBoth, Hex("80 00 00 2A"), true, int32_t{42}},
      // O: sortable double, most significant byte first.
      {"O one", 'O', 8, 0, ftFloat, kBoth, Hex("BF F0 00 00 00 00 00 00"), true, 1.0},
      {"O minus one", 'O', 8, 0, ftFloat, kBoth, Hex("40 0F FF FF FF FF FF FF"), true, -1.0},
      {"O zero", 'O', 8, 0, ftFloat, kBoth, Hex("80 00 00 00 00 00 00 00"), true, 0.0},
      {"O null", 'O', 8, 0, ftFloat, kBoth, Hex("00 00 00 00 00 00 00 00"), false, {}},
      // @: millisecond time stamps, or the date-time double itself.
      {"@ stamp 2000-01-01", '@', 8, 0, ftDateTime, kBoth, Hex("42 CC AF C1 11 70 00 00"), true, y2000,
       dtBDETimeStamp},
      {"@ stamp 2000-01-01 noon", '@', 8, 0, ftDateTime, kBoth, Hex("42 CC AF C2 5B 07 00 00"), true, y2000 + 0.5,
       dtBDETimeStamp},
      {"@ stamp before 1899-12-30", '@', 8, 0, ftDateTime, kBoth, Hex("42 CB 40 5C 3A 95 00 00"), true, -1.5,
       dtBDETimeStamp},
      {"@ plain double", '@', 8, 0, ftDateTime, kBoth, Hex("40 E1 D5 D0 00 00 00 00"), true, y2000 + 0.5},
      {"@ null", '@', 8, 0, ftDateTime, kBoth, Hex("00 00 00 00 00 00 00 00"), false, {}, dtBDETimeStamp},
      // D: YYYYMMDD; blanks are null, impossible dates are 0.0 but not null.
      {"D blanks", 'D', 8, 0, ftDate, kBoth, Text("        "), false, {}},
      {"D date", 'D', 8, 0, ftDate, kBoth, Text("20240305"), true, Date(2024, 3, 5)},
      {"D zeros", 'D', 8, 0, ftDate, kDecode, Text("00000000"), true, 0.0},
      {"D month 13", 'D', 8, 0, ftDate, kDecode, Text("20241305"), true, 0.0},
      {"D epoch", 'D', 8, 0, ftDate, kEncode, Text("18991230"), true, 0.0},
      // N read as integers.
      {"N not a number", 'N', 5, 0, ftInteger, kDecode, Text("  abc"), true, int32_t{0}},
      {"N blanks", 'N', 5, 0, ftInteger, kDecode, Text("     "), false, {}},
      {"N null writes blanks", 'N', 5, 0, ftInteger, kEncode, Text("     "), false, {}},
      {"N(18,0) five", 'N', 18, 0, ftLargeint, kBoth, Text("000000000000000005"), true, int64_t{5}},
      {"N(18,0) minus five", 'N', 18, 0, ftLargeint, kBoth, Text("-00000000000000005"), true, int64_t{-5}},
      {"N(18,0) blank padded", 'N', 18, 0, ftLargeint, kDecode, Text("              1234"), true, int64_t{1234}},
      {"N(4,0) smallint", 'N', 4, 0, ftSmallint, kBoth, Text("-012"), true, int16_t{-12}},
      {"N(4,0) too many digits", 'N', 4, 0, ftInteger, kEncode, Text("****"), true, int32_t{123456}},
      {"N(1,0) negative", 'N', 1, 0, ftSmallint, kEncode, Text("*"), true, int16_t{-1}},
      // N read as fixed-point numbers.
      {"N(10,2) pi", 'N', 10, 2, ftFloat, kEncode, Text("      3.14"), true, 3.14159},
      {"N(10,2) pi back", 'N', 10, 2, ftFloat, kDecode, Text("      3.14"), true, 3.14},
      {"N(10,2) negative", 'N', 10, 2, ftFloat, kBoth, Text("    -12.50"), true, -12.5},
      {"N(18,9)", 'N', 18, 9, ftFloat, kBoth, Text("     123.456000000"), true, 123.456},
      {"N(6,2) too large", 'N', 6, 2, ftFloat, kEncode, Text("******"), true, 12345.6},
      {"N(6,2) rounds up into width", 'N', 6, 2, ftFloat, kEncode, Text("100.00"), true, 99.996},
      {"N(6,2) not a number", 'N', 6, 2, ftFloat, kDecode, Text("  1,50"), true, 0.0},
      // Fixed-point text is rounded once, at the field's decimals.
      {"N(10,2) just below a half", 'N', 10, 2, ftFloat, kEncode, Text("      2.00"), true, 2.0049999999},
      {"N(5,1) just below a half", 'N', 5, 1, ftFloat, kEncode, Text("  1.2"), true, 1.24996},
      {"N(4,0) just below a half", 'N', 4, 0, ftFloat, kEncode, Text("   2"), true, 2.4999},
      // L: only T and t are true.
      {"L t", 'L', 1, 0, ftBoolean, kDecode, Text("t"), true, int16_t{1}},
      {"L T", 'L', 1, 0, ftBoolean, kBoth, Text("T"), true, int16_t{1}},
      {"L Y", 'L', 1, 0, ftBoolean, kDecode, Text("Y"), true, int16_t{0}},
      {"L F", 'L', 1, 0, ftBoolean, kBoth, Text("F"), true, int16_t{0}},
      {"L blank", 'L', 1, 0, ftBoolean, kBoth, Text(" "), false, {}},
      {"L never given a value", 'L', 1, 0, ftBoolean, kDecode, Text("?"), false, {}},
      // C: leading blanks stay for text, trailing ones go; long text is cut.
      {"C leading blanks", 'C', 8, 0, ftString, kDecode, Text("  AB    "), true, std::string("  AB")},
      {"C full width", 'C', 4, 0, ftString, kBoth, Text("ABCD"), true, std::string("ABCD")},
      {"C padded", 'C', 6, 0, ftString, kBoth, Text("AB    "), true, std::string("AB")},
      {"C cut", 'C', 4, 0, ftString, kEncode, Text("ABCD"), true, std::string("ABCDEF")},
      {"C blanks", 'C', 4, 0, ftString, kBoth, Text("    "), false, {}},
      {"C as integer", 'C', 6, 0, ftInteger, kDecode, Text("  42  "), true, int32_t{42}},
      {"C as date", 'C', 8, 0, ftDate, kBoth, Text("20000101"), true, y2000},
      {"C as date-time", 'C', 14, 0, ftDateTime, kBoth, Text("20000101120000"), true, y2000 + 0.5},
  };

  for (const CodecCase& c : cases) {
    SCOPED_TRACE(c.name);
    TDbfFieldDefs defs;
    TDbfFieldDef& def = defs.Add();
    def.SetFieldName("F");
    def.SetSize(c.size);
    def.SetPrecision(c.precision);
    def.SetNativeFieldType(c.letter);
    def.SetRecordOffset(1);
    // Stops the test if normalisation changed the width, as the stored bytes would then no longer
    // match the field being tested.
    ASSERT_EQ(def.Size(), c.size);
    ASSERT_EQ(static_cast<size_t>(c.size), c.stored.size());

    if (c.direction != kEncode) {
      const Bytes record = RecordWith(c.stored);
      // The 0xCC fill matters for results of zero: a decoder that leaves the buffer untouched
      // cannot pass for one that wrote 0.
      Bytes dest(DatasetSize(c.type, c.size), 0xCC);
      EXPECT_EQ(DecodeFieldValue(def, c.type, record, dest, c.handling), c.not_null);
      // An empty destination asks only whether there is a value, and the answer must agree with
      // the full decode.
      EXPECT_EQ(DecodeFieldValue(def, c.type, record, {}, c.handling), c.not_null) << "null test only";
      if (c.not_null || c.value.index() != 0) {
        EXPECT_EQ(Render(FromBuffer(dest, c.value)), Render(c.value)) << "decoding " << Show(c.stored);
      }
    }
    if (c.direction != kDecode) {
      // The field starts as '#' marks, so the encoder has to fill its whole width. For 3.14159 in
      // N(10,2) that means six blanks and then 3.14.
      Bytes record = RecordWith(Bytes(static_cast<size_t>(c.size), '#'));
      EncodeFieldValue(def, c.type, record, Buffer(c.value), c.handling);
      // The whole record is compared, so a change to the deletion flag or the guard fails the case
      // as well.
      EXPECT_EQ(Show(record), Show(RecordWith(c.stored))) << "encoding " << Render(c.value);
    }
  }
}

// The record offset decides where the field is: a field further in the
// record is read and written there, not from byte 1.
TEST(FieldsCodec, UsesTheRecordOffset) {
  // The layout is a flag in byte 0, a three-digit number in bytes 1 to 3 and a four-character text
  // in bytes 4 to 7, which fills the 8-byte record exactly.
  TDbfFieldDefs defs;
  TDbfFieldDef& first = defs.Add();
  first.SetSize(3);
  first.SetNativeFieldType('N');
  first.SetRecordOffset(1);
  TDbfFieldDef& second = defs.Add();
  second.SetSize(4);
  second.SetNativeFieldType('C');
  second.SetRecordOffset(4);

  Bytes record = Text("   5WXYZ");
  // Starts at a value the record does not contain, so a decode that wrote nothing would be seen.
  int32_t number = -1;
  ASSERT_TRUE(DecodeFieldValue(first, ftInteger, record, BytesOf(number), dtDateTime));
  EXPECT_EQ(number, 5);

  // The type passed in describes the buffer, so the field just read as a 4-byte integer can be
  // written from a 2-byte one. The value 12 fills the width of 3 as "012", and the neighbouring
  // text stays.
  int16_t small = 12;
  EncodeFieldValue(first, ftSmallint, record, BytesOf(small), dtDateTime);
  EXPECT_EQ(Show(record), " 012WXYZ");

  char text[5] = {};
  ASSERT_TRUE(DecodeFieldValue(second, ftString, record, BytesOf(text), dtDateTime));
  EXPECT_STREQ(text, "WXYZ");

  // A field that would end past the record holds no value.
  second.SetRecordOffset(5);
  // At offset 5 the field would need bytes 5 to 8, but the record ends at byte 7. Decoding then
  // reports no value instead of a shortened text.
  EXPECT_FALSE(DecodeFieldValue(second, ftString, record, BytesOf(text), dtDateTime));
}

// ------------------------------------------------------------ sizes and types

struct DefinitionCase {
  const char* name;
  // Either a type letter (set after size and decimals, as a descriptor is
  // read) or a dataset field type (set first, then size and decimals, or the
  // default size when `default_size`).
  char letter;
  // Read only when the letter is 0; the rows that start from a letter leave it at ftUnknown.
  TFieldType type;
  int32_t size;
  int32_t precision;
  TDbfLevel level;
  bool use_float;
  bool default_size;
  char want_letter;
  // Left empty where a row makes no statement about the mapped type, as for N of width 1.
  std::optional<TFieldType> want_type;
  int32_t want_size;
  int32_t want_precision;
};

TEST(FieldsDefinition, NormalisesSizesAndMapsTypes) {
  // Numeric decimals are limited to the width less 2, leaving room for a digit and the point:
  // N(25,19) becomes N(20,18) and N(3,5) becomes N(3,1). Whole numbers map by width, with 4 digits
  // to smallint, 5 to 9 to integer and 10 to 18 to largeint. Float fields turn the 5 and 18 digit
  // rows into ftFloat but leave the 4 digit one alone.
  const std::vector<DefinitionCase> cases = {
      {"C 255", 'C', ftUnknown, 255, 0, dlBase4, false, false, 'C', ftString, 254, 0},
      {"C decimals dropped", 'C', ftUnknown, 10, 3, dlBase4, false, false, 'C', ftString, 10, 0},
      {"lower-case letter", 'c', ftUnknown, 10, 0, dlBase4, false, false, 'C', ftString, 10, 0},
      {"N 25", 'N', ftUnknown, 25, 19, dlBase4, false, false, 'N', ftFloat, 20, 18},
      {"N(3,5)", 'N', ftUnknown, 3, 5, dlBase4, false, false, 'N', ftFloat, 3, 1},
      {"N width 1", 'N', ftUnknown, 1, 1, dlBase4, false, false, 'N', std::nullopt, 1, 0},
      {"F(10,2)", 'F', ftUnknown, 10, 2, dlBase4, false, false, 'F', ftFloat, 10, 2},
      {"N(4,0)", 'N', ftUnknown, 4, 0, dlBase4, false, false, 'N', ftSmallint, 4, 0},
      {"N(4,0) float fields", 'N', ftUnknown, 4, 0, dlBase4, true, false, 'N', ftSmallint, 4, 0},
      {"N(5,0)", 'N', ftUnknown, 5, 0, dlBase4, false, false, 'N', ftInteger, 5, 0},
      {"N(9,0)", 'N', ftUnknown, 9, 0, dlBase4, false, false, 'N', ftInteger, 9, 0},
      {"N(10,0)", 'N', ftUnknown, 10, 0, dlBase4, false, false, 'N', ftLargeint, 10, 0},
      {"N(18,0)", 'N', ftUnknown, 18, 0, dlBase4, false, false, 'N', ftLargeint, 18, 0},
      {"N(18,0) float fields", 'N', ftUnknown, 18, 0, dlBase4, true, false, 'N', ftFloat, 18, 0},
      {"N(5,0) float fields", 'N', ftUnknown, 5, 0, dlBase4, true, false, 'N', ftFloat, 5, 0},
      {"D", 'D', ftUnknown, 10, 2, dlBase4, false, false, 'D', ftDate, 8, 0},
      {"L", 'L', ftUnknown, 5, 0, dlBase4, false, false, 'L', ftBoolean, 1, 0},
      {"M", 'M', ftUnknown, 4, 0, dlBase4, false, false, 'M', ftMemo, 10, 0},
      {"B", 'B', ftUnknown, 4, 0, dlBase7, false, false, 'B', ftBlob, 10, 0},
      {"G", 'G', ftUnknown, 4, 0, dlBase4, false, false, 'G', ftDBaseOle, 10, 0},
      {"I", 'I', ftUnknown, 10, 0, dlBase7, false, false, 'I', ftInteger, 4, 0},
      {"+", '+', ftUnknown, 10, 0, dlBase7, false, false, '+', ftAutoInc, 4, 0},
      {"O", 'O', ftUnknown, 4, 2, dlBase7, false, false, 'O', ftFloat, 8, 0},
      {"@", '@', ftUnknown, 4, 0, dlBase7, false, false, '@', ftDateTime, 8, 0},
      {"unknown letter", 'X', ftUnknown, 7, 0, dlBase4, false, false, 0, ftUnknown, 7, 0},
      // From dataset field types.
      {"ftString 300", 0, ftString, 300, 0, dlBase4, false, false, 'C', ftString, 254, 0},
      {"ftInteger dBase 7", 0, ftInteger, 9, 0, dlBase7, false, false, 'I', ftInteger, 4, 0},
      {"ftInteger dBase 4", 0, ftInteger, 7, 0, dlBase4, false, false, 'N', ftInteger, 7, 0},
      {"ftInteger default dBase 7", 0, ftInteger, 0, 0, dlBase7, false, true, 'I', ftInteger, 4, 0},
      {"ftInteger default dBase 4", 0, ftInteger, 0, 0, dlBase4, false, true, 'N', ftInteger, 9, 0},
      {"ftInteger default new table", 0, ftInteger, 0, 0, dlUnknown, false, true, 'N', ftInteger, 9, 0},
      {"ftSmallint default", 0, ftSmallint, 0, 0, dlBase4, false, true, 'N', ftSmallint, 4, 0},
      {"ftLargeint default", 0, ftLargeint, 0, 0, dlBase4, false, true, 'N', ftLargeint, 18, 0},
      {"ftFloat default", 0, ftFloat, 0, 0, dlBase4, false, true, 'N', ftFloat, 18, 9},
      {"ftCurrency default", 0, ftCurrency, 0, 0, dlBase4, false, true, 'N', ftCurrency, 16, 2},
      {"ftDateTime", 0, ftDateTime, 0, 0, dlBase7, false, true, '@', ftDateTime, 8, 0},
      {"ftDate", 0, ftDate, 0, 0, dlBase4, false, false, 'D', ftDate, 8, 0},
      {"ftBoolean", 0, ftBoolean, 0, 0, dlBase4, false, false, 'L', ftBoolean, 1, 0},
      {"ftMemo", 0, ftMemo, 0, 0, dlBase4, false, false, 'M', ftMemo, 10, 0},
      {"ftWord has no letter", 0, ftWord, 5, 0, dlBase4, false, false, 0, ftUnknown, 5, 0},
      {"ftGuid has no letter", 0, ftGuid, 5, 0, dlBase4, false, false, 0, ftUnknown, 5, 0},
  };

  for (const DefinitionCase& c : cases) {
    SCOPED_TRACE(c.name);
    TDbfFieldDefs defs;
    // Level and float setting belong to the list and are given before the definition is added,
    // since the mapping between letters and types depends on them.
    defs.SetLevel(c.level);
    defs.SetUseFloatFields(c.use_float);
    TDbfFieldDef& def = defs.Add();
    if (c.letter != 0) {
      // Here the letter comes last and corrects what is already there: a D field given as 10 wide
      // with 2 decimals ends as 8 and 0.
      def.SetSize(c.size);
      def.SetPrecision(c.precision);
      def.SetNativeFieldType(c.letter);
    } else {
      // Here the type comes first and the later assignments are corrected as they are made, so 300
      // for a text field ends as 254.
      def.SetFieldType(c.type);
      if (c.default_size) {
        // Sets width and decimals together from the type and level: ftFloat gets 18 and 9,
        // ftCurrency 16 and 2.
        def.ApplyDefaultSize();
      } else {
        def.SetSize(c.size);
        def.SetPrecision(c.precision);
      }
    }
    EXPECT_EQ(def.NativeFieldType(), c.want_letter);
    if (c.want_type) {
      EXPECT_EQ(def.FieldType(), *c.want_type);
    }
    EXPECT_EQ(def.Size(), c.want_size);
    EXPECT_EQ(def.Precision(), c.want_precision);
  }
}

// Lowering the width of a numeric field later lowers its decimals with it.
TEST(FieldsDefinition, LaterAssignmentsNormaliseAgain) {
  TDbfFieldDefs defs;
  TDbfFieldDef& def = defs.Add();
  def.SetSize(18);
  def.SetPrecision(9);
  def.SetNativeFieldType('N');
  def.SetSize(5);
  // The limit of width less 2 is applied again: 5 - 2 = 3, so the earlier 9 is cut.
  EXPECT_EQ(def.Precision(), 3);
  def.SetSize(-4);
  // A negative width is taken as 0, and no decimals remain with it.
  EXPECT_EQ(def.Size(), 0);
  EXPECT_EQ(def.Precision(), 0);
  def.SetNativeFieldType('C');
  def.SetSize(300);
  // After the change of letter the limit for text applies, not the one for numbers.
  EXPECT_EQ(def.Size(), 254);
}

// ------------------------------------------------------------ text helpers

TEST(FieldsText, MillisecondStampsRoundTrip) {
  struct Case {
    double date_time;
    double stamp;
  };
  // A stamp counts milliseconds, with 1899-12-30 as day 693594, so 2000-01-01 is (693594 + 36526)
  // * 86400000. In a negative date-time the fraction still counts forward from its day: -1.5 is
  // noon of day -1, hence 693593 days plus 43200000 ms and not 693592.5 days.
  const std::vector<Case> cases = {
      {Date(2000, 1, 1), 63082368000000.0},
      {0.0, 693594.0 * 86400000.0},
      {0.25, 693594.0 * 86400000.0 + 21600000.0},
      {-1.5, 693593.0 * 86400000.0 + 43200000.0},
      {Date(1, 1, 1), 86400000.0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.date_time);
    // Exact equality is meant. The stamps are whole numbers well below 2^53, and fractions such as
    // 0.25 and 0.5 are exact in binary, so no tolerance is needed.
    EXPECT_EQ(DateTimeToTimeStamp(c.date_time), c.stamp);
    EXPECT_EQ(TimeStampToDateTime(c.stamp), c.date_time);
  }
}

// Callers learn when a number could not be stored as given.
TEST(FieldsCodec, ReportsNumbersTheFieldCannotHold) {
  // A minus sign takes one place, so width 4 holds -999 but not -1000. In N(9,2) 999999.99 fills
  // all nine places and 1000000.00 would need ten. The lowest 32-bit integer fails for another
  // reason: with its top bit inverted it becomes four zero bytes, which mean null.
  const struct {
    char letter;
    int width, decimals;
    TFieldType type;
    double number;
    bool fits;
  } cases[] = {
      {'N', 4, 0, ftInteger, 9999, true},       {'N', 4, 0, ftInteger, 12345, false},
      {'N', 4, 0, ftInteger, -999, true},       {'N', 4, 0, ftInteger, -1000, false},
      {'N', 9, 2, ftFloat, 999999.99, true},    {'N', 9, 2, ftFloat, 1000000, false},
      {'N', 1, 0, ftInteger, -1, false},        {'I', 4, 0, ftInteger, -2147483647, true},
      {'I', 4, 0, ftInteger, -2147483648.0, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::Message() << c.letter << c.width << "." << c.decimals << " " << c.number);
    TDbfFieldDefs defs;
    TDbfFieldDef& def = defs.Add();
    def.SetSize(c.width);
    def.SetPrecision(c.decimals);
    def.SetNativeFieldType(c.letter);
    // These records have no deletion flag: the buffer is exactly as wide as the field, which
    // starts at byte 0.
    def.SetRecordOffset(0);
    Bytes record(static_cast<size_t>(c.width));
    // Computed for the float rows too, where it goes unused. The conversion is defined because
    // each number in the table lies within the 32-bit range once its fraction is dropped.
    int32_t integer = static_cast<int32_t>(c.number);
    double number = c.number;
    // Buffer and type must agree: ftInteger is read as 4 bytes and ftFloat as 8, so each gets its
    // own variable.
    const bool fits = c.type == ftInteger ? EncodeFieldValue(def, c.type, record, BytesOf(integer), dtDateTime)
                                          : EncodeFieldValue(def, c.type, record, BytesOf(number), dtDateTime);
    EXPECT_EQ(fits, c.fits);
  }
}

}  // namespace
}  // namespace pagorix::dbf
