// Windows code pages on this platform: the process's ANSI and OEM code pages
// derived from the POSIX locale, the code pages that can be converted, and
// conversions between them, UTF-16 and UTF-8 (through ICU).
//
// Code pages are Windows numbers (1251, 866, 65001...). Only the numbers in
// a fixed candidate list are known; see InstalledCodePages.
//
// Conversions are thread-safe: each thread keeps its own converters, opened
// on first use of a code page and reused for every later conversion.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace pagorix::platform {

struct ProcessCodePages {
  int ansi;
  int oem;
  friend bool operator==(const ProcessCodePages&, const ProcessCodePages&) = default;
};

// The ANSI and OEM code pages that Windows uses for the language of a POSIX
// locale name "language[_TERRITORY][.codeset][@modifier]" (codeset ignored;
// "-" is accepted in place of "_"). "C", "POSIX", the empty name and
// languages without a code page of their own give 1252 and 437.
ProcessCodePages CodePagesForLocale(std::string_view posix_locale);

// The code pages of the locale that setlocale(LC_CTYPE, "") would choose:
// the first non-empty of LC_ALL, LC_CTYPE and LANG.
ProcessCodePages CodePagesFromEnvironment();

// Whether code_page is one of InstalledCodePages.
bool CodePageAvailable(int code_page);

// The known code pages that ICU can convert, ascending. Computed once.
// The dBase-only numbers 620 (Mazovia), 867 (Kamenicky) and 868 are never
// listed: ICU's converters of those numbers are unrelated IBM code pages.
std::vector<int> InstalledCodePages();

// Conversions. Bytes that are invalid in the source code page become U+FFFD
// (never a failure); characters that the target code page cannot hold become
// '?'. A single-byte code page converts one byte to one UTF-16 unit and back,
// so single-byte to single-byte conversions keep the byte count. A code page
// that is not installed throws std::invalid_argument naming the number.
std::u16string ToUtf16(int code_page, std::string_view bytes);
std::string FromUtf16(int code_page, std::u16string_view text);
std::string ToUtf8(int code_page, std::string_view bytes);
std::string FromUtf8(int code_page, std::string_view utf8);
// As FromUtf8; `*lost` tells whether the code page lacks some of the
// characters (they became '?').
std::string FromUtf8(int code_page, std::string_view utf8, bool* lost);

// Bytes of code page `from` re-encoded in code page `to`. Equal code pages
// return the bytes unchanged without looking at them (and without requiring
// the code page to be installed).
std::string ConvertCodePage(std::string_view bytes, int from, int to);

// Text between the process's OEM and ANSI code pages (the system's
// OEM <-> ANSI character conversion).
std::string OemToAnsi(std::string_view bytes, ProcessCodePages pages);
std::string AnsiToOem(std::string_view bytes, ProcessCodePages pages);

}  // namespace pagorix::platform
