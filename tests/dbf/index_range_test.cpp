// A key range held by a dataset (as master/detail holds one) through the
// changes that move its bounds' nodes: appends with nearby keys split them,
// edits that take every record of the range away empty and unlink them.
// After each change the range holds exactly the records whose keys lie
// between its bounds.
#include <gtest/gtest.h>

#include <cstdio>
#include <map>
#include <string>
#include <vector>

#include "dbf/Dbf.h"
#include "dbf/Dbf_DbfFile.h"
#include "dbf/Dbf_TableCheck.h"
#include "support/temp_dir.h"

namespace pagorix::dbf {
namespace {

class HeldRange : public ::testing::Test {
 protected:
  // A table `t.dbf` with the text field CODE of `width` bytes, ordered by
  // its tag CODE, and the number field N; opened exclusively or shared.
  void Open(int width, bool exclusive = true) {
    table_.SetUseFloatFields(false);
    table_.AddField<dataset::TStringField>("CODE", width);
    table_.AddField<dataset::TIntegerField>("N");
    table_.Indexes().Add("CODE", "CODE");
    table_.SetFilePath(dir_.path());
    table_.SetTableName("t.dbf");
    table_.SetExclusive(exclusive);
    table_.Open();
    table_.SetIndexName("CODE");
  }

  void Add(const std::string& code, int n) {
    table_.Append();
    table_.FieldByName("CODE").SetAsString(code);
    table_.FieldByName("N").SetAsInteger(n);
    table_.Post();
  }

  void SetRange(const std::string& low, const std::string& high) {
    const int width = table_.FieldByName("CODE").Size();
    std::string a = low, b = high;
    a.resize(static_cast<size_t>(width), ' ');
    b.resize(static_cast<size_t>(width), ' ');
    table_.SetKeyRange(reinterpret_cast<const uint8_t*>(a.data()), reinterpret_cast<const uint8_t*>(b.data()));
  }

  // The N values the dataset shows, forwards, and checked backwards.
  std::vector<int> Shown() {
    std::vector<int> forward, backward;
    for (table_.First(); !table_.Eof(); table_.Next()) forward.push_back(table_.FieldByName("N").AsInteger());
    for (table_.Last(); !table_.Bof(); table_.Prior()) backward.insert(backward.begin(), table_.FieldByName("N").AsInteger());
    EXPECT_EQ(forward, backward);
    return forward;
  }

  testing::TempDir dir_;
  TDbf table_;
};

std::string Code(int n) {
  char text[16];
  std::snprintf(text, sizeof text, "K%05d", n);
  return text;
}

// 17,000 keys in three levels; a range on one key in the middle, held
// while records with that key and its neighbours are posted. A range on a
// key no record has yet (a master without details) is empty, and its
// bounds once crossed: a search between them never ended.
class HeldRangeOnKey : public HeldRange, public ::testing::WithParamInterface<int> {};

TEST_P(HeldRangeOnKey, StaysValidWhileRecordsWithNearbyKeysArePosted) {
  Open(8);
  std::map<std::string, std::vector<int>> by_code;
  int n = 0;
  for (int i = 0; i < 17000; ++i) {
    const std::string code = Code(i * 2);
    Add(code, ++n);
    by_code[code].push_back(n);
  }
  const std::string held = Code(GetParam());
  SetRange(held, held);
  ASSERT_EQ(Shown(), by_code[held]);
  for (int round = 0; round < 300; ++round) {
    for (int delta : {-1, 0, 1, 0, 2, -2}) {
      const std::string code = Code(17000 + delta);
      Add(code, ++n);
      by_code[code].push_back(n);
    }
    if (round % 50 == 49) {
      ASSERT_EQ(Shown(), by_code[held]) << "round " << round;
    }
  }
  EXPECT_EQ(Shown(), by_code[held]);
  table_.Close();
  EXPECT_EQ(CheckTableFile(dir_.File("t.dbf")), "");
}

INSTANTIATE_TEST_SUITE_P(Keys, HeldRangeOnKey, ::testing::Values(17000, 17001),
                         [](const auto& param_info) {
                           return param_info.param % 2 == 0 ? "Present" : "AbsentAtFirst";
                         });

// 127 equal keys of four bytes fill a leaf to its last byte. Editing
// every record of the range B..B to D leaves nothing in it (the leaf that
// held its bounds is emptied, or filled with other keys); a new B record
// shows again. With keys before and after the run, and without; the edits
// made through the dataset itself, or by another handle of the table
// while the dataset holds the range.
struct EditCase {
  int neighbours;
  bool by_other_handle;
};

void PrintTo(const EditCase& c, std::ostream* out) {
  *out << c.neighbours << " neighbours, " << (c.by_other_handle ? "by another handle" : "through the dataset");
}

class HeldRangeEdits : public HeldRange, public ::testing::WithParamInterface<EditCase> {};

TEST_P(HeldRangeEdits, HoldsOnlyItsKeysWhenEditsTakeEveryRecordAway) {
  const EditCase c = GetParam();
  Open(4, !c.by_other_handle);
  int n = 0;
  for (int i = 0; i < c.neighbours; ++i) Add("A", ++n);
  for (int i = 0; i < 127; ++i) Add("B", ++n);
  for (int i = 0; i < c.neighbours; ++i) Add("C", ++n);
  SetRange("B", "B");
  ASSERT_EQ(Shown().size(), 127u);
  if (c.by_other_handle) {
    TDbfFile other(dir_.File("t.dbf"));
    other.SetMode(pmReadWriteOpen);
    other.Open();
    std::vector<uint8_t> image(static_cast<size_t>(other.RecordSize()));
    for (int rec_no = c.neighbours + 1; rec_no <= c.neighbours + 127; ++rec_no) {
      other.LockRecordForEdit(rec_no, image);
      image[1] = 'D';  // CODE's first byte
      ASSERT_TRUE(other.PostEdit(rec_no, image));
    }
    table_.Refresh();
  } else {
    for (int edited = 0; edited < 127; ++edited) {
      table_.First();
      ASSERT_FALSE(table_.Eof()) << edited;
      ASSERT_EQ(table_.FieldByName("CODE").AsString(), "B");
      table_.Edit();
      table_.FieldByName("CODE").SetAsString("D");
      table_.Post();
      ASSERT_EQ(Shown().size(), static_cast<size_t>(126 - edited)) << "after " << edited + 1 << " edits";
    }
  }
  EXPECT_EQ(Shown(), (std::vector<int>{}));
  Add("B", ++n);
  EXPECT_EQ(Shown(), (std::vector<int>{n}));
  table_.Close();
  EXPECT_EQ(CheckTableFile(dir_.File("t.dbf")), "");
}

INSTANTIATE_TEST_SUITE_P(Cases, HeldRangeEdits,
                         ::testing::Values(EditCase{0, false}, EditCase{40, false}, EditCase{0, true}, EditCase{40, true}),
                         [](const auto& param_info) {
                           return std::string(param_info.param.neighbours ? "Between" : "Alone") +
                                  (param_info.param.by_other_handle ? "ByAnotherHandle" : "ThroughTheDataset");
                         });

}  // namespace
}  // namespace pagorix::dbf
