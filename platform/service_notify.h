#pragma once
// Notifications to the service manager (systemd) from a program that runs as
// a service or under the service wrapper. Part of telvar_service_units,
// since it links libsystemd.
//
// Thread-safe; each call opens its own datagram socket to $NOTIFY_SOCKET.
#include <chrono>
#include <optional>
#include <string_view>

namespace telvar::platform {

// The watchdog period the manager expects this process to keep, from
// $WATCHDOG_USEC. The manager names the process it expects pings from in
// $WATCHDOG_PID: that is the service's main process, which is either this
// process or the service wrapper that started it; for any other process (a
// program that only inherited the environment) there is no period. Nothing
// when no watchdog is set or no notification socket is given.
std::optional<std::chrono::microseconds> ServiceWatchdogPeriod();

// Sends one notification ("WATCHDOG=1", "STATUS=..."); false when there is
// no notification socket or the datagram could not be sent.
bool NotifyServiceManager(std::string_view fields);

}  // namespace telvar::platform
