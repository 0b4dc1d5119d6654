// A beat for the quotas: every few seconds, on a thread of its own, `beat`
// is called (it posts the keeper's Tick to the main thread), so a new
// period or a changed file is noticed while no job comes.
#pragma once

#include <chrono>
#include <functional>
#include <thread>

namespace pagorix::app {

class TQuotaTicker {
 public:
  static constexpr std::chrono::milliseconds kInterval{5000};

  TQuotaTicker(std::chrono::milliseconds interval, std::function<void()> beat);
  // Stops the thread and waits for it.
  ~TQuotaTicker() = default;
  TQuotaTicker(const TQuotaTicker&) = delete;
  TQuotaTicker& operator=(const TQuotaTicker&) = delete;

 private:
  std::jthread thread_;
};

}  // namespace pagorix::app
