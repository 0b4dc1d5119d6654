// The byte encodings of field values (the table of them is in Dbf_Fields.h)
// and the number texts they use.
#include "dbf/Dbf_Fields.h"

#include <algorithm>
#include <cassert>
#include <charconv>
#include <cmath>
#include <cstring>

#include "platform/number.h"

namespace pagorix::dbf {

using namespace dataset;

// Converts field values between the dataset's in-memory forms and the bytes of a record.
// DecodeFieldValue and EncodeFieldValue cut the field's bytes out of the record, then take one of
// three paths: little-endian FoxPro binary, big-endian binary for '+', 'I', 'O' and '@', or text.
// The native letter and the table level select the stored form, while the TFieldType argument
// selects the dataset-side form. IsTextCoded separates text from binary, and so also decides
// whether null is blanks or zeros. No state is kept between calls.
bool IsTextCoded(const TDbfFieldDef& def) {
  // 'I' is binary at every level, but its byte order differs, so callers must also look at
  // IsFoxPro. A FoxPro memo field is binary only at width 4; at width 10 its block number is text.
  switch (def.NativeFieldType()) {
    case '+':
    case 'I':
    case 'O':
    case '@': return false;
    case 'Y':
    case 'T': return !def.IsFoxPro();
    case 'B': return !def.IsFoxPro();
    case 'M':
    case 'G': return !(def.IsFoxPro() && def.Size() == 4);
    default: return true;
  }
}

bool ParseFloat(std::string_view text, double& value) {
  // std::from_chars accepts a leading minus but no plus, so the plus is dropped first.
  if (!text.empty() && text[0] == '+') text.remove_prefix(1);
  if (text.empty()) return false;
  double parsed = 0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), parsed);
  // The end check rejects trailing characters such as "12abc", and isfinite rejects "inf" and
  // "nan", which from_chars parses. On failure value keeps what it held.
  if (error != std::errc() || end != text.data() + text.size() || !std::isfinite(parsed)) return false;
  value = parsed;
  return true;
}

// Text fields are mostly blank padding: trailing blanks go eight at a time.
std::string_view TrimTrailingBlanks(std::string_view text) {
  // Eight equal bytes, so the comparison below holds in either byte order.
  constexpr uint64_t kEightBlanks = 0x2020202020202020ull;
  size_t end = text.size();
  while (end >= 8) {
    uint64_t word;
    // Copied because this position in the text need not be aligned for a 64-bit read.
    std::memcpy(&word, text.data() + end - 8, sizeof word);
    // A mixed word is left to the byte loop. "AB" with 14 blanks loses eight here, then stops at
    // "AB" plus six, which the byte loop removes, leaving end at 2.
    if (word != kEightBlanks) break;
    end -= 8;
  }
  while (end > 0 && text[end - 1] == ' ') --end;
  return text.substr(0, end);
}

