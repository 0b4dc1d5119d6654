/*
 * Turns SIGTERM, SIGINT and SIGHUP into bytes on a pipe: the handler writes the signal's number
 * and TakeSignal() reads it back in the program's normal flow. The handler finds the pipe through
 * a global, which is why two objects cannot exist together.
 */
#include "app/core/termination_signals.h"

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <cassert>
#include <cerrno>
#include <cstring>
#include <stdexcept>
#include <string>

namespace pagorix::app {
namespace {

constexpr int kSignals[] = {SIGTERM, SIGINT, SIGHUP};
int g_write_fd = -1;
struct sigaction g_previous[3];

void OnSignal(int number) {
  // write() may change errno, and the interrupted code may be about to read it.
  const int saved_errno = errno;
  const unsigned char byte = static_cast<unsigned char>(number);
  [[maybe_unused]] const ssize_t ignored = ::write(g_write_fd, &byte, 1);
  errno = saved_errno;
}

}  // namespace

TTerminationSignals::TTerminationSignals() {
  assert(g_write_fd < 0 && "one TTerminationSignals at a time");
  int fds[2];
  // Non-blocking ends keep the handler from hanging on a full pipe and let TakeSignal() return 0
  // on an empty one.
  if (::pipe2(fds, O_CLOEXEC | O_NONBLOCK) != 0)
    throw std::runtime_error(std::string("Cannot create a pipe: ") + std::strerror(errno));
  read_fd_ = fds[0];
  write_fd_ = fds[1];
  g_write_fd = write_fd_;
  struct sigaction action {};
  action.sa_handler = OnSignal;
  sigemptyset(&action.sa_mask);
  action.sa_flags = SA_RESTART;
  for (size_t i = 0; i < 3; ++i) ::sigaction(kSignals[i], &action, &g_previous[i]);
}

TTerminationSignals::~TTerminationSignals() {
  // The old handlers go back before the pipe is closed, or a late signal would write to a closed
  // descriptor.
  for (size_t i = 0; i < 3; ++i) ::sigaction(kSignals[i], &g_previous[i], nullptr);
  g_write_fd = -1;
  ::close(read_fd_);
  ::close(write_fd_);
}

int TTerminationSignals::TakeSignal() {
  unsigned char byte = 0;
  for (;;) {
    const ssize_t got = ::read(read_fd_, &byte, 1);
    if (got == 1) return byte;
    if (got < 0 && errno == EINTR) continue;
    return 0;
  }
}

}  // namespace pagorix::app
