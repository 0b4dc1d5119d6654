// Key formats and orders: decimal keys of multiple-index files, doubles of
// single-index files, character keys byte by byte and through a collator.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstring>

#include "dbf/Dbf_IdxFile.h"
#include "support/index_support.h"

namespace pagorix::testing {
namespace {

using namespace dbf;

std::array<uint8_t, 12> Decimal(double value) {
  std::array<uint8_t, 12> key{};
  MakeDecimalKey(value, key);
  return key;
}

std::array<uint8_t, 12> Decimal(int64_t value) {
  std::array<uint8_t, 12> key{};
  MakeDecimalKey(value, key);
  return key;
}

TEST(DecimalKey, BytesOfExamples) {
  const struct {
    double value;
    std::array<uint8_t, 4> first;
  } cases[] = {{5, {0x35, 0, 0x50, 0}},    {123, {0x37, 0, 0x12, 0x30}}, {-7, {0x35, 0x80, 0x70, 0}},
               {0.05, {0x34, 0, 0x05, 0}}, {0, {0x34, 0, 0, 0}},         {0.5, {0x34, 0, 0x50, 0}}};
  for (const auto& c : cases) {
    const auto key = Decimal(c.value);
    EXPECT_TRUE(std::equal(c.first.begin(), c.first.end(), key.begin())) << c.value;
    EXPECT_TRUE(std::all_of(key.begin() + 4, key.end(), [](uint8_t b) { return b == 0; })) << c.value;
  }
  EXPECT_EQ(Decimal(int64_t{123}), Decimal(123.0));
  EXPECT_EQ(Decimal(int64_t{-7}), Decimal(-7.0));
  EXPECT_EQ(Decimal(int64_t{0}), Decimal(0.0));
}

TEST(DecimalKey, Order) {
  const struct {
    double a, b;
    int sign;
  } cases[] = {{0.5, 5, -1},    {5, 123, -1},     {-7, 5, -1},      {-123, -7, -1},  {0.05, 0.5, -1},
               {0.5, -0.5, 1},  {12.5, 12.5, 0},  {1e10, 1e9, 1},   {-1.5, -2.5, 1}, {99, 100, -1},
               {-0.25, 0, -1},  {-0.5, -0.25, -1}, {-0.05, -0.5, 1}, {0, 0.25, -1},   {-1.5, -0.5, -1},
               {-0.5, 0.05, -1}, {-0.001, 0, -1},  {0.001, 0, 1}};
  for (const auto& c : cases) {
    const auto a = Decimal(c.a), b = Decimal(c.b);
    const int r = CompareDecimalKeys(a.data(), b.data());
    EXPECT_EQ((r > 0) - (r < 0), c.sign) << c.a << " vs " << c.b;
    const int back = CompareDecimalKeys(b.data(), a.data());
    EXPECT_EQ((back > 0) - (back < 0), -c.sign) << c.b << " vs " << c.a;
  }
}

TEST(DoubleKey, Order) {
  const double values[] = {-1.5, 0, 2, 1e300};
  for (size_t i = 0; i + 1 < std::size(values); ++i) {
    EXPECT_EQ(CompareDoubleKeys(reinterpret_cast<const uint8_t*>(&values[i]),
                                reinterpret_cast<const uint8_t*>(&values[i + 1])),
              -1);
    EXPECT_EQ(CompareDoubleKeys(reinterpret_cast<const uint8_t*>(&values[i + 1]),
                                reinterpret_cast<const uint8_t*>(&values[i])),
              1);
  }
  EXPECT_EQ(CompareDoubleKeys(reinterpret_cast<const uint8_t*>(&values[1]), reinterpret_cast<const uint8_t*>(&values[1])),
            0);
}

TEST(CharacterKey, ByteOrder) {
  auto cmp = [](const char* a, const char* b, int n) {
    const int r = CompareCharKeysBytewise(reinterpret_cast<const uint8_t*>(a), reinterpret_cast<const uint8_t*>(b), n);
    return (r > 0) - (r < 0);
  };
  EXPECT_EQ(cmp("a", "Z", 1), 1);  // every lower-case letter after the upper-case ones
  EXPECT_EQ(cmp("ABC", "ABD", 3), -1);
  // A stored key with a NUL compares only up to it.
  EXPECT_EQ(cmp("AB\0X", "AB\0Y", 4), 0);
  EXPECT_EQ(cmp("\xC0", "A", 1), 1);  // unsigned bytes
}

// A character tag of a table in the Russian DOS code page (866), ordered by the
// Russian collator: upper and lower case together, Ё with Е.
TEST(CharacterKey, RussianTagFollowsTheCollator) {
  DbfGlobals().SetNewTableLanguageForTesting(866, 0x0419, false);
  IndexedTable t({{"NAME", dataset::ftString, 10, 0}}, "t.mdx", dlBase4);
  DbfGlobals().SetNewTableLanguageForTesting(DbfGlobals().AnsiCodePage(), 59, false);
  ASSERT_EQ(t.table().TableCodePage(), 866);
  EXPECT_EQ(t.index().CollationLocale(), 0x0419u);
  t.index().AddTag("NAME", "BYNAME", 0);
  // cp866: ЖУК, ЁЛКА, ЕЖ, яма, Аист, ель
  const std::vector<std::string> words = {"\x86\x93\x8A", "\xF0\x8B\x8A\x80", "\x85\x86", "\xEF\xAC\xA0", "\x80\xA8\xE1\xE2", "\xA5\xAB\xEC"};
  for (size_t i = 0; i < words.size(); ++i) InsertKey(t.index(), words[i], static_cast<int32_t>(i + 1));
  ASSERT_EQ(CheckSelectedTag(t.index()), "");
  std::vector<int32_t> order;
  for (const IndexEntry& e : TagEntries(t.index())) order.push_back(e.rec_no);
  // The order holds after the file is read again with its table.
  t.ReopenIndex(pmReadOnly);
  EXPECT_EQ(t.index().CollationLocale(), 0x0419u);
  t.index().SelectTag(0);
  order.clear();
  for (const IndexEntry& e : TagEntries(t.index())) order.push_back(e.rec_no);
  // Аист, ЕЖ, ЁЛКА, ель, ЖУК, яма
  EXPECT_EQ(order, (std::vector<int32_t>{5, 3, 2, 6, 1, 4}));

  // Byte order puts capitals first and Ё (0xF0) last.
  IndexedTable bytes({{"NAME", dataset::ftString, 10, 0}});
  bytes.index().AddTag("NAME", "BYNAME", 0);
  for (size_t i = 0; i < words.size(); ++i) InsertKey(bytes.index(), words[i], static_cast<int32_t>(i + 1));
  order.clear();
  for (const IndexEntry& e : TagEntries(bytes.index())) order.push_back(e.rec_no);
  EXPECT_EQ(order, (std::vector<int32_t>{5, 3, 1, 6, 4, 2}));
}

// Keys built from records: decimal keys for numbers in a multiple-index
// file, doubles in a single-index file, text as stored.
TEST(BuildKey, FromRecords) {
  IndexedTable mdx({{"NAME", dataset::ftString, 8, 0}, {"AMOUNT", dataset::ftFloat, 10, 2}});
  mdx.index().AddTag("AMOUNT", "BYAMOUNT", 0);
  std::vector<uint8_t> record = mdx.Record({{"NAME", "x"}, {"AMOUNT", "-7"}});
  const auto expected = Decimal(-7.0);
  EXPECT_EQ(std::memcmp(mdx.index().BuildKey(record), expected.data(), 12), 0);
  mdx.index().AddTag("NAME", "BYNAME", 0);
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(mdx.index().BuildKey(record)), 8), "x       ");
  mdx.index().AddTag("UPPER(NAME)+\"!\"", "COMPUTED", 0);
  EXPECT_EQ(mdx.index().KeyLength(), 9);
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(mdx.index().BuildKey(record)), 9), "X       !");

  IndexedTable ndx({{"AMOUNT", dataset::ftFloat, 10, 2}}, "t.ndx");
  ndx.index().AddTag("AMOUNT", "", 0);
  record = ndx.Record({{"AMOUNT", "12.5"}});
  double value;
  std::memcpy(&value, ndx.index().BuildKey(record), 8);
  EXPECT_EQ(value, 12.5);
}

}  // namespace
}  // namespace pagorix::testing