namespace {

void FillOverflow(std::span<uint8_t> out) { std::fill(out.begin(), out.end(), static_cast<uint8_t>('*')); }

void WriteText(std::string_view text, std::span<uint8_t> out) {
  const size_t n = std::min(text.size(), out.size());
  std::memcpy(out.data(), text.data(), n);
  // Blanks overwrite the rest, so nothing of a longer previous value remains.
  std::fill(out.begin() + static_cast<ptrdiff_t>(n), out.end(), static_cast<uint8_t>(' '));
}

// Zero-padded digits of a date part; a part never has more digits than its width.
void WriteDatePart(int value, int width, uint8_t* out) {
  // Digits come out lowest first, so the loop fills from the right: 7 at width 2 gives '7', then
  // '0', stored as "07".
  for (int i = width - 1; i >= 0; --i) {
    out[i] = static_cast<uint8_t>('0' + value % 10);
    value /= 10;
  }
}

// The characters of a date (YYYYMMDD) or date-time (YYYYMMDDhhmmss).
std::string DateText(platform::TDateTime value, bool with_time) {
  const platform::DateParts parts = platform::DecodeDateTime(value);
  uint8_t text[14];
  // The clamp keeps the year to four digits and not negative; a negative remainder would give
  // characters below '0'.
  WriteDatePart(std::clamp(parts.year, 0, 9999), 4, text);
  WriteDatePart(parts.month, 2, text + 4);
  WriteDatePart(parts.day, 2, text + 6);
  WriteDatePart(parts.hour, 2, text + 8);
  WriteDatePart(parts.minute, 2, text + 10);
  WriteDatePart(parts.second, 2, text + 12);
  return std::string(reinterpret_cast<const char*>(text), with_time ? 14 : 8);
}

// A part that is missing or unreadable counts as 1, so "199905" read as a date gives 1 May 1999.
int DatePart(std::string_view text, size_t from, size_t count) {
  if (from >= text.size()) return 1;
  int64_t value = 0;
  if (!platform::ParseInt64(text.substr(from, count), value) || value < INT32_MIN || value > INT32_MAX) return 1;
  return static_cast<int>(value);
}

platform::TDateTime ParseDateText(std::string_view text, bool with_time) {
  platform::TDateTime date = 0;
  if (!platform::TryEncodeDate(DatePart(text, 0, 4), DatePart(text, 4, 2), DatePart(text, 6, 2), date)) return 0.0;
  if (!with_time) return date;
  platform::TDateTime time = 0;
  if (!platform::TryEncodeTime(DatePart(text, 8, 2), DatePart(text, 10, 2), DatePart(text, 12, 2), 0, time))
    return 0.0;
  // The time of day is a magnitude that points away from zero: 6:00 on day 2 is 2.25, and on day
  // -2 it is -2.25.
  return date >= 0 ? date + time : date - time;
}

// Copies bytes because the buffer need not be aligned for T. Where asserts are compiled out, a
// short buffer fills only the first bytes and the rest stay zero.
template <typename T>
T Load(std::span<const uint8_t> value) {
  T result{};
  assert(value.size() >= sizeof(T) && "EncodeField: value buffer smaller than its type");
  std::memcpy(&result, value.data(), std::min(sizeof(T), value.size()));
  return result;
}

// The counterpart of Load: a short destination gets only the bytes it can hold.
template <typename T>
void Store(std::span<uint8_t> dest, T value) {
  assert(dest.size() >= sizeof(T) && "DecodeField: destination smaller than its type");
  std::memcpy(dest.data(), &value, std::min(sizeof(T), dest.size()));
}

int64_t LoadInteger(TFieldType type, std::span<const uint8_t> value) {
  switch (type) {
    case ftSmallint: return Load<int16_t>(value);
    case ftInteger:
    case ftAutoInc: return Load<int32_t>(value);
    // Every other type is read as eight bytes, so callers pass only integer types here.
    default: return Load<int64_t>(value);
  }
}

uint64_t DoubleBits(double value) {
  uint64_t bits;
  std::memcpy(&bits, &value, sizeof bits);
  return bits;
}

double BitsDouble(uint64_t bits) {
  double value;
  std::memcpy(&value, &bits, sizeof value);
  return value;
}

bool AllZero(std::span<const uint8_t> bytes) {
  return std::all_of(bytes.begin(), bytes.end(), [](uint8_t b) { return b == 0; });
}

// Julian day number of 30 December 1899, day 0 of a date-time.
constexpr int64_t kJulianDayOfDateTimeZero = 2415019;

uint64_t LoadLE64(const uint8_t* p) { return LoadLE32(p) | (static_cast<uint64_t>(LoadLE32(p + 4)) << 32); }
void StoreLE64(uint8_t* p, uint64_t v) {
  StoreLE32(p, static_cast<uint32_t>(v));
  StoreLE32(p + 4, static_cast<uint32_t>(v >> 32));
}

// A number handed over as any of the numeric value forms.
double LoadNumber(TFieldType type, std::span<const uint8_t> value) {
  // A 64-bit integer beyond 2^53 may be rounded on its way to double. Types outside the integer
  // cases must arrive as a double.
  switch (type) {
    case ftSmallint:
    case ftInteger:
    case ftAutoInc:
    case ftLargeint: return static_cast<double>(LoadInteger(type, value));
    default: return Load<double>(value);
  }
}

void StoreNumber(TFieldType type, std::span<uint8_t> dest, double number) {
  // std::clamp passes NaN through, and casting NaN to an integer is undefined. The text form gets
  // 0 as well.
  if (std::isnan(number) && type != ftFloat && type != ftCurrency) number = 0;  // no integer holds NaN
  switch (type) {
    // Clamping comes before the cast because an out-of-range conversion is undefined: 40000
    // becomes 32767. The cast drops the fraction, so 2.9 becomes 2.
    case ftSmallint: Store<int16_t>(dest, static_cast<int16_t>(std::clamp(number, -32768.0, 32767.0))); break;
    case ftInteger:
    case ftAutoInc:
      Store<int32_t>(dest, static_cast<int32_t>(std::clamp(number, -2147483648.0, 2147483647.0)));
      break;
    // The largest int64_t has no exact double and would round up to 2^63, which does not fit, so
    // the limit sits a little lower.
    case ftLargeint: Store<int64_t>(dest, static_cast<int64_t>(std::clamp(number, -9.2e18, 9.2e18))); break;
    case ftString: {
      // Up to 15 significant digits, as printf's %.15g in the C locale
      // writes them: to_chars never follows the process locale, whose
      // decimal separator may be a comma.
      char text[64];
      const std::to_chars_result written =
          std::to_chars(text, text + sizeof text, number, std::chars_format::general, 15);
      const size_t length = written.ec == std::errc() ? static_cast<size_t>(written.ptr - text) : 0;
      // One byte is kept for the NUL. The destination must not be empty, or the subtraction would
      // wrap; the decoding callers check that first.
      const size_t count = std::min(length, dest.size() - 1);
      std::memcpy(dest.data(), text, count);
      dest[count] = 0;
      break;
    }
    default: Store<double>(dest, number);
  }
}

// The bytes a FoxPro binary field of type `letter` takes.
size_t FoxProBinaryWidth(char letter) {
  switch (letter) {
    case 'I':
    case 'M':
    case 'G': return 4;
    default: return 8;
  }
}

bool DecodeFoxProBinary(const TDbfFieldDef& def, TFieldType requested, std::span<const uint8_t> field,
                        std::span<uint8_t> dest) {
  // A field narrower than its type (a damaged or foreign header) holds no
  // value; nothing past its bytes is read.
  if (field.size() < FoxProBinaryWidth(def.NativeFieldType())) return false;
  switch (def.NativeFieldType()) {
    case 'I':
      // The cast to int32_t restores the sign: FF FF FF FF becomes -1.
      if (!dest.empty()) StoreNumber(requested, dest, static_cast<int32_t>(LoadLE32(field.data())));
      return true;
    case 'M':
    case 'G': {
      const uint32_t block = LoadLE32(field.data());
      // Block 0 means no memo, so the destination stays untouched and the result is false.
      if (!dest.empty() && block != 0) StoreNumber(requested, dest, block);
      return block != 0;
    }
    case 'Y':
      // The stored integer counts ten-thousandths: 123450 becomes 12.345.
      if (!dest.empty())
        StoreNumber(requested, dest, static_cast<double>(static_cast<int64_t>(LoadLE64(field.data()))) / 10000.0);
      return true;
    case 'B':
      if (!dest.empty()) StoreNumber(requested, dest, BitsDouble(LoadLE64(field.data())));
      return true;
    case 'T': {
      const int64_t day = static_cast<int32_t>(LoadLE32(field.data()));
      const int64_t ms = static_cast<int32_t>(LoadLE32(field.data() + 4));
      if (day == 0 && ms == 0) return false;
      // Day 2415018 with 21600000 ms gives -1 day and a fraction of 0.25, combined below into
      // -1.25.
      const double days = static_cast<double>(day - kJulianDayOfDateTimeZero);
      // A damaged time part is held within its day, so it cannot move the date.
      const double fraction = static_cast<double>(std::clamp<int64_t>(ms, 0, 86399999)) / platform::kMsPerDay;
      if (!dest.empty()) Store<double>(dest, days >= 0 ? days + fraction : days - fraction);
      return true;
    }
    default: return false;
  }
}

void EncodeFoxProBinary(const TDbfFieldDef& def, TFieldType source, std::span<uint8_t> field,
                        std::span<const uint8_t> value) {
  switch (def.NativeFieldType()) {
    case 'I':
    case 'M':
    case 'G': {
      // The range joins signed and unsigned 32-bit values, since 'I' may be negative and a memo
      // block number may pass 2147483647.
      const double number = std::clamp(std::round(LoadNumber(source, value)), -2147483648.0, 4294967295.0);
      // Going through int64_t gives negatives their two's complement bytes; casting a negative
      // double straight to unsigned is undefined.
      StoreLE32(field.data(), static_cast<uint32_t>(static_cast<int64_t>(number)));
      break;
    }
    case 'Y': {
      // Rounding after scaling keeps a product that lands just under a whole unit from losing that
      // unit: 1.2345 is stored as 12345.
      const double units = std::clamp(std::round(LoadNumber(source, value) * 10000.0), -9.2e18, 9.2e18);
      StoreLE64(field.data(), static_cast<uint64_t>(static_cast<int64_t>(units)));
      break;
    }
    case 'B': StoreLE64(field.data(), DoubleBits(LoadNumber(source, value))); break;
    case 'T': {
      const double stamp = Load<double>(value);
      const double whole = std::trunc(stamp);
      // The fraction carries the sign of the day, hence fabs: -1.25 gives whole -1 and 21600000
      // ms, stored with day 2415018.
      const int64_t ms = std::llround(std::fabs(stamp - whole) * platform::kMsPerDay);
      StoreLE32(field.data(), static_cast<uint32_t>(static_cast<int64_t>(whole) + kJulianDayOfDateTimeZero));
      // A fraction that rounds up to a full day stays at the last millisecond, as the day number
      // is not advanced.
      StoreLE32(field.data() + 4, static_cast<uint32_t>(std::min<int64_t>(ms, 86399999)));
      break;
    }
    default: break;
  }
}

}  // namespace

