#include "platform/view_copy.h"

#include <setjmp.h>
#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <cstring>
#include <mutex>

namespace pagorix::platform {
namespace {

// The copy under way on a thread: the source bytes, and where the copy
// resumes when one of them faults.
struct ViewCopy {
  uintptr_t begin = 0;
  uintptr_t end = 0;
  sigjmp_buf resume;
};

// Volatile: the handler reads it, so the stores around the copy stay
// where they are.
thread_local ViewCopy* volatile t_copy = nullptr;
struct sigaction g_previous {};
std::once_flag g_installed;

void OnBusError(int signal_number, siginfo_t* info, void* context) {
  ViewCopy* const copy = t_copy;
  const auto address = reinterpret_cast<uintptr_t>(info ? info->si_addr : nullptr);
  if (copy && address >= copy->begin && address < copy->end) {
    t_copy = nullptr;
    // The mask is as it was at the copy's start (the handler runs with
    // SA_NODEFER), so the jump needs to restore none.
    siglongjmp(copy->resume, 1);
  }
  // Not a view copy: what the handler before this one would have done.
  if ((g_previous.sa_flags & SA_SIGINFO) && g_previous.sa_sigaction) {
    g_previous.sa_sigaction(signal_number, info, context);
    return;
  }
  if (!(g_previous.sa_flags & SA_SIGINFO) && g_previous.sa_handler != SIG_DFL && g_previous.sa_handler != SIG_IGN) {
    g_previous.sa_handler(signal_number);
    return;
  }
  // The default action: the faulting access runs again and ends the
  // process with the signal, as if no handler had been there.
  struct sigaction fallback {};
  fallback.sa_handler = SIG_DFL;
  sigemptyset(&fallback.sa_mask);
  ::sigaction(SIGBUS, &fallback, nullptr);
}

void InstallHandler() {
  struct sigaction action {};
  action.sa_sigaction = OnBusError;
  action.sa_flags = SA_SIGINFO | SA_NODEFER | SA_ONSTACK;
  sigemptyset(&action.sa_mask);
  ::sigaction(SIGBUS, &action, &g_previous);
}

}  // namespace

bool CopyFromView(const uint8_t* from, std::span<uint8_t> to) {
  if (to.empty()) return true;
  std::call_once(g_installed, InstallHandler);
  // A fault is reported at the address touched; a copy may touch the
  // rest of the page the source ends in.
  static const auto page = static_cast<uintptr_t>(::sysconf(_SC_PAGESIZE));
  ViewCopy copy;
  copy.begin = reinterpret_cast<uintptr_t>(from) / page * page;
  copy.end = (reinterpret_cast<uintptr_t>(from) + to.size() + page - 1) / page * page;
  if (sigsetjmp(copy.resume, 0) != 0) return false;
  t_copy = &copy;
  std::atomic_signal_fence(std::memory_order_seq_cst);
  std::memcpy(to.data(), from, to.size());
  std::atomic_signal_fence(std::memory_order_seq_cst);
  t_copy = nullptr;
  return true;
}

}  // namespace pagorix::platform
