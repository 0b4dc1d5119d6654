// The table dataset over the print logger's tables: creation at open, the
// edit cycle, navigation, bookmarks, record locks between two datasets.
#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>

#include "dataset/FormatSettings.h"
#include "dbf/Dbf.h"
#include "dbf/Dbf_Str.h"
#include "job_log_support.h"
#include "platform/clock.h"
#include "support/job_log_table.h"
#include "support/temp_dir.h"

namespace pagorix::dbf {
namespace {

using dataset::Variant;
using testing::ReadFileBytes;
using testing::TempDir;

// Runs the table dataset against real files in a temporary folder and checks both what its methods
// return and the bytes left on disk. The fixture prepares a closed table with the job log's
// fields, and each test opens it, since the first open creates the file. Helpers append jobs and
// collect the keys of the records that navigation delivers. Tests that need a second view prepare
// another dataset on the same folder, so that the two meet in one file.
class JobLogTest : public ::testing::Test {
 protected:
  // The format settings are fixed first because tests compare dates as text, such as 2026-12-18,
  // which must not depend on the machine's locale.
  JobLogTest() {
    dataset::SetFormatSettings(dataset::FormatSettingsForLocale("C"));
    Prepare(table_);
  }

  void Prepare(TDbf& table) const { testing::PrepareJobLog(table, dir_); }
  // Appends one job; the table must be open.
  static void AddJob(TDbf& table, const std::string& key, const std::string& user, int64_t pages) {
    // The shared helper takes the pages before the user, the reverse of this wrapper's order.
    testing::AddJob(table, key, pages, user);
  }
  static std::vector<std::string> Keys(TDbf& table) { return testing::JobKeys(table); }

  std::string File(const char* name) const { return dir_.File(name); }

