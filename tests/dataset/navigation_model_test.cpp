// Navigation against a model: random moves, appends, deletions and searches
// over a table, with the record window of several sizes, compared step by
// step with a plain list of the visible records.
#include <gtest/gtest.h>

#include <random>

#include "dataset/DataSource.h"
#include "dbf/Dbf.h"
#include "support/temp_dir.h"

namespace pagorix::dataset {
namespace {

// Drives one table with random operations and applies each of them to a plain in-memory list as
// well, then checks that both agree. The suite runs once per window size. Every round picks an
// operation, updates table and model, and falls through to shared checks of the current record,
// the Bof and Eof flags and the rows seen through the data link. The N field repeats the physical
// record number, so one value identifies a record on both sides. A round that needs a record is
// skipped when the list is empty.
class WindowLink : public TDataLink {};

// The values in visible stay ascending, because new ones come from a growing counter and a
// deletion keeps the order of the rest. On an empty list current rests at 0 and must not be used
// as an index.
struct Model {
  std::vector<int> visible;  // values of the records First/Next deliver
  int current = 0;           // index into visible
  bool bof = true, eof = false;
};

class NavigationModelTest : public ::testing::TestWithParam<int> {};

TEST_P(NavigationModelTest, MatchesAListOfTheVisibleRecords) {
  testing::TempDir dir;
  dbf::TDbf table;
  table.SetUseFloatFields(false);
  table.AddField<TIntegerField>("N");  // the physical record number
  table.AddField<TIntegerField>("M");  // changed by edits
  table.SetTableName(dir.File("n.dbf"));
  table.SetExclusive(true);
  table.Open();
  TDataSource source;
  source.SetDataSet(&table);
  WindowLink link;
  link.SetDataSource(&source);
  link.SetBufferCount(GetParam());

  Model model;
  int next_value = 1;
  // N matches RecNo only while next_value advances once per record really added. Both flags end
  // false although the new record is the last one: eof means that a move ran past the end, not
  // that the last record is current.
  const auto append = [&] {
    table.Append();
    table.FieldByName("N").SetAsInteger(next_value);
    table.Post();
    model.visible.push_back(next_value++);
    model.current = static_cast<int>(model.visible.size()) - 1;
    model.bof = model.eof = false;
  };
  // Twelve records exceed the windows of 1, 2 and 5 but do not fill the one of 16, so full and
  // partly filled windows both occur.
  for (int i = 0; i < 12; ++i) append();
  table.First();
  model.current = 0;
  model.bof = true;

  std::mt19937 random(static_cast<unsigned>(GetParam()) * 7919u);
  // Gives 0 to n - 1. An n of 0 would divide by zero, so the cases that pick a record leave first
  // when the list is empty.
  const auto pick = [&](int n) { return static_cast<int>(random() % static_cast<unsigned>(n)); };
  std::string step;
  for (int iteration = 0; iteration < 600; ++iteration) {
    const int n = static_cast<int>(model.visible.size());
    switch (pick(12)) {
      case 0:
        step = "First";
        table.First();
        model.current = 0;
        model.bof = true;
        model.eof = n == 0;
        break;
      case 1:
        step = "Last";
        table.Last();
        model.current = std::max(n - 1, 0);
        model.eof = true;
        model.bof = n == 0;
        break;
      case 2:
      case 3: {
        const int distance = pick(9) - 4;
        step = "MoveBy " + std::to_string(distance);
        table.MoveBy(distance);
        // A move towards an end whose flag is already set changes nothing, not even the other
        // flag. Otherwise both flags clear first and only an overshoot sets one: with 12 records
        // and current 10, a distance of 4 aims at 14, stops at 11 and sets eof, while a distance
        // of 1 reaches 11 with eof false.
        if ((distance > 0 && !model.eof) || (distance < 0 && !model.bof)) {
          model.bof = model.eof = false;
          const int target = model.current + distance;
          if (target >= n) {
            model.current = n - 1;
            model.eof = true;
          } else if (target < 0) {
            model.current = 0;
            model.bof = true;
          } else {
            model.current = target;
          }
        }
        break;
      }
      case 4:
        step = "Append";
        append();
        break;
      case 5:
        if (n == 0) continue;
        step = "Delete";
        table.Delete();
        model.visible.erase(model.visible.begin() + model.current);
        // The following record slides into the freed index, so current usually keeps its value.
        // Deleting the last of three leaves current 2 against size 2 and steps back to 1.
        if (model.current >= static_cast<int>(model.visible.size())) model.current = std::max(model.current - 1, 0);
        model.bof = model.eof = model.visible.empty();
        break;
      case 6: {
        if (n == 0) continue;
        const int value = model.visible[static_cast<size_t>(pick(n))];
        step = "Locate " + std::to_string(value);
        ASSERT_TRUE(table.Locate("N", Variant(value), 0)) << step;
        model.current = static_cast<int>(std::find(model.visible.begin(), model.visible.end(), value) -
                                         model.visible.begin());
        // The search scans from the first record, so a hit there still carries the Bof mark.
        model.bof = model.current == 0;
        model.eof = false;
        break;
      }
      case 7: {
        step = "Locate missing";
        EXPECT_FALSE(table.Locate("N", Variant(-1), 0));
        if (n > 0) model.bof = model.eof = false;
        break;
      }
      case 8: {
        if (n == 0) continue;
        step = "Edit";
        table.Edit();
        table.FieldByName("M").SetAsInteger(iteration);
        table.Post();
        ASSERT_EQ(table.FieldByName("M").AsInteger(), iteration);
        model.bof = model.eof = false;
        break;
      }
      case 9:
        step = "Append, Cancel";
        table.Append();
        table.FieldByName("N").SetAsInteger(-5);
        table.Cancel();
        model.current = std::max(n - 1, 0);
        model.bof = model.eof = n == 0;
        break;
      case 11:
        // Insert also appends at the end of the file; the record that was
        // current stays current.
        if (n == 0) continue;
        step = "Insert";
        table.Insert();
        table.FieldByName("N").SetAsInteger(next_value);
        table.Post();
        model.visible.push_back(next_value++);
        model.bof = model.eof = false;
        break;
      case 10: {
        if (n == 0) continue;
        const int k = pick(n);
        // The record number is the stored value, not the list index: with 1, 3 and 4 visible, k =
        // 1 asks for record 3.
        step = "RecNo := " + std::to_string(model.visible[static_cast<size_t>(k)]);
        table.SetRecNo(model.visible[static_cast<size_t>(k)]);
        model.current = k;
        model.bof = model.eof = false;
        break;
      }
    }
    SCOPED_TRACE("step " + std::to_string(iteration) + ": " + step);
    ASSERT_EQ(table.IsEmpty(), model.visible.empty());
    if (model.visible.empty()) continue;
    ASSERT_EQ(table.FieldByName("N").AsInteger(), model.visible[static_cast<size_t>(model.current)]);
    ASSERT_EQ(table.RecNo(), model.visible[static_cast<size_t>(model.current)]);
    ASSERT_EQ(table.Bof(), model.bof);
    ASSERT_EQ(table.Eof(), model.eof);

    // The link's rows are consecutive visible records around the current.
    const int active = link.ActiveRecord();
    const int rows = link.RecordCount();
    ASSERT_GE(active, 0);
    ASSERT_LT(active, rows);
    ASSERT_EQ(rows, std::min(GetParam(), static_cast<int>(model.visible.size())));
    // Turns the window position into a list index: with current 7 and active row 2, row 0 must
    // show visible[5].
    const int first = model.current - active;
    ASSERT_GE(first, 0);
    for (int row = 0; row < rows; ++row) {
      link.SetActiveRecord(row);
      ASSERT_EQ(table.FieldByName("N").AsInteger(), model.visible[static_cast<size_t>(first + row)]) << "row " << row;
    }
    // Field reads follow the link's active row, so it goes back to the current record before the
    // next round.
    link.SetActiveRecord(active);
  }
}

INSTANTIATE_TEST_SUITE_P(WindowSizes, NavigationModelTest, ::testing::Values(1, 2, 5, 16),
                         [](const auto& param_info) { return "Rows" + std::to_string(param_info.param); });

}  // namespace
}  // namespace pagorix::dataset
