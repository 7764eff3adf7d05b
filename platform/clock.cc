/*
 * Supplies the process-wide Clock backed by the system's real wall and monotonic clocks.
 */
#include "platform/clock.h"

namespace telvar::platform {
namespace {

class RealClock final : public Clock {
 public:
  std::chrono::system_clock::time_point WallTime() const override {
    return std::chrono::system_clock::now();
  }
  // Counts from the steady clock's own epoch, so only differences between ticks mean anything.
  std::int64_t TickMs() const override {
    return std::chrono::duration_cast<std::chrono::milliseconds>(
               std::chrono::steady_clock::now().time_since_epoch())
        .count();
  }
};

}  // namespace

const Clock& SystemClock() {
  static const RealClock clock;
  return clock;
}

}  // namespace telvar::platform