bool FormatZeroPadded(int64_t value, [[maybe_unused]] int width, std::span<uint8_t> out) {
  assert(out.size() == static_cast<size_t>(width) && "FormatZeroPadded: output is the field");
  // The size of out, not width, sets how many digits are written. A refusal turns the whole field
  // into asterisks.
  if (platform::ZeroPadded(value, std::span(reinterpret_cast<char*>(out.data()), out.size()))) return true;
  FillOverflow(out);
  return false;
}

bool FormatFixedPoint(double value, int width, int decimals, std::span<uint8_t> out) {
  assert(out.size() == static_cast<size_t>(width) && "FormatFixedPoint: output is the field");
  if (!std::isfinite(value) || width <= 0) {
    FillOverflow(out);
    return false;
  }
  // A field keeps as many significant digits as it is wide, 18 at most.
  const int significant = std::clamp(width, 1, 18);
  const platform::RoundedDecimal rounded = platform::RoundDecimal(value, significant, decimals);
  const std::string text = platform::FixedPointText(rounded, decimals);
  // Refuses a number that needs more digits than were kept, or whose text is too long: 1234.56
  // with two decimals takes seven characters and fails at width 5. Passing also ensures that pad
  // below cannot wrap.
  if (rounded.exponent + 1 > significant || text.size() > out.size()) {
    FillOverflow(out);
    return false;
  }
  const size_t pad = out.size() - text.size();
  std::fill(out.begin(), out.begin() + static_cast<ptrdiff_t>(pad), static_cast<uint8_t>(' '));
  std::memcpy(out.data() + pad, text.data(), text.size());
  return true;
}

