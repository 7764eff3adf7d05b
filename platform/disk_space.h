#pragma once
// Free space of a file system. Thread-safe.
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "platform/hive.h"

namespace telvar::platform {

// Free bytes of the file system that holds `path` (every free block, the ones
// kept for the superuser included); nothing when the file system cannot be
// asked (a missing path, no permission).
std::optional<std::uint64_t> FreeBytes(const std::filesystem::path& path);
// Size in bytes of the file system that holds `path`; nothing as for FreeBytes.
std::optional<std::uint64_t> TotalBytes(const std::filesystem::path& path);

// Drive letters ("C") stand for mount paths named in the machine hive's
// section "Drives" ("C=/"); C is "/" unless the section says otherwise.
inline constexpr std::string_view kDrivesSection = "Drives";
// The mount path of a letter; nothing when it is unmapped or mapped to "".
std::optional<std::string> DriveMountPath(const SettingsHive& machine_hive, char letter);

}  // namespace telvar::platform
