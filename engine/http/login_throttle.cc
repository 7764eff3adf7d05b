/*
 * Counts failed logins per client address in fixed windows: RecordFailure opens a window at an
 * address's first failure, or restarts one that has ended, and raises its capped count;
 * BlockedForMs reports the time left in a window that reached max_failures and drops ended ones.
 * MakeRoom bounds the table before each insert; all share windows_ under mutex_.
 */
#include "engine/http/login_throttle.h"

#include <algorithm>

namespace telvar {

std::int64_t TLoginThrottle::BlockedForMs(std::string_view address, std::int64_t now_ms) {
  std::lock_guard lock(mutex_);
  const auto it = windows_.find(std::string(address));
  if (it == windows_.end()) return 0;
  const std::int64_t end_ms = it->second.start_ms + limits_.window_ms;
  if (now_ms >= end_ms) {
    windows_.erase(it);
    return 0;
  }
  return it->second.failures >= limits_.max_failures ? end_ms - now_ms : 0;
}

void TLoginThrottle::RecordFailure(std::string_view address, std::int64_t now_ms) {
  std::lock_guard lock(mutex_);
  auto it = windows_.find(std::string(address));
  // An ended window restarts here at this failure's time, so the count begins again at one.
  if (it != windows_.end() && now_ms >= it->second.start_ms + limits_.window_ms) {
    it->second = Window{now_ms, 0};
  }
  if (it == windows_.end()) {
    MakeRoom(now_ms);
    it = windows_.emplace(std::string(address), Window{now_ms, 0}).first;
  }
  it->second.failures = std::min(it->second.failures + 1, limits_.max_failures);
}

void TLoginThrottle::MakeRoom(std::int64_t now_ms) {
  if (windows_.size() < limits_.max_addresses) return;
  std::erase_if(windows_, [&](const auto& entry) { return now_ms >= entry.second.start_ms + limits_.window_ms; });
  if (windows_.size() < limits_.max_addresses || windows_.empty()) return;
  const auto oldest = std::min_element(windows_.begin(), windows_.end(), [](const auto& a, const auto& b) {
    return a.second.start_ms < b.second.start_ms;
  });
  windows_.erase(oldest);
}

}  // namespace telvar
