#include "dataset/FormatSettings.h"

#include <unicode/datefmt.h>
#include <unicode/dcfmtsym.h>
#include <unicode/locid.h>
#include <unicode/smpdtfmt.h>
#include <unicode/ures.h>

#include <array>
#include <cassert>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <initializer_list>
#include <memory>
#include <optional>
#include <system_error>
#include <vector>

#include "platform/clock.h"

namespace pagorix::dataset {
namespace {

char LowerAscii(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }
bool IsAsciiLetter(char16_t c) { return (c >= u'a' && c <= u'z') || (c >= u'A' && c <= u'Z'); }
bool IsDigit(char c) { return c >= '0' && c <= '9'; }
bool IsBlank(char c) { return c == ' ' || c == '\t'; }

// `pos` must not lie beyond the end, or the unsigned subtraction wraps. `prefix` must be in lower
// case, since only the text is folded.
bool StartsWithNoCase(std::string_view text, size_t pos, std::string_view prefix) {
  if (text.size() - pos < prefix.size()) return false;
  for (size_t i = 0; i < prefix.size(); ++i)
    if (LowerAscii(text[pos + i]) != prefix[i]) return false;
  return true;
}

// The result for the C locale and for locales ICU does not know, and the source of single values
// that a locale's pattern does not provide.
const TFormatSettings kCSettings{'-', ':', '.', "yyyy-mm-dd", "hh:nn:ss"};

// ---------------------------------------------------------------------------
// Locale data from ICU

// "ru_RU.UTF-8@euro" -> "ru_RU": ICU takes the language and territory; the
// codeset is irrelevant and POSIX modifiers mean nothing to it.
std::string IcuLocaleName(std::string_view posix_locale) {
  // With neither mark present, find_first_of gives npos and substr keeps the whole name.
  const size_t end = posix_locale.find_first_of(".@");
  std::string name(posix_locale.substr(0, end));
  // A name written as "pt-BR" is brought to the underscore form "pt_BR".
  for (char& c : name)
    if (c == '-') c = '_';
  return name;
}

// The name arrives without its codeset, so "C.UTF-8" is recognised as well. An empty name is what
// remains when no locale variable is set.
bool IsCLocale(std::string_view name) { return name.empty() || name == "C" || name == "POSIX"; }

// Whether ICU has data for the locale's language. Without it ICU falls back
// to its default locale, which would make the result depend on the machine.
bool IcuKnowsLocale(const std::string& name) {
  UErrorCode status = U_ZERO_ERROR;
  UResourceBundle* bundle = ures_open(nullptr, name.c_str(), &status);
  // Falling back from a territory to its language gives a different warning, so an unusual
  // territory of a known language still counts as known. Only the fall to the default is rejected.
  const bool known = U_SUCCESS(status) && status != U_USING_DEFAULT_WARNING;
  ures_close(bundle);
  return known;
}

// One piece of an ICU date pattern: a field (letter and repeat count) or a
// literal character (quoted or not in the pattern).
struct PatternPiece {
  char16_t letter;  // 0 for a literal
  int count;
  char16_t literal;
  bool quoted;
};

// Cuts the pattern "d 'de' MMM" into d once, a blank, the quoted characters d and e, a blank, and
// M three times. Each literal is one character long, while a run of the same letter is one field.
std::vector<PatternPiece> SplitIcuPattern(const icu::UnicodeString& pattern) {
  std::vector<PatternPiece> pieces;
  const int32_t length = pattern.length();
  bool in_quote = false;
  for (int32_t i = 0; i < length; ++i) {
    const char16_t c = pattern.charAt(i);
    if (c == u'\'') {
      // A doubled quote stands for the character itself both inside and outside quoted text, so it
      // must be tested before a single quote toggles the state.
      if (i + 1 < length && pattern.charAt(i + 1) == u'\'') {  // '' is a quote character
        pieces.push_back({0, 0, u'\'', true});
        ++i;
      } else {
        in_quote = !in_quote;
      }
    } else if (!in_quote && IsAsciiLetter(c)) {
      int count = 1;
      while (i + 1 < length && pattern.charAt(i + 1) == c) ++count, ++i;
      pieces.push_back({c, count, 0, false});
    } else {
      // Remembers whether the character was quoted, because quoted punctuation is plain text and
      // must not be taken for a separator.
      pieces.push_back({0, 0, c, in_quote});
    }
  }
  return pieces;
}

// ICU pattern letters and the framework specifiers they become (one letter,
// or two and more). Letters not listed (weekday, era, zone...) are left out.
struct FieldTranslation {
  char16_t icu_letter;
  const char* single;
  const char* repeated;
};
// Minutes become "n" because "m" is the month in the framework's formats. All hour letters share
// "h", since the framework switches to twelve hours by the presence of an am/pm specifier. Three
// or more M also give "mm", so months are always digits and can be read back by ScanDate.
constexpr std::array<FieldTranslation, 16> kFieldTranslations = {{
    {u'y', "yyyy", "yyyy"},  // the year is always written in full
    {u'Y', "yyyy", "yyyy"},
    {u'u', "yyyy", "yyyy"},
    {u'M', "m", "mm"},
    {u'L', "m", "mm"},
    {u'd', "d", "dd"},
    {u'H', "h", "hh"},
    {u'k', "h", "hh"},
    {u'h', "h", "hh"},
    {u'K', "h", "hh"},
    {u'm', "n", "nn"},
    {u's', "s", "ss"},
    {u'S', "zzz", "zzz"},
    {u'a', "ampm", "ampm"},
    {u'b', "ampm", "ampm"},
    {u'B', "ampm", "ampm"},
}};

const FieldTranslation* FindTranslation(char16_t letter) {
  for (const FieldTranslation& entry : kFieldTranslations)
    if (entry.icu_letter == letter) return &entry;
  return nullptr;
}

// A literal character of an ICU pattern in the framework's format: ASCII
// is kept (letters and the framework's special characters quoted), other
// spaces become a blank, other non-ASCII characters are dropped.
std::string TranslateLiteral(char16_t c, bool quoted) {
  // The no-break, narrow no-break and thin spaces; ICU may put one of them before the am/pm mark.
  if (c == u'\u00A0' || c == u'\u202F' || c == u'\u2009') return " ";
  if (c >= 0x80) return "";
  const char ascii = static_cast<char>(c);
  // Tokenize accepts either quote as a delimiter, so a double quote is wrapped in single ones.
  if (ascii == '"') return "'\"'";
  // Letters are quoted so they are not read as specifiers. An unquoted '/' or ':' stays bare and
  // acts as the separator specifier, while a quoted one must remain plain text.
  const bool special = ascii == '\'' || IsAsciiLetter(c) || (quoted && (ascii == '/' || ascii == ':'));
  return special ? std::string("\"") + ascii + "\"" : std::string(1, ascii);
}

bool IsSeparatorCandidate(char16_t c) {
  return c > u' ' && c < 0x7F && !IsAsciiLetter(c) && !(c >= u'0' && c <= u'9') && c != u'\'' && c != u'"';
}

struct TranslatedPattern {
  std::string format;
  // Stays 0 while no separator has been found; TranslatePattern then fills in the default.
  char separator;
};

// Framework format of an ICU pattern. Text before the first and after the
// last kept field is dropped ("d.MM.yy 'г'." keeps "d.mm.yyyy"). A gap
// between fields is kept when it holds punctuation or only blanks; any
// other gap (empty, or words such as fr_CA's "HH 'h' mm") becomes the
// separator specifier, so that the text reads back. The separator is the
// first unquoted punctuation between two fields.
TranslatedPattern TranslatePattern(const icu::UnicodeString& pattern, char separator_specifier,
                                   char default_separator) {
  TranslatedPattern result{"", 0};
  std::string gap;
  char gap_separator = 0;
  bool any_field = false;
  for (const PatternPiece& piece : SplitIcuPattern(pattern)) {
    if (piece.letter == 0) {
      // Only the first candidate in a gap counts: in ". -" it is the '.'.
      if (!piece.quoted && gap_separator == 0 && IsSeparatorCandidate(piece.literal))
        gap_separator = static_cast<char>(piece.literal);
      gap += TranslateLiteral(piece.literal, piece.quoted);
      continue;
    }
    const FieldTranslation* translation = FindTranslation(piece.letter);
    // The gap is not cleared here, so the literals on both sides of a left-out field are joined
    // into one gap.
    if (translation == nullptr) continue;
    // False for the first kept field, which is how the text before it gets dropped.
    if (any_field) {
      const bool blanks_only = !gap.empty() && gap.find_first_not_of(' ') == std::string::npos;
      // In "h:mm:ss a" the last gap is one blank and is kept, giving "h:nn:ss ampm". In "HH 'h'
      // mm" the gap holds a letter and no punctuation, so it becomes ':' and the result is
      // "hh:nn".
      result.format += (gap_separator != 0 || blanks_only) ? gap : std::string(1, separator_specifier);
      // The first gap with punctuation decides: "dd.MM.yy" gives "dd.mm.yyyy" with '.' as
      // separator. Gaps without any leave it open for a later one.
      if (result.separator == 0) result.separator = gap_separator;
    }
    result.format += piece.count == 1 ? translation->single : translation->repeated;
    gap.clear();
    gap_separator = 0;
    any_field = true;
  }
  if (result.separator == 0) result.separator = default_separator;
  return result;
}

icu::UnicodeString PatternOf(const icu::DateFormat* format) {
  icu::UnicodeString pattern;
  const auto* simple = dynamic_cast<const icu::SimpleDateFormat*>(format);
  // A null format or one that is not pattern-based gives an empty pattern, which ApplyDateAndTime
  // takes as a sign to keep the settings it has.
  if (simple != nullptr) simple->toPattern(pattern);
  return pattern;
}

void ApplyDateAndTime(const icu::Locale& locale, TFormatSettings& settings) {
  const std::unique_ptr<icu::DateFormat> date(icu::DateFormat::createDateInstance(icu::DateFormat::kShort, locale));
  // The medium style is used for the time because it includes the seconds, which the short style
  // leaves out.
  const std::unique_ptr<icu::DateFormat> time(icu::DateFormat::createTimeInstance(icu::DateFormat::kMedium, locale));
  const TranslatedPattern short_date = TranslatePattern(PatternOf(date.get()), '/', kCSettings.date_separator);
  const TranslatedPattern long_time = TranslatePattern(PatternOf(time.get()), ':', kCSettings.time_separator);
  // Format and separator are replaced together or not at all, since ScanDate expects the separator
  // that the format writes.
  if (!short_date.format.empty()) {
    settings.short_date_format = short_date.format;
    settings.date_separator = short_date.separator;
  }
  if (!long_time.format.empty()) {
    settings.long_time_format = long_time.format;
    settings.time_separator = long_time.separator;
  }
}

// The decimal separator when it is one ASCII character ('.' otherwise, e.g.
// for the Arabic decimal separator).
char DecimalSeparatorOf(const icu::Locale& locale) {
  UErrorCode status = U_ZERO_ERROR;
  const icu::DecimalFormatSymbols symbols(locale, status);
  if (U_FAILURE(status)) return '.';
  const icu::UnicodeString text = symbols.getSymbol(icu::DecimalFormatSymbols::kDecimalSeparatorSymbol);
  // The setting is a single char, so a longer symbol or one outside ASCII cannot be stored in it.
  if (text.length() != 1 || text.charAt(0) >= 0x80) return '.';
  return static_cast<char>(text.charAt(0));
}

const char* FirstNonEmptyVariable(std::initializer_list<const char*> variables) {
  for (const char* variable : variables) {
    const char* value = std::getenv(variable);
    // A variable set to an empty text counts as unset and the search goes on to the next one.
    if (value != nullptr && *value != '\0') return value;
  }
  return "";
}

TFormatSettings& ProcessSettings() {
  // The environment is read once, on the first call; the language guarantees that this
  // initialisation runs only once even with several threads. Later changes to the variables have
  // no effect.
  static TFormatSettings settings = FormatSettingsFromEnvironment();
  return settings;
}

// ---------------------------------------------------------------------------
// Format strings of the framework

enum class TokenKind { Literal, DateSeparator, TimeSeparator, Day, Month, Year, Hour, Minute, Second, Millisecond, AmPm };

struct FormatToken {
  TokenKind kind;
  int count;         // repeat count of the specifier letter
  std::string text;  // literal text; for AmPm the AM and PM texts
  std::string pm_text;
};

// The am/pm specifiers and what they write: "ampm" the fixed AM/PM, the
// others the halves of their own text.
bool ScanAmPm(std::string_view format, size_t& pos, FormatToken& token) {
  // A miss leaves `pos` and `token` untouched, so Tokenize can go on to treat the 'a' as a
  // literal. The halves are copied as written: "am/pm" writes lower case and "AM/PM" upper case.
  if (StartsWithNoCase(format, pos, "am/pm")) {
    token = {TokenKind::AmPm, 1, std::string(format.substr(pos, 2)), std::string(format.substr(pos + 3, 2))};
    pos += 5;
    return true;
  }
  if (StartsWithNoCase(format, pos, "a/p")) {
    token = {TokenKind::AmPm, 1, std::string(format.substr(pos, 1)), std::string(format.substr(pos + 2, 1))};
    pos += 3;
    return true;
  }
  if (StartsWithNoCase(format, pos, "ampm")) {
    token = {TokenKind::AmPm, 1, "AM", "PM"};
    pos += 4;
    return true;
  }
  return false;
}

std::optional<TokenKind> SpecifierKind(char letter) {
  switch (LowerAscii(letter)) {
    case 'd': return TokenKind::Day;
    case 'm': return TokenKind::Month;
    case 'y': return TokenKind::Year;
    case 'h': return TokenKind::Hour;
    case 'n': return TokenKind::Minute;
    case 's': return TokenKind::Second;
    case 'z': return TokenKind::Millisecond;
    default: return std::nullopt;
  }
}

// Splits a format into what has to be written, in order: "hh:mm" gives an hour, the time separator
// and minutes, whereas "dd/mm" gives a day, the date separator and a month. Characters with no
// meaning of their own become literals, so no format is refused.
std::vector<FormatToken> Tokenize(std::string_view format) {
  std::vector<FormatToken> tokens;
  bool after_hour = false;  // the last specifier was h/hh: m/mm means minutes
  size_t pos = 0;
  while (pos < format.size()) {
    const char c = format[pos];
    FormatToken token{TokenKind::Literal, 0, "", ""};
    if (c == '"' || c == '\'') {
      const size_t close = format.find(c, pos + 1);
      // An unclosed quote takes the rest of the format as literal text.
      const size_t end = close == std::string_view::npos ? format.size() : close;
      tokens.push_back({TokenKind::Literal, 0, std::string(format.substr(pos + 1, end - pos - 1)), ""});
      pos = end == format.size() ? end : end + 1;
      continue;
    }
    if (c == '/' || c == ':') {
      // Separators leave `after_hour` as it is, as literals do; otherwise the "mm" in "hh:mm"
      // would be read as a month.
      tokens.push_back({c == '/' ? TokenKind::DateSeparator : TokenKind::TimeSeparator, 0, "", ""});
      ++pos;
      continue;
    }
    if (LowerAscii(c) == 'a' && ScanAmPm(format, pos, token)) {
      tokens.push_back(token);
      // An am/pm specifier ends the reach of the hour: an "m" after it is a month again.
      after_hour = false;
      continue;
    }
    const std::optional<TokenKind> kind = SpecifierKind(c);
    if (!kind) {
      tokens.push_back({TokenKind::Literal, 0, std::string(1, c), ""});
      ++pos;
      continue;
    }
    int count = 0;
    while (pos < format.size() && LowerAscii(format[pos]) == LowerAscii(c)) ++count, ++pos;
    const TokenKind resolved = (*kind == TokenKind::Month && after_hour) ? TokenKind::Minute : *kind;
    tokens.push_back({resolved, count, "", ""});
    // Minutes reset the flag too, so a second "mm" in "hh:mm mm" means the month.
    after_hour = resolved == TokenKind::Hour;
  }
  return tokens;
}

std::string Padded(int64_t number, int width) {
  // The width applies to the digits alone and the sign goes in front: 7 at width 2 gives "07", -5
  // at width 4 gives "-0005". Longer numbers are not cut.
  std::string digits = std::to_string(number < 0 ? -number : number);
  if (static_cast<int>(digits.size()) < width) digits.insert(0, static_cast<size_t>(width) - digits.size(), '0');
  return number < 0 ? "-" + digits : digits;
}

std::string RenderToken(const FormatToken& token, const platform::DateParts& parts, bool twelve_hour,
                        const TFormatSettings& settings) {
  const int two_or_one = token.count >= 2 ? 2 : 1;
  switch (token.kind) {
    case TokenKind::Literal: return token.text;
    case TokenKind::DateSeparator: return std::string(1, settings.date_separator);
    case TokenKind::TimeSeparator: return std::string(1, settings.time_separator);
    case TokenKind::Day: return Padded(parts.day, two_or_one);
    case TokenKind::Month: return Padded(parts.month, two_or_one);
    // One or two letters write the last two digits, three or more the full year: 2005 gives "05"
    // or "2005".
    case TokenKind::Year: return token.count <= 2 ? Padded(parts.year % 100, 2) : Padded(parts.year, 4);
    case TokenKind::Hour: {
      // On the twelve-hour clock both 0 and 12 are written as 12, and 13 as 1.
      const int hour = twelve_hour ? (parts.hour % 12 == 0 ? 12 : parts.hour % 12) : parts.hour;
      return Padded(hour, two_or_one);
    }
    case TokenKind::Minute: return Padded(parts.minute, two_or_one);
    case TokenKind::Second: return Padded(parts.second, two_or_one);
    // One letter writes 7 milliseconds as "7", more letters as "007".
    case TokenKind::Millisecond: return Padded(parts.millisecond, token.count == 1 ? 1 : 3);
    case TokenKind::AmPm: return parts.hour < 12 ? token.text : token.pm_text;
  }
  // The switch has no default, so a kind added without a case ends up at this assertion.
  assert(false && "every token kind is rendered");
  return "";
}

bool IsMidnight(const platform::DateParts& parts) {
  return parts.hour == 0 && parts.minute == 0 && parts.second == 0 && parts.millisecond == 0;
}

// ---------------------------------------------------------------------------
// Reading dates and times

// A cursor over the text being read.
struct Scanner {
  std::string_view text;
  // Moves forward only through the methods below. A caller that wants to try another reading must
  // save and restore it.
  size_t pos = 0;