  // Declared before the table on purpose: members are destroyed in reverse order, so the table is
  // gone before its folder object is.
  TempDir dir_;
  TDbf table_;
};

TEST_F(JobLogTest, OpeningAMissingTableCreatesItFromThePersistentFields) {
  table_.Open();
  EXPECT_EQ(table_.RecordCount(), 0);
  EXPECT_TRUE(table_.Eof());
  EXPECT_TRUE(table_.IsEmpty());
  table_.Close();

  const std::vector<uint8_t> bytes = ReadFileBytes(File("main.dbf"));
  // The size is 32 bytes of header, 8 descriptors of 32 bytes, the 0x0D terminator and the 0x1A
  // end mark: 32 + 256 + 1 + 1 = 290. The header size checked below is the same sum without the
  // end mark, 289.
  ASSERT_EQ(bytes.size(), 290u);
  EXPECT_EQ(bytes[0], 0x03);
  EXPECT_EQ(bytes[4] | bytes[5] << 8 | bytes[6] << 16 | bytes[7] << 24, 0);
  EXPECT_EQ(bytes[8] | bytes[9] << 8, 289);
  // One byte for the deletion mark plus the field widths: 1 + 20 + 20 + 8 + 8 + 3 * 254 + 18 =
  // 837.
  EXPECT_EQ(bytes[10] | bytes[11] << 8, 837);
  EXPECT_EQ(bytes[29], 0);
  const platform::LocalTime today = platform::Now();
  // The year is stored as an offset from 1900, so 2026 is written as 126.
  EXPECT_EQ(bytes[1], today.year - 1900);
  EXPECT_EQ(bytes[2], today.month);
  EXPECT_EQ(bytes[3], today.day);
  struct Descriptor {
    const char* name;
    char letter;
    int width;
  };
  const Descriptor expected[] = {{"JOB_ID", 'C', 20},    {"NUM_DATE", 'C', 20}, {"DDATE", 'D', 8},
                                 {"TTIME", 'C', 8},      {"PRINTER", 'C', 254}, {"COMPNAME", 'C', 254},
                                 {"USERNAME", 'C', 254}, {"TOTALPGS", 'N', 18}};
  for (size_t i = 0; i < std::size(expected); ++i) {
    // Descriptors follow the 32-byte header without gaps. The last one, i = 7, starts at 256 and
    // ends at 287, which puts the terminator at 288.
    const uint8_t* d = bytes.data() + 32 + 32 * i;
    SCOPED_TRACE(expected[i].name);
    EXPECT_STREQ(reinterpret_cast<const char*>(d), expected[i].name);
    EXPECT_EQ(d[11], expected[i].letter);
    EXPECT_EQ(d[16], expected[i].width);
    EXPECT_EQ(d[17], 0);
  }
  EXPECT_EQ(bytes[288], 0x0D);
  EXPECT_EQ(bytes[289], 0x1A);

  // The report table gets its own layout.
  TDbf report;
  testing::DeclareReport(report);
  report.SetFilePath(dir_.path());
  report.SetTableName("report.dbf");
  report.Open();
  // A header of 225 bytes means six fields: 32 + 6 * 32 + 1.
  EXPECT_EQ(report.DbfFile()->HeaderSize(), 225);
  EXPECT_EQ(report.DbfFile()->RecordSize(), 797);
}

TEST_F(JobLogTest, AppendEditCancelAndDelete) {
  table_.Open();
  AddJob(table_, "1001", "anna", 2);
  EXPECT_EQ(table_.RecNo(), 1);
  EXPECT_EQ(table_.RecordCount(), 1);
  AddJob(table_, "1002", "boris", 5);
  EXPECT_EQ(table_.RecNo(), 2);
  EXPECT_EQ(table_.FieldByName("USERNAME").AsString(), "boris");

  // Edit and post.
  table_.First();
  table_.Edit();
  table_.FieldByName("TOTALPGS").SetAsLargeInt(7);
  table_.Post();
  EXPECT_EQ(table_.FieldByName("TOTALPGS").AsLargeInt(), 7);

  // Cancel restores the record and releases its lock: another dataset can
  // edit it afterwards.
  table_.Edit();
  table_.FieldByName("TOTALPGS").SetAsLargeInt(99);
  table_.Cancel();
  EXPECT_EQ(table_.FieldByName("TOTALPGS").AsLargeInt(), 7);
  {
    TDbf other;
    Prepare(other);
    other.Open();
    other.Edit();
    other.Cancel();
  }

  // Delete marks the record; it stays counted and in the file.
  table_.First();
  table_.Delete();
  EXPECT_EQ(table_.RecordCount(), 2);
  EXPECT_EQ(Keys(table_), std::vector<std::string>{"1002"});
  table_.SetShowDeleted(true);
  EXPECT_EQ(Keys(table_), (std::vector<std::string>{"1001", "1002"}));
  table_.First();
  // The first byte of a record image is its deletion mark: '*' when deleted, a space otherwise.
  EXPECT_EQ(table_.ActiveRecordImage()[0], '*');
  table_.Close();

  const std::vector<uint8_t> bytes = ReadFileBytes(File("main.dbf"));
  // Deleting does not shrink the file: 289 + 2 * 837 + 1 = 1964 bytes. The second record therefore
  // starts at 289 + 837 and keeps its blank mark.
  ASSERT_EQ(bytes.size(), 289u + 2 * 837 + 1);
  EXPECT_EQ(bytes[289], '*');
  EXPECT_EQ(bytes[289 + 837], ' ');
  EXPECT_EQ(bytes[4], 2);
  EXPECT_EQ(bytes.back(), 0x1A);
}

TEST_F(JobLogTest, FieldValuesRoundTripInTheirTypes) {
  table_.Open();
  table_.Append();
  platform::TDateTime date = 0;
  ASSERT_TRUE(platform::TryEncodeDate(2026, 12, 18, date));
  table_.FieldByName("DDATE").SetAsDateTime(date);
  table_.FieldByName("TTIME").SetAsString("14:07:33 and more");  // cut to 8
  // Eighteen digits fill the field exactly. The value is also beyond 2^53, so a detour through a
  // double on the way in or out would change its last digits and fail the comparisons below.
  table_.FieldByName("TOTALPGS").SetAsString("123456789012345678");
  EXPECT_TRUE(table_.FieldByName("PRINTER").IsNull());
  table_.Post();

  EXPECT_EQ(table_.FieldByName("DDATE").AsDateTime(), date);
  EXPECT_EQ(table_.FieldByName("DDATE").AsString(), "2026-12-18");
  EXPECT_EQ(table_.FieldByName("TTIME").AsString(), "14:07:33");
  EXPECT_EQ(table_.FieldByName("TOTALPGS").AsLargeInt(), 123456789012345678);
  EXPECT_EQ(table_.FieldByName("TOTALPGS").AsVariant(), Variant(int64_t{123456789012345678}));
  EXPECT_TRUE(table_.FieldByName("PRINTER").IsNull());
  EXPECT_TRUE(table_.FieldByName("PRINTER").AsVariant().IsNull());
  EXPECT_EQ(table_.FieldByName("TOTALPGS").DisplayLabel(), "Страниц");
  EXPECT_EQ(table_.FieldByName("JOB_ID").DisplayLabel(), "JOB_ID");

  // A number wider than its field is refused and leaves the field as it was.
  table_.Edit();
  // INT64_MAX has 19 digits, one more than the field can hold.
  EXPECT_THROW(table_.FieldByName("TOTALPGS").SetAsLargeInt(INT64_MAX), dataset::EDatabaseError);
  EXPECT_EQ(table_.FieldByName("TOTALPGS").AsLargeInt(), 123456789012345678);
  EXPECT_THROW(table_.FieldByName("TOTALPGS").SetAsString("12x"), dataset::EDatabaseError);
  // Returns the dataset to the browse state, which the next check relies on.
  table_.Cancel();

  // Values are written only in the edit or insert state.
  try {
    table_.FieldByName("USERNAME").SetAsString("x");
    FAIL() << "a field was written in the browse state";
  } catch (const dataset::EDatabaseError& error) {
    EXPECT_STREQ(error.what(), "Dataset not in edit or insert mode");
  }
}

TEST_F(JobLogTest, RecreatingEmptiesTheTable) {
  table_.Open();
  AddJob(table_, "1", "a", 1);
  AddJob(table_, "2", "b", 1);
  // The file can be recreated only while the dataset is closed. Afterwards the dataset is still
  // closed and has to be opened again before use.
  EXPECT_THROW(table_.CreateTableFile(), dataset::EDatabaseError);  // open
  table_.Close();
  table_.CreateTableFile();
  EXPECT_EQ(ReadFileBytes(File("main.dbf")).size(), 290u);
  EXPECT_FALSE(table_.Active());
  table_.Open();
  EXPECT_EQ(table_.RecordCount(), 0);
  EXPECT_TRUE(table_.Eof());
}

TEST_F(JobLogTest, PersistentFieldMissingFromTheTableFailsTheOpen) {
  // Creates main.dbf with the usual layout. Without the file, the dataset below would create one
  // from its own NOSUCH field and open without an error.
  table_.Open();
  table_.Close();
  TDbf other;
  other.AddField<dataset::TStringField>("NOSUCH");
  other.SetFilePath(dir_.path());
  other.SetTableName("main.dbf");
  try {
    other.Open();
    FAIL() << "opened with an unbound field";
  } catch (const dataset::EDatabaseError& error) {
    EXPECT_STREQ(error.what(), "Field 'NOSUCH' not found");
  }
  EXPECT_FALSE(other.Active());
}

TEST_F(JobLogTest, DefaultFieldsFollowTheTableAndGoAtClose) {
  table_.Open();
  AddJob(table_, "77", "vera", 3);
  table_.Close();
  // This dataset declares no fields, so it builds them from the file at open and drops them at
  // close. That is why the field count goes from 8 back to 0.
  TDbf plain;
  plain.SetFilePath(dir_.path());
  plain.SetTableName("main.dbf");
  plain.Open();
  ASSERT_EQ(plain.FieldCount(), 8);
  EXPECT_EQ(plain.Fields()[7].DataType(), dataset::ftFloat);  // UseFloatFields is on by default
  EXPECT_EQ(plain.FieldByName("TOTALPGS").AsFloat(), 3.0);
  EXPECT_EQ(plain.FieldByName("USERNAME").AsString(), "vera");
  plain.Close();
  EXPECT_EQ(plain.FieldCount(), 0);

  // Field definitions of a closed dataset come from the file.
  plain.FieldDefs().Update();
  // Update reads the definitions from the file while the dataset is closed. It does not bring the
  // default fields back; those exist only while the dataset is open.
  EXPECT_EQ(plain.FieldDefs().Count(), 8);
  EXPECT_EQ(plain.FieldDefs()[0].Size(), 20);
  TDbf missing;
  missing.SetFilePath(dir_.path());
  missing.SetTableName("nosuch.dbf");
  try {
    // Asking for definitions does not create a missing file; it fails with the full name in the
    // message.
    missing.FieldDefs().Update();
    FAIL() << "field definitions of a missing table";
  } catch (const std::exception& error) {
    EXPECT_EQ(std::string(error.what()), "Open: file not found: \"" + missing.FullTableName() + "\"");
  }
}

TEST_F(JobLogTest, NavigationSkipsDeletedAndFilteredRecords) {
  table_.Open();
  for (const char* key : {"1", "2", "3", "4", "5", "6"}) AddJob(table_, key, "u", 1);
  // Delete 1, 3 and 6: the first, a middle and the last record.
  for (const char* key : {"1", "3", "6"}) {
    // Locate makes the record current, and Delete acts on the current record. The assertion
    // matters: a miss would leave the dataset elsewhere and the wrong record would be deleted.
    ASSERT_TRUE(table_.Locate("NUM_DATE", Variant(key), 0));
    table_.Delete();
  }
  EXPECT_EQ(Keys(table_), (std::vector<std::string>{"2", "4", "5"}));
  table_.Last();
  EXPECT_EQ(table_.FieldByName("NUM_DATE").AsString(), "5");
  table_.Prior();
  EXPECT_EQ(table_.FieldByName("NUM_DATE").AsString(), "4");
  table_.Prior();
  // From "4" the first Prior reaches "2". The second finds only the deleted "1" before it, so the
  // dataset stays on "2" and sets Bof.
  table_.Prior();
  EXPECT_TRUE(table_.Bof());
  EXPECT_EQ(table_.FieldByName("NUM_DATE").AsString(), "2");

  // The filter reads the candidate record through the dataset passed to it, so FieldByName must
  // give that record's values while the filter runs. It adds to the skipping of deleted records
  // and does not replace it: "1", "3" and "6" stay hidden as well.
  table_.OnFilterRecord = [](dataset::TDataSet& ds, bool& accept) {
    accept = ds.FieldByName("NUM_DATE").AsString() != "4";
  };
  table_.SetFiltered(true);
  EXPECT_EQ(Keys(table_), (std::vector<std::string>{"2", "5"}));
  EXPECT_EQ(table_.RecordCount(), 6);  // the physical count, whatever is hidden
  table_.SetFiltered(false);
  EXPECT_EQ(Keys(table_), (std::vector<std::string>{"2", "4", "5"}));
}

TEST_F(JobLogTest, AppendOnAnEmptyTableIsRecordOne) {
  table_.Open();
  table_.Append();
  table_.FieldByName("NUM_DATE").SetAsString("first");
  table_.Post();
  EXPECT_EQ(table_.RecNo(), 1);
  EXPECT_FALSE(table_.IsEmpty());
  EXPECT_EQ(table_.FieldByName("NUM_DATE").AsString(), "first");
  // Insert also ends as an append.
  table_.Insert();
  table_.FieldByName("NUM_DATE").SetAsString("second");
  table_.Post();
  EXPECT_EQ(Keys(table_), (std::vector<std::string>{"first", "second"}));
}

TEST_F(JobLogTest, BookmarksReachTheirRecords) {
  table_.Open();
  for (const char* key : {"a", "b", "c"}) AddJob(table_, key, "u", 1);
  ASSERT_TRUE(table_.Locate("NUM_DATE", Variant("b"), 0));
  const dataset::TBookmark b = table_.GetBookmark();
  table_.First();
  const dataset::TBookmark a = table_.GetBookmark();
  // Bookmarks compare by the position of their records: a is record 1 and b is record 2, hence -1,
  // and 1 with the arguments swapped.
  EXPECT_EQ(table_.CompareBookmarks(a, b), -1);
  EXPECT_EQ(table_.CompareBookmarks(b, a), 1);
  EXPECT_EQ(table_.CompareBookmarks(b, b), 0);
  EXPECT_EQ(table_.CompareBookmarks({}, a), 1);  // none orders after every bookmark
  EXPECT_EQ(table_.CompareBookmarks(a, {}), -1);
  EXPECT_EQ(table_.CompareBookmarks({}, {}), 0);

  // The appends move the current record and enlarge the file, yet a bookmark taken earlier still
  // leads to record 2.
  for (const char* key : {"d", "e"}) AddJob(table_, key, "u", 1);
  table_.GotoBookmark(b);
  EXPECT_EQ(table_.FieldByName("NUM_DATE").AsString(), "b");
  EXPECT_EQ(table_.RecNo(), 2);
  table_.SetRecNo(4);
  EXPECT_EQ(table_.FieldByName("NUM_DATE").AsString(), "d");
}

// One search and its expected outcome. Values holds a single value or an array with one entry per
// name in fields, which are separated by semicolons. For a miss, at is "777", the record the
// search starts from.
struct LocateCase {
  const char* name;
  const char* fields;
  Variant values;
  dataset::TLocateOptions options;
  bool found;
  const char* at;  // NUM_DATE of the record the dataset is on afterwards
};

// The fixture base is not parameterized, so the parameter interface is mixed in separately.
class LocateTest : public JobLogTest, public ::testing::WithParamInterface<LocateCase> {};

TEST_P(LocateTest, FindsOrStays) {
  const LocateCase& c = GetParam();
  table_.Open();
  // The longer key stands before its own prefix on purpose. An exact search for 12345 must pass
  // over "123456", while a partial search for "1234" stops at it as the first match.
  AddJob(table_, "123456", "Anna", 1);
  AddJob(table_, "12345", "Ärger", 2);
  AddJob(table_, "777", "boris", 3);
  table_.Last();  // "777": where a miss must leave the dataset
  EXPECT_EQ(table_.Locate(c.fields, c.values, c.options), c.found);
  EXPECT_EQ(table_.FieldByName("NUM_DATE").AsString(), c.at);
}

// Builds the array value for searches over several fields. An array with one entry also serves a
// single field, but an array shorter than the field list finds nothing, even if its entries match.
const auto kArray = [](std::vector<Variant> items) { return Variant::Array(std::move(items)); };

INSTANTIATE_TEST_SUITE_P(
    Cases, LocateTest,
    ::testing::Values(
        LocateCase{"IntegerAgainstTextIsExact", "NUM_DATE", Variant(12345), 0, true, "12345"},
        LocateCase{"ShorterTextDoesNotMatch", "NUM_DATE", Variant("1234"), 0, false, "777"},
        LocateCase{"PartialKeyMatchesAPrefix", "NUM_DATE", Variant("1234"), dataset::loPartialKey, true, "123456"},
        LocateCase{"PartialKeyAppliesToTheLastFieldOnly", "USERNAME;NUM_DATE",
                   kArray({Variant("Anna"), Variant("1234")}), dataset::loPartialKey, true, "123456"},
        LocateCase{"PartialKeyNotOnTheFirstOfTwo", "NUM_DATE;USERNAME", kArray({Variant("1234"), Variant("Anna")}),
                   dataset::loPartialKey, false, "777"},
        LocateCase{"TwoValuesForThreeFields", "NUM_DATE;USERNAME;JOB_ID", kArray({Variant("777"), Variant("boris")}),
                   0, false, "777"},
        LocateCase{"ArrayForOneField", "NUM_DATE", kArray({Variant("777")}), 0, true, "777"},
        LocateCase{"CaseMatters", "USERNAME", Variant("anna"), 0, false, "777"},
        LocateCase{"CaseInsensitiveFoldsAToZ", "USERNAME", Variant("anna"), dataset::loCaseInsensitive, true,
                   "123456"},
        LocateCase{"CaseInsensitiveLeavesOtherLettersAlone", "USERNAME", Variant("äRGER"), dataset::loCaseInsensitive,
                   false, "777"},
        LocateCase{"NumberField", "TOTALPGS", Variant(2), 0, true, "12345"},
        LocateCase{"NumberFieldAgainstText", "TOTALPGS", Variant("2"), 0, true, "12345"}),
    [](const ::testing::TestParamInfo<LocateCase>& param_info) { return std::string(param_info.param.name); });

TEST_F(JobLogTest, LocateOnAnUnknownFieldFailsWithoutMoving) {
  table_.Open();
  AddJob(table_, "1", "a", 1);
  AddJob(table_, "2", "b", 1);
  try {
    table_.Locate("NOSUCH", Variant("1"), 0);
    FAIL() << "located on an unknown field";
  } catch (const dataset::EDatabaseError& error) {
    EXPECT_STREQ(error.what(), "Field 'NOSUCH' not found");
  }
  EXPECT_EQ(table_.FieldByName("NUM_DATE").AsString(), "2");
  // The failed search must not leave the controls disabled, or the dataset would stay cut off from
  // its links after the exception.
  EXPECT_FALSE(table_.ControlsDisabled());
}

TEST_F(JobLogTest, TwoDatasetsShareOneFile) {
  table_.Open();
  AddJob(table_, "1", "a", 1);
  TDbf other;
  Prepare(other);
  other.Open();
  EXPECT_EQ(other.RecordCount(), 1);

  AddJob(table_, "2", "b", 1);
  // The second dataset sees the new record without being reopened, so the count cannot be one
  // remembered from its own open.
  EXPECT_EQ(other.RecordCount(), 2);
  other.Last();
  EXPECT_EQ(other.FieldByName("NUM_DATE").AsString(), "2");

  // A record one dataset edits is locked for the other.
  other.Edit();
  other.FieldByName("USERNAME").SetAsString("changed");
  // Both datasets must stand on the same record, because the lock covers the record being edited
  // and not the whole table.
  table_.Last();
  try {
    table_.Edit();
    FAIL() << "edited a locked record";
  } catch (const EDbfError& error) {
    EXPECT_STREQ(error.what(), str::kRecordLocked);
  }
  // The refused edit leaves the dataset browsing, so it can simply try again once the other has
  // posted and released the lock.
  EXPECT_EQ(table_.State(), dataset::dsBrowse);
  other.Post();
  table_.Edit();  // free again
  // The record was read before the other dataset changed it. Without the reread at edit, the old
  // user name would show here and a later post could write it back.
  EXPECT_EQ(table_.FieldByName("USERNAME").AsString(), "changed");  // reread at edit
  table_.Cancel();
}

TEST(DbfPathTest, RelativeFolderResolvesAgainstTheExecutable) {
  TDbf table;
  table.SetFilePath("data\\");
  // The expected folder comes from the running test binary, not from the working directory.
  const std::string exe_dir = std::filesystem::canonical("/proc/self/exe").parent_path().string();
  // The backslash is turned into a slash, and the relative folder is placed under the
  // executable's.
  EXPECT_EQ(table.ResolvedPath(), exe_dir + "/data/");
  table.SetFilePath("/var/lib/pagorix");
  EXPECT_EQ(table.FilePath(), "/var/lib/pagorix/");
  EXPECT_EQ(table.ResolvedPath(), "/var/lib/pagorix/");
  // A table name with a folder is split: the name keeps the last part, and the folder replaces the
  // one set before.
  table.SetTableName("/srv/logs/main.dbf");
  EXPECT_EQ(table.TableName(), "main.dbf");
  EXPECT_EQ(table.ResolvedPath(), "/srv/logs/");
  // An empty path drops that folder too and falls back to the executable's own.
  table.SetFilePath("");
  EXPECT_EQ(table.ResolvedPath(), exe_dir + "/");
  EXPECT_EQ(table.Version(), "6.11");
}

}  // namespace
}  // namespace pagorix::dbf
