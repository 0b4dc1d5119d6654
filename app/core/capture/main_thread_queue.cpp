/*
 * Runs closures on the thread that constructed the queue. Other threads append items under mutex_,
 * write to the eventfd and notify changed_; the main thread takes items off in RunPending, called
 * from its event loop or by ServeUntil, and runs each with the mutex released. The one condition
 * variable works both ways: it wakes ServeUntil for new work or a Wake, and RunSync callers once
 * their item is finished.
 */
#include "app/core/capture/main_thread_queue.h"

#include <sys/eventfd.h>
#include <unistd.h>

#include <algorithm>
#include <cassert>
#include <cerrno>
#include <cstring>
#include <stdexcept>
#include <string>

namespace pagorix::app {

TMainThreadQueue::TMainThreadQueue() : main_thread_(std::this_thread::get_id()) {
  // Non-blocking, because RunPending also drains when the counter is zero; a blocking read would
  // hang there with mutex_ held.
  event_fd_ = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
  if (event_fd_ < 0) throw std::runtime_error(std::string("Cannot create an event descriptor: ") + std::strerror(errno));
}

TMainThreadQueue::~TMainThreadQueue() {
  std::lock_guard lock(mutex_);
  assert(queue_.empty() && "no worker may still wait on the main thread");
  ::close(event_fd_);
}

// Called with mutex_ held, as Drain is, so the descriptor's state and queue_ change together.
void TMainThreadQueue::Signal() {
  const uint64_t one = 1;
  // A full counter (never in practice) or EAGAIN still leaves it readable.
  [[maybe_unused]] const ssize_t ignored = ::write(event_fd_, &one, sizeof one);
}

void TMainThreadQueue::Drain() {
  uint64_t count = 0;
  // One read resets the counter to zero, however many Signals went before.
  [[maybe_unused]] const ssize_t ignored = ::read(event_fd_, &count, sizeof count);
}

void TMainThreadQueue::RunSync(std::function<void()> work) {
  // Queueing here would make the main thread wait for an item that only it can run.
  if (IsMainThread()) {
    work();
    return;
  }
  auto item = std::make_shared<Item>();
  item->work = std::move(work);
  item->synchronous = true;
  std::unique_lock lock(mutex_);
  queue_.push_back(item);
  Signal();
  changed_.notify_all();
  changed_.wait(lock, [&] { return item->finished; });
  if (item->error) std::rethrow_exception(item->error);
}

void TMainThreadQueue::Post(std::function<void()> work) { Enqueue(std::move(work), /*yielding=*/false); }

void TMainThreadQueue::PostYielding(std::function<void()> work) { Enqueue(std::move(work), /*yielding=*/true); }

void TMainThreadQueue::Enqueue(std::function<void()> work, bool yielding) {
  auto item = std::make_shared<Item>();
  item->work = std::move(work);
  item->yielding = yielding;
  std::lock_guard lock(mutex_);
  queue_.push_back(std::move(item));
  Signal();
  changed_.notify_all();
}

void TMainThreadQueue::Wake() {
  std::lock_guard lock(mutex_);
  ++wakes_;
  changed_.notify_all();
}

int TMainThreadQueue::RunPending() {
  assert(IsMainThread() && "queued work runs on the main thread only");
  std::unique_lock lock(mutex_);
  Drain();
  // The descriptor is drained before this return, otherwise it would stay readable and a nested
  // event loop would keep calling.
  if (running_) return 0;  // the outer call picks up what is queued
  running_ = true;
  int ran = 0;
  while (!queue_.empty()) {
    std::shared_ptr<Item> item = std::move(queue_.front());
    queue_.pop_front();
    // False during yielding work, which lets a nested RunPending past the check above.
    running_ = !item->yielding;
    lock.unlock();
    std::exception_ptr error;
    try {
      item->work();
    } catch (...) {
      error = std::current_exception();
    }
    lock.lock();
    // A nested call leaves running_ false, so it is set again before the next item.
    running_ = true;
    ++ran;
    if (item->synchronous) {
      item->error = error;
      item->finished = true;
      changed_.notify_all();
    }
    // An exception from posted work has no one to go to; the work itself
    // is expected to report its errors.
  }
  running_ = false;
  // Clears signals of items that were queued and run inside the loop. The mutex has been held
  // since the queue was seen empty, so no waiting item loses its signal.
  Drain();
  return ran;
}

bool TMainThreadQueue::ServeUntil(const std::function<bool()>& done, std::chrono::steady_clock::time_point deadline) {
  assert(IsMainThread() && "only the main thread serves the queue");
  for (;;) {
    RunPending();
    if (done()) return true;
    std::unique_lock lock(mutex_);
    const uint64_t wakes = wakes_;
    // Short waits as well, so that a condition that changes without a Wake
    // is still seen soon.
    const auto until = std::min(deadline, std::chrono::steady_clock::now() + std::chrono::milliseconds(50));
    // A Wake that came between done() and the lock is already in the snapshot; the 50 ms limit
    // brings the next check then.
    changed_.wait_until(lock, until, [&] { return !queue_.empty() || wakes_ != wakes; });
    lock.unlock();
    if (std::chrono::steady_clock::now() >= deadline) {
      // One last round, so a condition that came true during the final wait still returns true.
      RunPending();
      return done();
    }
  }
}

}  // namespace pagorix::app
