// B-tree operations on a tag: search of an empty tag, the split of a full
// root leaf, placement of duplicates, descending order, deletion down to an
// empty root, removal of only the entry sought, ranges across splits,
// sequence numbers and the bottom-up build.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <memory>
#include <random>

#include <sys/wait.h>
#include <unistd.h>

#include "dbf/Dbf_IdxCur.h"
#include "dbf/Dbf_IdxFile.h"
#include "support/index_support.h"

namespace pagorix::testing {
namespace {

using namespace dbf;
using dataset::ftString;

// The tests count on Key(n) sorting in the order of n.
std::string Key(int n) { return NumberedKey(n); }

// Gives each test a new table with one ascending tag that admits duplicates. index() asks the
// table each time, so it stays right after ReopenIndex.
class IndexPageTest : public ::testing::Test {
 protected:
  IndexPageTest() : t_({{"NAME", ftString, 20, 0}}) { t_.index().AddTag("NAME", "BYNAME", 0); }
  TIndexFile& index() { return t_.index(); }
  std::vector<std::string> Keys() {
    std::vector<std::string> keys;
    for (const IndexEntry& e : TagEntries(index())) keys.push_back(e.key);
    return keys;
  }
  IndexedTable t_;
};

TEST_F(IndexPageTest, SearchOfAnEmptyTagStandsOnPositionZero) {
  const std::string key = Key(1);
  index().SetUserKey(reinterpret_cast<const uint8_t*>(key.data()));
  index().SetUserRecNo(-2);
  // A result other than 0 means the key was not found. The position must still be one where the
  // insert that follows can put the first entry.
  EXPECT_EQ(index().LocateKey(false), 1);
  EXPECT_EQ(index().LeafPage()->EntryIndex(), 0);
  InsertKey(index(), key, 1);
  EXPECT_EQ(TagEntries(index()), (std::vector<IndexEntry>{{1, key}}));
}

// 42 entries of 24 bytes fill a node; the 43rd key splits the root leaf.
TEST_F(IndexPageTest, The43rdKeySplitsTheRootLeaf) {
  // The keys are the even numbers 0 to 82, so the 31st is Key(60) and the 32nd Key(62), with room
  // for Key(61) between them.
  for (int i = 0; i < 42; ++i) InsertKey(index(), Key(i * 2), i + 1);
  // A root without a child page is itself a leaf.
  EXPECT_EQ(index().RootPage()->ChildPage(), nullptr);
  EXPECT_EQ(index().RootPage()->EntryCount(), 42);
  InsertKey(index(), Key(61), 43);  // between the 31st and 32nd keys
  ASSERT_EQ(CheckSelectedTag(index()), "");
  TIndexPage* root = index().RootPage();
  ASSERT_NE(root->ChildPage(), nullptr);
  // An inner node with one counted entry has two children: the last child stands at the position
  // equal to the count, which is why MoveTo(1) below reaches the right leaf.
  EXPECT_EQ(root->EntryCount(), 1);
  std::vector<int32_t> leaf_counts;
  CheckTag(index(), 0);
  root->GoFirst();
  leaf_counts.push_back(index().LeafPage()->EntryCount());
  root->MoveTo(1);
  leaf_counts.push_back(root->ChildPage()->EntryCount());
  // The 42 old entries divide into 21 and 21; Key(61) sorts into the upper half and makes it 22.
  EXPECT_EQ(leaf_counts, (std::vector<int32_t>{21, 22}));
  const TTagCheckResult check = CheckTag(index(), 0);
  EXPECT_EQ(check.depth, 2);
  EXPECT_EQ(check.entry_count, 43);
}

// Equal keys stand in ascending record-number order, wherever the new one
// lands: before a greater key, at the end of a leaf (where it once went in
// front of the last equal key), across leaves, and when a lower record
// number arrives after higher ones (an edit that gives a record the key).
TEST_F(IndexPageTest, EqualKeysStandInRecordNumberOrder) {
  InsertKey(index(), Key(1), 1);
  InsertKey(index(), Key(2), 2);
  InsertKey(index(), Key(3), 3);
  InsertKey(index(), Key(2), 4);  // a greater key follows
  InsertKey(index(), Key(3), 5);  // the equal key ends the leaf
  std::vector<int32_t> order;
  for (const IndexEntry& e : TagEntries(index())) order.push_back(e.rec_no);
  EXPECT_EQ(order, (std::vector<int32_t>{1, 2, 4, 3, 5}));
}

TEST(IndexPageRecordOrder, RunsOfEqualKeysAcrossLeavesAndLevels) {
  const struct {
    const char* name;
    TIndexOptions options;
    int keys;      // distinct keys
    bool shuffled; // record numbers arrive in random order
  } cases[] = {{"AppendedRuns", 0, 3, false}, {"ShuffledRuns", 0, 5, true}, {"OneKey", 0, 1, true},
               {"Descending", ixDescending, 4, true}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    IndexedTable t({{"NAME", ftString, 20, 0}});
    t.index().AddTag("NAME", "DUPS", c.options);
    std::vector<int32_t> records(3000);
    for (size_t i = 0; i < records.size(); ++i) records[i] = static_cast<int32_t>(i + 1);
    if (c.shuffled) std::shuffle(records.begin(), records.end(), std::mt19937(11));
    for (int32_t rec_no : records) InsertKey(t.index(), Key(rec_no % c.keys), rec_no);
    ASSERT_EQ(CheckSelectedTag(t.index()), "");
    EXPECT_GE(CheckTag(t.index(), 0).depth, 3);
    const std::vector<IndexEntry> entries = TagEntries(t.index());
    ASSERT_EQ(entries.size(), records.size());
    for (size_t i = 1; i < entries.size(); ++i) {
      if (entries[i - 1].key != entries[i].key) continue;
      ASSERT_LT(entries[i - 1].rec_no, entries[i].rec_no) << "entry " << i;
    }
    // Each entry is still found by its key and record number.
    for (int32_t rec_no : {1, 2, 1500, 2999, 3000}) EXPECT_TRUE(DeleteKey(t.index(), Key(rec_no % c.keys), rec_no));
    EXPECT_EQ(CheckSelectedTag(t.index()), "");
  }
}

TEST(IndexPageDescending, KeysStandInFallingOrder) {
  IndexedTable t({{"NAME", ftString, 20, 0}});
  t.index().AddTag("NAME", "DOWN", ixDescending);
  EXPECT_TRUE(t.index().Descending());
  for (int i : {5, 1, 9, 3, 7}) InsertKey(t.index(), Key(i), i);
  // 37 has no common factor with 500, so these 200 keys differ from one another. One of them
  // repeats an earlier key: i = 257 gives 9509 % 500 = 9.
  for (int i = 100; i < 300; ++i) InsertKey(t.index(), Key(i * 37 % 500), i);
  ASSERT_EQ(CheckSelectedTag(t.index()), "");
  const std::vector<IndexEntry> entries = TagEntries(t.index());
  ASSERT_EQ(entries.size(), 205u);
  // The strict comparison lets equal neighbours pass, which the two entries with Key(9) need.
  EXPECT_TRUE(std::is_sorted(entries.begin(), entries.end(),
                             [](const IndexEntry& a, const IndexEntry& b) { return a.key > b.key; }));
  // Key(9) is listed for records 9 and 257, so the deletion has to pick its entry by record
  // number.
  EXPECT_TRUE(DeleteKey(t.index(), Key(9), 9));
  EXPECT_EQ(CheckSelectedTag(t.index()), "");
}

TEST_F(IndexPageTest, DeletingEveryKeyLeavesAnEmptyRootThatTakesKeysAgain) {
  constexpr int kCount = 3000;  // three levels
  for (int i = 0; i < kCount; ++i) InsertKey(index(), Key(i * 7 % kCount), i + 1);
  ASSERT_EQ(CheckSelectedTag(index()), "");
  EXPECT_EQ(CheckTag(index(), 0).depth, 3);
  for (int i = 0; i < kCount; ++i) {
    const int j = (i * 13) % kCount;
    ASSERT_TRUE(DeleteKey(index(), Key(j * 7 % kCount), j + 1)) << i;
    if (i % 97 == 0) {
      ASSERT_EQ(CheckSelectedTag(index()), "") << i;
    }
  }
  EXPECT_EQ(CheckSelectedTag(index()), "");
  EXPECT_EQ(index().RootPage()->ChildPage(), nullptr);
  EXPECT_EQ(index().RootPage()->EntryCount(), 0);
  EXPECT_TRUE(TagEntries(index()).empty());
  for (int i = 0; i < 100; ++i) InsertKey(index(), Key(i), i + 1);
  EXPECT_EQ(CheckSelectedTag(index()), "");
  t_.ReopenIndex();
  index().SelectTag(0);
  EXPECT_EQ(Keys().size(), 100u);
}

TEST_F(IndexPageTest, AFullLeafLessOneEntryStillReadsAsALeaf) {
  for (int i = 0; i < 42; ++i) InsertKey(index(), Key(i), i + 1);
  // Key(41) is the last entry, so the slot freed is the one at the end of the leaf.
  ASSERT_TRUE(DeleteKey(index(), Key(41), 42));
  // Reopening makes the root come from the file, so its being a leaf is judged from what was
  // written.
  t_.ReopenIndex();
  index().SelectTag(0);
  EXPECT_EQ(index().RootPage()->ChildPage(), nullptr);
  EXPECT_EQ(Keys().size(), 41u);
  EXPECT_EQ(CheckSelectedTag(index()), "");
}

TEST_F(IndexPageTest, DeleteRemovesOnlyTheEntrySought) {
  InsertKey(index(), Key(1), 1);
  InsertKey(index(), Key(2), 2);
  // Deletion needs key and record number to match together; a miss returns false and leaves both
  // entries in place.
  EXPECT_FALSE(DeleteKey(index(), Key(1), 2));  // the key exists, not with record 2
  EXPECT_FALSE(DeleteKey(index(), Key(5), 1));  // no such key
  EXPECT_EQ(Keys().size(), 2u);
  EXPECT_TRUE(DeleteKey(index(), Key(1), 1));
  EXPECT_EQ(TagEntries(index()), (std::vector<IndexEntry>{{2, Key(2)}}));
}

TEST(IndexPageUnique, FirstOnlyTagsKeepTheFirstRecordAndDeleteOnlyItsEntry) {
  IndexedTable t({{"NAME", ftString, 20, 0}});
  t.index().AddTag("NAME", "UNIQ", ixUnique);
  InsertKey(t.index(), Key(1), 1);
  InsertKey(t.index(), Key(1), 2);  // not listed
  // Record 2 was accepted but never listed. Removing it must not take away the entry that record 1
  // holds under the same key.
  EXPECT_FALSE(DeleteKey(t.index(), Key(1), 2));
  EXPECT_EQ(TagEntries(t.index()), (std::vector<IndexEntry>{{1, Key(1)}}));
}

TEST(IndexPageUnique, PrimaryTagsRejectADuplicate) {
  IndexedTable t({{"NAME", ftString, 20, 0}});
  t.index().AddTag("NAME", "PRIM", ixPrimary);
  InsertKey(t.index(), Key(1), 1);
  // Caught by hand because the text matters, not just the type. The message names record 1, which
  // already holds the key, and not record 2, whose insert was refused.
  try {
    InsertKey(t.index(), Key(1), 2);
    FAIL();
  } catch (const EDbfError& e) {
    EXPECT_EQ(std::string(e.what()), "Key violation. (Key already present in file).\r\nIndex: PRIM\r\nRecord=1 Key='" +
                                         Key(1) + "'");
  }
  EXPECT_EQ(TagEntries(t.index()).size(), 1u);
}

// Leaves the position on the entry with this key, ready for SetRangeLow or SetRangeHigh. The
// assertion needs a function that returns void, and a failure leaves just this helper, not the
// calling test.
void Seek(TIndexFile& index, const std::string& key) {
  index.SetUserKey(reinterpret_cast<const uint8_t*>(key.data()));
  index.SetUserRecNo(-2);
  ASSERT_EQ(index.LocateKey(false), 0);
}

TEST_F(IndexPageTest, ARangeKeepsItsEntriesWhenItsNodesSplit) {
  // 200 even keys, 0 to 398, with odd record numbers; the odd keys added later get even ones, so
  // no record number repeats.
  for (int i = 0; i < 400; i += 2) InsertKey(index(), Key(i), i + 1);
  index().ClearRange();
  Seek(index(), Key(100));
  index().SetRangeLow();
  Seek(index(), Key(300));
  index().SetRangeHigh();
  std::vector<std::string> expected;
  for (int i = 100; i <= 300; i += 2) expected.push_back(Key(i));
  EXPECT_EQ(RangeKeys(index()), expected);
  // Odd keys everywhere split the start, end and middle nodes, and the root.
  for (int i = 1; i < 4000; i += 2) {
    // For i below 400 the odd keys fall between the even ones. Later ones land far above: i = 401
    // gives Key(1001) and i = 3999 gives Key(9399), which grow the tree outside the range.
    InsertKey(index(), Key(i % 400 + (i / 400) * 1000), i + 1);
    // Only the first 200 odd keys can fall in the range. The 100 from 101 to 299 join the 101 even
    // ones.
    if (i % 400 >= 100 && i % 400 <= 300 && i < 400) {
      expected.push_back(Key(i));
    }
  }
  // The odd keys were appended after the even ones, so the list must be put in key order before
  // the comparison.
  std::sort(expected.begin(), expected.end());
  ASSERT_EQ(CheckSelectedTag(index()), "");
  EXPECT_EQ(RangeKeys(index()), expected);
  index().ClearRange();
  EXPECT_EQ(RangeKeys(index()).size(), 200u + 2000u);
}

TEST_F(IndexPageTest, SequenceNumbersOfOneLeaf) {
  for (int i = 0; i < 10; ++i) InsertKey(index(), Key(i), i + 1);
  EXPECT_EQ(index().SequenceCount(), 10);
  index().RootPage()->GoFirst();
  // Steps to the place before the first entry, which has the sequence number 0; the entries
  // themselves count from 1.
  index().LeafPage()->MoveTo(index().LeafPage()->EntryIndex() - 1);
  EXPECT_EQ(index().SequenceNumber(), 0);
  for (int i = 1; i <= 10; ++i) {
    ASSERT_TRUE(index().LeafPage()->StepForward());
    EXPECT_EQ(index().SequenceNumber(), i);
  }
  // The loop ended on the tenth entry, so this stands past the end, where a special value replaces
  // a number.
  index().LeafPage()->MoveTo(index().LeafPage()->EntryIndex() + 2);
  EXPECT_EQ(index().SequenceNumber(), kSequenceAfterLast);
  index().SetSequenceNumber(4);
  // Sequence number 4 is the fourth entry, Key(3), which was inserted with record 4.
  EXPECT_EQ(index().LeafPage()->CurrentRecNo(), 4);
}

TEST_F(IndexPageTest, SequenceNumbersRoundTripInADeepTree) {
  for (int i = 0; i < 2000; ++i) InsertKey(index(), Key(i), i + 1);
  index().RootPage()->GoFirst();
  int32_t previous = 0;
  int steps = 0;
  do {
    const int32_t seq = index().SequenceNumber();
    const int32_t rec_no = index().LeafPage()->CurrentRecNo();
    // In a tree of several levels the numbers are only required to rise, not to equal the entry's
    // place in the order.
    EXPECT_GT(seq, previous);
    previous = seq;
    if (steps % 37 == 0) {
      // This moves the position the walk itself uses. It has to land on the same entry, or the
      // loop would go on from elsewhere and the final count would be wrong.
      index().SetSequenceNumber(seq);
      EXPECT_EQ(index().LeafPage()->CurrentRecNo(), rec_no);
    }
    ++steps;
  } while (index().LeafPage()->StepForward());
  EXPECT_EQ(steps, 2000);
}

TEST_F(IndexPageTest, BottomUpBuildGivesTheSameEntriesAsInserts) {
  IndexedTable other({{"NAME", ftString, 20, 0}});
  other.index().AddTag("NAME", "BYNAME", 0);
  TIndexKeyBatch batch(20);
  for (int i = 0; i < 5000; ++i) {
    // 3001 is prime, so the first 3001 keys all differ and the other 1999 repeat earlier ones.
    // Both trees thus hold many pairs of equal keys.
    const std::string key = Key(i * 7919 % 3001);
    InsertKey(index(), key, i + 1);
    batch.Add(i + 1, reinterpret_cast<const uint8_t*>(key.data()));
  }
  other.index().BuildSelectedTag(batch);
  ASSERT_EQ(CheckSelectedTag(other.index()), "");
  // The two ways of building may place equal keys differently, so the entries are compared after
  // sorting by key and record number.
  auto sorted = [](std::vector<IndexEntry> entries) {
    std::sort(entries.begin(), entries.end(),
              [](const IndexEntry& a, const IndexEntry& b) { return std::tie(a.key, a.rec_no) < std::tie(b.key, b.rec_no); });
    return entries;
  };
  EXPECT_EQ(sorted(TagEntries(other.index())), sorted(TagEntries(index())));
  // The built tree takes inserts and deletions like any other.
  for (int i = 0; i < 500; ++i) InsertKey(other.index(), Key(i), 10000 + i);
  // Takes out the first 500 entries of the batch. The inserts above used record numbers from
  // 10000, so they cannot be mistaken for these, and the total stays 5000.
  for (int i = 0; i < 500; ++i) ASSERT_TRUE(DeleteKey(other.index(), Key(i * 7919 % 3001), i + 1));
  EXPECT_EQ(CheckSelectedTag(other.index()), "");
  other.ReopenIndex();
  other.index().SelectTag(0);
  EXPECT_EQ(TagEntries(other.index()).size(), 5000u);
}

TEST(IndexPageBuild, UniquenessRules) {
  TIndexKeyBatch batch(20);
  // The key string is a temporary that ends with the statement, so the batch cannot rely on the
  // pointer after Add returns.
  for (int rec : {3, 1, 2}) batch.Add(rec, reinterpret_cast<const uint8_t*>(Key(7).data()));
  batch.Add(4, reinterpret_cast<const uint8_t*>(Key(1).data()));
  {
    IndexedTable t({{"NAME", ftString, 20, 0}});
    t.index().AddTag("NAME", "UNIQ", ixUnique);
    t.index().BuildSelectedTag(batch);
    // Key(1) sorts first although it was added last. Of records 3, 1 and 2 under Key(7) the lowest
    // is listed, not the one added first.
    EXPECT_EQ(TagEntries(t.index()), (std::vector<IndexEntry>{{4, Key(1)}, {1, Key(7)}}));
  }
  {
    IndexedTable t({{"NAME", ftString, 20, 0}});
    t.index().AddTag("NAME", "PRIM", ixPrimary);
    EXPECT_THROW(t.index().BuildSelectedTag(batch), EDbfError);
    // The refusal covers the whole build: even Key(1), which has no duplicate, is not listed.
    EXPECT_TRUE(TagEntries(t.index()).empty());
  }
}

}  // namespace
}  // namespace pagorix::testing

