// Reading a field allocates nothing beyond the string it returns, and that
// string is made at the length of the text read, not at the field's width.
//
// This file replaces the global operator new of the test binary with one
// that counts the allocations of the thread that asks for them while a
// counting scope is open. The sanitized binary keeps the sanitizer's own
// allocator: there these tests check only the values read.
#include <gtest/gtest.h>

#include <cstdlib>
#include <new>
#include <ostream>
#include <string>

#include "dbf/Dbf.h"
#include "support/temp_dir.h"

namespace {

thread_local bool counting = false;
thread_local long allocations = 0;
thread_local size_t allocated_bytes = 0;

}  // namespace

#if !defined(__SANITIZE_ADDRESS__)

// The replacements stay out of line: inlined, a new expression's malloc or
// a release's free would be taken for one that does not match its partner.
[[gnu::noinline]] void* operator new(size_t size) {
  if (counting) {
    ++allocations;
    allocated_bytes += size;
  }
  if (void* memory = std::malloc(size == 0 ? 1 : size)) return memory;
  throw std::bad_alloc();
}

[[gnu::noinline]] void operator delete(void* memory) noexcept { std::free(memory); }
[[gnu::noinline]] void operator delete(void* memory, size_t) noexcept { std::free(memory); }

#endif

namespace pagorix::dbf {
namespace {

using testing::TempDir;

constexpr bool kCountsAllocations =
#if defined(__SANITIZE_ADDRESS__)
    false;
#else
    true;
#endif

// The allocations made between its construction and Stop.
class AllocationCount {
 public:
  AllocationCount() {
    allocations = 0;
    allocated_bytes = 0;
    counting = true;
  }
  ~AllocationCount() { counting = false; }
  void Stop() { counting = false; }
  long Allocations() const { return allocations; }
  size_t Bytes() const { return allocated_bytes; }
};

const std::string kLongText(40, 'x');

// One record: TEXT C(254) holding `text`, and with `numbers` also
// NUMBER N(10) and WHEN D.
void CreateTable(const std::string& path, const std::string& text, bool numbers) {
  TDbf table;
  table.SetUseFloatFields(false);
  table.AddField<dataset::TStringField>("TEXT", 254);
  if (numbers) {
    table.AddField<dataset::TLargeintField>("NUMBER");
    table.AddField<dataset::TDateField>("WHEN");
  }
  table.SetTableName(path);
  table.CreateTableFile();
  table.Open();
  table.Append();
  table.FieldByName("TEXT").SetAsString(text);
  if (numbers) {
    table.FieldByName("NUMBER").SetAsLargeInt(1234567);
    table.FieldByName("WHEN").SetAsDateTime(46000);
  }
  table.Post();
}

struct TextCase {
  const char* name;
  std::string stored;
  int field_size;  // the field object's size; the table's field is 254 wide
  std::string read;
  friend void PrintTo(const TextCase& c, std::ostream* os) { *os << c.name; }
};

class StringFieldReadTest : public ::testing::TestWithParam<TextCase> {};

TEST_P(StringFieldReadTest, AllocatesOnlyTheReturnedTextAtItsLength) {
  const TextCase& c = GetParam();
  TempDir dir;
  const std::string path = dir.File("t.dbf");
  CreateTable(path, c.stored, false);
  TDbf table;
  table.AddField<dataset::TStringField>("TEXT", c.field_size);
  table.SetTableName(path);
  table.Open();
  const dataset::TField& field = table.FieldByName("TEXT");

  AllocationCount count;
  const std::string text = field.AsString();
  count.Stop();
  EXPECT_EQ(text, c.read);
  // A text that fits the string object itself allocates nothing; a longer
  // one allocates its characters and a terminating zero.
  const bool inline_text = c.read.size() <= std::string().capacity();
  if (kCountsAllocations) {
    EXPECT_EQ(count.Allocations(), inline_text ? 0 : 1);
    EXPECT_EQ(count.Bytes(), inline_text ? 0 : c.read.size() + 1);
  }
}

INSTANTIATE_TEST_SUITE_P(Texts, StringFieldReadTest,
                         ::testing::Values(TextCase{"Null", "", 254, ""},
                                           TextCase{"Short", "abc", 254, "abc"},
                                           TextCase{"Long", kLongText, 254, kLongText},
                                           TextCase{"FullWidth", std::string(254, 'w'), 254, std::string(254, 'w')},
                                           TextCase{"NarrowFieldObject", kLongText, 10, std::string(10, 'x')}),
                         [](const auto& param_info) { return std::string(param_info.param.name); });

TEST(FieldReadTest, NumbersDatesAndNullChecksAllocateNothing) {
  TempDir dir;
  const std::string path = dir.File("t.dbf");
  CreateTable(path, "12345", true);
  TDbf table;
  table.SetUseFloatFields(false);
  table.SetTableName(path);
  table.Open();
  const dataset::TField& text = table.FieldByName("TEXT");
  const dataset::TField& number = table.FieldByName("NUMBER");
  const dataset::TField& when = table.FieldByName("WHEN");

  AllocationCount count;
  const int64_t text_number = text.AsLargeInt();
  const int64_t stored_number = number.AsLargeInt();
  const double day = when.AsDateTime();
  const bool null = text.IsNull() || number.IsNull() || when.IsNull();
  count.Stop();
  EXPECT_EQ(text_number, 12345);
  EXPECT_EQ(stored_number, 1234567);
  EXPECT_EQ(day, 46000);
  EXPECT_FALSE(null);
  if (kCountsAllocations) {
    EXPECT_EQ(count.Allocations(), 0);
  }
}

}  // namespace
}  // namespace pagorix::dbf
