/*
 * Reads and edits INI text with the file itself as the only store: each operation loads it afresh,
 * so changes by other programs are seen at the next call. The loaded text goes through SplitLines,
 * then FindSection and FindKey pick a line by index, and ValueOf takes the value out of it. Edits
 * splice the text at the byte offsets kept in Line, so comments, order and line endings elsewhere
 * stay as they were, and Store replaces the whole file. Lines and names are views into that text
 * and must not be used once it has been changed.
 */
#include "platform/ini_file.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <climits>

#include "platform/replace_file.h"
#include "platform/unique_fd.h"

namespace pagorix::platform {
namespace {

constexpr std::string_view kBlanks = " \t";

std::string_view Trim(std::string_view text) {
  const size_t first = text.find_first_not_of(kBlanks);
  if (first == std::string_view::npos) return {};
  const size_t last = text.find_last_not_of(kBlanks);
  return text.substr(first, last - first + 1);
}

char AsciiLower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

// Blanks around names and the case of ASCII letters do not count: " Main" matches "MAIN". Other
// bytes must be equal, whatever the locale.
bool SameName(std::string_view a, std::string_view b) {
  a = Trim(a);
  b = Trim(b);
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i)
    if (AsciiLower(a[i]) != AsciiLower(b[i])) return false;
  return true;
}

bool HasLineBreak(std::string_view text) { return text.find_first_of("\r\n") != std::string_view::npos; }

// One line of the file, without its line ending.
struct Line {
  std::string_view text;
  size_t begin;  // offset of the line in the file
  size_t end;    // offset just past its line ending
};

// The views point into contents, which must outlive them. "a=1\r\nb" gives "a=1" with offsets 0 to
// 5 and "b" with offsets 5 to 6; a final line ending adds no empty line.
std::vector<Line> SplitLines(std::string_view contents) {
  std::vector<Line> lines;
  size_t pos = 0;
  while (pos < contents.size()) {
    size_t stop = contents.find('\n', pos);
    const size_t next = stop == std::string_view::npos ? contents.size() : stop + 1;
    if (stop == std::string_view::npos) stop = contents.size();
    size_t text_end = stop;
    if (text_end > pos && contents[text_end - 1] == '\r') --text_end;
    lines.push_back({contents.substr(pos, text_end - pos), pos, next});
    pos = next;
  }
  return lines;
}

// The section name of a "[name]" line.
std::optional<std::string_view> SectionName(std::string_view line) {
  line = Trim(line);
  if (line.empty() || line.front() != '[') return std::nullopt;
  // Text behind the first ']' is ignored: "[Main] old" names Main. Without a ']' the line is no
  // header.
  const size_t close = line.find(']');
  if (close == std::string_view::npos) return std::nullopt;
  return Trim(line.substr(1, close - 1));
}

bool IsComment(std::string_view line) {
  line = Trim(line);
  return !line.empty() && line.front() == ';';
}

// The key of a "key=value" line.
std::optional<std::string_view> KeyName(std::string_view line) {
  if (IsComment(line)) return std::nullopt;
  const size_t equals = line.find('=');
  if (equals == std::string_view::npos) return std::nullopt;
  return Trim(line.substr(0, equals));
}

std::string_view ValueOf(std::string_view line) {
  // The first '=' ends the key, so "a=b=c" has the value "b=c". Callers pass only lines in which
  // KeyName found a key.
  std::string_view value = Trim(line.substr(line.find('=') + 1));
  // One pair of quotes is taken off after trimming, so blanks inside the quotes survive; the size
  // test keeps a lone quote from counting as both ends.
  if (value.size() >= 2 && value.front() == '"' && value.back() == '"') value = value.substr(1, value.size() - 2);
  return value;
}

// Where a section sits in the file: its header line and the lines of its
// body up to the next section (or the end).
struct SectionSpan {
  size_t header;      // index of the "[name]" line
  size_t body_end;    // index one past the section's last line
};

std::optional<SectionSpan> FindSection(const std::vector<Line>& lines, std::string_view section) {
  for (size_t i = 0; i < lines.size(); ++i) {
    const auto name = SectionName(lines[i].text);
    // The first section of the name wins; a later one with the same name is not looked into.
    if (!name || !SameName(*name, section)) continue;
    size_t end = i + 1;
    while (end < lines.size() && !SectionName(lines[end].text)) ++end;
    return SectionSpan{i, end};
  }
  return std::nullopt;
}

std::optional<size_t> FindKey(const std::vector<Line>& lines, const SectionSpan& span, std::string_view key) {
  for (size_t i = span.header + 1; i < span.body_end; ++i) {
    const auto name = KeyName(lines[i].text);
    if (name && SameName(*name, key)) return i;
  }
  return std::nullopt;
}

std::string_view LineEnding(std::string_view contents) {
  const size_t lf = contents.find('\n');
  // The first line ending decides for the whole file; a file without one gets "\n".
  return (lf != std::string_view::npos && lf > 0 && contents[lf - 1] == '\r') ? "\r\n" : "\n";
}

// Where new lines go inside a section: after its last line that is not
// blank, so the blank line that separates it from the next section stays.
size_t InsertionOffset(std::string_view contents, const std::vector<Line>& lines, const SectionSpan& span,
                       bool* needs_line_break) {
  // Starting at the header makes an empty section take new lines right below its name.
  size_t last = span.header;
  for (size_t i = span.header + 1; i < span.body_end; ++i)
    if (!Trim(lines[i].text).empty()) last = i;
  const Line& line = lines[last];
  // A last line without a line ending (end of file) needs one first.
  *needs_line_break = line.end == contents.size() && line.begin + line.text.size() == line.end;
  return line.end;
}

}  // namespace

