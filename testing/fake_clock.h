#pragma once
// A clock that a test drives. Thread-safe: the code under test may read it
// from its own threads while the test moves it.
#include <atomic>
#include <chrono>
#include <cstdint>

#include "platform/clock.h"

namespace telvar::testing {

class FakeClock final : public platform::Clock {
 public:
  // Starts at the given wall time (default: the real time now) and tick 1000000.
  explicit FakeClock(std::chrono::system_clock::time_point start = std::chrono::system_clock::now());

  std::chrono::system_clock::time_point WallTime() const override;
  std::int64_t TickMs() const override;

  // Moves wall time and ticks on together.
  void Advance(std::chrono::milliseconds step);
  // Sets the wall time only (ticks stay), like a change of the system time.
  void SetWallTime(std::chrono::system_clock::time_point t);

 private:
  std::atomic<std::int64_t> wall_us_;
  std::atomic<std::int64_t> tick_ms_;
};

// The wall time of a local date and time (mktime: the test's time zone).
std::chrono::system_clock::time_point LocalTime(int year, int month, int day, int hour = 0, int minute = 0,
                                                int second = 0);

}  // namespace telvar::testing
