// Hands work from other threads to the main thread, which alone touches the
// tables and the window.
//
// A worker thread calls RunSync: the work is queued, the queue's descriptor
// becomes readable, and the worker blocks until the main thread has run the
// work (an exception thrown by the work is raised again in the worker). The
// main thread runs queued work from its event loop: the UI watches
// NotifyDescriptor() (an eventfd; a QSocketNotifier on it) and calls
// RunPending() whenever it becomes readable. Tests call RunPending() or
// ServeUntil() directly. Nothing here knows about Qt.
//
// Work never runs re-entrantly: a RunPending() called while work is running
// (from a modal message box's nested event loop, say) returns at once, and
// the outer call runs what was queued meanwhile before it returns. Work
// posted with PostYielding is the exception: it may wait for the operator
// (it shows a message box), and while it runs a nested RunPending() runs
// the work queued meanwhile, so the watcher's hand-overs go on.
#pragma once

#include <chrono>
#include <condition_variable>
#include <deque>
#include <exception>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>

namespace pagorix::app {

class TMainThreadQueue {
 public:
  // The thread that constructs the queue is its main thread.
  TMainThreadQueue();
  ~TMainThreadQueue();
  TMainThreadQueue(const TMainThreadQueue&) = delete;
  TMainThreadQueue& operator=(const TMainThreadQueue&) = delete;

  // Readable while work is queued (or Wake was called); RunPending clears it.
  int NotifyDescriptor() const { return event_fd_; }
  bool IsMainThread() const { return std::this_thread::get_id() == main_thread_; }

  // Any thread: runs `work` on the main thread and waits until it has run
  // there; rethrows what it threw. On the main thread itself it runs at once.
  void RunSync(std::function<void()> work);
  // Any thread: queues `work` for the main thread and returns at once.
  void Post(std::function<void()> work);
  // The same for work during which other work may run (see above).
  void PostYielding(std::function<void()> work);
  // Any thread: wakes a main thread that waits in ServeUntil, so it looks
  // at its condition again (a worker that ends calls it).
  void Wake();

  // Main thread: runs every queued piece of work; returns how many ran.
  int RunPending();
  // Main thread: serves queued work until done() holds, waiting for work
  // (or a Wake) between checks, at most until the deadline. Returns
  // whether done() held. This is how the main thread waits for a worker
  // without dead-locking on the worker's RunSync.
  bool ServeUntil(const std::function<bool()>& done, std::chrono::steady_clock::time_point deadline);

 private:
  struct Item {
    std::function<void()> work;
    // Set for RunSync: the worker waits for `finished`.
    bool synchronous = false;
    // Set for PostYielding.
    bool yielding = false;
    bool finished = false;
    std::exception_ptr error;
  };
  void Signal();
  void Drain();
  void Enqueue(std::function<void()> work, bool yielding);

  const std::thread::id main_thread_;
  int event_fd_ = -1;
  std::mutex mutex_;
  std::condition_variable changed_;  // work queued, work finished, or Wake
  std::deque<std::shared_ptr<Item>> queue_;
  uint64_t wakes_ = 0;
  bool running_ = false;
};

}  // namespace pagorix::app
