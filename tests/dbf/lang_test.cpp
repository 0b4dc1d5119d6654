#include "dbf/Dbf_Lang.h"

#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "dbf/Dbf_Common.h"

namespace pagorix::dbf {
namespace {

// A copy of `text` in a heap block of exactly its size (no terminator), so
// that the sanitizer reports any read past the end of a short name.
class ExactBuffer {
 public:
  explicit ExactBuffer(std::string_view text)
      : size_(text.size()), data_(std::make_unique<char[]>(text.size() == 0 ? 1 : text.size())) {
    if (size_ != 0) std::memcpy(data_.get(), text.data(), size_);
  }
  std::string_view view() const { return {data_.get(), size_}; }

 private:
  size_t size_;
  std::unique_ptr<char[]> data_;
};

// A name as a dBase 7 header stores it: 32 bytes, zero-padded.
std::string Header32(std::string_view name) {
  std::string bytes(32, '\0');
  bytes.replace(0, name.size(), name);
  return bytes;
}

std::string Printable(std::string_view text) {
  std::string out;
  for (char c : text) out += (c == '\0') ? std::string("\\0") : std::string(1, c);
  return out;
}

TEST(LanguageDriverTable, MarkersAndEmptyEntries) {
  const LanguageDriver& none = LanguageDriverEntry(0);
  EXPECT_EQ(none.code_page, 0);
  EXPECT_EQ(none.lcid, kNoDriverLocale);
  EXPECT_EQ(none.name_part, kNoNameMarker);

  const LanguageDriver& bulgarian = LanguageDriverEntry(0x8E);
  EXPECT_EQ(bulgarian.code_page, 868);
  EXPECT_EQ(bulgarian.lcid, 0x0402u);
  EXPECT_EQ(bulgarian.name_part, kBulgarianMarker);

  // Exactly the 51 listed drivers have a code page, and only ids 0 and 0x8E
  // carry a marker.
  int with_code_page = 0;
  for (int id = 0; id < 256; ++id) {
    const LanguageDriver& d = LanguageDriverEntry(static_cast<uint8_t>(id));
    if (d.code_page != 0) ++with_code_page;
    if (id != 0) {
      EXPECT_NE(d.name_part, kNoNameMarker) << id;
    }
    if (id != 0x8E) {
      EXPECT_NE(d.name_part, kBulgarianMarker) << id;
    }
    if (d.code_page == 0 && id != 0) {
      EXPECT_EQ(d.lcid, 0u) << id;
      EXPECT_EQ(d.name_part, 0u) << id;
    }
  }
  EXPECT_EQ(with_code_page, 51);
}

TEST(LanguageDriverTable, SearchRangesCoverEveryIdOnce) {
  std::vector<int> seen(256, 0);
  for (bool fox : {false, true})
    for (const LanguageIdRange& r : LanguageSearchRanges(fox))
      for (int id = r.first; id <= r.last; ++id) ++seen[id];
  for (int id = 0; id < 256; ++id) EXPECT_EQ(seen[id], 1) << id;
  ASSERT_EQ(LanguageSearchRanges(true).size(), 2u);
  EXPECT_EQ(LanguageSearchRanges(true)[0].first, 0x5E);
  EXPECT_EQ(LanguageSearchRanges(true)[1].last, 0x9C);
}

struct IdCodePageCase {
  uint8_t id;
  int code_page;
  uint32_t locale;
};

TEST(LanguageDriverTable, CodePageAndLocaleOfId) {
  const std::vector<IdCodePageCase> cases = {
      {0x00, 0, 0x10000},  {0x01, 0, 0},         {0x26, 866, 0x0419}, {0x57, 1252, 0},
      {0x58, 1252, 0x0809}, {0x59, 1252, 0x040A}, {0x1B, 437, 0x0409}, {0x37, 850, 0x0409},
      {0x69, 620, 0x0415}, {0x8E, 868, 0x0402},  {0x9B, 1250, 0x0405}, {0x9C, 850, 0x0405},
      {0x1E, 0, 0},        {0x5D, 0, 0},         {0xFF, 0, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << "id 0x" << std::hex << int(c.id));
    EXPECT_EQ(CodePageOfLanguageId(c.id), c.code_page);
    EXPECT_EQ(LocaleOfLanguageId(c.id), c.locale);
  }
}

// A dBase IV table's byte that is no dBase driver is read as a code page
// mark: no byte may be a driver of one code page and a mark of another.
TEST(LanguageDriverTable, NoDriverIdIsTheMarkOfAnotherCodePage) {
  for (int id = 1; id < 256; ++id) {
    const int driver = CodePageOfLanguageId(static_cast<uint8_t>(id));
    const int mark = CodePageOfFoxProMark(static_cast<uint8_t>(id));
    if (driver != 0 && mark != 0) {
      EXPECT_EQ(driver, mark) << "id " << id;
    }
  }
}

struct FindCase {
  int code_page;
  uint32_t locale;
  bool fox;
  uint8_t id;
};

TEST(FindLanguageDriver, Lookups) {
  const std::vector<FindCase> cases = {
      {866, 0x0419, false, 0x26},
      {866, 0x00010419, false, 0x26},  // only the low 16 bits of the locale count
      {1252, 0x0409, false, 0},        // the 1252 entries carry 0, 0x0809, 0x040A
      {1252, 59, false, 0},            // this system's new-table locale
      {1252, 0, false, 0x57},
      {1252, 0x0809, false, 0x58},
      {1252, 0x040A, false, 0x59},
      {932, 0x0411, false, 0x13},      // first of 0x13 (JP0) and 0x56 (JP1)
      {437, 0x0407, false, 0x0F},      // dBase names skip the FoxPro ids ...
      {437, 0x0407, true, 0x5E},       // ... which FoxPro names search
      {1252, 0x0407, false, 0},
      {1252, 0x0407, true, 0x61},
      {1250, 0x0405, true, 0x9B},
      {1250, 0x0405, false, 0},
      {850, 0x0405, true, 0x9C},
      {852, 0x0405, false, 0x1F},
      {868, 0x0402, false, 0x8E},
      {866, 0x0419, true, 0},
      {0, 0, false, 0},                // empty entries are not drivers
      {0, 0x10000, false, 0},
      {-1, 0x0419, false, 0},
      {866 + 65536, 0x0419, false, 0},  // no truncation to 16 bits
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << c.code_page << "/0x" << std::hex << c.locale << " fox " << c.fox);
    EXPECT_EQ(FindLanguageDriver(c.code_page, c.locale, c.fox), c.id);
  }
}

struct NameCase {
  int code_page;
  uint32_t locale;
  bool fox;
  std::string name;
};

TEST(LanguageDriverName, Forms) {
  const std::vector<NameCase> cases = {
      {437, 0x0409, false, "DB437US0"},
      {1252, 0, false, "DBWINUS0"},
      {1252, 0x0809, false, "DBWINWE0"},
      {866, 0x0419, false, "DB866RU0"},
      {862, 0x040D, false, "DB862REW"},
      {620, 0x0415, false, "DB620PO1"},
      {932, 0x0411, false, "DB932JP0"},
      {868, 0x0402, false, "BGDB868"},
      {1252, 0x0407, true, "FOXDEWIN"},
      {437, 0x0407, true, "FOXDE437"},
      {1252, 0x0414, true, "FOXNOWIN"},
      {850, 0x0414, true, "FOXNO850"},
      {1252, 59, false, ""},   // no driver
      {1252, 0x0409, false, ""},
      // FoxPro drivers without a name part get no name: "FOX1250" would be
      // read back as code page 50.
      {1250, 0x0405, true, ""},
      {850, 0x0405, true, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << c.code_page << "/0x" << std::hex << c.locale << " fox " << c.fox);
    const std::string name = LanguageDriverName(c.code_page, c.locale, c.fox);
    EXPECT_EQ(name, c.name);
    EXPECT_LE(name.size(), kMaxLanguageDriverName);
  }
}

// Every name the engine writes for a new table is read back as the same
// driver and the same code page.
TEST(LanguageDriverName, ReadsBackAsItsDriverAndCodePage) {
  int named = 0;
  for (int id = 1; id < 256; ++id) {
    const LanguageDriver& d = LanguageDriverEntry(static_cast<uint8_t>(id));
    if (d.code_page == 0) continue;
    const bool fox = (id >= 0x5E && id <= 0x62) || id == 0x9B || id == 0x9C;
    SCOPED_TRACE(testing::Message() << "id 0x" << std::hex << id);
    const uint8_t found = FindLanguageDriver(d.code_page, d.lcid, fox);
    ASSERT_NE(found, 0);
    EXPECT_EQ(LanguageDriverEntry(found).code_page, d.code_page);
    const std::string name = LanguageDriverName(d.code_page, d.lcid, fox);
    if (id == 0x9B || id == 0x9C) {
      EXPECT_EQ(name, "");
      continue;
    }
    ASSERT_FALSE(name.empty());
    ++named;
    EXPECT_EQ(LanguageDriverFromName(Header32(name)), found) << name;
    if (id != 0x8E) {
      EXPECT_EQ(CodePageOfLanguageName(Header32(name)), d.code_page) << name;
    }
  }
  EXPECT_EQ(named, 49);
}

struct FromNameCase {
  std::string name;
  uint8_t id;
};

TEST(LanguageDriverFromName, Lookups) {
  const std::vector<FromNameCase> cases = {
      {"DBWINUS0", 0x57},
      {"DB866RU0", 0x26},
      {"FOXDE437", 0x5E},
      {"FOXNOWIN", 0x62},
      {"FOXNO850", 0x60},
      {"DB437US0", 0x1B},
      {"DB932JP1", 0x56},  // the name part tells JP1 from JP0
      {"DB862REW", 0x85},
      {Header32("DB866RU0"), 0x26},
      {"BGDB868", 0x8E},
      {Header32("BGDB868"), 0x8E},
      {"", 0},
      {Header32(""), 0},
      {"DB866XX0", 0},
      {"DB866RU0EXTRA", 0x26},  // characters after the name part are ignored
      {"DB000", 0},             // code page 0 is no driver
      {"DBREWXYZ", 0},          // REW means 1255, which no driver has
      {"DB866", 0},             // short: no name part
      {"DB866R", 0},
      {"DB1252US0", 0},         // code page characters "125"
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(Printable(c.name));
    const ExactBuffer buffer(c.name);
    EXPECT_EQ(LanguageDriverFromName(buffer.view()), c.id);
  }
}

struct BadNameCase {
  std::string name;
  std::string message;
};

TEST(LanguageDriverFromName, CodePageCharactersThatAreNoNumberFail) {
  const std::vector<BadNameCase> cases = {
      {"DBHEBREW", "'HEB' is not a valid integer value"},
      {"FOXDEABC", "'ABC' is not a valid integer value"},
      {"DB8-6RU0", "'8-6' is not a valid integer value"},
      {"FOXDE", "'' is not a valid integer value"},
      {"FOX", "'' is not a valid integer value"},
      {"DB", "'' is not a valid integer value"},
      {"D", "'' is not a valid integer value"},
      {Header32("DB"), "'' is not a valid integer value"},
      {"BGDB869", "'DB8' is not a valid integer value"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(Printable(c.name));
    const ExactBuffer buffer(c.name);
    try {
      LanguageDriverFromName(buffer.view());
      ADD_FAILURE() << "no exception";
    } catch (const EConvertError& e) {
      EXPECT_EQ(std::string(e.what()), c.message);
    }
  }
}

struct NameCodePageCase {
  std::string name;
  int code_page;
};

TEST(CodePageOfLanguageName, Forms) {
  const std::vector<NameCodePageCase> cases = {
      {"DBWINUS0", 1252},
      {"DB866RU0", 866},
      {"DBHEBREW", 1255},
      {"FOXDE437", 437},
      {"FOXNOWIN", 1252},
      {"DB437US0", 437},
      {"DBWIN", 1252},
      {"", 0},
      {"BGDB868", 0},
      {"XX866RU0", 0},
      {"DBABCDEF", 0},
      {"DBHEBRE", 0},     // short of HEBREW
      {"DB8 6RU0", 0},
      {"FOXDEABC", 0},
      {"FOX1250", 50},    // why FoxPro names need two name characters
      {"FOXDE", 0},
      {"FOX", 0},
      {"DB", 0},
      {"D", 0},
      {"F", 0},
      {"DB86", 86},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(Printable(c.name));
    const ExactBuffer plain(c.name);
    EXPECT_EQ(CodePageOfLanguageName(plain.view()), c.code_page);
    const std::string header = Header32(c.name);
    const ExactBuffer padded(header);
    EXPECT_EQ(CodePageOfLanguageName(padded.view()), c.code_page) << "zero-padded";
  }
  // Bytes after the terminating NUL are not part of the name.
  EXPECT_EQ(CodePageOfLanguageName(std::string_view("DB\0" "866RU0", 9)), 0);
}

}  // namespace
}  // namespace pagorix::dbf
