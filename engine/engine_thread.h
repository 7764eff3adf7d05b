#pragma once
// A long-lived thread of the engine with the running flag that the stop
// sequence waits for. The thread sets its own flag to false as its last act,
// under the lock its owner reads it with, so "not running" means the thread
// touches no shared list any more.
#include <atomic>
#include <mutex>
#include <stop_token>
#include <thread>

namespace telvar {

class TEngineThread {
 public:
  TEngineThread() = default;
  virtual ~TEngineThread();
  TEngineThread(const TEngineThread&) = delete;
  TEngineThread& operator=(const TEngineThread&) = delete;

  // Starts the thread body (the threads are created suspended).
  void Resume();
  // Asks the thread to end; it notices at its next wait.
  void Terminate();
  bool TerminateRequested() const { return stop_.stop_requested(); }
  // True from construction until the body's last act. Readers take the lock
  // the thread names (see the derived class); the flag is atomic as well.
  bool Running() const { return running_.load(); }
  // Blocks, without using the processor, until the body's last act cleared
  // the running flag. The owner takes the named lock afterwards when it must
  // know that the thread let go of it too.
  void WaitUntilStopped() const { running_.wait(true); }
  // Waits for the thread to end (after Running() turned false).
  void Join();

 protected:
  virtual void Execute(std::stop_token stop) = 0;
  // The body's last act: clears the flag while holding `lock`.
  template <typename Lock>
  void ClearRunning(Lock& lock) {
    std::lock_guard guard(lock);
    running_.store(false);
    running_.notify_all();
  }
  std::stop_token StopToken() const { return stop_.get_token(); }

 private:
  std::stop_source stop_;
  std::atomic<bool> running_{true};
  std::thread thread_;
};

}  // namespace telvar
