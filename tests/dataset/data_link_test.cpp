// Data sources and links: the notifications a control that shows a window
// of rows hears, and DisableControls holding them back.
#include <gtest/gtest.h>

#include <functional>

#include "dataset/DataSource.h"
#include "dbf/Dbf.h"
#include "support/temp_dir.h"

namespace pagorix::dataset {
namespace {

// Records what a grid would hear.
class RecordingLink : public TDataLink {
 public:
  // One entry for each notification, in order of arrival; tests clear it before a step to see that
  // step alone.
  std::vector<std::string> events;

 protected:
  void ActiveChanged() override { events.push_back(Active() ? "active" : "inactive"); }
  void DataSetChanged() override { events.push_back("changed"); }
  void DataSetScrolled(int distance) override { events.push_back("scrolled " + std::to_string(distance)); }
  // A null field means that the record as a whole may differ, not one named field.
  void RecordChanged(const TField* field) override {
    events.push_back(field ? "field " + field->FieldName() : "record");
  }
  void EditingChanged() override { events.push_back(Editing() ? "editing" : "browsing"); }
};

// Ten records whose N equals their position, seen through a window of three rows, so a value read
// from N also tells where the table stands.
class DataLinkTest : public ::testing::Test {
 protected:
  DataLinkTest() {
    table_.SetUseFloatFields(false);
    table_.AddField<TIntegerField>("N");
    table_.SetTableName(dir_.File("numbers.dbf"));
    table_.Open();
    for (int n = 1; n <= 10; ++n) {
      table_.Append();
      table_.FieldByName("N").SetAsInteger(n);
      table_.Post();
    }
    table_.First();
    source_.SetDataSet(&table_);
    link_.SetDataSource(&source_);
    link_.SetBufferCount(3);
    // Filling the table and joining the link may leave events behind; each test starts on record 1
    // with an empty log.
    link_.events.clear();
  }

  int Current() { return table_.FieldByName("N").AsInteger(); }

