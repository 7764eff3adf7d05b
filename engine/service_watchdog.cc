/*
 * Implements the watchdog pinger: FromEnvironment feeds the manager's period and notification
 * socket to the constructor, and each PassDone sends a ping at most once per half period.
 */
#include "engine/service_watchdog.h"

#include "platform/service_notify.h"

namespace telvar {

TServiceWatchdog::TServiceWatchdog(std::chrono::milliseconds period, const platform::Clock& clock, Sender send)
    : period_ms_(period.count()), clock_(clock), send_(std::move(send)) {}

TServiceWatchdog TServiceWatchdog::FromEnvironment(const platform::Clock& clock) {
  auto period = platform::ServiceWatchdogPeriod();
  // No period in the environment becomes 0 ms, which turns PassDone into a no-op.
  auto period_ms = period ? std::chrono::duration_cast<std::chrono::milliseconds>(*period) : std::chrono::milliseconds(0);
  return TServiceWatchdog(period_ms, clock, [](std::string_view fields) {
    return platform::NotifyServiceManager(fields);
  });
}

void TServiceWatchdog::PassDone() {
  if (period_ms_ <= 0) return;
  const std::int64_t now = clock_.TickMs();
  // The first pass always tries, since pinged_ starts false; with a 30000 ms period, a pass 14000
  // ms after the last ping returns, one at 15000 ms pings.
  if (pinged_ && now - last_ping_ms_ < period_ms_ / 2) return;
  // A ping that could not be sent is tried again after the next pass.
  if (!send_("WATCHDOG=1")) return;
  pinged_ = true;
  last_ping_ms_ = now;
}

}  // namespace telvar
