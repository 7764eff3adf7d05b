#pragma once
// TPulseEvent: an auto-reset event that is pulsed, never left set. A pulse
// releases one thread that is waiting at that moment; with nobody waiting
// the pulse is lost, so a waiter must always bound its wait and look for
// work itself afterwards (the engine's threads wait at most 100 or 1000 ms).
//
// Threads: any thread may pulse; any number may wait. A stop request on the
// waiter's token ends its wait early.
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <stop_token>

namespace telvar {

class TPulseEvent {
 public:
  void Pulse() {
    std::lock_guard lock(mutex_);
    if (releases_ < waiters_) {
      ++releases_;
      wake_.notify_all();
    }
  }

  // True when a pulse released this waiter; false on time-out or stop.
  bool Wait(std::chrono::milliseconds timeout, std::stop_token stop) {
    std::unique_lock lock(mutex_);
    ++waiters_;
    bool released = wake_.wait_for(lock, stop, timeout, [this] { return releases_ > 0; });
    if (released) --releases_;
    --waiters_;
    return released;
  }

 private:
  std::mutex mutex_;
  std::condition_variable_any wake_;
  int waiters_ = 0;   // threads inside Wait
  int releases_ = 0;  // pulses not yet taken by a waiter; never above waiters_
};

}  // namespace telvar