namespace pagorix::testing {
namespace {

// Processes that share an index file insert into one tag at the same time:
// every key arrives, and the tree holds.
class IndexPageShared : public ::testing::TestWithParam<const char*> {};

TEST_P(IndexPageShared, ConcurrentInsertsFromSeveralProcesses) {
  const std::string name = GetParam();
  std::string path;
  TempDir keep;
  {
    IndexedTable t({{"NAME", ftString, 20, 0}}, "t" + ExtractFileExt(name));
    t.index().AddTag("NAME", "BYNAME", 0);
    // The index is closed before its bytes are copied, so the copy starts from a finished file
    // that no other handle has open.
    t.CloseIndex();
    path = keep.File(name);
    WriteFileBytes(path, ReadFileBytes(t.index_path()));
  }
  constexpr int kProcesses = 3;
  constexpr int kKeysEach = 300;
  std::vector<pid_t> children;
  for (int p = 0; p < kProcesses; ++p) {
    const pid_t pid = fork();
    ASSERT_GE(pid, 0);
    // The child opens the file itself, after the fork, so it shares no file handle or offset with
    // the others. Exceptions are caught here, as one that escaped would carry on into the test
    // runner's copy in the child.
    if (pid == 0) {
      int status = 0;
      try {
        TIndexFile index(nullptr, path);
        index.SetMode(pmReadWriteOpen);
        index.Open();
        index.PointAtTag(0);
        // The processes overlap in keys but not in records. Key(1) comes from process 0 at i = 143
        // and from process 1 at i = 0, while the record numbers run 1 to 300, 301 to 600 and 601
        // to 900.
        for (int i = 0; i < kKeysEach; ++i) InsertKey(index, Key((i * 7 + p) % 1000), p * kKeysEach + i + 1);
        index.Close();
      } catch (const std::exception& error) {
        std::fprintf(stderr, "process %d: %s\n", p, error.what());
        status = 1;
      } catch (...) {
        status = 1;
      }
      // Leaves without running destructors or exit handlers, so the child does not clean up
      // objects such as keep that the parent still needs.
      _exit(status);
    }
    children.push_back(pid);
  }
  // All children must have finished before the file is read. One killed by a signal counts as a
  // failure too.
  for (pid_t pid : children) {
    int status = 0;
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  }
  TIndexFile index(nullptr, path);
  index.SetMode(pmReadOnly);
  index.Open();
  index.PointAtTag(0);
  const std::vector<IndexEntry> entries = TagEntries(index);
  EXPECT_EQ(entries.size(), static_cast<size_t>(kProcesses * kKeysEach));
  std::vector<int32_t> records;
  for (const IndexEntry& e : entries) records.push_back(e.rec_no);
  std::sort(records.begin(), records.end());
  // Together with the count of 900 this shows that no entry was lost or listed twice, whatever the
  // order in which the processes got their turns.
  for (int i = 0; i < kProcesses * kKeysEach; ++i) ASSERT_EQ(records[static_cast<size_t>(i)], i + 1);
}

// Two handles of one file take turns: each change starts from what the
// other wrote last, never from the copy a handle kept of its own last write.
TEST_P(IndexPageShared, HandlesTakingTurnsSeeEachOthersChanges) {
  const std::string name = GetParam();
  IndexedTable t({{"NAME", ftString, 20, 0}}, "t" + ExtractFileExt(name));
  t.index().AddTag("NAME", "BYNAME", 0);
  t.CloseIndex();
  std::vector<std::unique_ptr<TIndexFile>> handles;
  // Both handles stay open through all the turns, so each holds pages from before the other's
  // latest change.
  for (int h = 0; h < 2; ++h) {
    handles.push_back(std::make_unique<TIndexFile>(nullptr, t.index_path()));
    handles.back()->SetMode(pmReadWriteOpen);
    handles.back()->Open();
    handles.back()->PointAtTag(0);
  }
  constexpr int kTurns = 120;  // enough for splits and a second level
  // The keys rise, so an insert goes to the end of the tree, just where the other handle wrote
  // last. Starting from an old copy would lose that entry.
  for (int i = 0; i < kTurns; ++i) InsertKey(*handles[static_cast<size_t>(i % 2)], Key(i), i + 1);
  for (auto& handle : handles) handle->Close();
  TIndexFile index(nullptr, t.index_path());
  index.SetMode(pmReadOnly);
  index.Open();
  index.PointAtTag(0);
  std::vector<IndexEntry> expected;
  for (int i = 0; i < kTurns; ++i) expected.push_back({i + 1, Key(i)});
  // The keys are all different, so the order is fixed and the entries can be compared without
  // sorting.
  EXPECT_EQ(TagEntries(index), expected);
}

INSTANTIATE_TEST_SUITE_P(Kinds, IndexPageShared, ::testing::Values("shared.mdx", "shared.ndx"),
                         [](const auto& param_info) {
                           return std::string(param_info.index == 0 ? "Multiple" : "Single");
                         });

}  // namespace
}  // namespace pagorix::testing

