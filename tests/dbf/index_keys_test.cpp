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
  } cases[] = {{5, {0x35, 0x04, 0x50, 0}},    {123, {0x37, 0x0C, 0x12, 0x30}}, {-7, {0x35, 0x84, 0x70, 0}},
               {0.05, {0x34, 0x08, 0x05, 0}}, {0, {0x34, 0, 0, 0}},            {0.5, {0x34, 0x04, 0x50, 0}},
               {100, {0x37, 0x04, 0x10, 0}},  {-0.25, {0x34, 0x88, 0x25, 0}}};
  for (const auto& c : cases) {
    const auto key = Decimal(c.value);
    EXPECT_TRUE(std::equal(c.first.begin(), c.first.end(), key.begin())) << c.value;
    EXPECT_TRUE(std::all_of(key.begin() + 4, key.end(), [](uint8_t b) { return b == 0; })) << c.value;
  }
  EXPECT_EQ(Decimal(int64_t{123}), Decimal(123.0));
  EXPECT_EQ(Decimal(int64_t{-7}), Decimal(-7.0));
  EXPECT_EQ(Decimal(int64_t{0}), Decimal(0.0));
  EXPECT_EQ(Decimal(int64_t{100}), Decimal(100.0));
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

// The bytes of a key as another program may write it: the listed bytes,
// zeros after them.
std::array<uint8_t, 12> Raw(std::initializer_list<uint8_t> bytes) {
  std::array<uint8_t, 12> key{};
  std::copy(bytes.begin(), bytes.end(), key.begin());
  return key;
}

int Sign(int r) { return (r > 0) - (r < 0); }

// Keys in the form written here compare by their bytes; any other form is
// decoded. Both ways give the order of the values.
TEST(DecimalKey, ByteComparisonAgreesWithTheDecodingOne) {
  const struct {
    const char* name;
    std::array<uint8_t, 12> a, b;
    int sign;
    bool a_by_bytes, b_by_bytes;
  } cases[] = {
      {"5 < 123", Decimal(5.0), Decimal(123.0), -1, true, true},
      {"-7 < 0.05 (byte 0 alone says otherwise)", Decimal(-7.0), Decimal(0.05), -1, true, true},
      {"-123 < -7", Decimal(-123.0), Decimal(-7.0), -1, true, true},
      {"-0.5 < -0.05", Decimal(-0.5), Decimal(-0.05), -1, true, true},
      {"-0.00001 > -0.5", Decimal(-1e-5), Decimal(-0.5), 1, true, true},
      {"0 < 0.001", Decimal(0.0), Decimal(0.001), -1, true, true},
      {"-0.001 < 0", Decimal(-0.001), Decimal(0.0), -1, true, true},
      {"0.05 < 0.5", Decimal(0.05), Decimal(0.5), -1, true, true},
      {"0.5 < 5", Decimal(0.5), Decimal(5.0), -1, true, true},
      {"99 < 100", Decimal(int64_t{99}), Decimal(int64_t{100}), -1, true, true},
      {"12.5 = 12.5", Decimal(12.5), Decimal(12.5), 0, true, true},
      {"1e10 > 9999999999", Decimal(1e10), Decimal(int64_t{9999999999}), 1, true, true},
      {"5 without its digit count = 5", Raw({0x35, 0x00, 0x50}), Decimal(5.0), 0, true, true},
      {"-7 without its digit count > -8", Raw({0x35, 0x80, 0x70}), Decimal(-8.0), 1, true, true},
      {"5 with a count of 3 digits = 5", Raw({0x35, 0x0C, 0x50}), Decimal(5.0), 0, true, true},
      {"0.05 without leading zeros = 0.05", Raw({0x33, 0x04, 0x50}), Decimal(0.05), 0, false, true},
      {"0.05 without leading zeros > 0.04", Raw({0x33, 0x04, 0x50}), Decimal(0.04), 1, false, true},
      {"-0.0025 without leading zeros < -0.001", Raw({0x32, 0x84, 0x25}), Decimal(-0.001), -1, false, true},
      {"5 with a leading zero digit = 5", Raw({0x36, 0x00, 0x05}), Decimal(5.0), 0, false, true},
      {"5 with a leading zero digit < 6", Raw({0x36, 0x00, 0x05}), Decimal(6.0), -1, false, true},
      {"zero with the sign bit = 0", Raw({0x34, 0x80}), Decimal(0.0), 0, false, true},
      {"zero with the sign bit > -0.001", Raw({0x34, 0x80}), Decimal(-0.001), 1, false, true},
      {"zero with byte 0 of 5 < 0.5", Raw({0x35, 0x00}), Decimal(0.5), -1, false, true},
      {"a nibble above 9 > 0.9", Raw({0x34, 0x00, 0xA0}), Decimal(0.9), 1, true, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(DecimalKeyComparesByBytes(c.a.data()), c.a_by_bytes);
    EXPECT_EQ(DecimalKeyComparesByBytes(c.b.data()), c.b_by_bytes);
    EXPECT_EQ(Sign(CompareDecimalKeys(c.a.data(), c.b.data())), c.sign);
    EXPECT_EQ(Sign(CompareDecimalKeys(c.b.data(), c.a.data())), -c.sign);
    EXPECT_EQ(Sign(CompareDecimalKeysByValue(c.a.data(), c.b.data())), c.sign);
    EXPECT_EQ(Sign(CompareDecimalKeysByValue(c.b.data(), c.a.data())), -c.sign);
  }

  // Every key written here takes the byte comparison, which orders any
  // two of them as decoding them does.
  const double values[] = {0,     -0.0,  1e-300, -1e-300, 1e-19, 1e-21, 0.05, -0.05, 0.5,  -0.5, 0.999,
                           1,     -1,    9.99,   10,      99.5,  -99.5, 1e15, -1e15, 1e20, 1e21, 12345.678,
                           1e200, 1e300, -1e300, 1e308,   -1e308};
  for (const double x : values) {
    const auto a = Decimal(x);
    EXPECT_TRUE(DecimalKeyComparesByBytes(a.data())) << x;
    for (const double y : values) {
      const auto b = Decimal(y);
      EXPECT_EQ(Sign(CompareDecimalKeys(a.data(), b.data())), Sign(CompareDecimalKeysByValue(a.data(), b.data())))
          << x << " vs " << y;
    }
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
