#pragma once
// Facts about the running process and the machine.
#include <cstdint>
#include <optional>
#include <string>

namespace telvar::platform {

// Resident memory of this process in bytes (VmRSS of /proc/self/status);
// nothing when it cannot be read.
std::optional<std::uint64_t> ResidentBytes();

// The host name up to its first dot; empty on failure.
std::string ShortHostName();

// Login name of the effective user; empty when it has none.
std::string EffectiveUserName();

// True when the process runs with effective user id 0.
bool IsElevated();

int CurrentProcessId();

}  // namespace telvar::platform