double DateTimeToTimeStamp(platform::TDateTime value) {
  const double whole = std::trunc(value);
  const double fraction = std::round(std::fabs(value - whole) * platform::kMsPerDay);
  // The time is added as a positive count even before day 0: -1.25 becomes day 693593 plus
  // 21600000 ms.
  return (693594.0 + whole) * platform::kMsPerDay + fraction;
}

platform::TDateTime TimeStampToDateTime(double milliseconds) {
  const int64_t ms = static_cast<int64_t>(std::llround(milliseconds));
  const int64_t per_day = static_cast<int64_t>(platform::kMsPerDay);
  const int64_t days = ms / per_day - 693594;
  const double fraction = static_cast<double>(ms % per_day) / platform::kMsPerDay;
  // Reverses DateTimeToTimeStamp: day 693593 plus 21600000 ms gives days -1 and fraction 0.25,
  // hence -1.25.
  return days >= 0 ? static_cast<double>(days) + fraction : static_cast<double>(days) - fraction;
}

// ---------------------------------------------------------------- field codecs

bool DecodeFieldValue(const TDbfFieldDef& def, TFieldType requested, std::span<const uint8_t> record,
                      std::span<uint8_t> dest, TDateTimeHandling handling) {
  if (record.empty() || def.Size() <= 0) return false;
  const size_t offset = static_cast<size_t>(std::max(def.RecordOffset(), 0));
  // A field that reaches past the record reads as null instead of being decoded in part.
  if (offset + static_cast<size_t>(def.Size()) > record.size()) return false;
  const std::span<const uint8_t> field = record.subspan(offset, static_cast<size_t>(def.Size()));
  // Must come before the switch, because 'I' exists in both families: 1 is 01 00 00 00 in FoxPro
  // but 80 00 00 01 in the other form.
  if (def.IsFoxPro() && !IsTextCoded(def)) return DecodeFoxProBinary(def, requested, field, dest);

  switch (def.NativeFieldType()) {
    case '+':
    case 'I': {
      if (field.size() < 4) return false;
      const uint32_t stored = LoadBE32(field.data());
      // Undoes the inverted top bit: 80 00 00 05 is 5 and 7F FF FF FF is -1. The output is int32_t
      // whatever type was requested, and null writes 0.
      if (!dest.empty()) Store<int32_t>(dest, stored == 0 ? 0 : static_cast<int32_t>(stored ^ 0x80000000u));
      return stored != 0;
    }
    case 'O': {
      if (field.size() < 8 || AllZero(field.first(8))) return false;
      uint64_t bits = LoadBE64(field.data());
      // A set top bit marks a value of zero or more and is cleared; otherwise every bit was
      // inverted. 1.0 is stored as BF F0 and zeros, and -1.0 as 40 0F followed by FF bytes, which
      // sorts lower.
      bits = (bits & 0x8000000000000000ull) ? bits & ~0x8000000000000000ull : ~bits;
      if (!dest.empty()) Store<double>(dest, BitsDouble(bits));
      return true;
    }
    case '@': {
      if (field.size() < 8 || AllZero(field.first(8))) return false;
      double value = BitsDouble(LoadBE64(field.data()));
      if (handling == dtBDETimeStamp) value = TimeStampToDateTime(value);
      if (!dest.empty()) Store<double>(dest, value);
      return true;
    }
    default: break;
  }

  std::string_view text(reinterpret_cast<const char*>(field.data()), field.size());
  // A logical of '?' was never given a value: dBase and FoxPro write it so.
  if (def.NativeFieldType() == 'L' && text == "?") return false;
  text = TrimTrailingBlanks(text);
  // Numbers are right-aligned, so their leading blanks are padding; in a string they are data and
  // stay.
  if (requested != ftString)
    while (!text.empty() && text.front() == ' ') text.remove_prefix(1);
  if (text.empty()) return false;
  // The null test ends here, so the conversions below can rely on a non-empty destination.
  if (dest.empty()) return true;

  switch (requested) {
    case ftString: {
      // Text ends at its first NUL, if it has one; a field starting with NUL gives an empty string
      // but still counts as a value.
      const size_t nul = text.find('\0');
      const std::string_view value = text.substr(0, nul);
      const size_t n = std::min(value.size(), dest.size() - 1);
      std::memcpy(dest.data(), value.data(), n);
      dest[n] = 0;
      break;
    }
    case ftSmallint:
    case ftInteger:
    case ftLargeint: {
      int64_t value = 0;
      if (!platform::ParseInt64(text, value)) value = 0;
      // A number outside the requested type becomes 0 here, not the nearest limit as in
      // StoreNumber: "40000" as ftSmallint gives 0.
      if (requested == ftSmallint)
        Store<int16_t>(dest, value < INT16_MIN || value > INT16_MAX ? 0 : static_cast<int16_t>(value));
      else if (requested == ftInteger)
        Store<int32_t>(dest, value < INT32_MIN || value > INT32_MAX ? 0 : static_cast<int32_t>(value));
      else
        Store<int64_t>(dest, value);
      break;
    }
    case ftBoolean: Store<int16_t>(dest, text[0] == 'T' || text[0] == 't' ? 1 : 0); break;
    case ftFloat:
    case ftCurrency: {
      double value = 0;
      // Unreadable text, including the asterisks of an overflowed number, gives 0.0 and still
      // counts as a value.
      if (!ParseFloat(text, value)) value = 0.0;
      Store<double>(dest, value);
      break;
    }
    case ftDate:
    case ftDateTime: Store<double>(dest, ParseDateText(text, requested == ftDateTime)); break;
    default: break;
  }
  return true;
}

