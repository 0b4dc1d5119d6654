// An index file that another process cuts while a shared read-write handle
// reads it through its view (truncated to half, then given its bytes back,
// the same file all along) gives that handle errors, never a signal: a page
// past the new end reads short, a walk that meets one fails with an error,
// and once the bytes are back the handle reads them again. And a change of
// a shared single-index file that fails cuts nothing off the file that
// other handles may be reading.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <stdexcept>
#include <string>
#include <vector>

#include "dbf/Dbf_IdxCur.h"
#include "dbf/Dbf_IdxFile.h"
#include "dbf/Dbf_PgFile.h"
#include "support/index_support.h"
#include "support/temp_dir.h"
#include "support/write_faults.h"

namespace pagorix::testing {
namespace {

using namespace dbf;
using dataset::ftString;

// Cuts `path` to `length` bytes and gives it `bytes` back, through a
// descriptor of its own that takes no lock, as another program would.
void CutTo(const std::string& path, off_t length) { ASSERT_EQ(::truncate(path.c_str(), length), 0); }
void WriteBack(const std::string& path, const std::vector<uint8_t>& bytes) {
  const int fd = ::open(path.c_str(), O_WRONLY);
  ASSERT_GE(fd, 0);
  ASSERT_EQ(::pwrite(fd, bytes.data(), bytes.size(), 0), static_cast<ssize_t>(bytes.size()));
  ::close(fd);
}

// What a death test's child reports: 0 when every expectation held.
[[noreturn]] void ExitWith(bool held) { std::_Exit(held ? 0 : 1); }

TEST(CutIndexFile, APageThatTheFileNoLongerReachesReadsShortThroughTheView) {
  TempDir dir;
  const std::string path = dir.File("pages.bin");
  std::vector<uint8_t> bytes(8 * 1024);
  for (size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<uint8_t>(i * 7 + 1);
  WriteFileBytes(path, bytes);
  EXPECT_EXIT(
      {
        TPagedFile file(path);
        file.SetReadsThroughView(true);
        file.SetPagesAfterHeader(false);
        file.SetRecordSize(1024);
        file.SetMode(pmReadWriteOpen);
        file.OpenFile();
        bool held = file.ReadsThroughView();
        std::vector<uint8_t> page(1024);
        {
          // The size is asked for once in the scope, before the cut.
          TPagedFile::CountScope scope(file);
          held = held && file.RecordCount() == 8;
          CutTo(path, 4096);
          held = held && file.ReadRecord(6, page) == 0;
          held = held && file.ReadRecord(2, page) == 1024 && page[0] == bytes[2048];
          WriteBack(path, bytes);
        }
        held = held && file.ReadRecord(6, page) == 1024 && page[5] == bytes[6 * 1024 + 5];
        ExitWith(held);
      },
      ::testing::ExitedWithCode(0), "");
}

TEST(CutIndexFile, AWalkWhoseFileIsCutUnderItFailsAndThenWalksItWhole) {
  IndexedTable t({{"NAME", ftString, 20, 0}}, "t.mdx");
  t.index().AddTag("NAME", "BYNAME", 0);
  constexpr int kKeys = 3000;
  for (int n = 0; n < kKeys; ++n) InsertKey(t.index(), NumberedKey(n), n + 1);
  t.CloseIndex();
  const std::string path = t.dir().File("shared.mdx");
  const std::vector<uint8_t> bytes = ReadFileBytes(t.index_path());
  WriteFileBytes(path, bytes);
  EXPECT_EXIT(
      {
        TIndexFile index(nullptr, path);
        index.SetMode(pmReadWriteOpen);
        index.Open();
        index.PointAtTag(0);
        bool held = index.ReadsThroughView();
        TIndexCursor cursor(index);
        const auto walk = [&] {
          int keys = 0;
          cursor.MoveFirst();
          while (cursor.MoveNext() && keys <= kKeys) ++keys;
          return keys;
        };
        bool failed = false;
        {
          // A step of the walk, after the size was asked for under the lock.
          TTreeLock step(index, TTreeLock::kRead);
          CutTo(path, static_cast<off_t>(bytes.size() / 2));
          try {
            walk();
          } catch (const std::exception&) {
            failed = true;
          }
          WriteBack(path, bytes);
        }
        held = held && failed;
        held = held && walk() == kKeys;
        ExitWith(held);
      },
      ::testing::ExitedWithCode(0), "");
}

TEST(CutIndexFile, AFailedChangeOfASharedSingleIndexFileKeepsItsLength) {
  // 20-byte keys: 18 to a node of a single-index file. The next key splits
  // the root leaf, then a leaf below the root, then grows the tree again.
  for (const int keys : {18, 36, 170}) {
    IndexedTable t({{"NAME", ftString, 20, 0}}, "t.ndx");
    t.index().AddTag("NAME", "BYNAME", 0);
    for (int n = 0; n < keys; ++n) InsertKey(t.index(), NumberedKey(2 * n), 2 * n + 1);
    t.CloseIndex();
    TempDir copy;
    copy.SkipIndexCheck("its keys are put in by hand");
    const std::string path = copy.File("shared.ndx");
    WriteFileBytes(path, ReadFileBytes(t.index_path()));
    TIndexFile index(nullptr, path);
    index.SetMode(pmReadWriteOpen);
    index.Open();
    index.PointAtTag(0);
    const std::vector<IndexEntry> before = TagEntries(index);
    for (long nth = 1;; ++nth) {
      SCOPED_TRACE(std::to_string(keys) + " keys, write " + std::to_string(nth) + " fails");
      WriteFault fault(nth);
      bool failed = false;
      try {
        InsertKey(index, NumberedKey(2 * keys + 1), 2 * keys + 2);
      } catch (const std::exception&) {
        failed = true;
      }
      if (!fault.Struck()) {
        ASSERT_FALSE(failed);
        ASSERT_GT(nth, 2);
        break;
      }
      ASSERT_TRUE(failed);
      EXPECT_GE(static_cast<long long>(index.FileSize()), fault.FileSizeAtStrike())
          << "the file is not cut below the length another handle may have learnt";
      EXPECT_EQ(TagEntries(index), before);
      EXPECT_EQ(CheckSelectedTag(index), "");
    }
    index.Close();
  }
}

}  // namespace
}  // namespace pagorix::testing