std::optional<int32_t> ParseIniInteger(std::string_view text) {
  text = Trim(text);
  if (text.size() > 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X')) {
    const std::string_view digits = text.substr(2);
    if (digits.size() > 8) return std::nullopt;
    uint32_t value = 0;
    const auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), value, 16);
    if (error != std::errc() || end != digits.data() + digits.size()) return std::nullopt;
    // Hex digits give the bit pattern: "0xFFFFFFFF" is -1, not an overflow.
    return static_cast<int32_t>(value);
  }
  std::string_view digits = text;
  // from_chars accepts '-' but not '+', so the plus is removed by hand; the second test stops
  // "+-5" from passing as -5.
  if (!digits.empty() && digits.front() == '+') {
    digits.remove_prefix(1);
    if (!digits.empty() && (digits.front() == '-' || digits.front() == '+')) return std::nullopt;
  }
  if (digits.empty()) return std::nullopt;
  int32_t value = 0;
  const auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), value, 10);
  // Both tests are needed: "2147483648" reports an error, while "12a" parses as 12 and is caught
  // by its unread end.
  if (error != std::errc() || end != digits.data() + digits.size()) return std::nullopt;
  return value;
}

TIniFile::TIniFile(std::string file_name) : file_name_(std::move(file_name)) {}

std::optional<std::string> TIniFile::Load() const {
  const UniqueFd fd(::open(file_name_.c_str(), O_RDONLY | O_CLOEXEC));
  if (fd.get() < 0) return std::nullopt;
  std::string contents;
  char buffer[4096];
  for (;;) {
    const ssize_t got = ::read(fd.get(), buffer, sizeof buffer);
    if (got < 0) {
      if (errno == EINTR) continue;
      return std::nullopt;
    }
    if (got == 0) break;
    contents.append(buffer, static_cast<size_t>(got));
  }
  return contents;
}

std::optional<std::vector<TIniFile::TSection>> TIniFile::ReadSections() const {
  const auto contents = Load();
  if (!contents) {
    // errno still holds the cause left by Load, so no other call may come between. A missing file
    // is an ordinary answer; other failures throw.
    if (errno == ENOENT) return std::nullopt;
    throw EIniFileException("Unable to read " + file_name_);
  }
  // Sections and keys that occur twice are all listed, unlike in the lookups, which stop at the
  // first.
  std::vector<TSection> sections;
  const std::vector<Line> lines = SplitLines(*contents);
  for (size_t i = 0; i < lines.size(); ++i) {
    const int number = static_cast<int>(i) + 1;
    if (const auto name = SectionName(lines[i].text)) {
      sections.push_back({std::string(*name), number, {}});
      continue;
    }
    const auto key = KeyName(lines[i].text);
    // Keys above the first header belong to no section and are left out.
    if (!key || sections.empty()) continue;
    sections.back().entries.push_back({std::string(*key), std::string(ValueOf(lines[i].text)), number});
  }
  return sections;
}

