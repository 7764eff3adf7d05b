/*
 * Keeps a test-driven wall time in microseconds and a tick count in milliseconds in atomics, so
 * other threads may read them while the test moves them.
 */
#include "testing/fake_clock.h"

#include <ctime>

namespace telvar::testing {

using std::chrono::duration_cast;
using std::chrono::microseconds;

FakeClock::FakeClock(std::chrono::system_clock::time_point start)
    : wall_us_(duration_cast<microseconds>(start.time_since_epoch()).count()), tick_ms_(1000000) {}

std::chrono::system_clock::time_point FakeClock::WallTime() const {
  return std::chrono::system_clock::time_point(microseconds(wall_us_.load()));
}

std::int64_t FakeClock::TickMs() const { return tick_ms_.load(); }

void FakeClock::Advance(std::chrono::milliseconds step) {
  // Advance(1500ms) adds 1500000 to the wall time and 1500 to the tick.
  wall_us_ += duration_cast<microseconds>(step).count();
  tick_ms_ += step.count();
}

void FakeClock::SetWallTime(std::chrono::system_clock::time_point t) {
  wall_us_ = duration_cast<microseconds>(t.time_since_epoch()).count();
}

std::chrono::system_clock::time_point LocalTime(int year, int month, int day, int hour, int minute, int second) {
  std::tm parts{};
  parts.tm_year = year - 1900;
  parts.tm_mon = month - 1;
  parts.tm_mday = day;
  parts.tm_hour = hour;
  parts.tm_min = minute;
  parts.tm_sec = second;
  // -1 lets mktime decide whether daylight saving applies at that local time.
  parts.tm_isdst = -1;
  return std::chrono::system_clock::from_time_t(std::mktime(&parts));
}

}  // namespace telvar::testing
