// The engine's message texts. Callers format the placeholders themselves.
#pragma once

namespace pagorix::dbf::str {

inline constexpr const char* kInvalidDbfFile = "Invalid DBF file.";
inline constexpr const char* kRecordLocked = "Record locked.";
inline constexpr const char* kExclusiveRequired = "Exclusive access is required for this operation.";
// %d: the number of descriptors read.
inline constexpr const char* kInvalidFieldCount = "Invalid field count: %d (must be between 1 and 4095).";
// %s: the full file name.
inline constexpr const char* kFileNotFound = "Open: file not found: \"%s\"";
// %s: a text that should have been an integer.
inline constexpr const char* kInvalidInteger = "'%s' is not a valid integer value";
// %s: the file name.
inline constexpr const char* kFileTooLarge = "File \"%s\" would reach 2 GiB: positions in table files are 32-bit.";
// %s: field name, %c: type letter.
inline constexpr const char* kUnsupportedFoxField = "Field \"%s\" has FoxPro type '%c', which this engine does not read.";
inline constexpr const char* kTooManyFields = "Too many fields: a header holds at most %d.";
inline constexpr const char* kRecordTooLong = "Record too long: %d bytes (at most 65535).";
// %s: field name, %d: its width.
inline constexpr const char* kValueTooWide = "Value does not fit field \"%s\" (width %d).";

}  // namespace pagorix::dbf::str
