/*
 * Pins down how locales choose code pages and how text converts between them, using fixed tables,
 * round trips and bad input. Locale names, given directly or read from three environment
 * variables, must yield an ANSI and OEM pair, and the conversion tests pass such pairs or single
 * page numbers to the converters. Byte results are often compared as hex so that a mismatch can be
 * read in the log. Text that cannot be represented must become a substitute character, whereas an
 * unknown page number must throw. The environment is process-wide state, so a guard object saves
 * and restores it.
 */
#include "platform/codepage.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstdlib>
#include <optional>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

namespace pagorix::platform {
namespace {

// Iterating as unsigned char keeps both table indexes within 0-15; a signed 0xCF would be negative
// and index before the table. "\xAB\xE6" gives "AB E6", and empty input gives an empty string.
std::string Hex(std::string_view bytes) {
  static const char* digits = "0123456789ABCDEF";
  std::string out;
  for (unsigned char c : bytes) {
    if (!out.empty()) out += ' ';
    out += digits[c >> 4];
    out += digits[c & 15];
  }
  return out;
}

// Index equals byte value, so a test can compare by position. The first byte is zero, so the
// result has to travel with its length and not as a C string.
std::string AllBytes() {
  std::string bytes(256, '\0');
  for (int i = 0; i < 256; ++i) bytes[static_cast<size_t>(i)] = static_cast<char>(i);
  return bytes;
}

struct LocaleCase {
  const char* locale;
  ProcessCodePages pages;
};

// The language alone does not settle the pair: en_US expects OEM 437 but en_GB 850, and zh_CN
// expects 936 but zh_TW 950. An explicit script outranks the region, as sr-Cyrl-ME gives 1251
// although sr_ME gives 1250. Names without a usable language, such as "_.@", fall back to 1252 and
// 437.
TEST(CodePagesForLocale, WindowsPagesOfTheLanguage) {
  const std::vector<LocaleCase> cases = {
      {"", {1252, 437}},
      {"C", {1252, 437}},
      {"POSIX", {1252, 437}},
      {"C.UTF-8", {1252, 437}},
      {"ru_RU.UTF-8", {1251, 866}},
      {"ru_RU.KOI8-R", {1251, 866}},  // the codeset does not matter
      {"ru", {1251, 866}},
      {"uk_UA.UTF-8", {1251, 866}},
      {"be_BY.UTF-8", {1251, 866}},
      {"bg_BG.UTF-8", {1251, 866}},
      {"kk_KZ.UTF-8", {1251, 866}},
      {"sr_RS.UTF-8", {1251, 866}},
      {"sr", {1251, 866}},
      {"sr_RS.UTF-8@latin", {1250, 852}},
      {"sr_ME.UTF-8", {1250, 852}},
      {"sr-Latn-RS", {1250, 852}},
      {"sr-Cyrl-ME", {1251, 866}},
      {"bs_BA.UTF-8", {1250, 852}},
      {"de_DE.UTF-8", {1252, 850}},
      {"de_DE@euro", {1252, 850}},
      {"fr_FR", {1252, 850}},
      {"fr_CA.UTF-8", {1252, 850}},
      {"es_ES", {1252, 850}},
      {"it_IT", {1252, 850}},
      {"nl_NL", {1252, 850}},
      {"pt_BR.UTF-8", {1252, 850}},
      {"sv_SE", {1252, 850}},
      {"da_DK", {1252, 850}},
      {"nb_NO.UTF-8", {1252, 850}},
      {"nn_NO", {1252, 850}},
      {"no_NO", {1252, 850}},
      {"fi_FI", {1252, 850}},
      {"is_IS", {1252, 850}},
      {"ca_ES.UTF-8@valencia", {1252, 850}},
      {"eu_ES", {1252, 850}},
      {"gl_ES", {1252, 850}},
      {"en_GB.UTF-8", {1252, 850}},
      {"en_AU", {1252, 850}},
      {"en_US.UTF-8", {1252, 437}},
      {"en", {1252, 437}},
      {"EN_us", {1252, 437}},
      {"en-US", {1252, 437}},
      {"pl_PL.UTF-8", {1250, 852}},
      {"cs_CZ", {1250, 852}},
      {"sk_SK", {1250, 852}},
      {"hu_HU", {1250, 852}},
      {"sl_SI", {1250, 852}},
      {"hr_HR", {1250, 852}},
      {"ro_RO", {1250, 852}},
      {"sq_AL", {1250, 852}},
      {"el_GR.UTF-8", {1253, 737}},
      {"tr_TR.UTF-8", {1254, 857}},
      {"az_AZ", {1254, 857}},
      {"uz_UZ@cyrillic", {1251, 866}},
      {"he_IL.UTF-8", {1255, 862}},
      {"ar_EG.UTF-8", {1256, 720}},
      {"fa_IR", {1256, 720}},
      {"lt_LT", {1257, 775}},
      {"lv_LV", {1257, 775}},
      {"et_EE", {1257, 775}},
      {"vi_VN", {1258, 1258}},
      {"th_TH.UTF-8", {874, 874}},
      {"ja_JP.UTF-8", {932, 932}},
      {"zh_CN.UTF-8", {936, 936}},
      {"zh_SG", {936, 936}},
      {"zh", {936, 936}},
      {"ko_KR.EUC-KR", {949, 949}},
      {"zh_TW.UTF-8", {950, 950}},
      {"zh_HK", {950, 950}},
      {"zh-Hant", {950, 950}},
      {"hi_IN.UTF-8", {1252, 437}},  // no code page of its own
      {"_.@", {1252, 437}},
      {"@", {1252, 437}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.locale);
    const ProcessCodePages pages = CodePagesForLocale(c.locale);
    EXPECT_EQ(pages.ansi, c.pages.ansi);
    EXPECT_EQ(pages.oem, c.pages.oem);
  }
}

// Sets or unsets the three locale variables for one scope.
class LocaleEnvironment {
 public:
  LocaleEnvironment() {
    for (size_t i = 0; i < kNames.size(); ++i) {
      const char* value = std::getenv(kNames[i]);
      // The value is copied because a later setenv or unsetenv may invalidate the pointer from
      // getenv. An empty optional records an unset variable, which is not the same as one set to
      // "".
      saved_[i] = value ? std::optional<std::string>(value) : std::nullopt;
    }
  }
  ~LocaleEnvironment() {
    for (size_t i = 0; i < kNames.size(); ++i) Set(kNames[i], saved_[i] ? saved_[i]->c_str() : nullptr);
  }
  // A null value removes the variable, while "" leaves it set but empty. The old value is not
  // saved here, so a LocaleEnvironment must already exist when a test calls this.
  static void Set(const char* name, const char* value) {
    if (value)
      setenv(name, value, 1);
    else
      unsetenv(name);
  }

