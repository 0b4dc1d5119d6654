// The index cursor: walking a tag in both directions, sequence numbers,
// bookmarks, positioning by record, seeking by key in the three modes,
// keys from values for character, decimal (.mdx) and double (.ndx) tags,
// descending tags, and key ranges over trees of several levels.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <random>
#include <string>
#include <vector>

#include "dbf/Dbf_IdxCur.h"
#include "index_cursor_support.h"

namespace pagorix::dbf {
namespace {

using namespace dataset;
using testing::FieldSpec;
using testing::MaintainedIndexTable;

// Checks a cursor that moves over the entries of one index tag. The tests add a tag first, then
// append records whose keys go into the index one record at a time, and compare the cursor's
// positions with the order expected from the data. Records are numbered from 1 as they are added,
// so a record number leads straight back to the value put in. A cursor stands on an entry or on
// one of two sentinels, before the first and after the last, and full walks begin at a sentinel.
const std::vector<FieldSpec> kFields = {FieldSpec{"NAME", ftString, 20, 0}, FieldSpec{"NUM", ftInteger, 8, 0},
                                        FieldSpec{"VAL", ftFloat, 10, 2}};

class IndexCursor : public ::testing::Test {
 protected:
  // The extension of the index file decides the key format under test, so a derived fixture
  // switches formats just by passing another name.
  explicit IndexCursor(const std::string& index_name = "t.mdx") : t_(kFields, index_name) {}

  // Starts from a blank image, so each field is set explicitly, and returns the new record's
  // number. The image goes to the table and its keys to the index in one call, which keeps the two
  // in step.
  int32_t AddName(const std::string& name, int32_t num = 0, double val = 0) {
    std::vector<uint8_t> image = t_.Blank();
    t_.PutText(image, "NAME", name);
    t_.Put(image, "NUM", ftInteger, num);
    t_.Put(image, "VAL", ftFloat, val);
    return t_.Append(image);
  }

  // The record numbers MoveNext visits from before the first entry.
  std::vector<int32_t> WalkForward(TIndexCursor& cursor) {
    std::vector<int32_t> seen;
    cursor.MoveFirst();
    while (cursor.MoveNext()) seen.push_back(cursor.GetRecordNumber());
    return seen;
  }
  // Starts behind the last entry, so the numbers come out in reverse tag order; callers reverse
  // them before comparing with a forward walk.
  std::vector<int32_t> WalkBackward(TIndexCursor& cursor) {
    std::vector<int32_t> seen;
    cursor.MoveLast();
    while (cursor.MovePrior()) seen.push_back(cursor.GetRecordNumber());
    return seen;
  }

  // Reads the name from the table record and not from the key, so it also proves that the entry
  // points at the right record. Trailing blanks are padding and are cut; for an all-blank field
  // find_last_not_of gives npos, and npos + 1 wraps to 0, an empty name.
  std::string NameOf(int32_t rec_no) {
    const std::vector<uint8_t> image = t_.Read(rec_no);
    const TDbfFieldDef& def = *t_.table().FindField("NAME");
    std::string text(reinterpret_cast<const char*>(image.data() + def.RecordOffset()), static_cast<size_t>(def.Size()));
    return text.substr(0, text.find_last_not_of(' ') + 1);
  }

  // Both buffers are reused by each call, so use a key before building the next one. A value that
  // has no key gives null.
  const uint8_t* TextKey(TIndexCursor& cursor, const Variant& value) {
    return cursor.KeyFromValue(value, number_buffer_, text_buffer_);
  }

