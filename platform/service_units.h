#pragma once
// The service units that the system manager (systemd) runs. A library of its
// own (telvar_service_units) because it links libsystemd, which programs that
// do not ask need not carry.
//
// Thread-safe: every call opens its own connection to the system bus.
#include <string>
#include <string_view>
#include <vector>

namespace telvar::platform {

// Whether the machine was booted with systemd.
bool SystemdPresent();

// The service units that are active and running, named without ".service",
// in the manager's order; empty without systemd or when the manager does not
// answer within `timeout_ms`.
std::vector<std::string> RunningServiceUnits(int timeout_ms = 2000);

// What runs on this machine, named as the local monitor's process check and
// the properties editor's process list name it: the running services except
// `own_service` (letter case ignored), then one name per running program
// (platform/process_list.h).
std::vector<std::string> RunningServiceAndProgramNames(std::string_view own_service);

}  // namespace telvar::platform
