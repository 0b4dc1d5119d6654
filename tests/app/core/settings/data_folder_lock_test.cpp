// One program per data folder: a second program on the same folder (two
// log-ins sharing a home folder have two session folders) ends its start
// before it opens or writes anything, saying who holds the folder; the
// lock goes with its holder however that ends.
#include "app/core/settings/data_folder_lock.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "app/core/core_test_support.h"
#include "platform/host_name.h"

namespace pagorix::app {
namespace {

using testing::At;
using testing::CoreFixture;
using testing::Job;

namespace fs = std::filesystem;

size_t LinesOf(const std::string& path) {
  std::ifstream in(path);
  size_t lines = 0;
  for (std::string line; std::getline(in, line);) ++lines;
  return lines;
}

using DataFolderLockTest = CoreFixture;

TEST_F(DataFolderLockTest, ASecondProgramOnTheDataFolderEndsBeforeTouchingIt) {
  Start();
  const size_t events = LinesOf(DataFile("events.log"));
  const bool had_settings = fs::exists(SettingsPath());
  const auto settings = had_settings ? fs::last_write_time(SettingsPath()) : fs::file_time_type();
  testing::RecordingObserver other_observer;
  TMainCore other(spooler, other_observer, Executable());
  try {
    other.FormCreate();
    FAIL() << "the second program started";
  } catch (const EDataFolderInUse& error) {
    const std::string message = error.what();
    EXPECT_NE(message.find("Программа уже работает с папкой данных " + DataFile("")), std::string::npos) << message;
    EXPECT_NE(message.find("(процесс " + std::to_string(::getpid()) + " на компьютере " + platform::HostName() + ")"),
              std::string::npos)
        << message;
  }
  EXPECT_FALSE(other.Created());
  EXPECT_FALSE(other.Dbf_Main().Active());
  EXPECT_EQ(other.PrinterHandle(), nullptr);
  other.Shutdown();
  EXPECT_EQ(LinesOf(DataFile("events.log")), events) << "the second wrote no event";
  EXPECT_EQ(fs::exists(SettingsPath()), had_settings);
  if (had_settings) {
    EXPECT_EQ(fs::last_write_time(SettingsPath()), settings);
  }
  // The first goes on recording, and the folder is free once it ends.
  spooler.AddJob("P1", Job(1, At(2026, 3, 1, 9, 0)));
  EXPECT_TRUE(ServeUntilRecords(1));
  core->Shutdown();
  TMainCore after(spooler, other_observer, Executable());
  EXPECT_NO_THROW(after.FormCreate());
  EXPECT_TRUE(after.Created());
  after.Shutdown();
}

// A holder killed outright (no clean-up runs) leaves no lock behind.
TEST(DataFolderLock, TheLockOfAProgramThatDiedIsGone) {
  pagorix::testing::TempDir dir;
  const std::string data = dir.File("");
  int ready[2];
  ASSERT_EQ(::pipe(ready), 0);
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    TDataFolderLock lock;
    lock.Take(data);
    const char one = 1;
    [[maybe_unused]] const ssize_t wrote = ::write(ready[1], &one, 1);
    ::pause();
    ::_exit(0);
  }
  char got = 0;
  ASSERT_EQ(::read(ready[0], &got, 1), 1);
  TDataFolderLock lock;
  EXPECT_THROW(lock.Take(data), EDataFolderInUse);
  ::kill(child, SIGKILL);
  ::waitpid(child, nullptr, 0);
  EXPECT_NO_THROW(lock.Take(data));
  EXPECT_TRUE(lock.Held());
  ::close(ready[0]);
  ::close(ready[1]);
}

}  // namespace
}  // namespace pagorix::app
