// Opening, closing and the dataset's events: what happens with unusable
// files, exclusive and read-only opens, calculated and lookup fields.
#include <gtest/gtest.h>

#include <filesystem>

#include "dataset/FormatSettings.h"
#include "dbf/Dbf.h"
#include "support/job_log_table.h"
#include "support/table_support.h"
#include "support/temp_dir.h"

namespace pagorix::dbf {
namespace {

using dataset::Variant;
using testing::ReadFileBytes;
using testing::TempDir;
using testing::WriteFileBytes;

// A table NAME C(10), QTY N(5) with the given rows.
std::string MakeTable(const TempDir& dir, const char* file, const std::vector<std::pair<std::string, int>>& rows) {
  const std::string path = dir.File(file);
  TDbf table;
  table.SetUseFloatFields(false);
  table.AddField<dataset::TStringField>("NAME", 10);
  table.AddField<dataset::TIntegerField>("QTY");
  table.SetTableName(path);
  // The file does not exist yet, so opening creates it from the two fields declared above. An
  // empty row list therefore still leaves a valid, empty table.
  table.Open();
  for (const auto& [name, qty] : rows) {
    table.Append();
    table.FieldByName("NAME").SetAsString(name);
    table.FieldByName("QTY").SetAsInteger(qty);
    table.Post();
  }
  // The local table is destroyed on return, so callers can read, damage or exclusively open the
  // file without this dataset in the way.
  return path;
}

TEST(DbfOpenTest, UnusableFilesLeaveTheDatasetClosed) {
  TempDir dir;
  const std::string path = MakeTable(dir, "t.dbf", {{"a", 1}});
  std::vector<uint8_t> good = ReadFileBytes(path);

  struct Case {
    const char* name;
    void (*damage)(std::vector<uint8_t>&);
    bool silent;  // the silent abort rather than an error message
  };
  const Case cases[] = {
      {"zero record size", [](std::vector<uint8_t>& b) { b[10] = b[11] = 0; }, true},
      {"unknown version byte", [](std::vector<uint8_t>& b) { b[0] = 0x02; }, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Each case starts from a fresh copy of the intact bytes, so the damage of one does not carry
    // over into the next.
    std::vector<uint8_t> bytes = good;
    c.damage(bytes);
    WriteFileBytes(path, bytes);
    // No fields are declared here, so any field left after the failed open could only have come
    // from the file.
    TDbf table;
    table.SetTableName(path);
    if (c.silent)
      EXPECT_THROW(table.Open(), dataset::EAbort);
    else
      EXPECT_THROW(table.Open(), EDbfError);
    EXPECT_FALSE(table.Active());
    EXPECT_EQ(table.DbfFile(), nullptr);
    EXPECT_EQ(table.FieldCount(), 0);
    EXPECT_EQ(ReadFileBytes(path), bytes) << "a failed open must not change the file";
  }
}

TEST(DbfOpenTest, AMissingTableWithoutDeclaredFieldsIsNotCreated) {
  TempDir dir;
  TDbf table;
  table.SetTableName(dir.File("none.dbf"));
  // With no declared fields there is no layout to create a file from, so the open fails and leaves
  // nothing on disk.
  EXPECT_THROW(table.Open(), platform::EFileError);
  EXPECT_FALSE(std::filesystem::exists(dir.File("none.dbf")));
}

TEST(DbfOpenTest, ExclusiveAndReadOnlyOpens) {
  TempDir dir;
  const std::string path = MakeTable(dir, "t.dbf", {{"a", 1}, {"b", 2}});
  {
    // The inner scope ends the exclusive open before the file's bytes are read and rewritten
    // below.
    TDbf owner;
    owner.SetTableName(path);
    owner.SetExclusive(true);
    owner.Open();
    TDbf other;
    other.SetTableName(path);
    EXPECT_ANY_THROW(other.Open());
    EXPECT_FALSE(other.Active());
  }
  // A read-only dataset cannot be modified and leaves the file as it was,
  // header date included.
  std::vector<uint8_t> bytes = ReadFileBytes(path);
  // The value 80 stands for 1980. A header rewritten by the reader would carry the current year
  // and show up in the final comparison, which runs after the reader has been destroyed.
  bytes[1] = 80;  // an old date of last update
  WriteFileBytes(path, bytes);
  {
    TDbf reader;
    reader.SetTableName(path);
    reader.SetReadOnly(true);
    reader.Open();
    EXPECT_FALSE(reader.CanModify());
    EXPECT_THROW(reader.Edit(), dataset::EDatabaseError);
    EXPECT_EQ(reader.RecordCount(), 2);
  }
  EXPECT_EQ(ReadFileBytes(path), bytes);
}

TEST(DbfOpenTest, AnUnknownIndexNameSelectsPhysicalOrder) {
  TempDir dir;
  const std::string path = MakeTable(dir, "t.dbf", {{"b", 1}, {"a", 2}});
  TDbf table;
  table.SetTableName(path);
  table.Open();
  table.Last();
  // An unknown name is accepted without an error. The rows are stored as "b", "a", so finding "b"
  // first afterwards shows file order and not an order by name.
  table.SetIndexName("NOSUCH");
  EXPECT_EQ(table.FieldByName("NAME").AsString(), "a");  // the position stays
  table.First();
  EXPECT_EQ(table.FieldByName("NAME").AsString(), "b");
}

TEST(DbfEventTest, EventsFireInOrder) {
  TempDir dir;
  const std::string path = MakeTable(dir, "t.dbf", {{"a", 1}, {"b", 2}});
  TDbf table;
  table.SetTableName(path);
  std::vector<std::string> log;
  // Makes a handler that adds its name to the log. The name is captured by value because the
  // parameter is gone once note returns, while the log outlives the table's use of it.
  const auto note = [&log](const char* name) { return [&log, name](dataset::TDataSet&) { log.push_back(name); }; };
  table.BeforeOpen = note("before-open");
  table.AfterOpen = note("after-open");
  table.BeforeScroll = note("before-scroll");
  table.AfterScroll = note("after-scroll");
  table.BeforeEdit = note("before-edit");
  table.AfterEdit = note("after-edit");
  table.BeforePost = note("before-post");
  table.AfterPost = note("after-post");
  table.BeforeDelete = note("before-delete");
  table.AfterDelete = note("after-delete");
  table.BeforeClose = note("before-close");
  table.AfterClose = note("after-close");
  table.Open();
  // Opening lands on the first record, which counts as a scroll, but only the after event fires.
  EXPECT_EQ(log, (std::vector<std::string>{"before-open", "after-open", "after-scroll"}));

  log.clear();
  // The scan walks with First/Next, so it scrolls; a miss returns to the
  // record it started from.
  EXPECT_FALSE(table.Locate("NAME", Variant("zz"), 0));
  EXPECT_EQ(log.front(), "before-scroll");
  EXPECT_EQ(table.FieldByName("NAME").AsString(), "a");
  log.clear();
  EXPECT_TRUE(table.Locate("NAME", Variant("b"), 0));
  EXPECT_EQ(log.back(), "after-scroll");

  log.clear();
  table.Delete();
  // A deletion is carried out as an edit and a post that set the record's mark, so those four
  // events are nested between before-delete and after-delete. The closing after-scroll belongs to
  // the move to a record that is still visible. Handlers for edit and post must therefore expect
  // to run for deletions too.
  EXPECT_EQ(log, (std::vector<std::string>{"before-delete", "before-scroll", "before-edit", "after-edit",
                                           "before-post", "after-post", "after-delete", "after-scroll"}));
  log.clear();
  table.Close();
  EXPECT_EQ(log, (std::vector<std::string>{"before-close", "after-close"}));
}

TEST(DbfEventTest, PostErrorsReachTheirHandler) {
  TempDir dir;
  const std::string path = MakeTable(dir, "t.dbf", {});
  TDbf table;
  table.SetUseFloatFields(false);
  // A required field is checked at Post, not when the record is begun, so Append itself succeeds
  // with NAME still empty.
  table.AddField<dataset::TStringField>("NAME", 10).SetRequired(true);
  table.AddField<dataset::TIntegerField>("QTY");
  table.SetTableName(path);
  table.Open();
  table.Append();
  table.FieldByName("QTY").SetAsInteger(3);
  try {
    table.Post();
    FAIL() << "posted without a required value";
  } catch (const dataset::EDatabaseError& error) {
    EXPECT_STREQ(error.what(), "Field 'NAME' must have a value");
  }
  // The failed post keeps the insert state and the value already entered in QTY, so the same
  // record can be completed and posted again.
  EXPECT_EQ(table.State(), dataset::dsInsert);
  int calls = 0;
  // The handler repairs the record and asks for another attempt. One call is enough because the
  // second attempt passes; returning daRetry without a repair would bring the same error back.
  table.OnPostError = [&](dataset::TDataSet& ds, const dataset::EDatabaseError&, dataset::TDataAction& action) {
    ++calls;
    ds.FieldByName("NAME").SetAsString("filled");
    action = dataset::daRetry;
  };
  table.Post();
  EXPECT_EQ(calls, 1);
  EXPECT_EQ(table.FieldByName("NAME").AsString(), "filled");
  // The attempts that failed added no record of their own.
  EXPECT_EQ(table.RecordCount(), 1);
}

TEST(DbfFieldTest, CalculatedAndLookupFields) {
  TempDir dir;
  const std::string prices = MakeTable(dir, "prices.dbf", {{"apple", 30}, {"pear", 45}});
  const std::string orders = MakeTable(dir, "orders.dbf", {{"pear", 2}, {"apple", 5}, {"plum", 1}});

  TDbf price_table;
  price_table.SetTableName(prices);
  price_table.SetUseFloatFields(false);
  // The lookup reads from this dataset, so it is opened before the table that refers to it.
  price_table.Open();

  TDbf table;
  table.SetTableName(orders);
  table.SetUseFloatFields(false);
  table.AddField<dataset::TStringField>("NAME", 10);
  table.AddField<dataset::TIntegerField>("QTY");
  // Neither this field nor PRICE is stored in orders.dbf. Their field kind has to be set before
  // the open, since a plain declared field missing from the file makes the open fail.
  auto& label = table.AddField<dataset::TStringField>("LABEL", 30);
  label.SetFieldKind(dataset::fkCalculated);
  auto& price = table.AddField<dataset::TIntegerField>("PRICE");
  price.SetFieldKind(dataset::fkLookup);
  // For each order, NAME is searched in the price table's NAME and the QTY found there becomes the
  // price: "pear" gives 45.
  price.SetLookupDataSet(&price_table);
  price.SetKeyFields("NAME");
  price.SetLookupKeyFields("NAME");
  price.SetLookupResultField("QTY");
  // Runs for each record as it is read, so the label follows the navigation: the first order gives
  // "2 x pear".
  table.OnCalcFields = [](dataset::TDataSet& ds) {
    ds.FieldByName("LABEL").SetAsString(ds.FieldByName("QTY").AsString() + " x " + ds.FieldByName("NAME").AsString());
  };
  table.Open();
  std::vector<std::string> seen;
  for (table.First(); !table.Eof(); table.Next())
    seen.push_back(label.AsString() + " @ " + (price.IsNull() ? "-" : price.AsString()));
  // "plum" has no row in the price table. Its price then reads as 0 and is not null, so the dash
  // is not used.
  EXPECT_EQ(seen, (std::vector<std::string>{"2 x pear @ 45", "5 x apple @ 30", "1 x plum @ 0"}));
  // The lookup dataset stays where it was.
  EXPECT_EQ(price_table.FieldByName("NAME").AsString(), "apple");
}

}  // namespace
}  // namespace pagorix::dbf
