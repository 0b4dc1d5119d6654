// A walk in a tag's order through a shared handle goes on from the place it
// has reached whatever another handle does meanwhile to the record it
// stands on: when that record's key changes (to one before the walk's
// place or to one after it) or the record leaves a tag, the next step
// gives the entry that follows the place in the walk's direction, and the
// rest of the walk is the tag as the other handle left it from there on:
// no entry before the place comes back, none after it is skipped.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <memory>
#include <ostream>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

#include "dbf/Dbf_DbfFile.h"
#include "dbf/Dbf_IdxCur.h"
#include "dbf/Dbf_IdxFile.h"
#include "support/index_support.h"
#include "support/temp_dir.h"

namespace pagorix::testing {
namespace {

using namespace dbf;
using dataset::ftString;

constexpr int kRecords = 100;
// The walker stops on this record, whose key is that of record 52 too.
constexpr int32_t kWalkerRecord = 51;

// Two records share each key: K00000 for records 1 and 2, K00010 for 3 and 4, ...
std::string KeyText(int n) {
  char key[8];
  std::snprintf(key, sizeof key, "K%05d", n);
  return key;
}
std::string KeyOfRecord(int32_t rec_no) { return KeyText((rec_no - 1) / 2 * 10); }

struct WalkCase {
  const char* tag;
  bool forward;
  const char* new_key;  // what the other handle gives the walker's record; "" marks it deleted
  const char* name;
  friend void PrintTo(const WalkCase& c, std::ostream* out) { *out << c.name; }
};

// A table of kRecords records with the tags NAME, DOWN (NAME descending)
// and PRIMARY (NAME, a tag that rejects duplicates, over a field of its own
// that repeats no key).
class SharedWalk : public ::testing::TestWithParam<WalkCase> {
 protected:
  void SetUp() override {
    CreateTable(path_, dlBase4, {{"NAME", ftString, 20, 0}, {"CODE", ftString, 20, 0}});
    TDbfFile table(path_);
    table.SetMode(pmExclusiveOpen);
    table.Open();
    table.OpenIndex("NAME", "NAME", 0, true);
    table.OpenIndex("DOWN", "NAME", ixDescending, true);
    table.OpenIndex("PRIMARY", "CODE", ixPrimary, true);
    std::vector<uint8_t> record(static_cast<size_t>(table.RecordSize()));
    for (int32_t rec_no = 1; rec_no <= kRecords; ++rec_no) {
      Fill(table, record, KeyOfRecord(rec_no), KeyText(rec_no * 10));
      table.AppendRecord(record);
    }
    table.Close();
  }

  static void Fill(TDbfFile& table, std::vector<uint8_t>& record, const std::string& name, const std::string& code) {
    table.BlankRecord(record);
    for (const auto& [field, text] : {std::pair{"NAME", name}, std::pair{"CODE", code}}) {
      std::string value = text + '\0';
      ASSERT_TRUE(table.EncodeField(table.FindField(field)->Index(), ftString, record,
                                    std::span(reinterpret_cast<const uint8_t*>(value.data()), value.size())));
    }
  }

  std::unique_ptr<TDbfFile> OpenShared() const {
    auto table = std::make_unique<TDbfFile>(path_);
    table->SetMode(pmReadWriteOpen);
    table->Open();
    return table;
  }

  TempDir dir_;
  std::string path_ = dir_.File("t.dbf");
};

using Entry = std::tuple<std::string, int32_t>;

Entry CurrentEntry(TIndexCursor& cursor, const TIndexFile& index) {
  const uint8_t* key = cursor.CurrentKey();
  return {key ? std::string(reinterpret_cast<const char*>(key), static_cast<size_t>(index.KeyLength())) : "",
          cursor.GetRecordNumber()};
}

TEST_P(SharedWalk, GoesOnFromItsPlaceWhateverAnotherHandleDoesToItsRecord) {
  const WalkCase& c = GetParam();
  auto walker = OpenShared();
  TIndexFile& index = *walker->MdxFile();
  index.SelectTagByName(c.tag);
  ASSERT_TRUE(index.ReadsThroughView());
  TIndexCursor cursor(index);
  const auto step = [&] { return c.forward ? cursor.MoveNext() : cursor.MovePrior(); };
  if (c.forward)
    cursor.MoveFirst();
  else
    cursor.MoveLast();
  while (cursor.GetRecordNumber() != kWalkerRecord) ASSERT_TRUE(step());
  const Entry place = CurrentEntry(cursor, index);

  // Another handle changes the record the walker stands on.
  {
    auto other = OpenShared();
    std::vector<uint8_t> record(static_cast<size_t>(other->RecordSize()));
    other->LockRecordForEdit(kWalkerRecord, record);
    if (*c.new_key) {
      Fill(*other, record, c.new_key, KeyText(kWalkerRecord * 10));
    } else {
      record[0] = '*';
      other->NotifyRecordDeleted(kWalkerRecord, record);
    }
    other->PostEdit(kWalkerRecord, record);
    other->Close();
  }

  // The walk from here on: the entries of the tag as it is now that lie
  // past the place in the walk's direction, in that direction.
  std::vector<Entry> walked;
  while (step()) {
    walked.push_back(CurrentEntry(cursor, index));
    ASSERT_LE(walked.size(), 2u * kRecords);
  }
  auto reader = std::make_unique<TDbfFile>(path_);
  reader->SetMode(pmReadOnly);
  reader->Open();
  TIndexFile& now = *reader->MdxFile();
  now.SelectTagByName(c.tag);
  const bool descending = now.Descending();
  // Tag order: keys in the tag's direction, equal keys by record number.
  const auto before_in_tag = [&](const Entry& a, const Entry& b) {
    const auto& [a_key, a_rec] = a;
    const auto& [b_key, b_rec] = b;
    if (a_key != b_key) return descending ? a_key > b_key : a_key < b_key;
    return a_rec < b_rec;
  };
  std::vector<Entry> expected;
  for (const IndexEntry& entry : TagEntries(now)) {
    const Entry e{entry.key, entry.rec_no};
    if (c.forward ? before_in_tag(place, e) : before_in_tag(e, place)) expected.push_back(e);
  }
  if (!c.forward) std::reverse(expected.begin(), expected.end());
  ASSERT_FALSE(expected.empty());
  EXPECT_EQ(walked, expected);
}

// The walker's record, first of the two with key K00250, moves before the
// place (K00055), after it (K00805), or, marked deleted, leaves the tag
// that lists no deleted records.
INSTANTIATE_TEST_SUITE_P(
    Changes, SharedWalk,
    ::testing::Values(WalkCase{"NAME", true, "K00055", "ForwardKeyMovesBehind"},
                      WalkCase{"NAME", true, "K00805", "ForwardKeyMovesAhead"},
                      WalkCase{"NAME", false, "K00805", "BackwardKeyMovesBehind"},
                      WalkCase{"NAME", false, "K00055", "BackwardKeyMovesAhead"},
                      WalkCase{"DOWN", true, "K00805", "DescendingForwardKeyMovesBehind"},
                      WalkCase{"DOWN", true, "K00055", "DescendingForwardKeyMovesAhead"},
                      WalkCase{"DOWN", false, "K00055", "DescendingBackwardKeyMovesBehind"},
                      WalkCase{"PRIMARY", true, "", "ForwardRecordLeavesTheTag"},
                      WalkCase{"PRIMARY", false, "", "BackwardRecordLeavesTheTag"}),
    [](const auto& param_info) { return std::string(param_info.param.name); });

}  // namespace
}  // namespace pagorix::testing