namespace pagorix::testing {
namespace {

// Keys of 4 bytes: 127 entries of 8 bytes fill a node to its last byte, so
// no slot follows the last entry of a full leaf.
TEST(IndexPageFullNode, LeavesThatEndAtTheNodesEnd) {
  IndexedTable t({{"CODE", ftString, 4, 0}});
  t.index().AddTag("CODE", "BYCODE", 0);
  ASSERT_EQ(t.index().MaxEntries(), 127);
  auto code = [](int n) {
    char text[8];
    std::snprintf(text, sizeof text, "%04d", n);
    return std::string(text, 4);
  };
  // The even codes 0000 to 0252 fill the leaf exactly. The reopening that follows makes the full
  // node come from the file.
  for (int i = 0; i < 127; ++i) InsertKey(t.index(), code(i * 2), i + 1);
  t.ReopenIndex();
  t.index().SelectTag(0);
  EXPECT_EQ(t.index().RootPage()->ChildPage(), nullptr);
  EXPECT_EQ(t.index().RootPage()->EntryCount(), 127);
  // Code 0100 was inserted at i = 50, hence record 51.
  ASSERT_TRUE(DeleteKey(t.index(), code(100), 51));
  InsertKey(t.index(), code(101), 200);  // full again
  // Code 0253 is greater than all the others, so the new entry belongs after the last one, where
  // the full leaf has no slot.
  InsertKey(t.index(), code(253), 201);  // splits
  ASSERT_EQ(CheckSelectedTag(t.index()), "");
  t.ReopenIndex();
  t.index().SelectTag(0);
  // 127 entries less one, plus two, make 128, one more than a leaf can hold.
  EXPECT_EQ(TagEntries(t.index()).size(), 128u);
  EXPECT_EQ(CheckTag(t.index(), 0).depth, 2);
}

}  // namespace
}  // namespace pagorix::testing

