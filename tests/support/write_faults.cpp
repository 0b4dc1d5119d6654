#include "support/write_faults.h"

#include <dlfcn.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>

namespace {

using PwriteFunction = ssize_t (*)(int, const void*, size_t, off_t);

std::atomic<long> writes{0};
// The number (in the count above) of the write to fail; 0: none.
std::atomic<long> failing{0};
// The length of the file the failed write was for, as it was then.
std::atomic<long long> size_at_strike{-1};
std::atomic<int> failing_with{EFBIG};

}  // namespace

extern "C" ssize_t pwrite(int fd, const void* buffer, size_t count, off_t offset) {
  static const auto real = reinterpret_cast<PwriteFunction>(dlsym(RTLD_NEXT, "pwrite"));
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

}  // namespace pagorix::testing
