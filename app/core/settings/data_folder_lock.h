// One program per data folder. Two copies recording into one job log
// would record each job twice (two log-ins sharing a home folder have two
// session folders, so the session's single-instance lock does not see
// the other), and on two schedulers they would mix machines' jobs. The
// program that records takes this lock before it opens a table; a second
// one that finds it held says so and ends. `pagorix report` only reads
// and does not take it.
//
// The lock is an open-file-description write lock (fcntl F_OFD_SETLK) on
// the whole of data/pagorix.lock. The kernel releases it when the holder
// ends, however it ends (a kill, a crash), so a lock never outlives its
// program; the file itself stays. While held, the file says who holds
// it, for the second copy's message, one line:
//
//   PID <blank> HOST <newline>
#pragma once

#include <stdexcept>
#include <string>

namespace pagorix::app {

inline constexpr const char* kDataFolderLockFileName = "pagorix.lock";

// The data folder is in use by another program: its message (Russian,
// UTF-8) names the folder and, when known, who holds it.
class EDataFolderInUse : public std::runtime_error {
 public:
  explicit EDataFolderInUse(const std::string& message) : std::runtime_error(message) {}
};

class TDataFolderLock {
 public:
  TDataFolderLock() = default;
  ~TDataFolderLock() { Release(); }
  TDataFolderLock(const TDataFolderLock&) = delete;
  TDataFolderLock& operator=(const TDataFolderLock&) = delete;

  // Takes the lock of `data_path` (ending with '/'; the folder exists).
  // Throws EDataFolderInUse when another program holds it, and
  // std::runtime_error when the lock file cannot be opened or locked.
  void Take(const std::string& data_path);
  bool Held() const { return fd_ >= 0; }
  // Lets go (the kernel does so too when the program ends).
  void Release();

 private:
  int fd_ = -1;  // the lock file, open while the lock is held
};

// The message of a second program on `data_path`; `holder` is the lock
// file's line ("" when unknown).
std::string DataFolderInUseMessage(const std::string& data_path, const std::string& holder);

}  // namespace pagorix::app
