/*
 * Calls `beat` on a thread of its own after each full interval; a stop request ends the wait
 * early, so destruction does not sit out the interval.
 */
#include "app/core/quota/quota_ticker.h"

#include <condition_variable>
#include <mutex>
#include <stop_token>

namespace pagorix::app {

TQuotaTicker::TQuotaTicker(std::chrono::milliseconds interval, std::function<void()> beat)
    : thread_([interval, beat = std::move(beat)](std::stop_token stop) {
        std::mutex mutex;
        std::condition_variable_any wake;
        std::unique_lock lock(mutex);
        while (!wake.wait_for(lock, stop, interval, [] { return false; }) && !stop.stop_requested()) beat();
      }) {}

}  // namespace pagorix::app