  MaintainedIndexTable t_;
  std::vector<uint8_t> number_buffer_ = std::vector<uint8_t>(16);
  // One byte more than the longest key leaves room for a closing null, since a test reads the keys
  // as C strings.
  std::vector<uint8_t> text_buffer_ = std::vector<uint8_t>(kMaxIndexKeyLength + 1);
};

// With no entries the two sentinels are all there is: a step from either one fails, and so does a
// seek that would accept any later key.
TEST_F(IndexCursor, EmptyTagHasNoPositions) {
  t_.index().AddTag("NAME", "NAME", 0);
  TIndexCursor cursor(t_.index());
  cursor.MoveFirst();
  EXPECT_FALSE(cursor.MoveNext());
  EXPECT_EQ(cursor.GetSequenceCount(), 0);
  EXPECT_EQ(cursor.GetSequenceNumber(), 0);
  cursor.MoveLast();
  EXPECT_FALSE(cursor.MovePrior());
  EXPECT_FALSE(cursor.SeekKey(TextKey(cursor, "a"), smAtOrAfter));
}

TEST_F(IndexCursor, OneLeafWalksInKeyOrderWithSequenceNumbers) {
  t_.index().AddTag("NAME", "NAME", 0);
  const std::vector<std::string> names = {"pear", "apple", "fig", "kiwi", "banana"};
  for (const std::string& name : names) AddName(name);
  TIndexCursor cursor(t_.index());

  EXPECT_EQ(cursor.GetSequenceCount(), 5);
  // Before the first entry the cursor has sequence number 0 and bookmark 0, while the record
  // number is -1 because no record belongs to this position.
  cursor.MoveFirst();
  EXPECT_EQ(cursor.GetSequenceNumber(), 0);
  EXPECT_EQ(cursor.GetRecordNumber(), -1);
  EXPECT_EQ(cursor.GetBookmarkValue(), 0);
  std::vector<std::string> order;
  // Sequence numbers count from 1 in key order, not in record order: "apple" is record 2 but has
  // sequence number 1.
  for (int32_t seq = 1; cursor.MoveNext(); ++seq) {
    EXPECT_EQ(cursor.GetSequenceNumber(), seq);
    order.push_back(NameOf(cursor.GetRecordNumber()));
  }
  EXPECT_EQ(order, (std::vector<std::string>{"apple", "banana", "fig", "kiwi", "pear"}));
  // The last MoveNext failed and stayed on the last entry.
  EXPECT_EQ(NameOf(cursor.GetRecordNumber()), "pear");
  cursor.MoveLast();
  EXPECT_EQ(cursor.GetSequenceNumber(), kSequenceAfterLast);
  EXPECT_EQ(cursor.GetRecordNumber(), -1);

  // Both directions must visit the same entries, so the reversed backward walk has to equal the
  // forward one.
  std::vector<int32_t> backward = WalkBackward(cursor);
  std::reverse(backward.begin(), backward.end());
  EXPECT_EQ(backward, WalkForward(cursor));
}

TEST_F(IndexCursor, BookmarksAndRecordNumbersFindTheirEntries) {
  t_.index().AddTag("NAME", "NAME", 0);
  // 37 and 300 share no factor, so i * 37 % 300 yields each number from 0 to 299 once, out of
  // order: k0, k37, k74 and so on. The keys are distinct, and record order differs from key order.
  for (int i = 0; i < 300; ++i) AddName("k" + std::to_string((i * 37) % 300));
  TIndexCursor cursor(t_.index());

  // The two sentinels can be bookmarked as well; their bookmark values are their sequence numbers.
  cursor.GotoBookmarkValue(0);
  EXPECT_EQ(cursor.GetSequenceNumber(), 0);
  cursor.GotoBookmarkValue(kSequenceAfterLast);
  EXPECT_EQ(cursor.GetSequenceNumber(), kSequenceAfterLast);
  for (int32_t rec_no : {1, 2, 150, 299, 300}) {
    cursor.SetRecordNumber(rec_no);
    EXPECT_EQ(cursor.GetRecordNumber(), rec_no);
    EXPECT_EQ(cursor.GetBookmarkValue(), rec_no);
    // Moving away first makes sure that the bookmark does the positioning and the cursor is not
    // simply still there.
    cursor.MoveFirst();
    cursor.GotoBookmarkValue(rec_no);
    EXPECT_EQ(cursor.GetRecordNumber(), rec_no);
  }
  // A record that does not exist puts the cursor before the first entry.
  cursor.SetRecordNumber(301);
  EXPECT_EQ(cursor.GetSequenceNumber(), 0);
}

TEST_F(IndexCursor, SequenceNumbersRoundTripInADeepTree) {
  t_.index().AddTag("NAME", "NAME", 0);
  char name[16];
  for (int i = 0; i < 3000; ++i) {
    // 7919 shares no factor with 3000, so the 3000 names are distinct and arrive scattered over
    // the key range, which makes nodes split in many places. Five digits with leading zeros make
    // text order equal number order.
    std::snprintf(name, sizeof name, "n%05d", (i * 7919) % 3000);
    AddName(name);
  }
  TIndexCursor cursor(t_.index());
  // Only a lower bound is asked for, and below only that the numbers rise: in a deep tree sequence
  // numbers may have gaps. The exact count comes from visited.
  EXPECT_GE(cursor.GetSequenceCount(), 3000);
  int32_t previous = 0;
  int visited = 0;
  cursor.MoveFirst();
  while (cursor.MoveNext()) {
    const int32_t seq = cursor.GetSequenceNumber();
    const int32_t rec_no = cursor.GetRecordNumber();
    EXPECT_GT(seq, previous);  // monotonic along the tag
    previous = seq;
    // Every 97th entry is left and found again by its sequence number. The walk then continues
    // from the restored position, so a wrong landing would also upset the order or the final count
    // of 3000.
    if (++visited % 97 == 0) {
      cursor.MoveFirst();
      cursor.SetSequenceNumber(seq);
      EXPECT_EQ(cursor.GetRecordNumber(), rec_no) << "sequence number " << seq;
    }
  }
  EXPECT_EQ(visited, 3000);
}

TEST_F(IndexCursor, KeyFromValuePadsTextToTheKeyLength) {
  t_.index().AddTag("NAME", "NAME", 0);
  TIndexCursor cursor(t_.index());
  // NAME is 20 wide, so "abc" gets 17 blanks. Longer text is cut to 20, and an empty Variant has
  // no key at all.
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(TextKey(cursor, "abc"))), "abc" + std::string(17, ' '));
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(TextKey(cursor, std::string(30, 'x')))), std::string(20, 'x'));
  EXPECT_EQ(TextKey(cursor, Variant()), nullptr);
  const uint8_t raw[] = "ab";
  // PadUserKey takes key bytes that the caller already has and only fills them up, here with 18
  // blanks.
  const uint8_t* padded = cursor.PadUserKey(raw, text_buffer_);
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(padded)), "ab" + std::string(18, ' '));
}

