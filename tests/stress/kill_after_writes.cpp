// Preloaded into a process (LD_PRELOAD) to stop it at a chosen point: the
// process sends itself SIGKILL just before its Nth pwrite, N taken from
// PAGORIX_KILL_BEFORE_WRITE; or its Nth pwrite fails (ENOSPC, nothing
// written, as on a full disk) and the others go through, N taken from
// PAGORIX_FAIL_WRITE. Every file write of the engine is a pwrite, so a
// sweep over N stops an append at every point between two writes, as a
// kill -9 at the worst moment would, or fails each of its writes in turn.
//
// PAGORIX_KILL_BEFORE_STEP counts the steps that make a file durable or
// move it as well: each pwrite, fsync and rename is one step, so a sweep
// over it also stops a process between syncing a copy and renaming it into
// place, or between two renames.
#include <dlfcn.h>
#include <errno.h>
#include <signal.h>
#include <sys/types.h>
#include <unistd.h>

#include <cstdlib>

namespace {

using PwriteFunction = ssize_t (*)(int, const void*, size_t, off_t);
using FsyncFunction = int (*)(int);
using RenameFunction = int (*)(const char*, const char*);

long WriteNumberFrom(const char* variable) {
  const char* text = std::getenv(variable);
  return text ? std::strtol(text, nullptr, 10) : 0L;
}

long KillBefore() {
  static const long n = WriteNumberFrom("PAGORIX_KILL_BEFORE_WRITE");
  return n;
}

long FailingWrite() {
  static const long n = WriteNumberFrom("PAGORIX_FAIL_WRITE");
  return n;
}

// One more step; the process dies before the chosen one.
void Step() {
  static const long kill_before = WriteNumberFrom("PAGORIX_KILL_BEFORE_STEP");
  static long steps = 0;
  if (++steps == kill_before) kill(getpid(), SIGKILL);
}

}  // namespace

extern "C" ssize_t pwrite(int fd, const void* buffer, size_t count, off_t offset) {
  static long writes = 0;
  static const auto real = reinterpret_cast<PwriteFunction>(dlsym(RTLD_NEXT, "pwrite"));
  ++writes;
  if (writes == KillBefore()) kill(getpid(), SIGKILL);
  Step();
  if (writes == FailingWrite()) {
    errno = ENOSPC;
    return -1;
  }
  return real(fd, buffer, count, offset);
}

extern "C" ssize_t pwrite64(int fd, const void* buffer, size_t count, off_t offset) {
  return pwrite(fd, buffer, count, offset);
}

extern "C" int fsync(int fd) {
  static const auto real = reinterpret_cast<FsyncFunction>(dlsym(RTLD_NEXT, "fsync"));
  Step();
  return real(fd);
}

extern "C" int rename(const char* from, const char* to) {
  static const auto real = reinterpret_cast<RenameFunction>(dlsym(RTLD_NEXT, "rename"));
  Step();
  return real(from, to);
}
