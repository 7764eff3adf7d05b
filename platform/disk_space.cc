/*
 * Answers free and total space through statvfs, and maps drive letters to mount paths from the
 * machine hive.
 */
#include "platform/disk_space.h"

#include <sys/statvfs.h>

namespace telvar::platform {

std::optional<std::uint64_t> FreeBytes(const std::filesystem::path& path) {
  struct statvfs info {};
  if (::statvfs(path.c_str(), &info) != 0) return std::nullopt;
  // Both factors are widened first, so for example 1,000 free blocks of 4,096 bytes give 4,096,000
  // without overflow.
  return static_cast<std::uint64_t>(info.f_bfree) * static_cast<std::uint64_t>(info.f_frsize);
}

std::optional<std::uint64_t> TotalBytes(const std::filesystem::path& path) {
  struct statvfs info {};
  if (::statvfs(path.c_str(), &info) != 0) return std::nullopt;
  return static_cast<std::uint64_t>(info.f_blocks) * static_cast<std::uint64_t>(info.f_frsize);
}

std::optional<std::string> DriveMountPath(const SettingsHive& machine_hive, char letter) {
  std::optional<std::string> path = machine_hive.Read(kDrivesSection, std::string(1, letter));
  // Only a missing entry falls back: an explicit empty mapping makes even C unmapped.
  if (!path) {
    if (letter == 'C') return std::string("/");
    return std::nullopt;
  }
  if (path->empty()) return std::nullopt;
  return path;
}

}  // namespace telvar::platform
