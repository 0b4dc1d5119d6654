// Preloaded into a process (LD_PRELOAD) to kill it at a chosen point: the
// process sends itself SIGKILL just before its Nth pwrite, N taken from
// PAGORIX_KILL_BEFORE_WRITE. Every file write of the engine is a pwrite, so
// a sweep over N stops an append at every point between two writes, as a
// kill -9 at the worst moment would.
#include <dlfcn.h>
#include <signal.h>
#include <sys/types.h>
#include <unistd.h>

#include <cstdlib>

namespace {

using PwriteFunction = ssize_t (*)(int, const void*, size_t, off_t);

long KillBefore() {
  static const long n = [] {
    const char* text = std::getenv("PAGORIX_KILL_BEFORE_WRITE");
    return text ? std::strtol(text, nullptr, 10) : 0L;
  }();
  return n;
}

}  // namespace

extern "C" ssize_t pwrite(int fd, const void* buffer, size_t count, off_t offset) {
  static long writes = 0;
  static const auto real = reinterpret_cast<PwriteFunction>(dlsym(RTLD_NEXT, "pwrite"));
  if (++writes == KillBefore()) kill(getpid(), SIGKILL);
  return real(fd, buffer, count, offset);
}

extern "C" ssize_t pwrite64(int fd, const void* buffer, size_t count, off_t offset) {
  return pwrite(fd, buffer, count, offset);
}