  static constexpr std::array<const char*, 3> kNames = {"LC_ALL", "LC_CTYPE", "LANG"};

 private:
  // Entry i belongs to kNames[i], so the two array lengths must change together.
  std::array<std::optional<std::string>, 3> saved_;
};

struct EnvironmentCase {
  const char* lc_all;
  const char* lc_ctype;
  const char* lang;
  ProcessCodePages pages;
};

// Going down the rows, the higher variables drop out and the next one decides: with LC_ALL null
// and LC_CTYPE de_DE, the pair is 1252 and 850 although LANG names pl_PL. With nothing left, the
// pair is that of an empty locale.
TEST(CodePagesFromEnvironment, PrecedenceOfVariables) {
  const std::vector<EnvironmentCase> cases = {
      {"ru_RU.UTF-8", "de_DE.UTF-8", "pl_PL.UTF-8", {1251, 866}},
      {nullptr, "de_DE.UTF-8", "pl_PL.UTF-8", {1252, 850}},
      {"", "de_DE.UTF-8", "pl_PL.UTF-8", {1252, 850}},  // empty counts as unset
      {nullptr, nullptr, "pl_PL.UTF-8", {1250, 852}},
      {"", "", "uk_UA.UTF-8", {1251, 866}},
      {nullptr, nullptr, nullptr, {1252, 437}},
      {nullptr, nullptr, "", {1252, 437}},
  };
  // Must be constructed before the first Set, since it takes the snapshot that its destructor puts
  // back when the test ends.
  const LocaleEnvironment restore;
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << (c.lc_all ? c.lc_all : "-") << " " << (c.lc_ctype ? c.lc_ctype : "-") << " "
                                    << (c.lang ? c.lang : "-"));
    LocaleEnvironment::Set("LC_ALL", c.lc_all);
    LocaleEnvironment::Set("LC_CTYPE", c.lc_ctype);
    LocaleEnvironment::Set("LANG", c.lang);
    EXPECT_EQ(CodePagesFromEnvironment(), c.pages);
  }
}

