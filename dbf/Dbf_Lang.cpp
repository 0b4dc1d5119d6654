/*
 * Converts between language driver ids, code pages, locales and driver names. A list of known
 * drivers is spread at compile time into a 256-entry table indexed by id, which lookups by id read
 * directly. Searches by code page plus locale or name part walk that table through one shared
 * helper, limited to the dBase or the FoxPro id ranges, and the first hit wins. Names are built
 * and parsed at the same fixed character positions, so the two directions must change together. A
 * separate small list relates FoxPro header marks to code pages.
 */
#include "dbf/Dbf_Lang.h"

#include <array>
#include <cstdio>
#include <optional>

#include "dbf/Dbf_Common.h"
#include "dbf/Dbf_Str.h"

namespace pagorix::dbf {

namespace {

// The first character lands in the low byte: "DE" gives 0x4544 and "US0" gives 0x305355.
// Characters after the fourth are ignored, and the cast through uint8_t keeps a character above
// 0x7F from sign-extending into the higher bytes.
constexpr uint32_t Pack(std::string_view chars) {
  uint32_t value = 0;
  for (size_t i = 0; i < chars.size() && i < 4; ++i)
    value |= static_cast<uint32_t>(static_cast<uint8_t>(chars[i])) << (8 * i);
  return value;
}

struct ListedDriver {
  uint8_t id;
  uint16_t code_page;
  uint32_t lcid;
  uint32_t name_part;
};

// The drivers that exist. Every id not listed here is empty.
constexpr ListedDriver kListed[] = {
    {0x08, 865, 0x0406, Pack("DA0")},  {0x09, 437, 0x0413, Pack("NL0")},
    {0x0A, 850, 0x0413, Pack("NL0")},  {0x0B, 437, 0x040B, Pack("FI0")},
    {0x0C, 850, 0x040B, Pack("FI0")},  {0x0D, 437, 0x040C, Pack("FR0")},
    {0x0E, 850, 0x040C, Pack("FR0")},  {0x0F, 437, 0x0407, Pack("DE0")},
    {0x10, 850, 0x0407, Pack("DE0")},  {0x11, 437, 0x0410, Pack("IT0")},
    {0x12, 850, 0x0410, Pack("IT1")},  {0x13, 932, 0x0411, Pack("JP0")},
    {0x14, 850, 0x040A, Pack("ES0")},  {0x15, 437, 0x041D, Pack("SV0")},
    {0x16, 850, 0x041D, Pack("SV1")},  {0x17, 865, 0x0414, Pack("NO0")},
    {0x18, 437, 0x040A, Pack("ES1")},  {0x19, 437, 0x0809, Pack("UK0")},
    {0x1A, 850, 0x0809, Pack("UK0")},  {0x1B, 437, 0x0409, Pack("US0")},
    {0x1C, 863, 0x0C0C, Pack("CF1")},  {0x1D, 850, 0x0C0C, Pack("CF1")},
    {0x1F, 852, 0x0405, Pack("CZ0")},  {0x20, 867, 0x0405, Pack("CZ0")},
    {0x22, 852, 0x040E, Pack("HDC")},  {0x23, 852, 0x0415, Pack("PO0")},
    {0x24, 860, 0x0416, Pack("PT0")},  {0x25, 850, 0x0416, Pack("PT0")},
    {0x26, 866, 0x0419, Pack("RU0")},  {0x37, 850, 0x0409, Pack("US0")},
    {0x4D, 936, 0x0804, Pack("CN0")},  {0x4E, 949, 0x0412, Pack("KO0")},
    {0x4F, 950, 0x0404, Pack("TW0")},  {0x50, 874, 0x041E, Pack("TH0")},
    {0x56, 932, 0x0411, Pack("JP1")},  {0x57, 1252, 0, Pack("US0")},
    {0x58, 1252, 0x0809, Pack("WE0")}, {0x59, 1252, 0x040A, Pack("ES0")},
    // FoxPro drivers
    {0x5E, 437, 0x0407, Pack("DE")},   {0x5F, 437, 0x0414, Pack("NO")},
    {0x60, 850, 0x0414, Pack("NO")},   {0x61, 1252, 0x0407, Pack("DE")},
    {0x62, 1252, 0x0414, Pack("NO")},
    // dBase drivers above the first FoxPro range
    {0x69, 620, 0x0415, Pack("PO1")},  {0x85, 862, 0x040D, Pack("REW")},
    {0x86, 437, 0x0408, Pack("GR0")},  {0x87, 852, 0x041B, Pack("SL0")},
    {0x88, 857, 0x041F, Pack("TR0")},  {0x8E, 868, 0x0402, kBulgarianMarker},
    // FoxPro drivers without a name part
    {0x9B, 1250, 0x0405, 0},           {0x9C, 850, 0x0405, 0},
};

// Value-initialising the table is what makes unlisted ids carry zeros. Id 0 gets the no-name
// marker instead, by which LanguageDriverName recognises that a search found nothing.
constexpr std::array<LanguageDriver, 256> BuildTable() {
  std::array<LanguageDriver, 256> table{};
  table[0] = {0, kNoDriverLocale, kNoNameMarker};
  for (const ListedDriver& d : kListed) table[d.id] = {d.code_page, d.lcid, d.name_part};
  return table;
}

constexpr std::array<LanguageDriver, 256> kDrivers = BuildTable();

// Together the two lists cover 0x00 to 0xFF without overlap. The split decides between equal
// entries: code page 437 with locale 0x0407 is 0x0F for dBase but 0x5E for FoxPro.
constexpr LanguageIdRange kDbaseRanges[] = {{0x00, 0x5D}, {0x63, 0x9A}, {0x9D, 0xFF}};
constexpr LanguageIdRange kFoxRanges[] = {{0x5E, 0x62}, {0x9B, 0x9C}};

// The first id in the ranges for `fox` that `match` accepts; entries without
// a code page are never drivers.
template <typename Match>
uint8_t FirstMatch(bool fox, Match match) {
  for (const LanguageIdRange& range : LanguageSearchRanges(fox)) {
    // The counter is wider than a byte because one range ends at 0xFF: a uint8_t would wrap to 0
    // there and the loop would never end.
    for (unsigned id = range.first; id <= range.last; ++id) {
      const LanguageDriver& d = kDrivers[id];
      if (d.code_page != 0 && match(d)) return static_cast<uint8_t>(id);
    }
  }
  // Zero can stand for "none" because entry 0 has no code page and so is never a match itself.
  return 0;
}

// A header name ends at its first NUL byte.
std::string_view CutAtNul(std::string_view name) {
  const size_t nul = name.find('\0');
  return nul == std::string_view::npos ? name : name.substr(0, nul);
}

// Characters [pos, pos + count) of text, as many of them as exist.
std::string_view Chars(std::string_view text, size_t pos, size_t count) {
  // substr throws when pos lies beyond the end, so a name that is too short is answered with an
  // empty view first.
  if (pos >= text.size()) return {};
  return text.substr(pos, count);
}

// A non-empty run of ASCII digits as a number; nullopt otherwise.
std::optional<int> Decimal(std::string_view text) {
  if (text.empty()) return std::nullopt;
  int value = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return std::nullopt;
    // No overflow check is needed while callers pass at most three characters, which limits the
    // value to 999.
    value = value * 10 + (c - '0');
  }
  return value;
}

[[noreturn]] void ThrowInvalidInteger(std::string_view text) {
  throw EConvertError(FormatMessage(str::kInvalidInteger, text));
}

}  // namespace

