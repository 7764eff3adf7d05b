#pragma once
// The quit message of a program: SIGTERM or SIGINT, taken synchronously.
#include <chrono>

namespace telvar::platform {

// Blocks SIGTERM and SIGINT for the calling thread and every thread it starts
// afterwards (construct it on the main thread before any other thread), so the
// signals are only ever taken by Wait. The mask is restored on destruction.
class QuitSignals {
 public:
  QuitSignals();
  ~QuitSignals();
  QuitSignals(const QuitSignals&) = delete;
  QuitSignals& operator=(const QuitSignals&) = delete;

  // Waits at most `timeout` for SIGTERM or SIGINT; returns the signal number,
  // or 0 when the time ran out.
  int Wait(std::chrono::milliseconds timeout);

 private:
  unsigned char old_mask_[128];
};

}  // namespace telvar::platform