TEST(InstalledCodePages, ListsTheCommonPagesAscending) {
  const std::vector<int> pages = InstalledCodePages();
  EXPECT_TRUE(std::is_sorted(pages.begin(), pages.end()));
  // Duplicates in a sorted list are neighbours, so finding no equal pair means that each page is
  // listed once.
  EXPECT_EQ(std::adjacent_find(pages.begin(), pages.end()), pages.end());
  for (int cp : {437, 850, 852, 866, 1250, 1251, 1252, 65001, 20866, 28591}) {
    EXPECT_NE(std::find(pages.begin(), pages.end(), cp), pages.end()) << cp;
    EXPECT_TRUE(CodePageAvailable(cp)) << cp;
  }
  // Every listed page converts plain ASCII letters.
  for (int cp : pages) {
    EXPECT_EQ(ToUtf16(cp, "Az09"), u"Az09") << cp;
    EXPECT_EQ(FromUtf16(cp, u"Az09"), "Az09") << cp;
  }
}

TEST(InstalledCodePages, UnknownAndDbaseOnlyNumbersAreNotAvailable) {
  // Besides negatives and zero, the list has near misses such as 867, next to 866, and 1 << 20,
  // which would turn into 0 if cut to 16 bits.
  for (int cp : {-1, 0, 1, 620, 867, 868, 9999, 12345, 65002, 1 << 20}) {
    EXPECT_FALSE(CodePageAvailable(cp)) << cp;
  }
}

struct TextCase {
  int code_page;
  const char* utf8;
  std::string bytes;
};

TEST(CodePageConversion, TextRoundTrips) {
  // Some literals are split, as in "\xDF" "e", because a hex escape takes in every hex digit after
  // it and would swallow the letter.
  const std::vector<TextCase> cases = {
      {1251, "Принтер", "\xCF\xF0\xE8\xED\xF2\xE5\xF0"},
      {866, "Принтер", "\x8F\xE0\xA8\xAD\xE2\xA5\xE0"},
      {20866, "Привет", "\xF0\xD2\xC9\xD7\xC5\xD4"},
      {1252, "Grüße", "Gr\xFC\xDF" "e"},
      {850, "Grüße", "Gr\x81\xE1" "e"},
      {437, "Grüße", "Gr\x81\xE1" "e"},
      {1250, "Łódź", "\xA3\xF3" "d\x9F"},
      {852, "Łódź", "\x9D\xA2" "d\xAB"},
      {1253, "Ελλάδα", "\xC5\xEB\xEB\xDC\xE4\xE1"},
      {737, "Ελλάδα", "\x84\xA2\xA2\xE1\x9B\x98"},
      {1254, "İğ", "\xDD\xF0"},
      {857, "İğ", "\x98\xA7"},
      {1255, "שלום", "\xF9\xEC\xE5\xED"},
      {862, "שלום", "\x99\x8C\x85\x8D"},
      {1257, "Ąžuolas", "\xC0\xFE" "uolas"},
      {775, "Ąžuolas", "\xB5\xD8" "uolas"},
      {932, "日本", "\x93\xFA\x96\x7B"},
      {65001, "Принтер", "Принтер"},
      {1251, "", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << c.code_page << " " << c.utf8);
    EXPECT_EQ(Hex(FromUtf8(c.code_page, c.utf8)), Hex(c.bytes));
    EXPECT_EQ(ToUtf8(c.code_page, c.bytes), c.utf8);
    const std::u16string utf16 = ToUtf16(c.code_page, c.bytes);
    EXPECT_EQ(FromUtf16(c.code_page, utf16), c.bytes);
  }
  // The loop only shows that the two UTF-16 steps undo each other; this fixes the units
  // themselves.
  EXPECT_EQ(ToUtf16(1251, "\xCF\xF0\xE8\xED\xF2\xE5\xF0"), u"Принтер");
}