  bool AtEnd() const { return pos >= text.size(); }
  void SkipBlanks() {
    while (!AtEnd() && IsBlank(text[pos])) ++pos;
  }
  bool Take(char c) {
    if (AtEnd() || text[pos] != c) return false;
    ++pos;
    return true;
  }
  // An unsigned number of 1 to max_digits digits.
  bool Number(int max_digits, int& value, int& digits) {
    value = 0;
    digits = 0;
    while (!AtEnd() && IsDigit(text[pos])) {
      // A number that is too long fails instead of stopping early, so "12345" is not read as 1234
      // followed by a 5. The limit also keeps `value` from overflowing. After a failure `pos` may
      // stand inside the number.
      if (++digits > max_digits) return false;
      value = value * 10 + (text[pos] - '0');
      ++pos;
    }
    return digits > 0;
  }
  // "AM" or "PM" (any case) not followed by a letter; 0 when neither.
  char AmPm() {
    for (const char marker : {'a', 'p'}) {
      const char word[] = {marker, 'm', '\0'};
      // Nothing moves unless the marker matches, so the call is harmless where the marker is
      // optional. The check for a following letter keeps a word such as "amber" from counting.
      if (StartsWithNoCase(text, pos, word) &&
          (pos + 2 == text.size() || !IsAsciiLetter(static_cast<unsigned char>(text[pos + 2])))) {
        pos += 2;
        return marker;
      }
    }
    return 0;
  }
};

enum class DatePart { Day, Month, Year };

// The order of day, month and year in the short date format (parts it
// lacks follow in day, month, year order).
std::array<DatePart, 3> DateOrder(const TFormatSettings& settings) {
  std::vector<DatePart> order;
  // A part that occurs twice keeps its first position, so the result cannot hold duplicates.
  auto add = [&order](DatePart part) {
    for (DatePart present : order)
      if (present == part) return;
    order.push_back(part);
  };
  for (const FormatToken& token : Tokenize(settings.short_date_format)) {
    if (token.kind == TokenKind::Day) add(DatePart::Day);
    if (token.kind == TokenKind::Month) add(DatePart::Month);
    if (token.kind == TokenKind::Year) add(DatePart::Year);
  }
  // Completes a format that lacks parts: one with only a month gives month, day, year.
  for (DatePart part : {DatePart::Day, DatePart::Month, DatePart::Year}) add(part);
  assert(order.size() == 3 && "each date part appears once");
  return {order[0], order[1], order[2]};
}

// A one- or two-digit year in the hundred years starting fifty years
// before the current one.
int ExpandYear(int year, int digits) {
  // The count of digits typed decides, not the value: "0024" stays the year 24 while "24" is
  // expanded.
  if (digits > 2) return year;
  const int century_start = platform::Now().year - 50;
  // With 2024 as the current year the window starts in 1974 and the base is 1900. So 74 gives
  // 1974, while 73 gives 1973, lies before the window and becomes 2073.
  int expanded = century_start / 100 * 100 + year;
  if (expanded < century_start) expanded += 100;
  return expanded;
}

bool ScanDate(Scanner& scanner, const TFormatSettings& settings, platform::TDateTime& value) {
  int day = 0, month = 0, year = 0;
  const std::array<DatePart, 3> order = DateOrder(settings);
  for (size_t i = 0; i < order.size(); ++i) {
    // The separator must follow its number directly; blanks are allowed only after it. All three
    // parts are required, whatever the format lacks.
    if (i > 0 && !scanner.Take(settings.date_separator)) return false;
    scanner.SkipBlanks();
    int number = 0, digits = 0;
    // Four digits are allowed for any part, since the order comes from the settings. An impossible
    // day or month is left for TryEncodeDate to refuse.
    if (!scanner.Number(4, number, digits)) return false;
    switch (order[i]) {
      case DatePart::Day: day = number; break;
      case DatePart::Month: month = number; break;
      case DatePart::Year: year = ExpandYear(number, digits); break;
    }
  }
  return platform::TryEncodeDate(year, month, day, value);
}

bool ScanTime(Scanner& scanner, const TFormatSettings& settings, platform::TDateTime& value) {
  // The marker may stand before or after the time. If one was found in front, none is looked for
  // behind, and a second one makes ScanWhole fail on leftover text.
  char marker = scanner.AmPm();
  if (marker != 0) scanner.SkipBlanks();
  int hour = 0, minute = 0, second = 0, millisecond = 0, digits = 0;
  if (!scanner.Number(2, hour, digits)) return false;
  // Minutes and seconds are optional, so "5 pm" reads as 17:00. A separator, once taken, must be
  // followed by a number.
  if (scanner.Take(settings.time_separator)) {
    scanner.SkipBlanks();
    if (!scanner.Number(2, minute, digits)) return false;
    if (scanner.Take(settings.time_separator)) {
      scanner.SkipBlanks();
      if (!scanner.Number(2, second, digits)) return false;
      // A point is accepted before the milliseconds in every locale, beside the locale's own
      // decimal separator.
      if (scanner.Take('.') || scanner.Take(settings.decimal_separator)) {
        if (!scanner.Number(3, millisecond, digits)) return false;
      }
    }
  }
  if (marker == 0) {
    const size_t before_blanks = scanner.pos;
    scanner.SkipBlanks();
    marker = scanner.AmPm();
    // With no marker the cursor goes back to the end of the time, so the blanks remain for the
    // caller.
    if (marker == 0) scanner.pos = before_blanks;
  }
  if (marker != 0) {
    // With a marker the hour is on a twelve-hour clock, so "0 am" and "13 pm" are refused.
    if (hour < 1 || hour > 12) return false;
    // 12 counts as 0 before the half day is added: "12:30 am" becomes 0:30 and "12:30 pm" becomes
    // 12:30.
    hour = hour % 12 + (marker == 'p' ? 12 : 0);
  }
  return platform::TryEncodeTime(hour, minute, second, millisecond, value);
}

// A whole text read by `scan` between optional blanks.
template <typename ScanFunction>
bool ScanWhole(std::string_view text, ScanFunction scan) {
  Scanner scanner{text, 0};
  scanner.SkipBlanks();
  if (!scan(scanner)) return false;
  scanner.SkipBlanks();
  // Anything left after the closing blanks is an error, so a valid start such as "10:30x" does not
  // pass.
  return scanner.AtEnd();
}

// ---------------------------------------------------------------------------
// Numbers

struct Digits {
  std::string digits;  // significant digits, no trailing zeros
  int exponent;        // of the first digit: value = d.ddd * 10^exponent
};

// The value rounded to 15 significant digits.
Digits SignificantDigits(double magnitude) {
  std::array<char, 64> buffer{};
  const std::to_chars_result result =
      std::to_chars(buffer.data(), buffer.data() + buffer.size(), magnitude, std::chars_format::scientific, 14);
  assert(result.ec == std::errc() && "the buffer holds any double in scientific form");
  const std::string_view text(buffer.data(), static_cast<size_t>(result.ptr - buffer.data()));
  const size_t e = text.find('e');
  // Appended: GCC 12 takes a character + std::string for an overlapping copy (-Wrestrict).
  Digits out{std::string(1, text[0]), 0};
  out.digits.append(text.substr(2, e - 2));
  std::from_chars(text.data() + e + (text[e + 1] == '+' ? 2 : 1), text.data() + text.size(), out.exponent);
  while (out.digits.size() > 1 && out.digits.back() == '0') out.digits.pop_back();
  return out;
}

std::string FixedText(const Digits& d, char separator) {
  std::string integer, fraction;
  if (d.exponent < 0) {
    integer = "0";
    // 0.0025 has digits "25" and exponent -3, so two zeros go in front of them and the text is
    // "0.0025".
    fraction = std::string(static_cast<size_t>(-d.exponent - 1), '0') + d.digits;
  } else {
    // 12.5 has digits "125" and exponent 1, so two digits are integer and "5" is the fraction.
    // 1500 has only "15" for four integer places and gets two zeros.
    const size_t integer_digits = static_cast<size_t>(d.exponent) + 1;
    integer = d.digits.substr(0, std::min(integer_digits, d.digits.size()));
    if (integer.size() < integer_digits) integer.append(integer_digits - integer.size(), '0');
    if (d.digits.size() > integer_digits) fraction = d.digits.substr(integer_digits);
  }
  return fraction.empty() ? integer : integer + separator + fraction;
}

std::string ScientificText(const Digits& d, char separator) {
  std::string text(1, d.digits[0]);
  // A single digit is written without a separator, as in "1E-6".
  if (d.digits.size() > 1) text += separator + d.digits.substr(1);
  return text + "E" + std::to_string(d.exponent);
}

// [sign] digits [separator digits] | [sign] separator digits, then an
// optional exponent; the text handed to from_chars, or nullopt.
std::optional<std::string> NormalizedNumber(std::string_view text, char decimal_separator) {
  std::string out;
  size_t pos = 0;
  if (pos < text.size() && (text[pos] == '+' || text[pos] == '-')) {
    // A leading '+' is accepted but not passed on, because from_chars does not take one.
    if (text[pos] == '-') out += '-';
    ++pos;
  }
  // Counts digits on both sides of the separator, so "5." and ".5" pass while a lone "." or sign
  // is refused.
  size_t mantissa_digits = 0;
  while (pos < text.size() && IsDigit(text[pos])) out += text[pos++], ++mantissa_digits;
  // The point is accepted beside the locale's separator and both are passed on as '.', so "3,14"
  // becomes "3.14". Digit grouping is not understood: with a decimal comma, "1.234,5" stops at the
  // comma and is refused.
  if (pos < text.size() && (text[pos] == decimal_separator || text[pos] == '.')) {
    out += '.';
    ++pos;
    while (pos < text.size() && IsDigit(text[pos])) out += text[pos++], ++mantissa_digits;
  }
  if (mantissa_digits == 0) return std::nullopt;
  if (pos < text.size() && (text[pos] == 'e' || text[pos] == 'E')) {
    out += 'e';
    ++pos;
    if (pos < text.size() && (text[pos] == '+' || text[pos] == '-')) out += text[pos++];
    size_t exponent_digits = 0;
    while (pos < text.size() && IsDigit(text[pos])) out += text[pos++], ++exponent_digits;
    // An 'e' must be followed by digits; "2e" and "2e+" are refused.
    if (exponent_digits == 0) return std::nullopt;
  }
  if (pos != text.size()) return std::nullopt;
  return out;
}

std::string_view TrimBlanks(std::string_view text) {
  while (!text.empty() && IsBlank(text.front())) text.remove_prefix(1);
  while (!text.empty() && IsBlank(text.back())) text.remove_suffix(1);
  return text;
}

}  // namespace

TFormatSettings FormatSettingsForLocale(std::string_view posix_locale) {
  const std::string name = IcuLocaleName(posix_locale);
  // Tested before ICU is asked for formats, so that an unknown name gives the C settings and not
  // those of ICU's default locale.
  if (IsCLocale(name) || !IcuKnowsLocale(name)) return kCSettings;
  const icu::Locale locale(name.c_str());
  if (locale.isBogus()) return kCSettings;
  // Starting from the C settings leaves valid values wherever the locale's patterns turn out to be
  // unusable.
  TFormatSettings settings = kCSettings;
  ApplyDateAndTime(locale, settings);
  settings.decimal_separator = DecimalSeparatorOf(locale);
  return settings;
}

TFormatSettings FormatSettingsFromEnvironment() {
  // The first variable that is set wins, so LC_ALL overrides the two specific ones and LANG is the
  // last resort.
  TFormatSettings settings = FormatSettingsForLocale(FirstNonEmptyVariable({"LC_ALL", "LC_TIME", "LANG"}));
  // Only the decimal separator follows LC_NUMERIC. With LC_TIME=de_DE and LC_NUMERIC=en_US, dates
  // are written the German way and numbers with a point.
  settings.decimal_separator =
      FormatSettingsForLocale(FirstNonEmptyVariable({"LC_ALL", "LC_NUMERIC", "LANG"})).decimal_separator;
  return settings;
}

const TFormatSettings& FormatSettings() { return ProcessSettings(); }

// Assigns into the one shared object, so a reference obtained earlier from FormatSettings shows
// the new values.
void SetFormatSettings(const TFormatSettings& settings) { ProcessSettings() = settings; }

std::string FormatDateTime(std::string_view format, platform::TDateTime value, const TFormatSettings& settings) {
  if (format.empty()) return DateTimeToStr(value, settings);
  const std::vector<FormatToken> tokens = Tokenize(format);
  bool twelve_hour = false;
  // All tokens are looked at before the first is written, because the am/pm specifier usually
  // follows the hour it affects: "h:nn ampm" writes 15:05 as "3:05 PM".
  for (const FormatToken& token : tokens) twelve_hour = twelve_hour || token.kind == TokenKind::AmPm;
  const platform::DateParts parts = platform::DecodeDateTime(value);
  std::string text;
  for (const FormatToken& token : tokens) text += RenderToken(token, parts, twelve_hour, settings);
  return text;
}

std::string DateToStr(platform::TDateTime value, const TFormatSettings& settings) {
  return FormatDateTime(settings.short_date_format, value, settings);
}

std::string TimeToStr(platform::TDateTime value, const TFormatSettings& settings) {
  return FormatDateTime(settings.long_time_format, value, settings);
}

std::string DateTimeToStr(platform::TDateTime value, const TFormatSettings& settings) {
  std::string text = DateToStr(value, settings);
  // The time is left out at exact midnight. TryStrToDateTime takes a date alone as that day at
  // time 0, so such a text can be read back.
  if (!IsMidnight(platform::DecodeDateTime(value))) text += ' ' + TimeToStr(value, settings);
  return text;
}

std::string FloatToStr(double value, const TFormatSettings& settings) {
  if (std::isnan(value)) return "NAN";
  if (std::isinf(value)) return value < 0 ? "-INF" : "INF";
  // Covers negative zero too, which is therefore written without a sign.
  if (value == 0) return "0";
  // Rounding to 15 digits hides binary noise: 0.1 + 0.2 gives "0.3".
  const Digits digits = SignificantDigits(std::fabs(value));
  // The exponent is that of the rounded value. 0.00001 is still written in full and 0.000001 as
  // "1E-6"; at the other end the change comes at 1E15, where the 15 digits no longer reach the
  // units.
  const bool fixed = digits.exponent < 15 && digits.exponent >= -5;
  const std::string text =
      fixed ? FixedText(digits, settings.decimal_separator) : ScientificText(digits, settings.decimal_separator);
  return value < 0 ? "-" + text : text;
}

bool TryStrToDate(std::string_view text, platform::TDateTime& value, const TFormatSettings& settings) {
  // Scanned into a local, so the caller's value is unchanged when the text is refused.
  platform::TDateTime result = 0;
  if (!ScanWhole(text, [&](Scanner& scanner) { return ScanDate(scanner, settings, result); })) return false;
  value = result;
  return true;
}

bool TryStrToTime(std::string_view text, platform::TDateTime& value, const TFormatSettings& settings) {
  platform::TDateTime result = 0;
  if (!ScanWhole(text, [&](Scanner& scanner) { return ScanTime(scanner, settings, result); })) return false;
  value = result;
  return true;
}

bool TryStrToDateTime(std::string_view text, platform::TDateTime& value, const TFormatSettings& settings) {
  platform::TDateTime date = 0, time = 0;
  const bool read = ScanWhole(text, [&](Scanner& scanner) {
    // The date is tried first. A text such as "10:30" fails there for want of the date separator
    // and is then read as a time alone.
    if (!ScanDate(scanner, settings, date)) {
      // ScanDate has already moved the cursor, so the time must start again from the beginning of
      // the text.
      scanner.pos = 0;
      scanner.SkipBlanks();
      date = 0;
      return ScanTime(scanner, settings, time);
    }
    const size_t after_date = scanner.pos;
    scanner.SkipBlanks();
    if (scanner.AtEnd()) return true;
    // At least one blank must lie between date and time; a time that follows the date directly is
    // refused.
    return scanner.pos > after_date && ScanTime(scanner, settings, time);
  });
  if (!read) return false;
  // The time of a day before 30 December 1899 counts from its midnight
  // towards the day's end, which lies nearer zero.
  value = date < 0 ? date - time : date + time;
  return true;
}

bool TryStrToFloat(std::string_view text, double& value, const TFormatSettings& settings) {
  // Besides checking the form, this keeps out texts from_chars would accept by itself, such as
  // "inf" and "nan".
  const std::optional<std::string> number = NormalizedNumber(TrimBlanks(text), settings.decimal_separator);
  if (!number) return false;
  double result = 0;
  const std::from_chars_result parsed = std::from_chars(number->data(), number->data() + number->size(), result);
  // A number outside the range of a double, such as "1e999", gives an error code and is refused,
  // with `value` left unchanged.
  if (parsed.ec != std::errc() || parsed.ptr != number->data() + number->size()) return false;
  value = result;
  return true;
}

}  // namespace pagorix::dataset
