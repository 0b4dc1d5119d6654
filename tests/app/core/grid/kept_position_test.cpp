// The operator's place in the job log across a scan: the record and its row
// in a five-row window stay; from the last record the log's end is
// followed; a new row not yet filled is begun again; the window hears one
// change at the end.
#include "app/core/grid/kept_position.h"

#include <gtest/gtest.h>

#include "app/core/tables/job_tables.h"
#include "dataset/DataSource.h"
#include "support/temp_dir.h"

namespace pagorix::app {
namespace {

class CountingLink : public dataset::TDataLink {
 public:
  int changes = 0;

 protected:
  void DataSetChanged() override { ++changes; }
  void DataSetScrolled(int) override { ++changes; }
  void RecordChanged(const dataset::TField*) override { ++changes; }
};

class KeptPositionTest : public ::testing::Test {
 protected:
  KeptPositionTest() {
    DeclareJobLog(log_);
    log_.SetTableName(dir_.File("main.dbf"));
    log_.Open();
    for (int id = 1; id <= 10; ++id) AppendJob(id);
    source_.SetDataSet(&log_);
    link_.SetDataSource(&source_);
    link_.SetBufferCount(5);
    log_.First();
  }
  void AppendJob(int id) {
    log_.Append();
    log_.FieldByName("JOB_ID").SetAsInteger(id);
    log_.Post();
  }
  int Current() { return log_.FieldByName("JOB_ID").AsInteger(); }
  // What a scan does to the cursor: searches, then appends.
  void Scan(int new_id) {
    log_.First();
    log_.MoveBy(4);
    AppendJob(new_id);
  }

  pagorix::testing::TempDir dir_;
  dbf::TDbf log_;
  dataset::TDataSource source_;
  CountingLink link_;
};

TEST_F(KeptPositionTest, TheRecordAndItsRowStay) {
  log_.MoveBy(6);  // job 7 on the bottom row, then up to job 6
  log_.Prior();
  ASSERT_EQ(Current(), 6);
  ASSERT_EQ(link_.ActiveRecord(), 3);
  for (const bool follow_last : {false, true}) {
    link_.changes = 0;
    {
      TKeptPosition kept(log_, follow_last);
      Scan(follow_last ? 12 : 11);
      EXPECT_EQ(link_.changes, 0) << "the grid hears nothing meanwhile";
      kept.Restore();
    }
    EXPECT_EQ(Current(), 6);
    EXPECT_EQ(link_.ActiveRecord(), 3);
    EXPECT_EQ(link_.changes, 1);
  }
}

TEST_F(KeptPositionTest, FromTheLastRecordTheEndIsFollowedWhenAsked) {
  log_.Last();
  {
    TKeptPosition kept(log_, true);
    Scan(11);
  }
  EXPECT_EQ(Current(), 11);
  log_.Last();
  {
    TKeptPosition kept(log_, false);
    Scan(12);
  }
  EXPECT_EQ(Current(), 11);
}

TEST_F(KeptPositionTest, ANewRowNotYetFilledIsBegunAgain) {
  log_.Append();
  {
    TKeptPosition kept(log_, true);
    EXPECT_EQ(log_.State(), dataset::dsBrowse);
    Scan(11);
  }
  EXPECT_EQ(log_.State(), dataset::dsInsert);
  log_.Cancel();
  EXPECT_EQ(log_.RecordCount(), 11);
}

TEST_F(KeptPositionTest, AClosedLogIsLeftAlone) {
  log_.Close();
  {
    TKeptPosition kept(log_, true);
  }
  EXPECT_FALSE(log_.Active());
  EXPECT_FALSE(log_.ControlsDisabled());
}

}  // namespace
}  // namespace pagorix::app
