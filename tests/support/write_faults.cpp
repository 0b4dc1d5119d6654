#include "support/write_faults.h"

#include <dlfcn.h>
#include <cstdio>
#include <sys/stat.h>
#include <sys/types.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <functional>
#include <mutex>
#include <string>
#include <utility>

namespace {

using PwriteFunction = ssize_t (*)(int, const void*, size_t, off_t);

std::atomic<long> writes{0};
// The number (in the count above) of the write to fail; 0: none.
std::atomic<long> failing{0};
// The length of the file the failed write was for, as it was then.
std::atomic<long long> size_at_strike{-1};
std::atomic<int> failing_with{EFBIG};

// The action to run before the next write to a file whose path ends so.
std::mutex before_write_mutex;
std::string before_write_path_end;
std::function<void()> before_write_action;
std::atomic<bool> before_write_armed{false};
std::atomic<bool> before_write_ran{false};

bool PathEndsWith(int fd, const std::string& end) {
  char link[64];
  std::snprintf(link, sizeof link, "/proc/self/fd/%d", fd);
  char target[4096];
  const ssize_t length = ::readlink(link, target, sizeof target);
  if (length <= 0) return false;
  const std::string path(target, static_cast<size_t>(length));
  return path.size() >= end.size() && path.compare(path.size() - end.size(), end.size(), end) == 0;
}

// Takes the action if this write is the one it waits for (disarming it,
// so that the writes it makes go through).
std::function<void()> TakeBeforeWriteAction(int fd) {
  if (!before_write_armed.load()) return {};
  std::lock_guard<std::mutex> guard(before_write_mutex);
  if (!before_write_armed.load() || !PathEndsWith(fd, before_write_path_end)) return {};
  before_write_armed = false;
  return std::exchange(before_write_action, {});
}

}  // namespace

extern "C" ssize_t pwrite(int fd, const void* buffer, size_t count, off_t offset) {
  static const auto real = reinterpret_cast<PwriteFunction>(dlsym(RTLD_NEXT, "pwrite"));
  if (std::function<void()> action = TakeBeforeWriteAction(fd)) {
    action();
    before_write_ran = true;
  }
  const long n = ++writes;
  if (n == failing.load()) {
    struct stat info {};
    size_at_strike = ::fstat(fd, &info) == 0 ? static_cast<long long>(info.st_size) : -1;
    errno = failing_with.load();
    return -1;
  }
  return real(fd, buffer, count, offset);
}

extern "C" ssize_t pwrite64(int fd, const void* buffer, size_t count, off_t offset) {
  return pwrite(fd, buffer, count, offset);
}

namespace pagorix::testing {

long FileWritesSoFar() { return writes.load(); }

WriteFault::WriteFault(long nth, int error_number) : target_(nth > 0 ? writes.load() + nth : 0) {
  static_assert(EFBIG == 27, "the default of WriteFault's error number");
  failing_with = error_number;
  size_at_strike = -1;
  failing = target_;
}

WriteFault::~WriteFault() { failing = 0; }

bool WriteFault::Struck() const { return target_ > 0 && writes.load() >= target_; }

long long WriteFault::FileSizeAtStrike() const { return size_at_strike.load(); }

BeforeWriteTo::BeforeWriteTo(std::string path_end, std::function<void()> action) {
  std::lock_guard<std::mutex> guard(before_write_mutex);
  before_write_path_end = std::move(path_end);
  before_write_action = std::move(action);
  before_write_ran = false;
  before_write_armed = true;
}

BeforeWriteTo::~BeforeWriteTo() {
  std::lock_guard<std::mutex> guard(before_write_mutex);
  before_write_armed = false;
  before_write_action = {};
}

bool BeforeWriteTo::Ran() const { return before_write_ran.load(); }

}  // namespace pagorix::testing
