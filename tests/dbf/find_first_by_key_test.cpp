// TDbf::FindFirstByKey: the first record in physical order with a field's
// value, found through the tag keyed on that field, as a scan of the table
// in physical order would find it.
#include <gtest/gtest.h>

#include <fstream>
#include <string>

#include "dbf/Dbf.h"
#include "support/temp_dir.h"

namespace pagorix::dbf {
namespace {

using dataset::TStringField;
using dataset::Variant;
using testing::TempDir;

constexpr int kKeyOffset = 1 + 10;  // after the deletion flag and ID

// A table ID C 10, KEY C 20 with the production index tag KEY on KEY, read
// in physical order.
class FindFirstByKeyTest : public ::testing::Test {
 protected:
  FindFirstByKeyTest() {
    Declare(table_, true);
    table_.Open();
  }

  void Declare(TDbf& table, bool with_tag) const {
    table.AddField<TStringField>("ID", 10);
    table.AddField<TStringField>("KEY", 20);
    if (with_tag) table.Indexes().Add("KEY", "KEY");
    table.SetFilePath(dir_.path());
    table.SetTableName(with_tag ? "keyed.dbf" : "plain.dbf");
  }

  static void Add(TDbf& table, const char* id, const char* key) {
    table.Append();
    table.FieldByName("ID").SetAsString(id);
    table.FieldByName("KEY").SetAsString(key);
    table.Post();
  }

  static std::string Id(TDbf& table) { return table.FieldByName("ID").AsString(); }

  TempDir dir_;
  TDbf table_;
};

TEST_F(FindFirstByKeyTest, TakesTheLowestActiveRecordWithTheKey) {
  Add(table_, "a", "42");
  Add(table_, "b", "7");
  Add(table_, "c", "42");
  Add(table_, "d", "42");
  Add(table_, "e", "-42");
  table_.First();
  table_.Delete();  // "a"

  struct Case {
    const char* key;
    const char* id;  // nullptr: none
    int32_t rec_no;
  };
  const Case cases[] = {{"42", "c", 3}, {"-42", "e", 5}, {"7", "b", 2}, {"4", nullptr, 0}, {"420", nullptr, 0}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.key);
    table_.Last();
    const bool found = table_.FindFirstByKey("KEY", Variant(std::string(c.key)));
    ASSERT_EQ(found, c.id != nullptr);
    if (c.id) {
      EXPECT_EQ(Id(table_), c.id);
      EXPECT_EQ(table_.PhysicalRecNo(), c.rec_no);
    } else {
      EXPECT_EQ(Id(table_), "e") << "a miss does not move";
    }
  }
  // The dataset's order stays physical, the tag selected for the upkeep too.
  EXPECT_EQ(table_.IndexName(), "");
  table_.First();
  EXPECT_EQ(Id(table_), "b");
  Add(table_, "f", "42");
  EXPECT_TRUE(table_.FindFirstByKey("KEY", Variant(std::string("42"))));
  EXPECT_EQ(Id(table_), "c");
}

// What a scan finds when deleted records are shown, in a table without
// the tag, and through a tag of the field's name keyed on something else.
TEST_F(FindFirstByKeyTest, WithoutAUsableTagTheRecordsAreScanned) {
  Add(table_, "a", "42");
  Add(table_, "b", "42");
  table_.First();
  table_.Delete();  // "a"

  table_.SetShowDeleted(true);
  ASSERT_TRUE(table_.FindFirstByKey("KEY", Variant(std::string("42"))));
  EXPECT_EQ(Id(table_), "a");
  table_.SetShowDeleted(false);

  TDbf plain;
  Declare(plain, false);
  plain.Open();
  Add(plain, "x", "1");
  Add(plain, "y", "2");
  Add(plain, "z", "2");
  ASSERT_TRUE(plain.FindFirstByKey("KEY", Variant(std::string("2"))));
  EXPECT_EQ(Id(plain), "y");
  EXPECT_FALSE(plain.FindFirstByKey("KEY", Variant(std::string("3"))));
  EXPECT_EQ(Id(plain), "y");

  TDbf upper;
  upper.AddField<TStringField>("ID", 10);
  upper.Indexes().Add("ID", "UPPER(ID)");
  upper.SetFilePath(dir_.path());
  upper.SetTableName("upper.dbf");
  upper.Open();
  upper.Append();
  upper.FieldByName("ID").SetAsString("abc");
  upper.Post();
  upper.First();
  EXPECT_TRUE(upper.FindFirstByKey("ID", Variant(std::string("abc"))));
}

// An index another program left behind lists a record whose field no
// longer holds the key: that record is not taken for the key.
TEST_F(FindFirstByKeyTest, ARecordThatNoLongerHoldsItsListedKeyIsPassedOver) {
  dir_.SkipIndexCheck("a record is changed beneath its index on purpose");
  Add(table_, "a", "42");
  Add(table_, "b", "42");
  const int32_t header_size = table_.DbfFile()->HeaderSize();
  table_.Close();
  {
    // Record 1's KEY becomes 43 without the index knowing.
    std::fstream file(dir_.File("keyed.dbf"), std::ios::in | std::ios::out | std::ios::binary);
    file.seekp(header_size + kKeyOffset);
    file.write("43", 2);
  }
  table_.Open();
  ASSERT_TRUE(table_.FindFirstByKey("KEY", Variant(std::string("42"))));
  EXPECT_EQ(Id(table_), "b");
  EXPECT_EQ(table_.PhysicalRecNo(), 2);
}

// AnyRecordHoldsKey: a record marked deleted holds its key as well, found
// through the tag or, in a table without one, by reading the records; the
// cursor stays where it was.
TEST_F(FindFirstByKeyTest, AnyRecordHoldsKeyCountsDeletedRecordsToo) {
  TDbf plain;
  Declare(plain, false);
  plain.Open();
  for (TDbf* table : {&table_, &plain}) {
    SCOPED_TRACE(table == &plain ? "without a tag" : "through the tag");
    Add(*table, "a", "42");
    Add(*table, "b", "7");
    table->First();
    table->Delete();  // "a"
    table->Last();
    const struct {
      const char* key;
      bool held;
    } cases[] = {{"42", true}, {"7", true}, {"4", false}, {"420", false}, {"", false}};
    for (const auto& c : cases) {
      SCOPED_TRACE(c.key);
      EXPECT_EQ(table->AnyRecordHoldsKey("KEY", Variant(std::string(c.key))), c.held);
      EXPECT_EQ(Id(*table), "b") << "the cursor does not move";
    }
    EXPECT_FALSE(table->FindFirstByKey("KEY", Variant(std::string("42")))) << "the shown records lack it";
  }
}

}  // namespace
}  // namespace pagorix::dbf