const LanguageDriver& LanguageDriverEntry(uint8_t id) { return kDrivers[id]; }

std::string NamePartText(uint32_t name_part) {
  std::string text;
  // The markers are not characters; unpacked like a name part they would give bytes such as 0xFF.
  if (name_part == kNoNameMarker || name_part == kBulgarianMarker) return text;
  for (int i = 0; i < 4; ++i) {
    const char c = static_cast<char>((name_part >> (8 * i)) & 0xFF);
    if (c == '\0') break;
    text += c;
  }
  return text;
}

std::span<const LanguageIdRange> LanguageSearchRanges(bool fox) {
  if (fox) return kFoxRanges;
  return kDbaseRanges;
}

uint8_t FindLanguageDriver(int code_page, uint32_t locale, bool fox) {
  // Only the low 16 bits are compared, so kNoDriverLocale (0x10000) searches as locale 0; with
  // code page 1252 and the dBase ranges that finds 0x57.
  const uint32_t lcid = locale & 0xFFFFu;
  return FirstMatch(fox, [&](const LanguageDriver& d) { return d.code_page == code_page && d.lcid == lcid; });
}

std::string LanguageDriverName(int code_page, uint32_t locale, bool fox) {
  const uint8_t id = FindLanguageDriver(code_page, locale, fox);
  const LanguageDriver& d = kDrivers[id];
  if (d.name_part == kNoNameMarker) return {};
  // "WIN" keeps the code three characters wide, as the parsers expect; 1252 written in digits
  // would shift the name part.
  const std::string code = d.code_page == 1252 ? std::string("WIN") : std::to_string(d.code_page);
  const std::string part = NamePartText(d.name_part);
  if (fox) {
    if (part.size() != 2) return {};
    return "FOX" + part + code;
  }
  // Reached only in the dBase form, since 0x8E lies outside the FoxPro ranges. NamePartText gives
  // nothing for this marker, so the fixed name replaces the composed one.
  if (d.name_part == kBulgarianMarker) return std::string(kBulgarianDriverName);
  return "DB" + code + part;
}

