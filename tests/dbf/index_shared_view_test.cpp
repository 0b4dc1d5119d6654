// Shared handles of one index file read its nodes through their view of
// the file, from the lock of the tag's tree: a handle whose path holds
// nodes that another process then changes (splits, a root grown twice,
// entries removed, the file grown past the size the handle knew) finds
// every key as the other left it, walks them in order, and changes the tree
// from what the other wrote, never from its own copies; and a reader waits
// while another handle changes the tree, then sees the change whole.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <functional>
#include <ostream>
#include <set>
#include <stdexcept>
#include <thread>

#include "dbf/Dbf_IdxCur.h"
#include "dbf/Dbf_IdxFile.h"
#include "support/index_support.h"

namespace pagorix::testing {
namespace {

using namespace dbf;
using dataset::ftString;

std::string Key(int n) { return NumberedKey(n); }

// A copy of an empty index file with the tag BYNAME (`name` gives its kind),
// outside the folder's check: its keys are put in by hand.
class SharedIndexFile {
 public:
  explicit SharedIndexFile(const std::string& name) : path_(dir_.File(name)) {
    IndexedTable t({{"NAME", ftString, 20, 0}}, "t" + ExtractFileExt(name));
    t.index().AddTag("NAME", "BYNAME", 0);
    t.CloseIndex();
    WriteFileBytes(path_, ReadFileBytes(t.index_path()));
  }
  std::unique_ptr<TIndexFile> Open(TPagedFileMode mode) const {
    auto index = std::make_unique<TIndexFile>(nullptr, path_);
    index->SetMode(mode);
    index->Open();
    index->PointAtTag(0);
    return index;
  }
  const std::string& path() const { return path_; }