  // Members are destroyed in reverse order: the link and the source go before the table they refer
  // to, and the table before the folder that holds its file.
  testing::TempDir dir_;
  dbf::TDbf table_;
  TDataSource source_;
  RecordingLink link_;
};

TEST_F(DataLinkTest, TheWindowFollowsTheActiveRecord) {
  EXPECT_TRUE(link_.Active());
  EXPECT_EQ(link_.RecordCount(), 3);
  EXPECT_EQ(link_.ActiveRecord(), 0);

  table_.Next();
  table_.Next();
  EXPECT_EQ(link_.ActiveRecord(), 2);
  // The distance counts how far the rows moved, not the record: from 1 to 3 the window stays on
  // 1..3, so both steps report 0.
  EXPECT_EQ(link_.events, (std::vector<std::string>{"scrolled 0", "scrolled 0"}));

  link_.events.clear();
  table_.Next();  // past the bottom row: the rows move one record on
  EXPECT_EQ(Current(), 4);
  EXPECT_EQ(link_.ActiveRecord(), 2);
  EXPECT_EQ(link_.events, (std::vector<std::string>{"scrolled 1"}));

  link_.events.clear();
  // The window shows 2..4 with 4 active. Going back three records needs only one row of movement
  // to bring 1 into view, hence -1.
  table_.MoveBy(-3);
  EXPECT_EQ(Current(), 1);
  EXPECT_EQ(link_.ActiveRecord(), 0);
  EXPECT_EQ(link_.events, (std::vector<std::string>{"scrolled -1"}));

  table_.Last();
  EXPECT_EQ(link_.RecordCount(), 3);
  EXPECT_EQ(link_.ActiveRecord(), 2);

  // A control reads its rows by making each the active record in turn.
  link_.events.clear();
  std::vector<int> rows;
  for (int row = 0; row < link_.RecordCount(); ++row) {
    // Only changes which row of the window the fields are read from; the table does not move and
    // no event is sent.
    link_.SetActiveRecord(row);
    rows.push_back(Current());
  }
  // The row must be put back after the reading. Prior below then starts from record 10 and lands
  // on 9.
  link_.SetActiveRecord(2);
  EXPECT_EQ(rows, (std::vector<int>{8, 9, 10}));
  EXPECT_TRUE(link_.events.empty());
  table_.Prior();
  EXPECT_EQ(Current(), 9);
}

TEST_F(DataLinkTest, ABookmarkCanBeShownOnTheRowItHad) {
  link_.SetBufferCount(5);
  table_.MoveBy(6);  // records 3..7 shown, 7 on the bottom row
  // Record 6 is already in view, so the window stays on 3..7 and 6 is on row 3, counting from 0.
  table_.MoveBy(-1);
  ASSERT_EQ(Current(), 6);
  ASSERT_EQ(link_.ActiveRecord(), 3);
  const TBookmark chosen = table_.GetBookmark();
  table_.Last();
  // The second argument is the row wanted for the record: with 6 on row 3 the window is 3..7
  // again, although Last had moved it.
  table_.GotoBookmark(chosen, 3);
  EXPECT_EQ(Current(), 6);
  EXPECT_EQ(link_.ActiveRecord(), 3);
  link_.SetActiveRecord(0);
  EXPECT_EQ(Current(), 3);  // the window starts where it did
  link_.SetActiveRecord(3);
  // Near the start there are not enough records before it.
  table_.First();
  // The comma operator steps to record 2 first and then takes its bookmark.
  const TBookmark second = (table_.Next(), table_.GetBookmark());
  table_.Last();
  // Row 4 would need four records before record 2, but there is only one, so the window starts at
  // 1 and record 2 lands on row 1.
  table_.GotoBookmark(second, 4);
  EXPECT_EQ(Current(), 2);
  EXPECT_EQ(link_.ActiveRecord(), 1);
  // The plain form centres it.
  table_.GotoBookmark(chosen);
  // The middle of five rows is row 2, which puts records 4..8 in the window.
  EXPECT_EQ(link_.ActiveRecord(), 2);
  table_.GotoBookmark(chosen, 0);
  EXPECT_EQ(link_.ActiveRecord(), 0);
  EXPECT_EQ(Current(), 6);
}

TEST_F(DataLinkTest, DisabledControlsHearOneChangeAtTheEnd) {
  table_.DisableControls();
  table_.Next();
  table_.Last();
  // Moves and searches still take effect while controls are disabled; only the notifications are
  // held back.
  EXPECT_TRUE(table_.Locate("N", Variant(5), 0));
  EXPECT_TRUE(link_.events.empty());
  table_.EnableControls();
  EXPECT_EQ(link_.events, (std::vector<std::string>{"changed"}));
  EXPECT_EQ(Current(), 5);
  // The row after a search is left open; it only has to lie inside the three-row window.
  EXPECT_GE(link_.ActiveRecord(), 0);
  EXPECT_LT(link_.ActiveRecord(), 3);

  // Nested pairs: only the outermost EnableControls speaks.
  link_.events.clear();
  table_.DisableControls();
  table_.DisableControls();
  table_.Next();
  table_.EnableControls();
  EXPECT_TRUE(link_.events.empty());
  table_.EnableControls();
  EXPECT_EQ(link_.events.size(), 1u);
}

TEST_F(DataLinkTest, EditingAndFieldChangesAreTold) {
  table_.Edit();
  table_.FieldByName("N").SetAsInteger(42);
  table_.Post();
  // Compared once after all three calls, so the order across them is fixed too: "browsing" comes
  // before "changed", and a link that reloads its rows then finds editing already over.
  EXPECT_EQ(link_.events, (std::vector<std::string>{"editing", "record", "field N", "browsing", "changed"}));
  table_.Close();
  EXPECT_FALSE(link_.Active());
  EXPECT_EQ(link_.events.back(), "inactive");
  table_.Open();
  EXPECT_TRUE(link_.Active());
  // The link keeps its buffer count of 3 across Close and Open.
  EXPECT_EQ(link_.RecordCount(), 3);
}

TEST_F(DataLinkTest, SourceEventsAndAutoEdit) {
  int changes = 0;
  source_.OnDataChange = [&](TDataSource&, const TField*) { ++changes; };
  table_.Next();
  EXPECT_EQ(changes, 1);
  source_.SetAutoEdit(false);
  // Without AutoEdit a link may not start editing by itself; with it, the same call puts the table
  // into dsEdit.
  EXPECT_FALSE(link_.Edit());
  source_.SetAutoEdit(true);
  EXPECT_TRUE(link_.Edit());
  EXPECT_EQ(table_.State(), dsEdit);
  table_.Cancel();
  source_.SetEnabled(false);
  // The link turns inactive through its source alone: the table was never closed here.
  EXPECT_FALSE(link_.Active());
}

TEST_F(DataLinkTest, ALinkDestroyedFirstLeavesTheSourceSound) {
  {
    RecordingLink short_lived;
    short_lived.SetDataSource(&source_);
    short_lived.SetBufferCount(20);
    // The table's buffer follows the larger request, 20 against the fixture's 3, and must shrink
    // again once that link is gone.
    EXPECT_EQ(table_.BufferCount(), 20);
  }
  EXPECT_EQ(table_.BufferCount(), 3);
  // Moving sends a notification through the source, which must no longer reach the destroyed link.
  table_.Next();
  EXPECT_EQ(Current(), 2);
}

TEST_F(DataLinkTest, CircularLinksAreRefused) {
  dbf::TDbf detail;
  TDataSource detail_source;
  detail_source.SetDataSet(&detail);
  detail.SetMasterSource(&source_);  // detail follows table_
  // Fails if the call returns normally, and checks the message if it throws. FAIL needs a function
  // returning void, which this lambda is.
  const auto expect_circular = [](const std::function<void()>& link) {
    try {
      link();
      FAIL() << "a circle of links was made";
    } catch (const EDatabaseError& error) {
      EXPECT_STREQ(error.what(), "Circular datalinks are not allowed");
    }
  };
  expect_circular([&] { table_.SetMasterSource(&detail_source); });  // table_ -> detail -> table_
  expect_circular([&] { detail.SetMasterSource(&detail_source); });  // detail -> detail
  // A refused call leaves the earlier links as they were: none for table_, and source_ for detail.
  EXPECT_EQ(table_.MasterSource(), nullptr);
  EXPECT_EQ(detail.MasterSource(), &source_);
}

}  // namespace
}  // namespace pagorix::dataset
