// Shared access: byte-range locks between processes and between handles of
// one process, the emulated share modes, and reads that wait for page locks.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <set>
#include <thread>

#include "dbf/Dbf_DbfFile.h"
#include "dbf/Dbf_Str.h"
#include "platform/file_stream.h"
#include "support/table_support.h"
#include "support/temp_dir.h"

namespace pagorix::dbf {
namespace {

using namespace dataset;
using testing::TempDir;

// Runs `body` in a child process; the child's exit status is its result.
pid_t Spawn(const std::function<int()>& body) {
  // The child gets a copy of the whole test program, so a failed EXPECT or an exception in it
  // would never reach the parent's test result. Outcomes therefore travel as exit statuses: 3 for
  // an escaped exception, other numbers as each body chooses. Catching everything also keeps the
  // child from unwinding into its copy of the test and running on as a second test program.
  const pid_t pid = fork();
  if (pid == 0) {
    int status = 1;
    try {
      status = body();
    } catch (...) {
      status = 3;
    }
    // _exit ends the child without unwinding the stack or running exit handlers, so its copy of
    // the fixture never destroys the TempDir the parent still uses.
    _exit(status);
  }
  return pid;
}

int Wait(pid_t pid) {
  int status = 0;
  waitpid(pid, &status, 0);
  // A child killed by a signal gives -1, which no exit status (0 to 255) can equal.
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// A one-byte message over a pipe, to step two processes in turn.
class Signal {
 public:
  Signal() { EXPECT_EQ(pipe(fds_), 0); }
  ~Signal() {
    close(fds_[0]);
    close(fds_[1]);
  }
  void Send() { EXPECT_EQ(write(fds_[1], "x", 1), 1); }
  // Blocks until a byte arrives and consumes it, so one Send releases one Receive. A Signal must
  // exist before Spawn, for both processes to hold the same pipe.
  bool Receive() {
    char c;
    return read(fds_[0], &c, 1) == 1;
  }

 private:
  int fds_[2];
};

// Gives each test a fresh, empty table with two integer fields, addressed by index: 0 is WRITER, 1
// is SEQ. A handle from Open holds its share mode and locks until it is destroyed, so the scopes
// and resets in the tests decide who has the table open.
class SharedAccessTest : public ::testing::Test {
 protected:
  void SetUp() override {
    path_ = dir_.File("shared.dbf");
    testing::CreateTable(path_, dlBase4, {{"WRITER", ftInteger, 0, 0}, {"SEQ", ftInteger, 0, 0}});
  }

  std::unique_ptr<TDbfFile> Open(TPagedFileMode mode) {
    auto table = std::make_unique<TDbfFile>(path_);
    table->SetMode(mode);
    table->Open();
    return table;
  }

  static void SetInt(TDbfFile& table, int field, std::vector<uint8_t>& record, int32_t value) {
    table.EncodeField(field, ftInteger, record, std::span(reinterpret_cast<const uint8_t*>(&value), 4));
  }
  // Starts at -1, which no test stores, so a decode that leaves the buffer untouched does not pass
  // for a stored 0.
  static int32_t GetInt(TDbfFile& table, int field, const std::vector<uint8_t>& record) {
    int32_t value = -1;
    table.DecodeField(field, ftInteger, record, std::span(reinterpret_cast<uint8_t*>(&value), 4));
    return value;
  }

  // SEQ equals the record number in a table that was empty: record 5 holds 5 until a test edits
  // it. The handle closes on return, so it does not count as another writer afterwards.
  void AppendRecords(int count) {
    auto table = Open(pmReadWriteOpen);
    std::vector<uint8_t> record(static_cast<size_t>(table->RecordSize()));
    for (int i = 1; i <= count; ++i) {
      table->BlankRecord(record);
      SetInt(*table, 0, record, 0);
      SetInt(*table, 1, record, i);
      table->AppendRecord(record);
    }
    table->WriteHeader();
  }

  TempDir dir_;
  std::string path_;
};

TEST_F(SharedAccessTest, ConcurrentAppendsLoseNothing) {
  constexpr int kWriters = 3, kEach = 150;
  Signal start;
  std::vector<pid_t> children;
  for (int writer = 1; writer <= kWriters; ++writer) {
    children.push_back(Spawn([&, writer] {
      // Opened after the fork, so each writer has a handle of its own rather than one inherited
      // from the parent. A handle opened while the table was empty must still append behind the
      // records the others have added since.
      auto table = Open(pmReadWriteOpen);
      std::vector<uint8_t> record(static_cast<size_t>(table->RecordSize()));
      if (!start.Receive()) return 4;
      for (int i = 1; i <= kEach; ++i) {
        table->BlankRecord(record);
        SetInt(*table, 0, record, writer);
        SetInt(*table, 1, record, i);
        if (!table->AppendRecord(record)) return 5;
      }
      table->WriteHeader();
      return 0;
    }));
  }
  // Sent only after all the forks, one byte for each writer, so that the appends overlap.
  for (int i = 0; i < kWriters; ++i) start.Send();
  for (pid_t child : children) EXPECT_EQ(Wait(child), 0);

  auto table = Open(pmReadOnly);
  ASSERT_EQ(table->RecordCount(), kWriters * kEach);
  // Bytes 4 to 7 of a DBF header hold the record count, low byte first; here 3 * 150 = 450.
  EXPECT_EQ(LoadLE32(table->HeaderImage().data() + 4), static_cast<uint32_t>(kWriters * kEach));
  // A set drops repeated pairs: had two writers been given the same record number, one (writer,
  // sequence) pair would be missing and the size would fall below 450.
  std::set<std::pair<int, int>> seen;
  std::vector<uint8_t> record(static_cast<size_t>(table->RecordSize()));
  for (int n = 1; n <= table->RecordCount(); ++n) {
    ASSERT_EQ(table->ReadRecord(n, record), table->RecordSize());
    EXPECT_EQ(record[0], ' ');
    seen.insert({GetInt(*table, 0, record), GetInt(*table, 1, record)});
  }
  EXPECT_EQ(seen.size(), static_cast<size_t>(kWriters * kEach)) << "every record of every writer, once";
}

TEST_F(SharedAccessTest, EditLockHoldsOnlyItsRecord) {
  AppendRecords(8);
  Signal locked, done;
  const pid_t editor = Spawn([&] {
    auto table = Open(pmReadWriteOpen);
    std::vector<uint8_t> record(static_cast<size_t>(table->RecordSize()));
    table->LockRecordForEdit(5, record);
    // The 500 exists only in the child's buffer until PostEdit, so the parent must still read 5 in
    // the meantime.
    SetInt(*table, 1, record, 500);
    locked.Send();
    if (!done.Receive()) return 4;
    return table->PostEdit(5, record) ? 0 : 5;
  });
  ASSERT_TRUE(locked.Receive());

  auto table = Open(pmReadWriteOpen);
  std::vector<uint8_t> record(static_cast<size_t>(table->RecordSize()));
  const auto started = std::chrono::steady_clock::now();
  try {
    table->LockRecordForEdit(5, record);
    FAIL() << "record 5 locked twice";
  } catch (const EDbfError& error) {
    EXPECT_STREQ(error.what(), str::kRecordLocked);
  }
  EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::milliseconds(500)) << "no waiting";
  // The neighbouring record can be locked and posted while the other process still holds record 5.
  table->LockRecordForEdit(6, record);
  SetInt(*table, 1, record, 600);
  EXPECT_TRUE(table->PostEdit(6, record));
  ASSERT_EQ(table->ReadRecord(5, record), table->RecordSize());
  EXPECT_EQ(GetInt(*table, 1, record), 5) << "the locked record reads as it is in the file";

  done.Send();
  // The child posts before it exits, so waiting for it guarantees that the 500 is in the file.
  // Record 6 is read again to show that this post left the neighbour's 600 alone.
  EXPECT_EQ(Wait(editor), 0);
  table->ReadRecord(5, record);
  EXPECT_EQ(GetInt(*table, 1, record), 500);
  table->ReadRecord(6, record);
  EXPECT_EQ(GetInt(*table, 1, record), 600);
}

// Two handles edit one record in turns: each edit starts from what the
// other posted, not from the copy a handle kept of its own last write.
TEST_F(SharedAccessTest, EditsInTurnStartFromTheOtherHandlesPost) {
  AppendRecords(4);
  auto first = Open(pmReadWriteOpen);
  auto second = Open(pmReadWriteOpen);
  std::vector<uint8_t> record(static_cast<size_t>(first->RecordSize()));
  first->LockRecordForEdit(3, record);
  SetInt(*first, 1, record, 30);
  ASSERT_TRUE(first->PostEdit(3, record));
  second->LockRecordForEdit(3, record);
  EXPECT_EQ(GetInt(*second, 1, record), 30);
  SetInt(*second, 1, record, 31);
  ASSERT_TRUE(second->PostEdit(3, record));
  first->LockRecordForEdit(3, record);
  EXPECT_EQ(GetInt(*first, 1, record), 31);
  ASSERT_TRUE(first->PostEdit(3, record));
}

TEST_F(SharedAccessTest, OpenModesCombineAsShareModesDo) {
  // Read-only openers combine with every mode they are paired with, even exclusive, and two
  // pmReadWriteOpen handles coexist. An exclusive opener and a writer refuse each other whichever
  // comes first. No case admits pmExclusiveCreate, so the table from SetUp serves them all.
  const struct {
    TPagedFileMode first, second;
    bool admitted;
  } cases[] = {
      {pmExclusiveOpen, pmReadOnly, true},       {pmExclusiveOpen, pmReadWriteOpen, false},
      {pmExclusiveOpen, pmExclusiveOpen, false}, {pmReadWriteOpen, pmExclusiveOpen, false},
      {pmReadWriteOpen, pmReadWriteOpen, true},  {pmReadWriteOpen, pmReadOnly, true},
      {pmReadOnly, pmExclusiveOpen, true},       {pmReadOnly, pmReadOnly, true},
      {pmReadOnly, pmReadWriteOpen, true},       {pmExclusiveOpen, pmExclusiveCreate, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::Message() << "first " << c.first << ", second " << c.second);
    auto first = Open(c.first);
    // The second opener is another process, and also another handle here.
    const pid_t child = Spawn([&] {
      // Only EFileError counts as a refusal (7); any other exception ends as Spawn's 3 and fails
      // the comparison. The temporary handle closes again at the end of its statement.
      try {
        Open(c.second);
        return 0;
      } catch (const EFileError&) {
        return 7;
      }
    });
    EXPECT_EQ(Wait(child), c.admitted ? 0 : 7);
    // Classic POSIX record locks never conflict within one process, so a refusal seen by the child
    // does not prove one between two handles here.
    if (c.admitted) {
      EXPECT_NO_THROW(Open(c.second));
    } else {
      EXPECT_THROW(Open(c.second), EFileError);
    }
  }
  // The table is intact after all the refused opens.
  EXPECT_EQ(Open(pmReadOnly)->FieldDefs().Count(), 2);
}

TEST_F(SharedAccessTest, ExclusiveTablesTakeNoLocks) {
  AppendRecords(2);
  auto table = Open(pmExclusiveOpen);
  // LockPage reports success without locking anything. The probe has to be a separate handle,
  // because LockedByOther asks about locks that others hold.
  EXPECT_TRUE(table->LockPage(1, false));
  EXPECT_TRUE(table->LockPage(0, true));
  auto probe = platform::FileStream::Open(path_, platform::FileAccess::kRead, platform::FileShare::kDenyNone);
  EXPECT_FALSE(probe->LockedByOther(kTableLockBase - 1, 1));
  EXPECT_FALSE(probe->LockedByOther(kTableLockBase, 1));
  try {
    Open(pmReadWriteOpen)->RequireExclusiveAccess();
    FAIL() << "a shared table claimed exclusive access";
  } catch (const EFileError&) {
    // refused at open: the exclusive handle denies writers
  }
  EXPECT_NO_THROW(table->RequireExclusiveAccess());
  // With the exclusive handle gone the shared open succeeds, and the refusal now comes from
  // RequireExclusiveAccess itself, as an EDbfError.
  table.reset();
  try {
    Open(pmReadWriteOpen)->RequireExclusiveAccess();
    FAIL() << "a shared table claimed exclusive access";
  } catch (const EDbfError& error) {
    EXPECT_STREQ(error.what(), str::kExclusiveRequired);
  }
}

TEST_F(SharedAccessTest, AcquireExclusiveWaitsForNoOneAndFallsBack) {
  auto table = Open(pmReadWriteOpen);
  {
    auto other = Open(pmReadOnly);
    auto writer = Open(pmReadWriteOpen);
    // A refused upgrade does not throw, so callers must ask IsShared or HasExclusiveAccess what
    // they got.
    table->AcquireExclusive();  // another writer has it open: stays shared
    EXPECT_TRUE(table->IsShared());
    EXPECT_FALSE(table->HasExclusiveAccess());
  }
  // The inner scope has closed the other writer, so the same call now succeeds and shuts out new
  // writers until ReleaseExclusive.
  table->AcquireExclusive();
  EXPECT_FALSE(table->IsShared());
  EXPECT_THROW(Open(pmReadWriteOpen), EFileError);
  table->ReleaseExclusive();
  EXPECT_TRUE(table->IsShared());
  EXPECT_NO_THROW(Open(pmReadWriteOpen));
}

TEST_F(SharedAccessTest, MemoReadsWaitForAPageLock) {
  const std::string memo_path = dir_.File("shared.dbt");
  {
    TDbtFile memo(memo_path, dlBase4, 512);
    memo.SetMode(pmExclusiveCreate);
    memo.SetAutoCreate(true);
    memo.Open();
    // Block 0 asks for a new memo; WriteMemo stores the block it chose, 1, back into the variable.
    // The exclusive handle closes with this scope, or the two shared opens below would be refused.
    int32_t block = 0;
    memo.WriteMemo(block, 0, "first memo");
    ASSERT_EQ(block, 1);
  }
  TDbtFile holder(memo_path, dlBase4, 0), reader(memo_path, dlBase4, 0);
  holder.SetMode(pmReadWriteOpen);
  reader.SetMode(pmReadWriteOpen);
  holder.Open();
  reader.Open();
  ASSERT_TRUE(holder.LockPage(1, false));
  EXPECT_FALSE(reader.LockPage(1, false)) << "the page's own bytes are locked";

  // Atomic because this thread polls it while the reader runs. The memo text is a plain string and
  // may be looked at only after join.
  std::atomic<bool> finished = false;
  std::string memo;
  std::thread read([&] {
    reader.ReadMemo(1, memo);
    finished = true;
  });
  std::this_thread::sleep_for(std::chrono::milliseconds(30));
  EXPECT_FALSE(finished) << "the read waits while the page is locked";
  // The unlock must come before join, which would otherwise wait for a read that is itself waiting
  // for this lock.
  ASSERT_TRUE(holder.UnlockPage(1));
  read.join();
  EXPECT_EQ(memo, "first memo");
}

}  // namespace
}  // namespace pagorix::dbf
