#pragma once
// The service units that the system manager (systemd) runs. A library of its
// own (telvar_service_units) because it links libsystemd, which programs that
// do not ask need not carry.
//
// Thread-safe: every call opens its own connection to the system bus.
#include <string>
#include <vector>

namespace telvar::platform {

// Whether the machine was booted with systemd.
bool SystemdPresent();

// The service units that are active and running, named without ".service",
// in the manager's order; empty without systemd or when the manager does not
// answer within `timeout_ms`.
std::vector<std::string> RunningServiceUnits(int timeout_ms = 2000);

}  // namespace telvar::platform
