#include "platform/codepage.h"

#include <unicode/ucnv.h>
#include <unicode/ucnv_cb.h>
#include <unicode/ustring.h>

#include <algorithm>
#include <array>
#include <climits>
#include <cstdlib>
#include <memory>
#include <stdexcept>
#include <unordered_map>

namespace pagorix::platform {

// ---------------------------------------------------------------------------
// Locale names -> Windows code pages

namespace {

constexpr ProcessCodePages kWestern{1252, 850};
constexpr ProcessCodePages kUnitedStates{1252, 437};
constexpr ProcessCodePages kCentralEurope{1250, 852};
constexpr ProcessCodePages kCyrillic{1251, 866};
constexpr ProcessCodePages kSerbianCyrillic{1251, 866};
constexpr ProcessCodePages kGreek{1253, 737};
constexpr ProcessCodePages kTurkish{1254, 857};
constexpr ProcessCodePages kHebrew{1255, 862};
constexpr ProcessCodePages kArabic{1256, 720};
constexpr ProcessCodePages kBaltic{1257, 775};
constexpr ProcessCodePages kVietnamese{1258, 1258};
constexpr ProcessCodePages kThai{874, 874};
constexpr ProcessCodePages kJapanese{932, 932};
constexpr ProcessCodePages kChineseSimplified{936, 936};
constexpr ProcessCodePages kKorean{949, 949};
constexpr ProcessCodePages kChineseTraditional{950, 950};

struct LanguagePages {
  std::string_view language;
  ProcessCodePages pages;
};

// Languages whose code pages do not depend on territory or script. Windows
// gives languages without a code page of their own (Unicode-only locales)
// the United States pages, which is also the default below.
constexpr LanguagePages kLanguages[] = {
    // Western European
    {"af", kWestern}, {"br", kWestern}, {"ca", kWestern}, {"co", kWestern}, {"cy", kWestern},
    {"da", kWestern}, {"de", kWestern}, {"es", kWestern}, {"eu", kWestern}, {"fi", kWestern},
    {"fo", kWestern}, {"fr", kWestern}, {"fy", kWestern}, {"ga", kWestern}, {"gd", kWestern},
    {"gl", kWestern}, {"id", kWestern}, {"is", kWestern}, {"it", kWestern}, {"kl", kWestern},
    {"lb", kWestern}, {"ms", kWestern}, {"nb", kWestern}, {"nl", kWestern}, {"nn", kWestern},
    {"no", kWestern}, {"oc", kWestern}, {"pt", kWestern}, {"rm", kWestern}, {"se", kWestern},
    {"sv", kWestern}, {"xh", kWestern}, {"zu", kWestern},
    // Central European
    {"cs", kCentralEurope}, {"hr", kCentralEurope}, {"hu", kCentralEurope}, {"pl", kCentralEurope},
    {"ro", kCentralEurope}, {"sh", kCentralEurope}, {"sk", kCentralEurope}, {"sl", kCentralEurope},
    {"sq", kCentralEurope}, {"tk", kCentralEurope},
    // Cyrillic
    {"ba", kCyrillic}, {"be", kCyrillic}, {"bg", kCyrillic}, {"kk", kCyrillic}, {"ky", kCyrillic},
    {"mk", kCyrillic}, {"mn", kCyrillic}, {"ru", kCyrillic}, {"sah", kCyrillic}, {"tg", kCyrillic},
    {"tt", kCyrillic}, {"uk", kCyrillic},
    // Others
    {"el", kGreek}, {"tr", kTurkish}, {"he", kHebrew}, {"iw", kHebrew},
    {"ar", kArabic}, {"fa", kArabic}, {"ug", kArabic}, {"ur", kArabic},
    {"et", kBaltic}, {"lt", kBaltic}, {"lv", kBaltic},
    {"vi", kVietnamese}, {"th", kThai}, {"ja", kJapanese}, {"ko", kKorean},
};

char Lower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }
char Upper(char c) { return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c; }
bool IsAlpha(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool IsDigit(char c) { return c >= '0' && c <= '9'; }

enum class Script { kUnspecified, kLatin, kCyrillicScript, kTraditionalHan, kSimplifiedHan };

struct LocaleParts {
  std::string language;   // lower case
  std::string territory;  // upper case
  Script script = Script::kUnspecified;
};

// "language[_TERRITORY][.codeset][@modifier]"; "-" separates like "_", and a
// four-letter subtag ("sr-Latn-RS") names the script as "@latin" does.
LocaleParts ParseLocale(std::string_view name) {
  LocaleParts parts;
  std::string_view modifier;
  if (const size_t at = name.find('@'); at != std::string_view::npos) {
    modifier = name.substr(at + 1);
    name = name.substr(0, at);
  }
  if (const size_t dot = name.find('.'); dot != std::string_view::npos) name = name.substr(0, dot);

  size_t pos = 0;
  bool first = true;
  while (pos <= name.size()) {
    size_t end = name.find_first_of("_-", pos);
    if (end == std::string_view::npos) end = name.size();
    const std::string_view tag = name.substr(pos, end - pos);
    if (first) {
      for (char c : tag) parts.language += Lower(c);
      first = false;
    } else if (tag.size() == 4 && std::all_of(tag.begin(), tag.end(), IsAlpha)) {
      std::string script;
      for (char c : tag) script += Lower(c);
      if (script == "latn") parts.script = Script::kLatin;
      if (script == "cyrl") parts.script = Script::kCyrillicScript;
      if (script == "hant") parts.script = Script::kTraditionalHan;
      if (script == "hans") parts.script = Script::kSimplifiedHan;
    } else if (parts.territory.empty() &&
               ((tag.size() == 2 && IsAlpha(tag[0]) && IsAlpha(tag[1])) ||
                (tag.size() == 3 && std::all_of(tag.begin(), tag.end(), IsDigit)))) {
      for (char c : tag) parts.territory += Upper(c);
    }
    pos = end + 1;
  }

  std::string mod;
  for (char c : modifier) mod += Lower(c);
  if (mod == "latin") parts.script = Script::kLatin;
  if (mod == "cyrillic") parts.script = Script::kCyrillicScript;
  return parts;
}

}  // namespace

ProcessCodePages CodePagesForLocale(std::string_view posix_locale) {
  const LocaleParts locale = ParseLocale(posix_locale);
  const std::string& lang = locale.language;
  const std::string& land = locale.territory;

  if (lang.empty() || lang == "c" || lang == "posix") return kUnitedStates;
  if (lang == "en") return (land.empty() || land == "US") ? kUnitedStates : kWestern;
  if (lang == "zh") {
    if (locale.script == Script::kTraditionalHan) return kChineseTraditional;
    if (locale.script == Script::kSimplifiedHan) return kChineseSimplified;
    return (land == "TW" || land == "HK" || land == "MO") ? kChineseTraditional : kChineseSimplified;
  }
  // Serbian is written in Cyrillic except in Montenegro (and where asked
  // for Latin). Cyrillic Serbian and Bosnian take the Russian OEM page 866,
  // so that DOS-era Cyrillic tables read the same everywhere.
  if (lang == "sr") {
    const bool latin =
        locale.script == Script::kLatin || (locale.script == Script::kUnspecified && land == "ME");
    return latin ? kCentralEurope : kSerbianCyrillic;
  }
  if (lang == "bs") return locale.script == Script::kCyrillicScript ? kSerbianCyrillic : kCentralEurope;
  if (lang == "az" || lang == "uz") return locale.script == Script::kCyrillicScript ? kCyrillic : kTurkish;

  for (const LanguagePages& entry : kLanguages)
    if (entry.language == lang) return entry.pages;
  return kUnitedStates;
}

ProcessCodePages CodePagesFromEnvironment() {
  for (const char* variable : {"LC_ALL", "LC_CTYPE", "LANG"}) {
    const char* value = std::getenv(variable);
    if (value != nullptr && *value != '\0') return CodePagesForLocale(value);
  }
  return CodePagesForLocale("");
}

// ---------------------------------------------------------------------------
// Code pages known to ICU

namespace {

struct Candidate {
  int code_page;
  // The ICU name, or nullptr to try "windows-N", "cpN" and "ibm-N" in that
  // order. "windows-N" comes first because ICU's "ibm-N" is IBM's own table
  // where the two differ (1250-1258, 874).
  const char* icu_name;
};

// The Windows code page numbers this platform can offer, ascending.
// Not listed on purpose: 620, 867 and 868, which dBase uses for Mazovia,
// Kamenicky and a Bulgarian page, while ICU's "ibm-867"/"ibm-868" are
// Hebrew and Urdu tables.
constexpr Candidate kCandidates[] = {
    {437, nullptr},          {720, nullptr},          {737, nullptr},          {775, nullptr},
    {850, nullptr},          {852, nullptr},          {855, nullptr},          {857, nullptr},
    {858, nullptr},          {860, nullptr},          {861, nullptr},          {862, nullptr},
    {863, nullptr},          {864, nullptr},          {865, nullptr},          {866, nullptr},
    {869, nullptr},          {874, nullptr},          {932, nullptr},          {936, nullptr},
    {949, nullptr},          {950, nullptr},          {1250, nullptr},         {1251, nullptr},
    {1252, nullptr},         {1253, nullptr},         {1254, nullptr},         {1255, nullptr},
    {1256, nullptr},         {1257, nullptr},         {1258, nullptr},         {10000, "macintosh"},
    {10007, "x-mac-cyrillic"}, {10029, "x-mac-centraleurroman"}, {20127, "US-ASCII"},
    {20866, "KOI8-R"},       {21866, "KOI8-U"},       {28591, "ISO-8859-1"},   {28592, "ISO-8859-2"},
    {28593, "ISO-8859-3"},   {28594, "ISO-8859-4"},   {28595, "ISO-8859-5"},   {28596, "ISO-8859-6"},
    {28597, "ISO-8859-7"},   {28598, "ISO-8859-8"},   {28599, "ISO-8859-9"},   {28603, "ISO-8859-13"},
    {28605, "ISO-8859-15"},  {51949, "EUC-KR"},       {54936, "GB18030"},      {65001, "UTF-8"},
};

struct ConverterCloser {
  void operator()(UConverter* converter) const { ucnv_close(converter); }
};
using ConverterPtr = std::unique_ptr<UConverter, ConverterCloser>;

ConverterPtr OpenNamed(const std::string& name) {
  UErrorCode error = U_ZERO_ERROR;
  ConverterPtr converter(ucnv_open(name.c_str(), &error));
  if (U_FAILURE(error)) return nullptr;
  return converter;
}

ConverterPtr OpenCandidate(const Candidate& candidate) {
  if (candidate.icu_name != nullptr) {
    if (ConverterPtr named = OpenNamed(candidate.icu_name)) return named;
    // An ICU build may know the page under its Windows alias only.
  }
  const std::string number = std::to_string(candidate.code_page);
  for (const char* prefix : {"windows-", "cp", "ibm-"}) {
    if (ConverterPtr converter = OpenNamed(prefix + number)) return converter;
  }
  return nullptr;
}

const Candidate* FindCandidate(int code_page) {
  const auto it = std::lower_bound(std::begin(kCandidates), std::end(kCandidates), code_page,
                                   [](const Candidate& c, int cp) { return c.code_page < cp; });
  if (it == std::end(kCandidates) || it->code_page != code_page) return nullptr;
  return &*it;
}

const std::vector<int>& Installed() {
  static const std::vector<int> installed = [] {
    std::vector<int> pages;
    for (const Candidate& candidate : kCandidates)
      if (OpenCandidate(candidate)) pages.push_back(candidate.code_page);
    return pages;
  }();
  return installed;
}

// Invalid or unassigned source bytes become U+FFFD. (ICU's own substitute
// for single-byte tables is U+001A, a control character that is valid text
// in every code page and would be written back as such.)
void U_CALLCONV ReplaceInvalidInput(const void*, UConverterToUnicodeArgs* args, const char*, int32_t,
                                    UConverterCallbackReason reason, UErrorCode* error) {
  if (reason != UCNV_UNASSIGNED && reason != UCNV_ILLEGAL && reason != UCNV_IRREGULAR) return;
  static const UChar kReplacement = 0xFFFD;
  *error = U_ZERO_ERROR;
  ucnv_cbToUWriteUChars(args, &kReplacement, 1, 0, error);
}

// Characters that the code page cannot hold become the substitute '?', one
// per code point. (ICU's own callback drops default-ignorable characters such
// as U+00AD instead, which would change the byte count of single-byte text.)
void U_CALLCONV SubstituteUnmappable(const void*, UConverterFromUnicodeArgs* args, const UChar*, int32_t, UChar32,
                                     UConverterCallbackReason reason, UErrorCode* error) {
  if (reason != UCNV_UNASSIGNED && reason != UCNV_ILLEGAL && reason != UCNV_IRREGULAR) return;
  *error = U_ZERO_ERROR;
  ucnv_cbFromUWriteSub(args, 0, error);
}

// ICU's IBM tables (the DOS pages and 932) map the bytes 0x1A, 0x1C and 0x7F
// to U+001C, U+007F and U+001A; Windows maps them to themselves. The
// conversions undo that rotation for converters that have it.
char16_t UndoRotation(char16_t c) {
  switch (c) {
    case 0x1C: return 0x1A;
    case 0x7F: return 0x1C;
    case 0x1A: return 0x7F;
    default: return c;
  }
}
char16_t ApplyRotation(char16_t c) {
  switch (c) {
    case 0x1A: return 0x1C;
    case 0x1C: return 0x7F;
    case 0x7F: return 0x1A;
    default: return c;
  }
}

struct Converter {
  ConverterPtr icu;
  bool rotated_controls = false;
};

Converter MakeConverter(int code_page) {
  const Candidate* candidate = FindCandidate(code_page);
  if (candidate == nullptr || !std::binary_search(Installed().begin(), Installed().end(), code_page))
    throw std::invalid_argument("Code page " + std::to_string(code_page) + " is not installed (no converter for it)");
  Converter converter;
  converter.icu = OpenCandidate(*candidate);
  if (!converter.icu)
    throw std::runtime_error("Cannot open the converter of code page " + std::to_string(code_page));

  UConverter* icu = converter.icu.get();
  UErrorCode error = U_ZERO_ERROR;
  ucnv_setFallback(icu, false);
  ucnv_setSubstChars(icu, "?", 1, &error);
  ucnv_setToUCallBack(icu, ReplaceInvalidInput, nullptr, nullptr, nullptr, &error);
  ucnv_setFromUCallBack(icu, SubstituteUnmappable, nullptr, nullptr, nullptr, &error);
  if (U_FAILURE(error))
    throw std::runtime_error("Cannot set up the converter of code page " + std::to_string(code_page) + ": " +
                             u_errorName(error));

  const char probe = 0x1A;
  UChar unit = 0;
  error = U_ZERO_ERROR;
  const int32_t length = ucnv_toUChars(icu, &unit, 1, &probe, 1, &error);
  converter.rotated_controls = U_SUCCESS(error) && length == 1 && unit == 0x1C;
  return converter;
}

// The calling thread's converter of a code page. ICU converters carry state
// and must not be shared between threads; each thread opens its own once.
Converter& ConverterFor(int code_page) {
  thread_local std::unordered_map<int, Converter> converters;
  const auto found = converters.find(code_page);
  if (found != converters.end()) return found->second;
  return converters.emplace(code_page, MakeConverter(code_page)).first->second;
}

int32_t CheckedLength(size_t size) {
  // Room for the output growth factor below (at most 4 per input unit).
  if (size > static_cast<size_t>(INT32_MAX / 4)) throw std::length_error("Text too long to convert");
  return static_cast<int32_t>(size);
}

[[noreturn]] void ThrowIcuError(const char* what, int code_page, UErrorCode error) {
  throw std::runtime_error(std::string(what) + " code page " + std::to_string(code_page) + " failed: " +
                           u_errorName(error));
}

}  // namespace

bool CodePageAvailable(int code_page) {
  const std::vector<int>& pages = Installed();
  return std::binary_search(pages.begin(), pages.end(), code_page);
}

std::vector<int> InstalledCodePages() { return Installed(); }

std::u16string ToUtf16(int code_page, std::string_view bytes) {
  Converter& converter = ConverterFor(code_page);
  const int32_t length = CheckedLength(bytes.size());
  std::u16string text;
  if (length == 0) return text;

  // One unit per byte holds every table but multi-character mappings; the
  // second pass is sized by ICU when the first one overflows.
  text.resize(bytes.size());
  UErrorCode error = U_ZERO_ERROR;
  int32_t produced = ucnv_toUChars(converter.icu.get(), reinterpret_cast<UChar*>(text.data()),
                                   static_cast<int32_t>(text.size()), bytes.data(), length, &error);
  if (error == U_BUFFER_OVERFLOW_ERROR) {
    text.resize(static_cast<size_t>(produced));
    error = U_ZERO_ERROR;
    produced = ucnv_toUChars(converter.icu.get(), reinterpret_cast<UChar*>(text.data()), produced, bytes.data(),
                             length, &error);
  }
  if (U_FAILURE(error)) ThrowIcuError("Decoding from", code_page, error);
  text.resize(static_cast<size_t>(produced));
  if (converter.rotated_controls) std::transform(text.begin(), text.end(), text.begin(), UndoRotation);
  return text;
}

std::string FromUtf16(int code_page, std::u16string_view text) {
  Converter& converter = ConverterFor(code_page);
  const int32_t length = CheckedLength(text.size());
  std::string bytes;
  if (length == 0) return bytes;

  std::u16string rotated;
  if (converter.rotated_controls) {
    rotated.assign(text);
    std::transform(rotated.begin(), rotated.end(), rotated.begin(), ApplyRotation);
    text = rotated;
  }

  UConverter* icu = converter.icu.get();
  bytes.resize(text.size() * static_cast<size_t>(ucnv_getMaxCharSize(icu)));
  UErrorCode error = U_ZERO_ERROR;
  int32_t produced = ucnv_fromUChars(icu, bytes.data(), static_cast<int32_t>(bytes.size()),
                                     reinterpret_cast<const UChar*>(text.data()), length, &error);
  if (error == U_BUFFER_OVERFLOW_ERROR) {
    bytes.resize(static_cast<size_t>(produced));
    error = U_ZERO_ERROR;
    produced = ucnv_fromUChars(icu, bytes.data(), produced, reinterpret_cast<const UChar*>(text.data()), length,
                               &error);
  }
  if (U_FAILURE(error)) ThrowIcuError("Encoding to", code_page, error);
  bytes.resize(static_cast<size_t>(produced));
  return bytes;
}

std::string ToUtf8(int code_page, std::string_view bytes) {
  const std::u16string text = ToUtf16(code_page, bytes);
  std::string utf8;
  if (text.empty()) return utf8;
  const int32_t length = CheckedLength(text.size());
  utf8.resize(text.size() * 3);  // three bytes per unit at most
  int32_t produced = 0;
  UErrorCode error = U_ZERO_ERROR;
  u_strToUTF8WithSub(utf8.data(), static_cast<int32_t>(utf8.size()), &produced,
                     reinterpret_cast<const UChar*>(text.data()), length, 0xFFFD, nullptr, &error);
  if (U_FAILURE(error)) ThrowIcuError("UTF-8 encoding of", code_page, error);
  utf8.resize(static_cast<size_t>(produced));
  return utf8;
}

std::string FromUtf8(int code_page, std::string_view utf8) {
  ConverterFor(code_page);  // an unknown code page fails before anything else
  const int32_t length = CheckedLength(utf8.size());
  if (length == 0) return {};
  std::u16string text(utf8.size(), u'\0');  // never more units than bytes
  int32_t produced = 0;
  UErrorCode error = U_ZERO_ERROR;
  u_strFromUTF8WithSub(reinterpret_cast<UChar*>(text.data()), static_cast<int32_t>(text.size()), &produced,
                       utf8.data(), length, 0xFFFD, nullptr, &error);
  if (U_FAILURE(error)) ThrowIcuError("UTF-8 decoding for", code_page, error);
  text.resize(static_cast<size_t>(produced));
  return FromUtf16(code_page, text);
}

std::string FromUtf8(int code_page, std::string_view utf8, bool* lost) {
  std::string bytes = FromUtf8(code_page, utf8);
  const bool ascii = std::all_of(utf8.begin(), utf8.end(), [](char c) { return static_cast<unsigned char>(c) < 0x80; });
  *lost = !ascii && ToUtf8(code_page, bytes) != utf8;
  return bytes;
}

std::string ConvertCodePage(std::string_view bytes, int from, int to) {
  if (from == to) return std::string(bytes);
  ConverterFor(to);  // both code pages are checked, even for empty text
  return FromUtf16(to, ToUtf16(from, bytes));
}

std::string OemToAnsi(std::string_view bytes, ProcessCodePages pages) {
  return ConvertCodePage(bytes, pages.oem, pages.ansi);
}

std::string AnsiToOem(std::string_view bytes, ProcessCodePages pages) {
  return ConvertCodePage(bytes, pages.ansi, pages.oem);
}

}  // namespace pagorix::platform
