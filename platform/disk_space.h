#pragma once
// Free space of a file system. Thread-safe.
#include <cstdint>
#include <filesystem>
#include <optional>

namespace telvar::platform {

// Free bytes of the file system that holds `path` (every free block, the ones
// kept for the superuser included); nothing when the file system cannot be
// asked (a missing path, no permission).
std::optional<std::uint64_t> FreeBytes(const std::filesystem::path& path);
// Size in bytes of the file system that holds `path`; nothing as for FreeBytes.
std::optional<std::uint64_t> TotalBytes(const std::filesystem::path& path);

}  // namespace telvar::platform