TEST_F(IndexCursor, SeekModes) {
  t_.index().AddTag("NAME", "NAME", 0);
  // In key order "b" has sequence number 1, the three equal "d" keys 2 to 4 and "f" 5. Records 1
  // and 5 are "b" and "f", which lets the checks below tell whether a failed seek moved the
  // cursor.
  for (const char* name : {"b", "d", "d", "d", "f"}) AddName(name);
  TIndexCursor cursor(t_.index());
  cursor.SetRecordNumber(5);  // "f"

  // Absent key, exact: not found, and the cursor stays where it was.
  EXPECT_FALSE(cursor.SeekKey(TextKey(cursor, "c"), smExact));
  EXPECT_EQ(cursor.GetRecordNumber(), 5);
  // At or after: the next greater key.
  ASSERT_TRUE(cursor.SeekKey(TextKey(cursor, "c"), smAtOrAfter));
  EXPECT_EQ(NameOf(cursor.GetRecordNumber()), "d");
  EXPECT_EQ(cursor.GetSequenceNumber(), 2);  // the first of the equal keys
  // Exact on a present key: its first entry.
  cursor.MoveFirst();
  ASSERT_TRUE(cursor.SeekKey(TextKey(cursor, "d"), smExact));
  EXPECT_EQ(cursor.GetSequenceNumber(), 2);
  // After: past every equal key.
  ASSERT_TRUE(cursor.SeekKey(TextKey(cursor, "d"), smAfter));
  EXPECT_EQ(NameOf(cursor.GetRecordNumber()), "f");
  // For an absent key there is nothing equal to skip, so smAfter lands on the first "d", just as
  // smAtOrAfter did.
  ASSERT_TRUE(cursor.SeekKey(TextKey(cursor, "c"), smAfter));
  EXPECT_EQ(NameOf(cursor.GetRecordNumber()), "d");
  // After on the last key, or at-or-after past it: not found, unmoved.
  cursor.SetRecordNumber(1);
  EXPECT_FALSE(cursor.SeekKey(TextKey(cursor, "f"), smAfter));
  EXPECT_EQ(cursor.GetRecordNumber(), 1);
  EXPECT_FALSE(cursor.SeekKey(TextKey(cursor, "g"), smAtOrAfter));
  EXPECT_EQ(cursor.GetRecordNumber(), 1);
  // Restoring a sentinel position.
  cursor.MoveLast();
  EXPECT_FALSE(cursor.SeekKey(TextKey(cursor, "zz"), smExact));
  EXPECT_EQ(cursor.GetSequenceNumber(), kSequenceAfterLast);
}

