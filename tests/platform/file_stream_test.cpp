// File streams: the view of a file shows what every handle writes, and
// shared locks admit each other but no exclusive lock of another handle.
#include "platform/file_stream.h"

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "support/temp_dir.h"

namespace pagorix::platform {
namespace {

// The span leaves out the terminating zero and does not own the text, so the literal must outlive
// it. Test data cannot contain a zero byte, as strlen would stop there.
std::span<const uint8_t> Bytes(const char* text) {
  return {reinterpret_cast<const uint8_t*>(text), std::strlen(text)};
}

// kDenyNone lets several handles have the same path open at once, which both tests depend on.
std::unique_ptr<FileStream> OpenFile(const std::string& path, FileAccess access = FileAccess::kReadWrite) {
  return FileStream::Open(path, access, FileShare::kDenyNone);
}

TEST(FileStreamView, ShowsTheWritesOfEveryHandleAndTheFileAsItGrows) {
  testing::TempDir dir;
  const std::string path = dir.File("view.bin");
  FileStream::CreateEmpty(path);
  auto reader = OpenFile(path, FileAccess::kRead);
  auto writer = OpenFile(path);
  writer->WriteAt(Bytes("first"), 0);
  const uint8_t* view = reader->View();
  ASSERT_NE(view, nullptr);
  EXPECT_EQ(std::memcmp(view, "first", 5), 0);
  writer->WriteAt(Bytes("FI"), 0);
  EXPECT_EQ(std::memcmp(view, "FIrst", 5), 0) << "another handle's write shows at once";
  // Past the size the view was made at: the same view shows the new bytes.
  writer->WriteAt(Bytes("far"), 70000);
  // 70000 plus three bytes makes 70003. Asserted first so that the comparison below does not read
  // past the end of the file.
  ASSERT_EQ(reader->Size(), 70003);
  EXPECT_EQ(std::memcmp(view + 70000, "far", 3), 0);
  EXPECT_EQ(reader->View(), view) << "one view for the handle's life";
}

TEST(FileStreamLocks, SharedLocksAdmitEachOtherButNoExclusiveOne) {
  testing::TempDir dir;
  const std::string path = dir.File("locks.bin");
  FileStream::CreateEmpty(path);
  auto a = OpenFile(path), b = OpenFile(path), c = OpenFile(path);
  EXPECT_EQ(a->TryLockShared(100, 10), LockOutcome::kLocked);
  // Arguments are offset and length, so 100-109 and 105-114 overlap at 105-109; this succeeds only
  // because both locks are shared.
  EXPECT_EQ(b->TryLockShared(105, 10), LockOutcome::kLocked);
  EXPECT_EQ(c->TryLock(100, 1), LockOutcome::kBusy);
  EXPECT_EQ(a->TryLock(100, 10), LockOutcome::kBusy) << "raising a shared lock waits for the others";
  EXPECT_TRUE(b->Unlock(105, 10));
  EXPECT_EQ(a->TryLock(100, 10), LockOutcome::kLocked) << "raised in place once alone";
  // Byte 100 lies in the range a now holds exclusively, so even a shared request is refused.
  EXPECT_EQ(b->TryLockShared(100, 1), LockOutcome::kBusy);
  EXPECT_EQ(a->TryLockShared(100, 10), LockOutcome::kLocked) << "lowered again";
  EXPECT_EQ(b->TryLockShared(100, 1), LockOutcome::kLocked);
  EXPECT_TRUE(a->Unlock(100, 10));
  EXPECT_TRUE(b->Unlock(100, 1));
  // Both a and b held byte 100, so this needs the two unlocks above.
  EXPECT_EQ(c->TryLock(100, 10), LockOutcome::kLocked);
}

}  // namespace
}  // namespace pagorix::platform
