#pragma once
// Time sources. Code that depends on the time takes a Clock so that tests can
// drive it (testing/fake_clock.h) instead of sleeping.
#include <chrono>
#include <cstdint>

namespace telvar::platform {

class Clock {
 public:
  virtual ~Clock() = default;
  // Wall-clock time; turned into local date-times by core/datetime.h.
  virtual std::chrono::system_clock::time_point WallTime() const = 0;
  // Milliseconds of a monotonic counter: periods, time-outs, tick counts.
  // Never goes backwards; its origin is unspecified.
  virtual std::int64_t TickMs() const = 0;
};

// The real clocks of the system. Thread-safe; lives for the whole process.
const Clock& SystemClock();

}  // namespace telvar::platform
