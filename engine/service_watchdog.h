#pragma once
// `TServiceWatchdog`: keeps the service manager's watchdog fed for as long as
// the dispatcher keeps cycling. The dispatcher reports every pass of its
// loop; a ping ("WATCHDOG=1") goes out when half the manager's period has
// passed since the last one. A dispatcher stuck in one pass (a driver call
// that never returns, a lock that is never released) reports nothing, the
// pings stop, and the manager restarts the service after its period.
//
// Threads: the dispatcher's only. No lock.
#include <chrono>
#include <cstdint>
#include <functional>
#include <string_view>

#include "platform/clock.h"

namespace telvar {

class TServiceWatchdog {
 public:
  // Sends one notification; false when it could not be sent.
  using Sender = std::function<bool(std::string_view)>;

  // `period` zero or less: no watchdog, PassDone does nothing. The clock
  // must outlive the object.
  TServiceWatchdog(std::chrono::milliseconds period, const platform::Clock& clock, Sender send);

  // The manager's period from the environment, pings through its
  // notification socket; no watchdog when the manager set none.
  static TServiceWatchdog FromEnvironment(const platform::Clock& clock);

  bool Enabled() const { return period_ms_ > 0; }
  // One pass of the dispatcher's loop ended.
  void PassDone();

 private:
  std::int64_t period_ms_;
  const platform::Clock& clock_;
  Sender send_;
  bool pinged_ = false;
  std::int64_t last_ping_ms_ = 0;
};

}  // namespace telvar
