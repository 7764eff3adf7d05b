#pragma once
// `TLoginThrottle`: failed logins counted per client address, so that one
// client cannot try passwords at the speed of the network. An address that has
// failed `max_failures` times within a window is refused until that window
// ends; a window starts at the first failure after the previous one ended.
//
// Memory is bounded: at most `max_addresses` addresses are remembered; when
// the table is full, windows that have ended are forgotten first, then the
// oldest window. Thread-safe (one internal lock); times are monotonic ticks
// in milliseconds from the caller's clock.
#include <cstddef>
#include <cstdint>
#include <mutex>
#include <string>
#include <string_view>
#include <unordered_map>

namespace telvar {

struct LoginThrottleLimits {
  int max_failures = 10;
  std::int64_t window_ms = 60000;
  std::size_t max_addresses = 4096;
};

class TLoginThrottle {
 public:
  explicit TLoginThrottle(LoginThrottleLimits limits = {}) : limits_(limits) {}

  // Milliseconds until `address` may try to log in again; 0 when it may now.
  std::int64_t BlockedForMs(std::string_view address, std::int64_t now_ms);
  // Counts one failed login of `address`.
  void RecordFailure(std::string_view address, std::int64_t now_ms);

 private:
  struct Window {
    std::int64_t start_ms = 0;
    int failures = 0;
  };
  void MakeRoom(std::int64_t now_ms);  // with mutex_ held

  const LoginThrottleLimits limits_;
  std::mutex mutex_;
  std::unordered_map<std::string, Window> windows_;  // guarded by mutex_
};

}  // namespace telvar
