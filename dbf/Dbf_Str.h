// The engine's message texts, and FormatMessage, which fills in their
// placeholders (see platform/message_format.h).
#pragma once

#include "platform/message_format.h"

namespace pagorix::dbf {

using platform::FormatMessage;

}  // namespace pagorix::dbf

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
inline constexpr const char* kIsDirectory = "Open: \"%s\" is a directory, not a table file.";
// %s: the file name.
inline constexpr const char* kFileBeyondLimit =
    "File \"%s\" is larger than 2 GiB, the most this engine's files may hold; it is not opened.";
// %s: the file name.
inline constexpr const char* kFileTooLarge = "File \"%s\" would reach 2 GiB: positions in table files are 32-bit.";
// %s: field name, %c: type letter.
inline constexpr const char* kUnsupportedFoxField = "Field \"%s\" has FoxPro type '%c', which this engine does not read.";
inline constexpr const char* kTooManyFields = "Too many fields: a header holds at most %d.";
inline constexpr const char* kRecordTooLong = "Record too long: %d bytes (at most 65535).";
inline constexpr const char* kFoxProNotCreatable = "FoxPro tables cannot be created.";
// %s: field name.
inline constexpr const char* kFieldWithoutType = "Field \"%s\" has no type a table can store.";
// %s: the table's file name; %s: the failure.
inline constexpr const char* kStoredButCloseFailed =
    "The records written to table \"%s\" are stored, but closing the table failed: %s";
// %s: the table's file name.
inline constexpr const char* kUnmaintainedIndex =
    "Table \"%s\" has an index file that this engine cannot maintain; it is read only.";
// %d: a record number.
inline constexpr const char* kRecordMissing = "Record %d does not exist.";
// %s: field name.
inline constexpr const char* kNoMemoFile = "Field %s: the table has no memo file.";
inline constexpr const char* kMemoTooLarge = "Memo too large for a 32-bit memo file.";
// %s: the memo file's name.
inline constexpr const char* kMemoFileFull = "Memo file \"%s\" is full: positions in memo files are 32-bit.";
// %s: the memo file's name.
inline constexpr const char* kMemoBlockSizeZero = "Invalid FoxPro memo file \"%s\": block size 0.";
// %s: field name.
inline constexpr const char* kMemoStreamReadOnly = "Memo stream of field \"%s\" is read only.";
inline constexpr const char* kInvalidTypecast = "Invalid class typecast";
// The engine's version, as Version() gives it.
inline constexpr const char* kEngineVersion = "6.11";
// %s: field name, %d: its width.
inline constexpr const char* kValueTooWide = "Value does not fit field \"%s\" (width %d).";
// %s: field name, %c: its type letter, %d: its stored width.
inline constexpr const char* kFieldTooNarrow =
    "Field \"%s\" of type '%c' has width %d, narrower than its type needs: it is read as stored but cannot be "
    "written.";
// %s: field name.
inline constexpr const char* kZeroWidthField = "Field \"%s\" has width 0: every field needs at least 1 byte.";
// %s: the file name, %s: the field name.
inline constexpr const char* kZeroWidthTable =
    "Table \"%s\" has field \"%s\" of width 0; it is opened read only.";

}  // namespace pagorix::dbf::str

// Expression engine: compile errors (EParserException unless noted).
namespace pagorix::dbf::str {

inline constexpr const char* kUnequalBrackets = "Unequal brackets";
inline constexpr const char* kEmptyBrackets = "Empty brackets ()";
// First %s and second %s: the names of two neighbouring tokens.
inline constexpr const char* kMissingOperatorBetween = "Missing operator between '%s' and '%s'";
inline constexpr const char* kMissingOperatorBrackets = "Missing operator between )(";
inline constexpr const char* kMissingOperatorAfterBracket = "Missing operator between ) and constant/variable";
inline constexpr const char* kMissingOperatorBeforeBracket = "Missing operator between constant/variable and (";
// %s: the token as written.
inline constexpr const char* kUnknownVariable = "Unknown variable '%s' found.";
inline constexpr const char* kOperandMissing = "Operand/function missing";
// %s: the function's name.
inline constexpr const char* kMissingArgumentBrackets = "Function '%s' must be followed by (";
inline constexpr const char* kTooFewArguments = "Function or operand has too few arguments";
inline constexpr const char* kArgumentTypeMismatch = "Argument type mismatch";
inline constexpr const char* kTooManyFunctionArguments = "Function or operand has too many arguments";
inline constexpr const char* kTooManyArguments = "Too many arguments";
// Deeper nesting would exhaust the stack of the recursive compile steps.
inline constexpr const char* kExpressionTooDeep = "Expression nested too deeply";
// Word table maintenance (std::runtime_error: a caller's mistake).
inline constexpr const char* kCannotReplaceWord = "Cannot replace variable/function MaxFunctionArg doesn't match";
inline constexpr const char* kCannotUndefineWord = "Cannot undefine function/variable while expression present";
// %s: a number token (EConvertError).
inline constexpr const char* kInvalidFloat = "'%s' is not a valid floating point value";
// Table expressions (EDbfFile). %s: the name as written.
inline constexpr const char* kUnknownIndexField = "Index based on unknown field \"%s\"";
inline constexpr const char* kInvalidIndexFieldType = "Field \"%s\" is an invalid field type to base index on";

}  // namespace pagorix::dbf::str