TEST_F(IndexCursor, DescendingTagWalksAndSeeksInFallingOrder) {
  t_.index().AddTag("NAME", "NAME", ixDescending);
  for (const char* name : {"b", "e", "a", "d", "c"}) AddName(name);
  TIndexCursor cursor(t_.index());
  std::string order;
  for (int32_t rec_no : WalkForward(cursor)) order += NameOf(rec_no);
  EXPECT_EQ(order, "edcba");
  // On a descending tag "after" means further along the tag, that is, a smaller key: after "c"
  // comes "b". The absent "bb" falls between "c" and "b" in this order, so at-or-after gives "b"
  // too.
  ASSERT_TRUE(cursor.SeekKey(TextKey(cursor, "c"), smAfter));
  EXPECT_EQ(NameOf(cursor.GetRecordNumber()), "b");
  ASSERT_TRUE(cursor.SeekKey(TextKey(cursor, "bb"), smAtOrAfter));
  EXPECT_EQ(NameOf(cursor.GetRecordNumber()), "b");
}

TEST_F(IndexCursor, DecimalKeysOfAMultipleIndexFileSeekByValue) {
  t_.index().AddTag("VAL", "VAL", 0);
  const double values[] = {123, 5, -7, 0.5, 0.05, -123, 42.25};
  for (double v : values) AddName("x", 0, v);
  TIndexCursor cursor(t_.index());
  std::vector<double> order;
  // Record n was made from values[n - 1], which turns the walk back into numbers.
  for (int32_t rec_no : WalkForward(cursor)) order.push_back(values[rec_no - 1]);
  EXPECT_EQ(order, (std::vector<double>{-123, -7, 0.05, 0.5, 5, 42.25, 123}));

  // An integer, a double and a numeric text must all give the key of the same number: 5 finds
  // record 2, 42.25 record 7 and "-7" record 3. The absent 6 leads to the next greater value,
  // 42.25.
  ASSERT_TRUE(cursor.SeekKey(cursor.KeyFromValue(Variant(5), number_buffer_, text_buffer_), smExact));
  EXPECT_EQ(cursor.GetRecordNumber(), 2);
  ASSERT_TRUE(cursor.SeekKey(cursor.KeyFromValue(Variant(42.25), number_buffer_, text_buffer_), smExact));
  EXPECT_EQ(cursor.GetRecordNumber(), 7);
  ASSERT_TRUE(cursor.SeekKey(cursor.KeyFromValue(Variant("-7"), number_buffer_, text_buffer_), smExact));
  EXPECT_EQ(cursor.GetRecordNumber(), 3);
  ASSERT_TRUE(cursor.SeekKey(cursor.KeyFromValue(Variant(6), number_buffer_, text_buffer_), smAtOrAfter));
  EXPECT_EQ(cursor.GetRecordNumber(), 7);
  // Text that is not a number has no key in a numeric tag.
  EXPECT_EQ(cursor.KeyFromValue(Variant("abc"), number_buffer_, text_buffer_), nullptr);
}

// Runs the same fixture over an .ndx file, whose numeric keys are doubles.
class SingleIndexCursor : public IndexCursor {
 protected:
  SingleIndexCursor() : IndexCursor("t.ndx") {}
};

TEST_F(SingleIndexCursor, DoubleKeysOrderAndSeek) {
  t_.index().AddTag("NUM", "NUM", 0);
  const int32_t numbers[] = {3, -1, 0, 2, 100000};
  for (int32_t n : numbers) AddName("x", n);
  TIndexCursor cursor(t_.index());
  std::vector<int32_t> order;
  for (int32_t rec_no : WalkForward(cursor)) order.push_back(numbers[rec_no - 1]);
  EXPECT_EQ(order, (std::vector<int32_t>{-1, 0, 2, 3, 100000}));
  ASSERT_TRUE(cursor.SeekKey(cursor.KeyFromValue(Variant(2), number_buffer_, text_buffer_), smExact));
  EXPECT_EQ(cursor.GetRecordNumber(), 4);
  // NUM holds whole numbers, but the sought value keeps its fraction: 2.5 passes the 2 of record 4
  // and lands on the 3 of record 1. Cut to 2, it would find record 4.
  ASSERT_TRUE(cursor.SeekKey(cursor.KeyFromValue(Variant(2.5), number_buffer_, text_buffer_), smAtOrAfter));
  EXPECT_EQ(cursor.GetRecordNumber(), 1);
}

