// Settings files in the initialisation-file format: "[Section]" lines and
// "key=value" lines below them, read and written one value at a time.
//
// The file is never cached: every read looks at the file as it is now, and
// every write reaches the file before it returns, so a crash loses nothing
// and other programs see each change at once. A write replaces the file
// atomically (a temporary file beside it, then a rename), keeping every other
// line (comments, other sections, unknown keys, the line-ending style).
// The file need not exist: reads then give their defaults, and the first
// write creates it.
//
// Section and key names compare without regard to ASCII case and surrounding
// blanks; the first matching section and the first matching key in it count.
// A value is the text after the first '=', with surrounding blanks removed and
// one pair of enclosing double quotes taken off.
#pragma once

#include <cstdint>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace pagorix::platform {

// A settings file that could not be written; the message is
// "Unable to write to " followed by the file's full name. The system's
// reason (errno) comes with it, 0 when the value itself cannot be stored
// (a line break in it).
class EIniFileException : public std::runtime_error {
 public:
  explicit EIniFileException(const std::string& file_name, int error_number = 0)
      : std::runtime_error("Unable to write to " + file_name), file_name_(file_name), error_number_(error_number) {}
  const std::string& file_name() const { return file_name_; }
  int error_number() const { return error_number_; }

 private:
  std::string file_name_;
  int error_number_;
};

class TIniFile {
 public:
  explicit TIniFile(std::string file_name);

  const std::string& FileName() const { return file_name_; }

  // The value, or default_value when the file, the section or the key is
  // missing or the file cannot be read.
  std::string ReadString(std::string_view section, std::string_view key, std::string_view default_value) const;
  // The value as an integer: "0x"/"0X" followed by up to eight hexadecimal
  // digits (taken as 32 bits, so 0xFFFFFFFF is -1), otherwise an optionally
  // signed decimal number in the 32-bit range. Anything else, or an absent
  // value, gives default_value.
  int32_t ReadInteger(std::string_view section, std::string_view key, int32_t default_value) const;
  bool SectionExists(std::string_view section) const;
  bool ValueExists(std::string_view section, std::string_view key) const;

  // Set the key's value, adding the key (at the end of its section) or the
  // section (at the end of the file) when missing. Throws EIniFileException
  // when the file cannot be written, or when a name or value holds a line
  // break (it could not be read back as written).
  void WriteString(std::string_view section, std::string_view key, std::string_view value);
  void WriteInteger(std::string_view section, std::string_view key, int32_t value);
  // Remove one key, or a whole section with its keys; nothing happens when
  // it is not there. Throws like WriteString.
  void DeleteKey(std::string_view section, std::string_view key);
  void EraseSection(std::string_view section);

  // Every section of the file with its keys, in the file's order (for
  // files whose sections and keys are not known beforehand, as a price
  // list's dated sections). Nothing when the file is missing; a file that
  // exists but cannot be read throws EIniFileException "Unable to read
  // FILE".
  struct TEntry {
    std::string key, value;
    int line;  // 1-based, for messages
  };
  struct TSection {
    std::string name;
    int line;
    std::vector<TEntry> entries;
  };
  std::optional<std::vector<TSection>> ReadSections() const;

 private:
  std::optional<std::string> Load() const;
  void Store(const std::string& contents) const;

  std::string file_name_;
};

// The integer rules of ReadInteger on a bare text.
std::optional<int32_t> ParseIniInteger(std::string_view text);

}  // namespace pagorix::platform
