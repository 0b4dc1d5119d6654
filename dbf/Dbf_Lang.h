// Language drivers: the table that relates a table header's language driver
// id (dBase III/IV header byte 29) and language driver name (dBase 7 header
// bytes 32-63) to a Windows code page and a locale identifier.
//
// The driver table is constant; every function here is pure and thread-safe.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>

namespace pagorix::dbf {

// Name part markers. A name part otherwise holds up to four ASCII characters,
// low byte first; both markers lie above every value that characters of a
// parsed name can produce (at most three characters, 24 bits).
inline constexpr uint32_t kNoNameMarker = 0xFFFFFFFFu;     // id 0 only
inline constexpr uint32_t kBulgarianMarker = 0xFFFFFFFEu;  // id 0x8E only

// The fixed name of the Bulgarian driver 0x8E.
inline constexpr std::string_view kBulgarianDriverName = "BGDB868";

// Locale of id 0 ("no driver"); ids without a locale carry 0.
inline constexpr uint32_t kNoDriverLocale = 0x10000u;

// Longest language driver name a dBase 7 header holds.
inline constexpr size_t kMaxLanguageDriverName = 31;

struct LanguageDriver {
  uint16_t code_page;  // Windows code page; 0 = none
  uint32_t lcid;       // Windows locale identifier
  uint32_t name_part;  // packed characters, or one of the two markers
};

// The entry of a driver id. Ids that are not listed carry code page 0,
// LCID 0 and an empty (zero) name part.
const LanguageDriver& LanguageDriverEntry(uint8_t id);

// The characters of a packed name part ("US0", "DE", ""); empty for the markers.
std::string NamePartText(uint32_t name_part);

// An inclusive range of driver ids.
struct LanguageIdRange {
  uint8_t first;
  uint8_t last;
};

// The id ranges searched by code page, in search order: for dBase names
// 0x00-0x5D, 0x63-0x9A, 0x9D-0xFF; for FoxPro names 0x5E-0x62, 0x9B-0x9C.
std::span<const LanguageIdRange> LanguageSearchRanges(bool fox);

// The first driver in the ranges for `fox` whose code page equals code_page
// and whose LCID equals the low 16 bits of locale; 0 when none matches.
// Entries without a code page never match (they are not drivers), so a code
// page of 0 always gives 0.
uint8_t FindLanguageDriver(int code_page, uint32_t locale, bool fox);

// The dBase 7 language driver name for the driver FindLanguageDriver picks:
//   dBase form   "DB" + ("WIN" | code page) + name part, e.g. DB437US0;
//   FoxPro form  "FOX" + name part + ("WIN" | code page), e.g. FOXDEWIN;
//   driver 0x8E  "BGDB868".
// Empty when no driver matches. Also empty for a FoxPro driver whose name
// part is not two characters (0x9B, 0x9C): the FoxPro form reads its code
// page from characters 5-7, so such a name would be read back with a wrong
// code page; without a name the table is read with the fallback code page.
std::string LanguageDriverName(int code_page, uint32_t locale, bool fox);

// The driver id that a dBase 7 language driver name denotes (0 = none).
// The name is taken up to its first NUL, so the 32 raw header bytes may be
// passed. Names beginning with "FOX" are read as the FoxPro form (name part
// at characters 3-4, code page at 5-7), others as the dBase form (code page
// at 2-4, name part at 5-7); "WIN" means 1252 and "REW" 1255. An empty name
// and "BGDB868" (the name LanguageDriverName writes for 0x8E) are recognised
// as such. Throws EConvertError ("'%s' is not a valid integer value") when
// the code page characters are neither digits nor "WIN" nor "REW", for
// example for "DBHEBREW"; characters missing from a short name count as
// absent, never read.
uint8_t LanguageDriverFromName(std::string_view name);

// The code page of a driver id (dBase III/IV header byte 29); 0 for id 0
// and for ids without a code page.
int CodePageOfLanguageId(uint8_t id);

// The locale of a driver id: 0x10000 for id 0, 0 for ids without a locale.
uint32_t LocaleOfLanguageId(uint8_t id);

// The code page that a dBase 7 language driver name declares (the header's
// 32 bytes may be passed; the name ends at its first NUL):
//   "DB" + "WIN..."        -> 1252
//   "DB" + "HEBREW..."     -> 1255
//   "DB" + digits          -> that number (characters 2-4)
//   "FOX" + 2 + "WIN"      -> 1252
//   "FOX" + 2 + digits     -> that number (characters 5-7)
// Anything else, the empty name and "BGDB868" included, gives 0.
int CodePageOfLanguageName(std::string_view name32);

// The code page a FoxPro table marks in header byte 29 (0x03: 1252,
// 0xC9: 1251, 0x65: 866, ...); 0 for an unknown mark.
int CodePageOfFoxProMark(uint8_t mark);

// The mark of a code page in that table (1251: 0xC9, 1252: 0x03, 866:
// 0x65, ...), which dBase readers also take as a dBase IV table's language
// driver byte; 0 when the code page has none.
uint8_t CodePageMarkOf(int code_page);

}  // namespace pagorix::dbf