TEST(CodePageConversion, OemAndAnsiCyrillic) {
  const ProcessCodePages russian{1251, 866};
  const std::string ansi = "\xCF\xF0\xE8\xED\xF2\xE5\xF0 N1";  // "Принтер N1"
  const std::string oem = "\x8F\xE0\xA8\xAD\xE2\xA5\xE0 N1";
  EXPECT_EQ(Hex(OemToAnsi(oem, russian)), Hex(ansi));
  EXPECT_EQ(Hex(AnsiToOem(ansi, russian)), Hex(oem));
  EXPECT_EQ(Hex(ConvertCodePage(oem, 866, 1251)), Hex(ansi));

  // Whole alphabets: А-Я а-я Ё ё.
  std::string alphabet1251;
  // 0xC0-0xFF holds 64 letters, and Ё and ё lie apart at 0xA8 and 0xB8, making 66 bytes. The
  // counter is an int because an unsigned char would wrap after 0xFF and never end the loop.
  for (int b = 0xC0; b <= 0xFF; ++b) alphabet1251 += static_cast<char>(b);
  alphabet1251 += "\xA8\xB8";
  const std::string alphabet866 = AnsiToOem(alphabet1251, russian);
  ASSERT_EQ(alphabet866.size(), alphabet1251.size());
  EXPECT_EQ(alphabet866.find('?'), std::string::npos);
  EXPECT_EQ(OemToAnsi(alphabet866, russian), alphabet1251);

  // Equal pages leave the bytes alone, whatever they are.
  const ProcessCodePages japanese{932, 932};
  // 0x81 opens a two-byte character in 932 and 0xFF cannot complete it, so decoding would lose
  // data. Getting both bytes back shows that no conversion took place.
  EXPECT_EQ(OemToAnsi("\x81\xFF", japanese), "\x81\xFF");
}

// Windows maps the bytes 0x00-0x7F of these pages to themselves; ICU's IBM
// tables put 0x1A, 0x1C and 0x7F elsewhere, which must not show.
TEST(CodePageConversion, AsciiBytesAreThemselves) {
  std::string ascii;
  std::u16string ascii16;
  for (int b = 0; b < 0x80; ++b) {
    ascii += static_cast<char>(b);
    ascii16 += static_cast<char16_t>(b);
  }
  for (int cp : {437, 737, 775, 850, 852, 855, 857, 858, 862, 866, 869, 874, 932, 936, 949, 950, 1250, 1251, 1252,
                 1253, 1254, 1255, 1256, 1257, 1258, 20866, 28591, 65001}) {
    // For a page the converter library lacks, the test passes without checking anything.
    if (!CodePageAvailable(cp)) continue;
    SCOPED_TRACE(cp);
    EXPECT_EQ(ToUtf16(cp, ascii), ascii16);
    EXPECT_EQ(Hex(FromUtf16(cp, ascii16)), Hex(ascii));
  }
  EXPECT_EQ(Hex(OemToAnsi("\x1A\x1C\x7F", {1251, 866})), "1A 1C 7F");
  EXPECT_EQ(Hex(AnsiToOem("\x1A\x1C\x7F", {1252, 850})), "1A 1C 7F");
}