// Index files and their tags.
namespace pagorix::dbf::str {

inline constexpr const char* kInvalidIndexType = "Invalid index type: can only be string or float";
inline constexpr const char* kTooManyIndexes = "Can not create index: too many indexes in file.";
// %s: tag name or index file name; %d: record that holds the key; %s: the key.
inline constexpr const char* kKeyViolation =
    "Key violation. (Key already present in file).\r\nIndex: %s\r\nRecord=%d Key='%s'";
// %d: the key length the expression gives.
inline constexpr const char* kKeyTooLong = "Can not create index: the key is %d bytes long; index keys hold at most 100 bytes.";
inline constexpr const char* kEmptyKey = "Can not create index: the expression gives a key of no bytes.";
inline constexpr const char* kEmptyTagName = "Can not create index: the tag has no name.";
// %s: the index file name.
inline constexpr const char* kIndexNodeSize =
    "Index file \"%s\" is damaged: its header states nodes of %d bytes (a multiple of 512 up to 32768 is a node size).";
inline constexpr const char* kTagFilterUnusable =
    "Tag %s has the FOR filter \"%s\", which this engine cannot evaluate (%s): its keys cannot be kept in step.";
inline constexpr const char* kIndexReplaced =
    "Index file \"%s\" was rebuilt by another program while this one had it open: open the table again.";
inline constexpr const char* kTagCountDisagrees =
    "Index file \"%s\" is damaged: its header counts %d tags, but its tag table names %d.";
inline constexpr const char* kDamagedIndexHeader = "Index file \"%s\" is damaged: its tag table does not fit its header.";
// %s: the condition that does not hold.
inline constexpr const char* kIndexAssertionFailure = "Assertion failure (%s) in unit Dbf_IdxFile";
// %s: the tag (or index file) name; %s: the index file name.
inline constexpr const char* kIndexWalkTooLong =
    "Index \"%s\" of file \"%s\" is damaged: a walk of it passes more entries than the file can hold.";
// %s: the tag (or index file) name; %s: how its key differs from its expression's.
inline constexpr const char* kTagDoesNotFit = "Index \"%s\" does not fit its key expression: %s.";
// %s: the index file name; %s: why it cannot be used.
inline constexpr const char* kIndexSetAside =
    "Index file \"%s\" is set aside: %s. The table is read only until its indexes are rebuilt.";
// %d, %d: the language driver ids of the index and the table.
inline constexpr const char* kIndexLanguageMismatch =
    "its keys are ordered for language driver %d, the table's is %d";
// %s: the locale's number.
inline constexpr const char* kIndexLocaleMissing = "its keys are ordered by locale %s, which this system lacks";
inline constexpr const char* kIndexLanguageUnknown = "its keys are ordered for a language driver this engine does not know";
// %s: the index file name.
inline constexpr const char* kIndexMissing = "Index file \"%s\" is missing: the table is used without it.";
// %s: tag name, %s: index file name, %s: why.
inline constexpr const char* kTagNotRebuilt = "Tag \"%s\" of index file \"%s\" could not be rebuilt (%s); it was left out.";
// %s: the index file name, %s: why.
inline constexpr const char* kIndexNotReplaced =
    "Index file \"%s\" could not be replaced by its rebuilt form (%s); the former file is kept.";
inline constexpr const char* kIndexNotRebuilt = "Index file \"%s\" could not be rebuilt: %s.";
// %s: what the check found.
inline constexpr const char* kRebuiltIndexFails = "The rebuilt indexes do not check clean: %s";
inline constexpr const char* kRepairNeedsWriting = "Rebuilding indexes needs the table open for writing, exclusively.";

}  // namespace pagorix::dbf::str

// Record orders (sorting by a field).
namespace pagorix::dbf::str {

// %s: the table's file name, %s: field name.
inline constexpr const char* kSortFieldNotFound = "Cannot sort table \"%s\": it has no field \"%s\".";
// %s: the table's file name, %s: field name.
inline constexpr const char* kSortFieldUnsortable = "Cannot sort table \"%s\" by field \"%s\": its values have no order.";

}  // namespace pagorix::dbf::str