void TIniFile::Store(const std::string& contents) const {
  if (!ReplaceFile(file_name_, contents)) throw EIniFileException(file_name_, errno);
}

std::string TIniFile::ReadString(std::string_view section, std::string_view key,
                                 std::string_view default_value) const {
  const auto contents = Load();
  if (!contents) return std::string(default_value);
  const auto lines = SplitLines(*contents);
  const auto span = FindSection(lines, section);
  if (!span) return std::string(default_value);
  const auto line = FindKey(lines, *span, key);
  if (!line) return std::string(default_value);
  return std::string(ValueOf(lines[*line].text));
}

int32_t TIniFile::ReadInteger(std::string_view section, std::string_view key, int32_t default_value) const {
  if (!ValueExists(section, key)) return default_value;
  // A value that is present but no integer also gives the default.
  return ParseIniInteger(ReadString(section, key, "")).value_or(default_value);
}

bool TIniFile::SectionExists(std::string_view section) const {
  const auto contents = Load();
  return contents && FindSection(SplitLines(*contents), section).has_value();
}

bool TIniFile::ValueExists(std::string_view section, std::string_view key) const {
  const auto contents = Load();
  if (!contents) return false;
  const auto lines = SplitLines(*contents);
  const auto span = FindSection(lines, section);
  return span && FindKey(lines, *span, key).has_value();
}

void TIniFile::WriteString(std::string_view section, std::string_view key, std::string_view value) {
  // These would change what is read back: a line break starts a new line, '=' ends the key early
  // and ']' ends the section name.
  if (HasLineBreak(section) || HasLineBreak(key) || HasLineBreak(value) || Trim(key).empty() ||
      key.find('=') != std::string_view::npos || section.find(']') != std::string_view::npos)
    throw EIniFileException(file_name_);
  std::string contents = Load().value_or("");
  const auto lines = SplitLines(contents);
  const std::string eol(LineEnding(contents));
  const std::string entry = std::string(Trim(key)) + "=" + std::string(value);
  const auto span = FindSection(lines, section);
  // Adding x=2 in section B to "[A]\nk=1" gives "[A]\nk=1\n\n[B]\nx=2\n": one ending completes the
  // last line, the next makes the blank line.
  if (!span) {
    std::string addition;
    if (!contents.empty() && contents.back() != '\n') addition += eol;
    if (!contents.empty()) addition += eol;  // a blank line between sections
    // Appended piece by piece: GCC 12 takes a literal + std::string for an overlapping copy (-Wrestrict).
    addition.append("[").append(Trim(section)).append("]").append(eol).append(entry).append(eol);
    Store(contents + addition);
    return;
  }
  if (const auto line = FindKey(lines, *span, key)) {
    const Line& old = lines[*line];
    // Only the text is replaced, so the line keeps its own ending. The offsets in lines are stale
    // from here on.
    contents.replace(old.begin, old.text.size(), entry);
  } else {
    bool needs_line_break = false;
    const size_t offset = InsertionOffset(contents, lines, *span, &needs_line_break);
    contents.insert(offset, (needs_line_break ? eol : "") + entry + eol);
  }
  Store(contents);
}

void TIniFile::WriteInteger(std::string_view section, std::string_view key, int32_t value) {
  WriteString(section, key, std::to_string(value));
}

void TIniFile::DeleteKey(std::string_view section, std::string_view key) {
  std::string contents = Load().value_or("");
  const auto lines = SplitLines(contents);
  const auto span = FindSection(lines, section);
  if (!span) return;
  const auto line = FindKey(lines, *span, key);
  if (!line) return;
  // The end offset lies past the line ending, so no blank line stays behind. A second line with
  // the same key remains and becomes the one found.
  contents.erase(lines[*line].begin, lines[*line].end - lines[*line].begin);
  Store(contents);
}

void TIniFile::EraseSection(std::string_view section) {
  std::string contents = Load().value_or("");
  const auto lines = SplitLines(contents);
  const auto span = FindSection(lines, section);
  if (!span) return;
  const size_t begin = lines[span->header].begin;
  // The section reaches to the next header, so blank lines and comments just before that header go
  // too.
  const size_t end = span->body_end < lines.size() ? lines[span->body_end].begin : contents.size();
  contents.erase(begin, end - begin);
  Store(contents);
}

}  // namespace pagorix::platform