// Single-byte pages: every byte decodes to one unit, and every byte that
// has a character encodes back to itself.
TEST(CodePageConversion, SingleBytePagesKeepEveryByte) {
  const std::string all = AllBytes();
  for (int cp : {437, 850, 852, 866, 1250, 1251, 1252, 1253, 1257, 20866, 28595}) {
    SCOPED_TRACE(cp);
    const std::u16string text = ToUtf16(cp, all);
    // Asserted rather than expected, because the loop below indexes up to 255 and must not run
    // past a shorter string.
    ASSERT_EQ(text.size(), 256u);
    const std::string back = FromUtf16(cp, text);
    ASSERT_EQ(back.size(), 256u);
    for (size_t i = 0; i < 256; ++i) {
      // U+FFFD stands for a byte with no character in the page, such as 0xD2 in 1253. It cannot be
      // encoded back, so '?' is expected there.
      if (text[i] == u'\uFFFD')
        EXPECT_EQ(back[i], '?') << i;
      else
        EXPECT_EQ(back[i], all[i]) << i;
    }
    for (int to : {437, 866, 1251, 1252}) EXPECT_EQ(ConvertCodePage(all, cp, to).size(), 256u) << to;
  }
}

struct UnmappableCase {
  int code_page;
  std::u16string text;
  std::string bytes;
};

TEST(CodePageConversion, UnmappableCharactersBecomeQuestionMarks) {
  // Question marks are counted per character, not per UTF-16 unit: a, U+1F600 and b take four
  // units but give the three bytes "a?b". A lone surrogate gets a '?' of its own.
  const std::vector<UnmappableCase> cases = {
      {1251, u"Aü€", "A?\x88"},          // 1251 holds the euro sign, not ü
      {866, u"€Ж", "?\x86"},
      {1252, u"Жx", "?x"},
      {850, u"日", "?"},
      {1251, u"a\U0001F600b", "a?b"},    // one '?' for a surrogate pair
      {1251, u"a\xD800z", "a?z"},        // lone surrogates are not text
      {1251, u"\xDC00", "?"},
      {932, u"Ж\U0001F600", "\x84\x47?"},
      {20127, u"é", "?"},
      {866, u"a\u00ADb", "a?b"},        // default-ignorable, still one byte
      {437, u"\u200B", "?"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.code_page);
    EXPECT_EQ(Hex(FromUtf16(c.code_page, c.text)), Hex(c.bytes));
  }
  // Between single-byte pages the byte count stays.
  EXPECT_EQ(Hex(AnsiToOem("\xAB\xCF\xBB", {1251, 866})), "3F 8F 3F");  // «П»
  EXPECT_EQ(Hex(OemToAnsi("\xC4\xB3\xDB", {1251, 866})), "3F 3F 3F");  // ─│█
  EXPECT_EQ(Hex(FromUtf8(1251, "«ж»")), "AB E6 BB");
}

struct InvalidInputCase {
  int code_page;
  std::string bytes;
  std::u16string text;
};

TEST(CodePageConversion, InvalidInputBecomesReplacementCharacter) {
  // The number of replacements depends on the input: a truncated "\xC3" gives one, while the
  // encoded surrogate ED A0 80 gives three, one per byte.
  const std::vector<InvalidInputCase> cases = {
      {65001, "a\xC3", u"a\uFFFD"},          // truncated sequence
      {65001, "\xFF" "b", u"\uFFFD" "b"},
      {65001, "\xED\xA0\x80", u"\uFFFD\uFFFD\uFFFD"},  // encoded surrogate
      {932, "\x81", u"\uFFFD"},              // lead byte at the end
      {20127, "\x80" "a", u"\uFFFD" "a"},
      {1253, "\xD2", u"\uFFFD"},             // unassigned in 1253
      {1257, "\xA1", u"\uFFFD"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << c.code_page << " " << Hex(c.bytes));
    EXPECT_EQ(ToUtf16(c.code_page, c.bytes), c.text);
  }
  EXPECT_EQ(Hex(ToUtf8(65001, "\xC3")), "EF BF BD");
  // Bad bytes are first decoded to U+FFFD, which 1251 cannot hold, so they end as '?'. UTF-8
  // output can hold it, hence EF BF BD above.
  EXPECT_EQ(Hex(FromUtf8(1251, "\xFF\xFEok")), "3F 3F 6F 6B");
  EXPECT_EQ(Hex(FromUtf8(866, "\xD0")), "3F");
  EXPECT_EQ(Hex(ConvertCodePage("\xD2", 1253, 866)), "3F");
}

