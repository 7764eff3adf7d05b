#pragma once
// The read cycle of a driver that polls its device or modem: when the next
// poll is due, and handing out one by one what the polls found.
//
// Not thread-safe: a driver reads from its own thread only.
#include <cstdint>
#include <deque>
#include <optional>

#include "core/message.h"

namespace telvar {

// When to poll. Polls are `interval_ms` apart, measured from the start of the
// last successful poll, so they keep their rhythm however long a device takes
// to answer. A failed poll is retried one minute (or one interval, when
// shorter) later than the previous poll would have been due; before any
// success every call polls. The interval is a configuration value: a negative
// or non-number one steps by nothing (every call polls).
class TPollRhythm {
 public:
  static constexpr std::int64_t kMinuteMs = 60 * 1000;

  // True while no poll is due at tick `now_ms`.
  bool Waiting(std::int64_t now_ms, double interval_ms) const {
    return last_tick_ && static_cast<double>(now_ms - *last_tick_) < interval_ms;
  }
  // The result of the last poll (true before the first), which a read that
  // waits reports again.
  bool LastResult() const { return last_result_; }

  // A poll that started at tick `now_ms` succeeded.
  void Succeeded(std::int64_t now_ms) {
    last_tick_ = now_ms;
    last_result_ = true;
  }
  void Failed(double interval_ms) {
    last_result_ = false;
    if (!last_tick_) return;
    std::int64_t step = kMinuteMs;
    if (!(interval_ms > kMinuteMs)) step = interval_ms > 0 ? static_cast<std::int64_t>(interval_ms) : 0;
    *last_tick_ += step;
  }

 private:
  std::optional<std::int64_t> last_tick_;  // none: no poll has succeeded yet
  bool last_result_ = true;
};

// Moves the oldest of `pending` into `record` when there is one (`present`
// says whether there was). Always true: an empty queue is no failure.
inline bool TakePending(std::deque<TTelvarMessage>& pending, TTelvarMessage& record, bool& present) {
  present = false;
  if (pending.empty()) return true;
  record = std::move(pending.front());
  pending.pop_front();
  present = true;
  return true;
}

}  // namespace telvar
