// Record scans, sorting by a field and the order cursor: a scan delivers
// every record across its read blocks with its deletion flag; a sort
// collates text in the user's language, orders numbers and dates by value
// with empty values first and keeps equal values in physical order; a
// dataset in a record order walks it, keeps positions, bookmarks and edits
// on the right records, puts records appended later at the end, and goes
// back to physical order when the order ends or the table is reopened.
#include <gtest/gtest.h>
#include <unicode/uloc.h>

#include <string>
#include <vector>

#include "dbf/Dbf.h"
#include "dbf/Dbf_RecordScan.h"
#include "dbf/Dbf_RecordSort.h"
#include "dbf/job_log_support.h"
#include "platform/codepage.h"
#include "platform/datetime.h"
#include "support/table_support.h"
#include "support/temp_dir.h"

namespace pagorix::dbf {
namespace {

using pagorix::testing::TempDir;
using dataset::ftBoolean;

// Cyrillic job logs (code page 1251) and a Russian collation for the test.
class RecordOrderTest : public ::testing::Test {
 protected:
  RecordOrderTest() {
    saved_ansi_ = DbfGlobals().AnsiCodePage();
    saved_oem_ = DbfGlobals().OemCodePage();
    saved_new_ = DbfGlobals().NewTableCodePage();
    saved_locale_ = DbfGlobals().NewTableLocale();
    saved_fox_ = DbfGlobals().NewTableFoxFlag();
    DbfGlobals().SetCodePagesForTesting(1251, 866);
    saved_collation_ = uloc_getDefault();
    UErrorCode status = U_ZERO_ERROR;
    uloc_setDefault("ru_RU", &status);
    pagorix::testing::PrepareJobLog(log_, dir_);
    log_.Open();
  }
  ~RecordOrderTest() override {
    log_.Close();
    UErrorCode status = U_ZERO_ERROR;
    uloc_setDefault(saved_collation_.c_str(), &status);
    DbfGlobals().SetCodePagesForTesting(saved_ansi_, saved_oem_);
    DbfGlobals().SetNewTableLanguageForTesting(saved_new_, saved_locale_, saved_fox_);
  }

  // One job per user (UTF-8), key "K<n>", pages n, dates from 2024-03-01 on.
  void AddUsers(const std::vector<std::string>& users) {
    for (const std::string& user : users) {
      const int n = log_.RecordCount() + 1;
      log_.Append();
      log_.FieldByName("NUM_DATE").SetAsString("K" + std::to_string(n));
      log_.FieldByName("USERNAME").SetAsString(platform::FromUtf8(1251, user));
      log_.FieldByName("TOTALPGS").SetAsLargeInt(n);
      log_.FieldByName("DDATE").SetAsDateTime(static_cast<double>(platform::DaysFromCivil(2024, 3, 1) + n % 3));
      log_.Post();
    }
  }
  // Record numbers in the dataset's order.
  std::vector<int32_t> Walk() {
    std::vector<int32_t> numbers;
    for (log_.First(); !log_.Eof(); log_.Next()) numbers.push_back(log_.PhysicalRecNo());
    return numbers;
  }
  std::vector<int32_t> Sorted(const char* field, bool descending) {
    return SortRecordNumbers(*log_.DbfFile(), field, descending);
  }

  TempDir dir_;
  TDbf log_;

