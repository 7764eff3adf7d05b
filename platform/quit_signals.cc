/*
 * Routes SIGTERM and SIGINT to one synchronous wait: the constructor blocks them and saves the
 * previous mask, Wait collects a pending one with sigtimedwait, and the destructor restores the
 * saved mask.
 */
#include "platform/quit_signals.h"

#include <pthread.h>
#include <signal.h>

#include <cerrno>
#include <cstring>

namespace telvar::platform {
namespace {

sigset_t QuitSet() {
  sigset_t set;
  sigemptyset(&set);
  sigaddset(&set, SIGTERM);
  sigaddset(&set, SIGINT);
  return set;
}

}  // namespace

// The mask is kept as raw bytes so the header needs no <signal.h>; this check guarantees the
// 128-byte buffer can hold it.
static_assert(sizeof(sigset_t) <= 128, "sigset_t does not fit the saved mask");

QuitSignals::QuitSignals() {
  sigset_t set = QuitSet();
  sigset_t old;
  pthread_sigmask(SIG_BLOCK, &set, &old);
  std::memcpy(old_mask_, &old, sizeof old);
}

QuitSignals::~QuitSignals() {
  sigset_t old;
  std::memcpy(&old, old_mask_, sizeof old);
  pthread_sigmask(SIG_SETMASK, &old, nullptr);
}

int QuitSignals::Wait(std::chrono::milliseconds timeout) {
  sigset_t set = QuitSet();
  auto ms = timeout.count() < 0 ? 0 : timeout.count();
  // A negative timeout becomes 0, which only polls; 1500 ms becomes 1 s plus 500000000 ns.
  timespec wait{static_cast<time_t>(ms / 1000), static_cast<long>((ms % 1000) * 1000000)};
  for (;;) {
    int signal = sigtimedwait(&set, nullptr, &wait);
    if (signal > 0) return signal;
    // After an interruption the wait starts again with the full timeout; a timeout (EAGAIN) or any
    // other error returns 0.
    if (errno == EINTR) continue;
    return 0;
  }
}

}  // namespace telvar::platform