// The range steps of the master/detail link, done by hand: the range holds
// exactly the keys from low to high, also when it spans many leaves.
class IndexRange : public IndexCursor {
 protected:
  // The order of the steps matters. The old range goes first because it would limit the seeks. The
  // low bound is set at the first key not below `low`, or behind the last entry if there is none.
  // The second seek finds the first key above `high`, and one step back gives the last key inside.
  // For "g055" to "g055~" both seeks stop at the first "g06" key, the step back fails at the low
  // bound, and the range is empty.
  void SetRange(TIndexCursor& cursor, const std::string& low, const std::string& high) {
    cursor.ClearRange();
    if (!cursor.SeekKey(TextKey(cursor, low), smAtOrAfter)) cursor.MoveLast();
    cursor.SetRangeLow();
    if (!cursor.SeekKey(TextKey(cursor, high), smAfter)) cursor.MoveLast();
    // Nothing before the first key above `high` (within the low bound):
    // the range is empty.
    if (!cursor.MovePrior()) cursor.MoveFirst();
    cursor.SetRangeHigh();
  }
};

TEST_F(IndexRange, RangesSpanningLeavesHoldExactlyTheirKeys) {
  t_.index().AddTag("NAME", "NAME", 0);
  // A fixed seed gives the same names on each run. The prefix spreads them over g00 to g39, about
  // 50 names each, and the counter i keeps them distinct.
  std::mt19937 random(7);
  std::vector<std::string> names;
  char name[16];
  for (int i = 0; i < 2000; ++i) {
    std::snprintf(name, sizeof name, "g%02d-%04d", static_cast<int>(random() % 40), i);
    names.push_back(name);
    AddName(name);
  }
  TIndexCursor cursor(t_.index());
  // '~' sorts above '-' and the digits, so "g05~" lies behind each "g05-" name and before "g06".
  // The bounds "g40" and "a" to "b" lie wholly behind or before all the keys.
  const struct {
    const char* low;
    const char* high;
  } cases[] = {{"g05", "g05~"}, {"g00", "g39~"}, {"g10", "g29~"}, {"g39", "g39~"}, {"g00", "g00~"},
                // No key lies between the bounds: an empty range, not an
                // inverted one.
                {"g055", "g055~"}, {"g40", "g40~"}, {"a", "b"}};
  for (const auto& c : cases) {
    SetRange(cursor, c.low, c.high);
    std::vector<std::string> expected;
    // The expected names come from plain string comparison over the list, independent of the
    // index. The walks below must match them in both directions, since each direction stops at a
    // different bound.
    for (const std::string& n : names)
      if (n >= c.low && n <= c.high) expected.push_back(n);
    std::sort(expected.begin(), expected.end());
    std::vector<std::string> seen;
    for (int32_t rec_no : WalkForward(cursor)) seen.push_back(NameOf(rec_no));
    EXPECT_EQ(seen, expected) << c.low << ".." << c.high;
    std::vector<std::string> back;
    for (int32_t rec_no : WalkBackward(cursor)) back.push_back(NameOf(rec_no));
    std::reverse(back.begin(), back.end());
    EXPECT_EQ(back, expected) << c.low << ".." << c.high;
    // A seek inside the range finds its key; one outside it does not.
    if (!expected.empty()) {
      EXPECT_TRUE(cursor.SeekKey(TextKey(cursor, expected.back()), smExact));
      EXPECT_FALSE(cursor.SeekKey(TextKey(cursor, "g99"), smAtOrAfter));
    }
  }
  // Clearing the range must bring back the whole tag, whatever the last case left behind.
  cursor.ClearRange();
  EXPECT_EQ(WalkForward(cursor).size(), names.size());
}

}  // namespace
}  // namespace pagorix::dbf
