/*
 * Watches free space per drive letter. TMappedDriveSpace resolves a letter to a mount path through
 * the machine hive and asks the file system for the free space. TDriveGuard judges every added
 * drive against its error and warning thresholds on each Check that its period gate lets through.
 * Each threshold keeps its own state, so a record is posted only when that state changes.
 */
#include "engine/monitor/drive_guard.h"

#include <cstdio>

#include "engine/monitor/monitor_messages.h"
#include "platform/disk_space.h"

namespace telvar {
namespace {

constexpr int kErrorTag = 1;
constexpr int kWarningTag = 2;

std::string OriginOf(char letter) { return std::string("LM/DiskSpaceMonitor/") + letter; }

}  // namespace

std::optional<std::string> TMappedDriveSpace::MountPath(char letter) const {
  return platform::DriveMountPath(hive_, letter);
}

std::optional<std::uint64_t> TMappedDriveSpace::FreeMegabytes(char letter) {
  std::optional<std::string> path = MountPath(letter);
  if (!path) return std::nullopt;
  std::optional<std::uint64_t> bytes = platform::FreeBytes(*path);
  if (!bytes) return std::nullopt;
  // Whole megabytes, truncated: 1572863 bytes give 1.
  return *bytes / 1048576u;
}

TDriveGuard::TDriveGuard(TIncomingList& incoming, int period_seconds, TDriveSpace& space,
                         const platform::Clock& clock)
    : incoming_(incoming), space_(space), clock_(clock), gate_(static_cast<std::int64_t>(period_seconds) * 1000) {}

bool TDriveGuard::AddDrive(std::string_view letter, std::int64_t error_mb, std::int64_t warning_mb) {
  if (letter.size() != 1) return false;
  char upper = letter[0];
  if (upper >= 'a' && upper <= 'z') upper = static_cast<char>(upper - 'a' + 'A');
  if (upper < 'A' || upper > 'Z') return false;
  // Nothing rejects a repeat, so a letter added twice gets two items with the same origin.
  TDriveGuardItem item;
  item.letter = upper;
  item.error_mb = error_mb;
  item.warning_mb = warning_mb;
  items_.push_back(item);
  return true;
}

void TDriveGuard::CheckThreshold(const TDriveGuardItem& item, std::uint64_t free_mb, std::int64_t threshold_mb,
                                 int& state, int tag, int type) {
  // A negative threshold counts as always above, so it only ever sends the all-clear. Free space
  // equal to the threshold counts as below: 500 MB free against a 500 MB threshold raises the
  // alarm.
  bool above = threshold_mb < 0 || free_mb > static_cast<std::uint64_t>(threshold_mb);
  if (above) {
    if (state == kGuardAllClearSent) return;
    state = kGuardAllClearSent;
    TTelvarMessage clear = MonitorAllClear(clock_, OriginOf(item.letter), tag);
    incoming_.Post(clear);
  } else {
    if (state == kGuardAlarmRaised) return;
    state = kGuardAlarmRaised;
    char text[96];
    std::snprintf(text, sizeof text, "Free space of drive: %c: < %lld MB", item.letter,
                  static_cast<long long>(threshold_mb));
    TTelvarMessage alarm = MonitorAlarm(clock_, OriginOf(item.letter), tag, type, text);
    incoming_.Post(alarm);
  }
}

void TDriveGuard::Check() {
  if (!gate_.Pass(clock_.TickMs())) return;
  for (TDriveGuardItem& item : items_) {
    std::optional<std::uint64_t> free_mb = space_.FreeMegabytes(item.letter);
    // Skipping leaves both states untouched, so the next readable value is judged against the
    // state from before.
    if (!free_mb || *free_mb == 0) continue;
    // Error first, so in one pass the error record is posted ahead of the warning record.
    CheckThreshold(item, *free_mb, item.error_mb, item.error_state, kErrorTag, kTypeError);
    CheckThreshold(item, *free_mb, item.warning_mb, item.warning_state, kWarningTag, kTypeWarning);
  }
}

}  // namespace telvar
