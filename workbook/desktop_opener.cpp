#include "workbook/desktop_opener.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <thread>
#include <vector>

extern char** environ;

namespace pagorix::workbook {
namespace {

using Clock = std::chrono::steady_clock;

struct Outcome {
  int spawn_error = 0;  // errno when the program could not be started
  bool finished = false;
  int exit_status = -1;  // when finished: the exit code, or 128 + signal
  std::string output;
};

int RemainingMs(Clock::time_point deadline) {
  const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
  return left > 0 ? static_cast<int>(left) : 0;
}

// Runs `argv` directly (no shell) with stdin from /dev/null. With
// `capture`, its standard output is collected; otherwise it goes to
// /dev/null. Waits up to `wait_ms`; a program still running then is
// killed when `kill_late`, else left running and reaped in the background.
Outcome Run(const std::vector<std::string>& argv, bool capture, int wait_ms, bool kill_late) {
  Outcome outcome;
  int pipe_fds[2] = {-1, -1};
  if (capture && ::pipe2(pipe_fds, O_CLOEXEC) != 0) {
    outcome.spawn_error = errno;
    return outcome;
  }
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  if (capture)
    posix_spawn_file_actions_adddup2(&actions, pipe_fds[1], 1);
  else
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);

  // The program started is the desktop's, not ours: it gets the default
  // signal dispositions and an empty signal mask whatever this thread has,
  // and a process group of its own, so that it outlives an interrupt of
  // this program's terminal.
  posix_spawnattr_t attributes;
  posix_spawnattr_init(&attributes);
  sigset_t signals;
  sigemptyset(&signals);
  posix_spawnattr_setsigmask(&attributes, &signals);
  for (const int signal : {SIGPIPE, SIGINT, SIGTERM, SIGHUP, SIGQUIT, SIGCHLD}) sigaddset(&signals, signal);
  posix_spawnattr_setsigdefault(&attributes, &signals);
  posix_spawnattr_setpgroup(&attributes, 0);
  posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETPGROUP);

  std::vector<char*> args;
  for (const std::string& arg : argv) args.push_back(const_cast<char*>(arg.c_str()));
  args.push_back(nullptr);
  pid_t pid = 0;
  const int spawned = ::posix_spawnp(&pid, args[0], &actions, &attributes, args.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  posix_spawnattr_destroy(&attributes);
  if (capture) ::close(pipe_fds[1]);
  if (spawned != 0) {
    if (capture) ::close(pipe_fds[0]);
    outcome.spawn_error = spawned;
    return outcome;
  }

  const Clock::time_point deadline = Clock::now() + std::chrono::milliseconds(wait_ms);
  if (capture) {
    char buffer[512];
    for (;;) {
      pollfd entry{pipe_fds[0], POLLIN, 0};
      const int ready = ::poll(&entry, 1, RemainingMs(deadline));
      if (ready < 0 && errno == EINTR) continue;
      if (ready <= 0) break;
      const ssize_t got = ::read(pipe_fds[0], buffer, sizeof buffer);
      if (got < 0 && errno == EINTR) continue;
      if (got <= 0) break;
      if (outcome.output.size() < 64 * 1024) outcome.output.append(buffer, static_cast<size_t>(got));
    }
    ::close(pipe_fds[0]);
  }
  for (;;) {
    int status = 0;
    const pid_t done = ::waitpid(pid, &status, WNOHANG);
    if (done == pid) {
      outcome.finished = true;
      outcome.exit_status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
      return outcome;
    }
    if (done < 0 && errno != EINTR) return outcome;
    if (RemainingMs(deadline) == 0) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  if (kill_late) {
    ::kill(pid, SIGKILL);
    ::waitpid(pid, nullptr, 0);
  } else {
    std::thread([pid] { ::waitpid(pid, nullptr, 0); }).detach();
  }
  return outcome;
}

std::string Trimmed(const std::string& text) {
  const size_t first = text.find_first_not_of(" \t\r\n");
  if (first == std::string::npos) return {};
  return text.substr(first, text.find_last_not_of(" \t\r\n") - first + 1);
}

}  // namespace

bool XdgOpener::Open(const std::string& path, std::string& reason) {
  const Outcome query = Run({xdg_mime_, "query", "default", kXlsxMimeType}, true, wait_ms_, true);
  if (query.spawn_error != 0) {
    reason = "не удалось запустить " + xdg_mime_ + ": " + std::strerror(query.spawn_error);
    return false;
  }
  const std::string handler = Trimmed(query.output);
  if (!query.finished || query.exit_status != 0 || handler.empty()) {
    reason = "для файлов .xlsx не назначена программа (" + std::string(kXlsxMimeType) + ")";
    return false;
  }
  const Outcome opened = Run({xdg_open_, path}, false, wait_ms_, false);
  if (opened.spawn_error != 0) {
    reason = "не удалось запустить " + xdg_open_ + ": " + std::strerror(opened.spawn_error);
    return false;
  }
  if (opened.finished && opened.exit_status != 0) {
    reason =
        handler + " не запустилась (" + xdg_open_ + " завершилась с кодом " + std::to_string(opened.exit_status) + ")";
    return false;
  }
  return true;
}

}  // namespace pagorix::workbook