bool EncodeFieldValue(const TDbfFieldDef& def, TFieldType source, std::span<uint8_t> record,
                      std::span<const uint8_t> value, TDateTimeHandling handling) {
  if (def.Size() <= 0) return false;
  const size_t offset = static_cast<size_t>(std::max(def.RecordOffset(), 0));
  assert(offset + static_cast<size_t>(def.Size()) <= record.size() && "EncodeField: field lies outside the record");
  // Checked again besides the assert, so a build without asserts refuses the write before touching
  // the record.
  if (offset + static_cast<size_t>(def.Size()) > record.size()) return false;
  const std::span<uint8_t> field = record.subspan(offset, static_cast<size_t>(def.Size()));
  const char letter = def.NativeFieldType();

  if (value.empty()) {
    // The filler must match what decoding takes for null: blanks for text, zeros for binary.
    std::fill(field.begin(), field.end(), static_cast<uint8_t>(IsTextCoded(def) ? ' ' : 0));
    return true;
  }
  if (def.IsFoxPro() && !IsTextCoded(def)) {
    EncodeFoxProBinary(def, source, field, value);
    return true;
  }
  switch (letter) {
    case '+':
    case 'I': {
      if (field.size() < 4) return false;
      // The smallest value codes as 00 00 00 00, which reads back as null.
      const int32_t number = Load<int32_t>(value);
      // With the top bit inverted and the high byte first, byte order follows numeric order: -1 is
      // 7F FF FF FF and 0 is 80 00 00 00. The value must be an int32_t, as source is not
      // consulted.
      StoreBE32(field.data(), static_cast<uint32_t>(number) ^ 0x80000000u);
      return number != INT32_MIN;
    }
    case 'O': {
      if (field.size() < 8) return false;
      const double number = Load<double>(value);
      uint64_t bits = DoubleBits(number);
      // Zero becomes 80 and seven zero bytes, distinct from the all-zero null. -0.0 also passes
      // the test and reads back as 0.0.
      bits = number >= 0.0 ? bits | 0x8000000000000000ull : ~bits;
      StoreBE64(field.data(), bits);
      return true;
    }
    case '@': {
      if (field.size() < 8) return false;
      double stamp = Load<double>(value);
      if (handling == dtBDETimeStamp) stamp = DateTimeToTimeStamp(stamp);
      StoreBE64(field.data(), DoubleBits(stamp));
      return true;
    }
    default: break;
  }

  const int width = static_cast<int>(field.size());
  switch (source) {
    case ftString: {
      const auto* text = reinterpret_cast<const char*>(value.data());
      // strnlen stops at the buffer's end, so the text needs no terminating NUL.
      WriteText(std::string_view(text, strnlen(text, value.size())), field);
      break;
    }
    case ftSmallint:
    case ftInteger:
    case ftLargeint: return FormatZeroPadded(LoadInteger(source, value), width, field);
    case ftBoolean:
      // The size check at the top guarantees this first byte exists.
      field[0] = Load<int16_t>(value) != 0 ? 'T' : 'F';
      std::fill(field.begin() + 1, field.end(), static_cast<uint8_t>(' '));
      break;
    case ftFloat:
    case ftCurrency: return FormatFixedPoint(Load<double>(value), width, def.Precision(), field);
    case ftDate:
    // WriteText cuts to the field, so a date-time put into an 8-byte field keeps only its date
    // digits.
    case ftDateTime: WriteText(DateText(Load<double>(value), source == ftDateTime), field); break;
    default: break;
  }
  return true;
}

}  // namespace pagorix::dbf
