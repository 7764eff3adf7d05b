#pragma once
// TDriveGuard: compares the free space of chosen drives with an error and a
// warning threshold (MB). At or below a threshold it raises the alarm once
// (origin "LM/DiskSpaceMonitor/" + letter; tag 1 error, tag 2 warning); above
// it, it sends the all-clear once. A drive whose free space cannot be read,
// or reads as 0, raises and clears nothing.
//
// Drive letters stand for mount paths: the machine hive's section "Drives"
// maps each letter to a path ("C=/"); C is "/" unless mapped otherwise, other
// letters without a mapping are skipped.
//
// Threads: the dispatcher's thread only. The incoming list, the free-space
// source and the clock must outlive the object.
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "engine/monitor/monitor_ports.h"
#include "platform/clock.h"
#include "platform/disk_space.h"
#include "platform/hive.h"

namespace telvar {

// The machine-hive section that maps drive letters to mount paths.
inline constexpr std::string_view kDrivesSection = platform::kDrivesSection;

// Free megabytes of a drive letter.
class TDriveSpace {
 public:
  virtual ~TDriveSpace() = default;
  // Whole MB (bytes / 1048576); nothing when the letter is unmapped or its
  // file system cannot be asked.
  virtual std::optional<std::uint64_t> FreeMegabytes(char letter) = 0;
};

// Letters mapped through the machine hive, free space from the file system.
// The hive must outlive the object; mappings are read at every query.
class TMappedDriveSpace final : public TDriveSpace {
 public:
  explicit TMappedDriveSpace(const platform::SettingsHive& machine_hive) : hive_(machine_hive) {}
  std::optional<std::uint64_t> FreeMegabytes(char letter) override;
  // The mount path of a letter; nothing when unmapped.
  std::optional<std::string> MountPath(char letter) const;

 private:
  const platform::SettingsHive& hive_;
};

struct TDriveGuardItem {
  char letter = 'C';  // "A" to "Z"
  int warning_state = kGuardInitial;
  int error_state = kGuardInitial;
  std::int64_t warning_mb = 0;
  std::int64_t error_mb = 0;
};

class TDriveGuard {
 public:
  // The dispatcher passes DiskspaceCheckInterval (seconds).
  TDriveGuard(TIncomingList& incoming, int period_seconds, TDriveSpace& space,
              const platform::Clock& clock = platform::SystemClock());
  TDriveGuard(const TDriveGuard&) = delete;
  TDriveGuard& operator=(const TDriveGuard&) = delete;

  // False (nothing added) unless `letter` is one letter A to Z (either case).
  bool AddDrive(std::string_view letter, std::int64_t error_mb, std::int64_t warning_mb);
  // One pass over the drives, when the period has passed since the last one.
  void Check();

  const std::vector<TDriveGuardItem>& Items() const { return items_; }

 private:
  void CheckThreshold(const TDriveGuardItem& item, std::uint64_t free_mb, std::int64_t threshold_mb, int& state,
                      int tag, int type);

  TIncomingList& incoming_;
  TDriveSpace& space_;
  const platform::Clock& clock_;
  TPeriodGate gate_;
  std::vector<TDriveGuardItem> items_;
};

}  // namespace telvar