 private:
  int saved_ansi_, saved_oem_, saved_new_;
  uint32_t saved_locale_;
  bool saved_fox_;
  std::string saved_collation_;
};

TEST_F(RecordOrderTest, AScanDeliversEveryRecordAcrossItsBlocks) {
  // Records of the job log's size do not divide a block: some straddle two.
  const int records = static_cast<int>(kScanBlockSize / log_.DbfFile()->RecordSize()) * 2 + 7;
  for (int n = 1; n <= records; ++n) pagorix::testing::AddJob(log_, std::to_string(n), n, "u" + std::to_string(n % 4));
  log_.GotoRecordNumber(5);
  log_.Delete();

  TRecordScan scan(*log_.DbfFile());
  TScanField key(*log_.DbfFile(), "num_date");
  TScanField pages(*log_.DbfFile(), "TOTALPGS");
  TScanField user(*log_.DbfFile(), "USERNAME");
  EXPECT_EQ(scan.Count(), records);
  int32_t expected = 0;
  while (scan.Next()) {
    ++expected;
    ASSERT_EQ(scan.RecNo(), expected);
    EXPECT_EQ(scan.Visited(), expected);
    EXPECT_EQ(key.Text(scan.Image()), std::to_string(expected));
    int64_t value = 0;
    ASSERT_TRUE(pages.Integer(scan.Image(), value));
    EXPECT_EQ(value, expected);
    EXPECT_EQ(user.Text(scan.Image()), "u" + std::to_string(expected % 4));
    EXPECT_EQ(scan.Deleted(), expected == 5);
  }
  EXPECT_EQ(expected, records);
  EXPECT_FALSE(scan.Next());

  // A range, clipped to the table.
  TRecordScan tail(*log_.DbfFile(), records - 2, records + 100);
  std::vector<int32_t> seen;
  while (tail.Next()) seen.push_back(tail.RecNo());
  EXPECT_EQ(seen, (std::vector<int32_t>{records - 2, records - 1, records}));
}

TEST_F(RecordOrderTest, ScanFieldsDecodeByValueAndToleratePiecesThatAreMissing) {
  AddUsers({"anna"});
  log_.Append();  // no date, no pages, no user
  log_.Post();
  TRecordScan scan(*log_.DbfFile());
  TScanField date(*log_.DbfFile(), "DDATE");
  TScanField pages(*log_.DbfFile(), "TOTALPGS");
  TScanField missing(*log_.DbfFile(), "OUTCOME");
  EXPECT_FALSE(missing.Present());
  ASSERT_TRUE(scan.Next());
  double day = 0, number = 0;
  ASSERT_TRUE(date.Date(scan.Image(), day));
  EXPECT_EQ(day, platform::DaysFromCivil(2024, 3, 2));
  ASSERT_TRUE(pages.Number(scan.Image(), number));
  EXPECT_EQ(number, 1);
  EXPECT_EQ(missing.Text(scan.Image()), "");
  EXPECT_FALSE(missing.Number(scan.Image(), number));
  ASSERT_TRUE(scan.Next());
  EXPECT_FALSE(date.Date(scan.Image(), day));
  int64_t integer = 0;
  EXPECT_FALSE(pages.Integer(scan.Image(), integer));
}

TEST_F(RecordOrderTest, AScanFieldReadsTextAsTheTableFileDecodesIt) {
  TDbfFile& file = *log_.DbfFile();
  TScanField user(file, "USERNAME");
  const TDbfFieldDef& def = *file.FindField("USERNAME");
  int index = 0;
  while (&file.FieldDefs()[index] != &def) ++index;
  for (const std::string& stored :
       {std::string("anna"), std::string("ab  ") + '\0' + "xyz", std::string("  leading"), std::string("   "),
        std::string(254, 'x'), std::string("a") + '\0', std::string()}) {
    std::vector<uint8_t> image(static_cast<size_t>(file.RecordSize()), ' ');
    std::copy(stored.begin(), stored.end(), image.begin() + def.RecordOffset());
    std::vector<uint8_t> decoded(static_cast<size_t>(def.Size()) + 1, 0);
    const std::string expected = file.DecodeField(index, dataset::ftString, image, decoded)
                                     ? std::string(reinterpret_cast<const char*>(decoded.data()))
                                     : std::string();
    EXPECT_EQ(std::string(user.Text(image)), expected) << "stored: " << stored;
  }
}

TEST_F(RecordOrderTest, TextSortsAsTheLanguageDoesAndEqualValuesKeepTheirOrder) {
  // Byte order would put Latin first, "Petrov" before "anna", and "Ёлкин"
  // (0xA8) apart from the other "Е" names; Russian puts Cyrillic first.
  AddUsers({"Petrov", "", "Иванов", "anna", "Ёлкин", "ivanov", "Petrov", "Елисеев"});
  EXPECT_EQ(Sorted("USERNAME", false), (std::vector<int32_t>{2, 8, 5, 3, 4, 6, 1, 7}));
  EXPECT_EQ(Sorted("USERNAME", true), (std::vector<int32_t>{1, 7, 6, 4, 3, 5, 8, 2}));
}

TEST_F(RecordOrderTest, NumbersAndDatesSortByValueWithEmptyValuesFirst) {
  AddUsers({"a", "b", "c", "d", "e"});  // dates: +1, +2, +0, +1, +2 days; pages 1 .. 5
  log_.Append();                         // no date, no pages
  log_.Post();
  EXPECT_EQ(Sorted("DDATE", false), (std::vector<int32_t>{6, 3, 1, 4, 2, 5}));
  EXPECT_EQ(Sorted("DDATE", true), (std::vector<int32_t>{2, 5, 1, 4, 3, 6}));
  EXPECT_EQ(Sorted("TOTALPGS", true), (std::vector<int32_t>{5, 4, 3, 2, 1, 6}));
}

TEST_F(RecordOrderTest, UnknownAndUnsortableFieldsAreRefusedNamingThem) {
  AddUsers({"a"});
  try {
    Sorted("COLOUR", false);
    FAIL() << "sorted by a field the table lacks";
  } catch (const EDbfError& error) {
    EXPECT_NE(std::string(error.what()).find("COLOUR"), std::string::npos) << error.what();
    EXPECT_NE(std::string(error.what()).find("main.dbf"), std::string::npos) << error.what();
  }
  EXPECT_EQ(Walk(), (std::vector<int32_t>{1}));
}

TEST_F(RecordOrderTest, ADatasetInARecordOrderWalksItAndKeepsItsRecords) {
  AddUsers({"cara", "anna", "dora", "bella"});
  log_.GotoRecordNumber(3);
  log_.SortByField("USERNAME", false);
  ASSERT_NE(log_.RecordOrder(), nullptr);
  // The current record stays current; the walk follows the order.
  EXPECT_EQ(log_.PhysicalRecNo(), 3);
  EXPECT_EQ(log_.RecNo(), 4);
  EXPECT_EQ(log_.RecordCount(), 4);
  EXPECT_EQ(Walk(), (std::vector<int32_t>{2, 4, 1, 3}));
  log_.Last();
  EXPECT_EQ(log_.PhysicalRecNo(), 3);
  log_.Prior();
  EXPECT_EQ(log_.PhysicalRecNo(), 1);
  log_.SetRecNo(2);
  EXPECT_EQ(log_.PhysicalRecNo(), 4);

  // An edit changes the record it was made on.
  log_.Edit();
  log_.FieldByName("TOTALPGS").SetAsLargeInt(40);
  log_.Post();
  const dataset::TBookmark bella = log_.GetBookmark();
  log_.First();
  log_.GotoBookmark(bella);
  EXPECT_EQ(log_.FieldByName("USERNAME").AsString(), "bella");
  EXPECT_EQ(log_.FieldByName("TOTALPGS").AsLargeInt(), 40);

  // A record appended now follows the order, and is the current one.
  AddUsers({"aaron"});
  EXPECT_EQ(log_.PhysicalRecNo(), 5);
  EXPECT_EQ(log_.RecNo(), 5);
  EXPECT_EQ(Walk(), (std::vector<int32_t>{2, 4, 1, 3, 5}));

  // A record marked deleted is hidden in the order too.
  log_.GotoRecordNumber(1);
  log_.Delete();
  EXPECT_EQ(Walk(), (std::vector<int32_t>{2, 4, 3, 5}));
  EXPECT_EQ(log_.RecordCount(), 5);
}

TEST_F(RecordOrderTest, TheOrderEndsWithClearSetIndexNameOrReopening) {
  AddUsers({"cara", "anna", "bella"});
  log_.SortByField("USERNAME", true);
  EXPECT_EQ(Walk(), (std::vector<int32_t>{1, 3, 2}));
  log_.GotoRecordNumber(3);
  log_.ClearRecordOrder();
  EXPECT_EQ(log_.RecordOrder(), nullptr);
  EXPECT_EQ(log_.PhysicalRecNo(), 3);  // still the current record
  EXPECT_EQ(Walk(), (std::vector<int32_t>{1, 2, 3}));

  log_.SortByField("USERNAME", false);
  log_.SetIndexName("");
  EXPECT_EQ(Walk(), (std::vector<int32_t>{1, 2, 3}));

  log_.SortByField("USERNAME", false);
  log_.Close();
  log_.Open();
  EXPECT_EQ(log_.RecordOrder(), nullptr);
  EXPECT_EQ(Walk(), (std::vector<int32_t>{1, 2, 3}));
}

TEST(RecordOrderLogical, ALogicalFieldSortsAsTheDatasetReadsItsValues) {
  // What other programs leave in a logical field: only T and t read as
  // true, '?' and a blank as no value, every other letter as false.
  const std::string stored = "YyNF? TxtnQ";
  TempDir dir;
  const std::string path = dir.File("flags.dbf");
  pagorix::testing::CreateTable(path, dlBase4, {{"OK", ftBoolean, 0, 0}});
  {
    TDbfFile file(path);
    file.SetMode(pmReadWriteOpen);
    file.Open();
    std::vector<uint8_t> record(static_cast<size_t>(file.RecordSize()));
    const size_t offset = static_cast<size_t>(file.FieldDefs()[0].RecordOffset());
    for (const char letter : stored) {
      file.BlankRecord(record);
      record[offset] = static_cast<uint8_t>(letter);
      file.AppendRecord(record);
    }
    file.WriteHeader();
  }
  TDbf table;
  table.SetTableName(path);
  table.Open();
  // The rank of the value the dataset reads: none, false, true.
  const auto walk = [&table] {
    std::vector<std::pair<int, int32_t>> seen;
    for (table.First(); !table.Eof(); table.Next()) {
      const dataset::TField& field = table.FieldByName("OK");
      seen.emplace_back(field.IsNull() ? 0 : field.AsBoolean() ? 2 : 1, table.PhysicalRecNo());
    }
    return seen;
  };
  const std::vector<std::pair<int, int32_t>> ascending = {{0, 5}, {0, 6}, {1, 1},  {1, 2}, {1, 3}, {1, 4},
                                                          {1, 8}, {1, 10}, {1, 11}, {2, 7}, {2, 9}};
  const std::vector<std::pair<int, int32_t>> descending = {{2, 7}, {2, 9}, {1, 1},  {1, 2}, {1, 3}, {1, 4},
                                                           {1, 8}, {1, 10}, {1, 11}, {0, 5}, {0, 6}};
  table.SortByField("OK", false);
  EXPECT_EQ(walk(), ascending);
  table.SortByField("OK", true);
  EXPECT_EQ(walk(), descending);
  table.Close();
}

}  // namespace
}  // namespace pagorix::dbf
