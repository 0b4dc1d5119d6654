// Message texts of the index unit (Dbf_Idx*.cpp).
#pragma once

namespace pagorix::dbf::str {

inline constexpr const char* kInvalidIndexType = "Invalid index type: can only be string or float";
inline constexpr const char* kTooManyIndexes = "Can not create index: too many indexes in file.";
// %s: tag name or index file name; %d: record that holds the key; %s: the key.
inline constexpr const char* kKeyViolation =
    "Key violation. (Key already present in file).\r\nIndex: %s\r\nRecord=%d Key='%s'";
// %d: the key length the expression gives.
inline constexpr const char* kKeyTooLong = "Can not create index: the key is %d bytes long; index keys hold at most 100 bytes.";
inline constexpr const char* kEmptyTagName = "Can not create index: the tag has no name.";
// %s: the index file name.
inline constexpr const char* kDamagedIndexHeader = "Index file \"%s\" is damaged: its tag table does not fit its header.";
inline constexpr const char* kAssertionFailure = "Assertion failure";

}  // namespace pagorix::dbf::str
