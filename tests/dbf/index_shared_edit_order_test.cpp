// Two shared handles edit records that hold the same key of a first-only
// tag (it lists each key once, with the lowest-numbered record that has
// it). When one handle edits the listed holder away, the tag lists the
// next record that has the key as the table holds it; an edit of that
// record by the other handle, under way at the same moment, must leave the
// tag listing what the records hold once both edits are done: no entry for
// a key its record no longer has, no key of a record left out.
#include <gtest/gtest.h>

#include <memory>
#include <ostream>
#include <span>
#include <string>
#include <vector>

#include "dbf/Dbf_DbfFile.h"
#include "dbf/Dbf_IdxFile.h"
#include "dbf/Dbf_TableCheck.h"
#include "support/index_support.h"
#include "support/table_support.h"
#include "support/temp_dir.h"
#include "support/write_faults.h"

namespace pagorix::testing {
namespace {

using namespace dbf;
using dataset::ftString;

struct RaceCase {
  const char* second_before;  // the code of record 2 before the edits (record 1's is "a")
  const char* second_after;   // what the second handle gives record 2
  const char* name;
  friend void PrintTo(const RaceCase& c, std::ostream* out) { *out << c.name; }
};

class SharedFirstOnlyEdits : public ::testing::TestWithParam<RaceCase> {
 protected:
  void SetUp() override {
    CreateTable(path_, dlBase4, {{"CODE", ftString, 8, 0}});
    TDbfFile table(path_);
    table.SetMode(pmExclusiveOpen);
    table.Open();
    table.OpenIndex("CODE", "CODE", ixUnique, true);
    std::vector<uint8_t> record(static_cast<size_t>(table.RecordSize()));
    for (const char* code : {"a", GetParam().second_before}) {
      table.BlankRecord(record);
      Put(table, record, code);
      table.AppendRecord(record);
    }
    table.Close();
  }

  static void Put(TDbfFile& table, std::vector<uint8_t>& record, const std::string& code) {
    std::string value = code + '\0';
    ASSERT_TRUE(table.EncodeField(table.FindField("CODE")->Index(), ftString, record,
                                  std::span(reinterpret_cast<const uint8_t*>(value.data()), value.size())));
  }

  std::unique_ptr<TDbfFile> OpenShared() const {
    auto table = std::make_unique<TDbfFile>(path_);
    table->SetMode(pmReadWriteOpen);
    table->Open();
    return table;
  }

  static void Edit(TDbfFile& table, int32_t rec_no, const std::string& code) {
    std::vector<uint8_t> record(static_cast<size_t>(table.RecordSize()));
    table.LockRecordForEdit(rec_no, record);
    Put(table, record, code);
    table.PostEdit(rec_no, record);
  }

  TempDir dir_;
  std::string path_ = dir_.File("t.dbf");
};

TEST_P(SharedFirstOnlyEdits, LeaveTheTagListingWhatTheRecordsHold) {
  const RaceCase& c = GetParam();
  auto first = OpenShared();
  auto second = OpenShared();
  {
    // The first handle edits the holder of "a" (record 1) away while the
    // second handle's edit of record 2 is writing to the table.
    BeforeWriteTo moment("t.dbf", [&] { Edit(*first, 1, "c"); });
    Edit(*second, 2, c.second_after);
    ASSERT_TRUE(moment.Ran());
  }
  first->Close();
  second->Close();
  EXPECT_EQ(CheckTableFile(path_, {}), "");
}

INSTANTIATE_TEST_SUITE_P(
    Races, SharedFirstOnlyEdits,
    ::testing::Values(RaceCase{"a", "b", "the next holder leaves the key"},
                      RaceCase{"x", "a", "another record takes the key"}),
    [](const ::testing::TestParamInfo<RaceCase>& case_info) {
      return case_info.index == 0 ? std::string("NextHolderLeavesTheKey") : std::string("AnotherRecordTakesTheKey");
    });

}  // namespace
}  // namespace pagorix::testing
