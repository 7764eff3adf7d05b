#pragma once
// TAutoResetEvent: an auto-reset event that can be pulsed or set.
// - Pulse releases one thread that is waiting at that moment; with nobody
//   waiting the pulse is lost, so a waiter must bound its wait and look for
//   work itself afterwards (driver threads wait at most 1000 ms, the
//   dispatcher 100 ms).
// - Set does the same when a thread waits; otherwise the event stays
//   signalled until the next Wait, which then returns at once. Posts use it,
//   so a post that comes while the dispatcher is busy is not left waiting for
//   the next tick, and so does the dispatcher to wake a driver thread for the
//   records it queued.
//
// Threads: any thread may pulse or set; any number may wait. A stop request
// on the waiter's token ends its wait early.
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <stop_token>

namespace telvar {

class TAutoResetEvent {
 public:
  void Pulse() {
    std::lock_guard lock(mutex_);
    Release();
  }

  void Set() {
    std::lock_guard lock(mutex_);
    if (!Release()) signalled_ = true;
  }

  // True when a pulse or set released this waiter; false on time-out or stop.
  bool Wait(std::chrono::milliseconds timeout, std::stop_token stop) {
    std::unique_lock lock(mutex_);
    if (signalled_) {
      signalled_ = false;
      return true;
    }
    ++waiters_;
    bool released = wake_.wait_for(lock, stop, timeout, [this] { return releases_ > 0; });
    if (released) --releases_;
    --waiters_;
    return released;
  }

 private:
  // Releases one waiter that has not been released yet; false when none waits.
  bool Release() {
    if (releases_ >= waiters_) return false;
    ++releases_;
    wake_.notify_all();
    return true;
  }

  std::mutex mutex_;
  std::condition_variable_any wake_;
  int waiters_ = 0;         // threads inside Wait
  int releases_ = 0;        // releases not yet taken by a waiter; never above waiters_
  bool signalled_ = false;  // set with nobody waiting
};

}  // namespace telvar