namespace pagorix::testing {
namespace {

// A tree that is no tree: every entry of the root and of its first child
// names one child, so a walk would pass the one leaf 42 x 42 times. The
// cursor's walk ends with an error once it has passed more entries than
// the file can hold, instead of showing them all (or, deeper, for ever).
TEST(IndexPageDamage, AWalkOfATreeThatIsNoTreeEndsWithAnError) {
  IndexedTable t({{"NAME", ftString, 20, 0}});
  t.index().AddTag("NAME", "BYNAME", 0);
  for (int i = 0; i < 900; ++i) InsertKey(t.index(), Key(i), i + 1);
  ASSERT_EQ(CheckTag(t.index(), 0).depth, 3);
  t.CloseIndex();
  std::vector<uint8_t> bytes = ReadFileBytes(t.index_path());
  const auto load = [&](size_t at) { return static_cast<uint32_t>(bytes[at] | bytes[at + 1] << 8 | bytes[at + 2] << 16); };
  const auto store = [&](size_t at, uint32_t v) {
    for (int i = 0; i < 4; ++i) bytes[at + static_cast<size_t>(i)] = static_cast<uint8_t>(v >> (8 * i));
  };
  const size_t root = load(load(544) * 512) * 512;
  const uint32_t middle = load(root + 8);
  const uint32_t leaf = load(middle * 512 + 8);
  for (const auto& [node, child] : {std::pair{root, middle}, std::pair{size_t{middle} * 512, leaf}}) {
    store(node, 41);
    for (size_t i = 0; i <= 41; ++i) store(node + 8 + 24 * i, child);
  }
  WriteFileBytes(t.index_path(), bytes);
  t.ReopenIndex(pmReadOnly);
  t.index().PointAtTag(0);
  EXPECT_FALSE(CheckTag(t.index(), 0).ok);
  TIndexCursor cursor(t.index());
  cursor.MoveFirst();
  int steps = 0;
  try {
    while (cursor.MoveNext()) ++steps;
    FAIL() << "the walk ended after " << steps << " steps without an error";
  } catch (const EDbfError& error) {
    EXPECT_NE(std::string(error.what()).find("passes more entries than the file can hold"), std::string::npos)
        << error.what();
  }
  EXPECT_LT(steps, 42 * 42 * 21);
}

}  // namespace
}  // namespace pagorix::testing