TEST(CodePageConversion, LongTextGrowsAsNeeded) {
  std::string cyrillic_utf8;
  std::string expected1251;
  for (int i = 0; i < 5000; ++i) {
    cyrillic_utf8 += "Ж";
    expected1251 += '\xC6';
  }
  // The output length differs from the input length both ways: 10000 bytes of UTF-8 shrink to 5000
  // in 1251, and the next line grows them back.
  EXPECT_EQ(FromUtf8(1251, cyrillic_utf8), expected1251);
  EXPECT_EQ(ToUtf8(1251, expected1251), cyrillic_utf8);
  EXPECT_EQ(ToUtf8(65001, cyrillic_utf8), cyrillic_utf8);
  EXPECT_EQ(FromUtf8(932, cyrillic_utf8).size(), 10000u);  // two bytes each
}

TEST(CodePageConversion, UnknownCodePagesThrow) {
  // Passes only when std::invalid_argument is thrown and its message contains the page number,
  // written as the caller gave it.
  const auto expect_invalid = [](const auto& call, const char* number) {
    try {
      call();
      ADD_FAILURE() << "no exception for " << number;
    } catch (const std::invalid_argument& e) {
      EXPECT_NE(std::string(e.what()).find(number), std::string::npos) << e.what();
    }
  };
  expect_invalid([] { ToUtf16(12345, "a"); }, "12345");
  // Empty text must not skip the page check, even though there is nothing to convert.
  expect_invalid([] { ToUtf16(12345, ""); }, "12345");
  expect_invalid([] { FromUtf16(867, u"a"); }, "867");
  expect_invalid([] { ToUtf8(-5, "a"); }, "-5");
  expect_invalid([] { FromUtf8(0, ""); }, "0");
  expect_invalid([] { ConvertCodePage("a", 1251, 620); }, "620");
  expect_invalid([] { ConvertCodePage("", 620, 1251); }, "620");
  expect_invalid([] { OemToAnsi("a", {1251, 868}); }, "868");
  // Equal code pages need no converter.
  EXPECT_EQ(ConvertCodePage("x\xFF", 9999, 9999), "x\xFF");
}

TEST(CodePageConversion, ThreadsConvertIndependently) {
  const std::string ansi = "\xCF\xF0\xE8\xED\xF2\xE5\xF0";
  const std::string oem = "\x8F\xE0\xA8\xAD\xE2\xA5\xE0";
  // Each thread writes only its own element and the vector is never resized, so the counters need
  // no lock.
  std::vector<int> failures(4, 0);
  std::vector<std::thread> threads;
  for (size_t t = 0; t < failures.size(); ++t) {
    // t is copied because the loop goes on changing it. The captured references stay valid because
    // every thread is joined before the locals go away.
    threads.emplace_back([&, t] {
      for (int i = 0; i < 500; ++i) {
        if (ConvertCodePage(ansi, 1251, 866) != oem) ++failures[t];
        if (ToUtf8(866, oem) != "Принтер") ++failures[t];
      }
    });
  }
  for (auto& thread : threads) thread.join();
  for (int f : failures) EXPECT_EQ(f, 0);
}

}  // namespace
}  // namespace pagorix::platform