 private:
  TempDir dir_;
  std::string path_;
};

bool Seek(TIndexCursor& cursor, const std::string& key) {
  return cursor.SeekKey(reinterpret_cast<const uint8_t*>(key.c_str()), smExact);
}

// The keys from the first to the last entry, stepped by the cursor.
std::vector<std::string> WalkedKeys(TIndexCursor& cursor, const TIndexFile& index) {
  std::vector<std::string> keys;
  cursor.MoveFirst();
  while (cursor.MoveNext() && keys.size() < 100000) {
    const uint8_t* key = cursor.CurrentKey();
    keys.emplace_back(reinterpret_cast<const char*>(key), static_cast<size_t>(index.KeyLength()));
  }
  return keys;
}

struct ViewCase {
  const char* file;
  TPagedFileMode reader_mode;
  const char* name;
  friend void PrintTo(const ViewCase& c, std::ostream* out) { *out << c.name; }
};

// Runs `change` on a handle of its own in a child process.
void InAnotherProcess(const SharedIndexFile& file, const std::function<void(TIndexFile&)>& change) {
  const pid_t pid = fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    int status = 0;
    try {
      auto other = file.Open(pmReadWriteOpen);
      change(*other);
      other->Close();
    } catch (...) {
      status = 1;
    }
    _exit(status);
  }
  int status = 0;
  ASSERT_EQ(waitpid(pid, &status, 0), pid);
  ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "the other process failed";
}

class IndexSharedView : public ::testing::TestWithParam<ViewCase> {
 protected:
  // Every key of `expected` is found at its record (n + 1), no other key
  // of 0..limit is, and a walk of the tag gives them in order.
  void ExpectKeys(TIndexCursor& cursor, const TIndexFile& index, const std::set<int>& expected, int limit) {
    for (int n = 0; n < limit; ++n) {
      const bool listed = expected.count(n) == 1;
      ASSERT_EQ(Seek(cursor, Key(n)), listed) << Key(n);
      if (listed) {
        ASSERT_EQ(cursor.GetRecordNumber(), n + 1) << Key(n);
      }
    }
    std::vector<std::string> keys;
    for (int n : expected) keys.push_back(Key(n));
    EXPECT_EQ(WalkedKeys(cursor, index), keys);
  }
};

TEST_P(IndexSharedView, AnotherProcessChangesTheNodesOfThisHandlesPath) {
  const ViewCase& c = GetParam();
  SharedIndexFile file(c.file);
  std::set<int> expected;
  {
    auto writer = file.Open(pmReadWriteOpen);
    for (int n = 0; n < 1200; n += 2) {
      InsertKey(*writer, Key(n), n + 1);
      expected.insert(n);
    }
  }
  // This handle stands in the middle of a tree of two or three levels: its
  // path holds the root, the inner nodes and the leaf of Key(600).
  auto handle = file.Open(c.reader_mode);
  EXPECT_EQ(handle->ReadsThroughView(), c.reader_mode == pmReadWriteOpen) << "read-only handles read with system calls";
  TIndexCursor cursor(*handle);
  ASSERT_TRUE(Seek(cursor, Key(600)));

  // Another process changes those very nodes in place: keys come into the
  // leaf and go from it, the tree keeps its root.
  InAnotherProcess(file, [](TIndexFile& other) {
    for (int n : {601, 603, 597}) InsertKey(other, Key(n), n + 1);
    if (!DeleteKey(other, Key(598), 599) || !DeleteKey(other, Key(600), 601)) throw std::runtime_error("delete");
  });
  for (int n : {601, 603, 597}) expected.insert(n);
  for (int n : {598, 600}) expected.erase(n);
  // The first seek goes down the very path the handle holds.
  ASSERT_TRUE(Seek(cursor, Key(601)));
  EXPECT_EQ(cursor.GetRecordNumber(), 602);
  ExpectKeys(cursor, *handle, expected, 1300);

  // Then it splits leaves and inner nodes all over, grows the root and the
  // file past the size this handle knew, and empties a stretch of leaves.
  const int64_t known = handle->KnownFileSize();
  InAnotherProcess(file, [](TIndexFile& other) {
    for (int n = 1; n < 4000; n += 2)
      if (n > 1200) InsertKey(other, Key(n), n + 1);
    for (int n = 200; n < 400; n += 2)
      if (!DeleteKey(other, Key(n), n + 1)) throw std::runtime_error("delete");
  });
  for (int n = 1201; n < 4000; n += 2) expected.insert(n);
  for (int n = 200; n < 400; n += 2) expected.erase(n);
  ExpectKeys(cursor, *handle, expected, 4100);
  EXPECT_GT(handle->KnownFileSize(), known) << "the handle learnt the size the other process left";

  if (c.reader_mode == pmReadWriteOpen) {
    // Changes of this handle start from the other's nodes: none of its own
    // older copies comes back.
    for (int n = 4001; n < 4400; n += 2) {
      InsertKey(*handle, Key(n), n + 1);
      expected.insert(n);
    }
    ASSERT_TRUE(DeleteKey(*handle, Key(601), 602));
    expected.erase(601);
  }
  handle->Close();
  auto check = file.Open(pmReadOnly);
  EXPECT_EQ(CheckSelectedTag(*check), "");
  std::vector<IndexEntry> entries;
  for (int n : expected) entries.push_back({n + 1, Key(n)});
  EXPECT_EQ(TagEntries(*check), entries);
}

// A seek waits while another handle changes the tree (locks belong to
// handles: two handles of one process lock against each other as two
// processes do), and then finds what the change made.
TEST_P(IndexSharedView, AReaderWaitsForAChangeAndThenSeesItWhole) {
  const ViewCase& c = GetParam();
  SharedIndexFile file(c.file);
  auto writer = file.Open(pmReadWriteOpen);
  for (int i = 0; i < 100; ++i) InsertKey(*writer, Key(2 * i), 2 * i + 1);
  auto reader = file.Open(c.reader_mode);
  TIndexCursor cursor(*reader);
  ASSERT_TRUE(Seek(cursor, Key(10)));

  std::atomic<bool> finished = false;
  bool found = false;
  std::thread seek;
  {
    TTreeLock change(*writer, TTreeLock::kChange);
    seek = std::thread([&] {
      found = Seek(cursor, Key(101));
      finished = true;
    });
    // The writer's change: a split of the leaf the reader stands on.
    for (int i = 0; i < 60; ++i) InsertKey(*writer, Key(2 * i + 1), 2 * i + 2);
    std::this_thread::sleep_for(std::chrono::milliseconds(30));
    EXPECT_FALSE(finished) << "the seek waits while the tree changes";
  }
  seek.join();
  EXPECT_TRUE(found);
  EXPECT_EQ(cursor.GetRecordNumber(), 102);
}

INSTANTIATE_TEST_SUITE_P(Kinds, IndexSharedView,
                         ::testing::Values(ViewCase{"shared.mdx", pmReadWriteOpen, "MultipleReadWrite"},
                                           ViewCase{"shared.mdx", pmReadOnly, "MultipleReadOnly"},
                                           ViewCase{"shared.ndx", pmReadWriteOpen, "SingleReadWrite"},
                                           ViewCase{"shared.ndx", pmReadOnly, "SingleReadOnly"}),
                         [](const auto& param_info) { return std::string(param_info.param.name); });

}  // namespace
}  // namespace pagorix::testing
