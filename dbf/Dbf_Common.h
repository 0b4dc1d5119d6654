// Shared pieces of the table engine: its exception classes, little-endian
// codecs for on-disk integers, and the path helpers.
#pragma once

#include <cstdint>
#include <cstring>
#include <span>
#include <stdexcept>
#include <string>
#include <string_view>

#include "dataset/DatabaseError.h"
#include "platform/stream.h"

namespace pagorix::dbf {

// A table's format level, read from the header's version byte. The order
// matters: levels from dlBase7 on share the 68-byte header layout.
enum TDbfLevel { dlUnknown, dlBase3, dlBase4, dlBase7, dlFoxPro, dlVisualFoxPro };

// How '@' time stamps are stored: as a date-time double, or as the
// millisecond count of the Borland Database Engine.
enum TDateTimeHandling { dtDateTime, dtBDETimeStamp };

// The dataset framework's database error, base of the engine's own.
using dataset::EDatabaseError;

// An engine error with one of the fixed texts of Dbf_Str.
class EDbfError : public EDatabaseError {
 public:
  using EDatabaseError::EDatabaseError;
};

// A table file refuses what an index expression asks of its fields: an
// unknown field name or a field type that cannot take part in a key.
class EDbfFile : public EDbfError {
 public:
  using EDbfError::EDbfError;
};

// A failure that came after the records it concerns were stored: they
// are in the table (a second try would add them again), and the message
// names what failed after them.
class EDbfStoredError : public EDbfError {
 public:
  using EDbfError::EDbfError;
};

// A text that should hold a number and does not ("'%s' is not a valid integer value").
class EConvertError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// General file errors (missing file, cannot open, cannot write) come from the
// platform layer.
using platform::EFileError;

// Little-endian and big-endian codecs for on-disk fields.
inline uint16_t LoadLE16(const uint8_t* p) { return static_cast<uint16_t>(p[0] | (p[1] << 8)); }
inline uint32_t LoadLE32(const uint8_t* p) {
  return static_cast<uint32_t>(p[0]) | (static_cast<uint32_t>(p[1]) << 8) | (static_cast<uint32_t>(p[2]) << 16) |
         (static_cast<uint32_t>(p[3]) << 24);
}
inline void StoreLE16(uint8_t* p, uint16_t v) {
  p[0] = static_cast<uint8_t>(v);
  p[1] = static_cast<uint8_t>(v >> 8);
}
inline void StoreLE32(uint8_t* p, uint32_t v) {
  for (int i = 0; i < 4; ++i) p[i] = static_cast<uint8_t>(v >> (8 * i));
}
inline uint32_t LoadBE32(const uint8_t* p) {
  return (static_cast<uint32_t>(p[0]) << 24) | (static_cast<uint32_t>(p[1]) << 16) |
         (static_cast<uint32_t>(p[2]) << 8) | static_cast<uint32_t>(p[3]);
}
inline void StoreBE32(uint8_t* p, uint32_t v) {
  for (int i = 0; i < 4; ++i) p[i] = static_cast<uint8_t>(v >> (24 - 8 * i));
}
inline uint64_t LoadBE64(const uint8_t* p) {
  return (static_cast<uint64_t>(LoadBE32(p)) << 32) | LoadBE32(p + 4);
}
inline void StoreBE64(uint8_t* p, uint64_t v) {
  StoreBE32(p, static_cast<uint32_t>(v >> 32));
  StoreBE32(p + 4, static_cast<uint32_t>(v));
}

// ASCII upper-casing of names (field names, index names); SameText compares
// ignoring the case of A-Z only, as the framework's CompareText does.
std::string UpperCase(std::string_view text);
bool SameText(std::string_view a, std::string_view b);

// Path helpers. Paths use '/' on this platform; "\" in a stored name is
// taken as a separator as well.
std::string AppendPathDelimiter(std::string path);
// Base + Path made absolute and normalised, ending in a delimiter; an
// absolute Path is kept as it is.
std::string ResolveDirectory(const std::string& base, const std::string& path);
std::string ResolveFileName(const std::string& base, const std::string& file_name);
std::string ChangeFileExt(const std::string& file_name, std::string_view extension);
std::string ExtractFileExt(const std::string& file_name);
// The existing file whose name equals path's name ignoring letter case
// (an exact match first), or path itself when there is none. Tables copied
// from other systems often carry ".DBT" or ".MDX" in capitals.
std::string FindFileIgnoringCase(const std::string& path);
// The file that belongs beside `table_file` with `extension` (".dbt",
// ".fpt", ".mdx"): an existing one in any letter case, the one in the case
// of the table's extension first; when there is none, the name a new one
// gets: "MAIN.DBF" -> "MAIN.DBT", "main.dbf" -> "main.dbt", an extension of
// mixed case (or none) -> lower case.
std::string CompanionFileName(const std::string& table_file, std::string_view extension);

}  // namespace pagorix::dbf