uint8_t LanguageDriverFromName(std::string_view name) {
  name = CutAtNul(name);
  if (name.empty()) return 0;
  // Must come before the positional parsing: characters 2-4 of this name are "DB8", which would
  // throw as an invalid number.
  if (name == kBulgarianDriverName) return 0x8E;

  const bool fox = name.starts_with("FOX");
  // "DB850IT1" splits into code 850 and key "IT1", giving 0x12; "FOXDEWIN" splits into key "DE"
  // and code "WIN", giving 0x61.
  const std::string_view key_chars = fox ? Chars(name, 3, 2) : Chars(name, 5, 3);
  const std::string_view code_text = fox ? Chars(name, 5, 3) : Chars(name, 2, 3);
  const uint32_t key = Pack(key_chars);

  int code_page = 0;
  if (code_text == "WIN") {
    code_page = 1252;
  } else if (code_text == "REW") {
    code_page = 1255;
  } else if (const std::optional<int> number = Decimal(code_text)) {
    code_page = *number;
  } else {
    ThrowInvalidInteger(code_text);
  }
  // The name part can tell apart drivers that share code page and locale: "DB932JP1" gives 0x56,
  // while FindLanguageDriver(932, 0x0411, false) stops at 0x13.
  return FirstMatch(fox, [&](const LanguageDriver& d) { return d.code_page == code_page && d.name_part == key; });
}

int CodePageOfLanguageId(uint8_t id) { return kDrivers[id].code_page; }

uint32_t LocaleOfLanguageId(uint8_t id) { return kDrivers[id].lcid; }

int CodePageOfLanguageName(std::string_view name32) {
  const std::string_view name = CutAtNul(name32);
  std::string_view code_text;
  if (name.starts_with("DB")) {
    code_text = Chars(name, 2, 3);
    // Compares six characters because the three-character code would be just "HEB", which is no
    // number and would end as 0.
    if (code_text != "WIN" && Chars(name, 2, 6) == "HEBREW") return 1255;
  } else if (name.starts_with("FOX")) {
    code_text = Chars(name, 5, 3);
  } else {
    return 0;
  }
  if (code_text == "WIN") return 1252;
  // Unlike LanguageDriverFromName this does not throw on a malformed code, and the number is not
  // checked against the driver table.
  return Decimal(code_text).value_or(0);
}

namespace {

struct CodePageMark {
  uint8_t mark;
  int code_page;
};

// Each mark and each code page occurs once, so the two lookups below are exact inverses. Keep it
// so when adding entries, or the later duplicate is never found.
constexpr CodePageMark kCodePageMarks[] = {
    {0x01, 437},  {0x02, 850},   {0x03, 1252},  {0x04, 10000}, {0x64, 852},  {0x65, 866},  {0x66, 865},
    {0x67, 861},  {0x68, 895},   {0x69, 620},   {0x6A, 737},   {0x6B, 857},  {0x78, 950},  {0x79, 949},
    {0x7A, 936},  {0x7B, 932},   {0x7C, 874},   {0x7D, 1255},  {0x7E, 1256}, {0x96, 10007}, {0x97, 10029},
    {0x98, 10006}, {0xC8, 1250}, {0xC9, 1251},  {0xCA, 1254},  {0xCB, 1253}, {0xCC, 1257}};

}  // namespace

int CodePageOfFoxProMark(uint8_t mark) {
  for (const CodePageMark& entry : kCodePageMarks)
    if (entry.mark == mark) return entry.code_page;
  return 0;
}

uint8_t CodePageMarkOf(int code_page) {
  for (const CodePageMark& entry : kCodePageMarks)
    if (entry.code_page == code_page) return entry.mark;
  return 0;
}

}  // namespace pagorix::dbf
