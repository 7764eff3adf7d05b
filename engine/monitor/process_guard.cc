/*
 * Watches named programs and services. Each passing Check reads the running names once, refreshes
 * an item's last-seen tick when its name is among them, and judges the absence since then against
 * the item's allowance. An item's state makes the alarm and the all-clear each post only once per
 * change.
 */
#include "engine/monitor/process_guard.h"

#include "core/datetime.h"
#include "core/message.h"
#include "engine/monitor/monitor_messages.h"
#include "platform/service_units.h"

namespace telvar {
namespace {

constexpr int kProcessTag = 1;

std::string OriginOf(std::string_view name) { return "LM/ProcessMonitor/" + std::string(name); }

}  // namespace

std::vector<std::string> TProcessInfo::RunningNames() {
  return platform::RunningServiceAndProgramNames(kEngineServiceName);
}

TProcessGuard::TProcessGuard(TMonitorSchedules& schedules, TIncomingList& incoming, int period_seconds,
                             TProcessInfo& info, const platform::Clock& clock)
    : schedules_(schedules),
      incoming_(incoming),
      info_(info),
      clock_(clock),
      gate_(static_cast<std::int64_t>(period_seconds) * 1000) {}

void TProcessGuard::AddProcess(std::string_view name, int allowed_absence_seconds) {
  TProcessGuardItem item;
  item.name = std::string(name);
  item.allowed_absence_ms = static_cast<std::int64_t>(allowed_absence_seconds) * 1000;
  // Absence counts from the moment of adding, so a process not yet running still gets its full
  // allowance.
  item.last_seen_ms = clock_.TickMs();
  items_.push_back(std::move(item));
}

bool TProcessGuard::IsRunning(std::string_view name) const {
  for (const std::string& running : running_) {
    // Compares whole names with no prefix or extension handling: a watched "note" misses a running
    // "notepad".
    if (EqualsNoCase(running, name)) return true;
  }
  return false;
}

void TProcessGuard::Check() {
  std::int64_t now = clock_.TickMs();
  if (!gate_.Pass(now)) return;
  if (!items_.empty()) running_ = info_.RunningNames();
  for (TProcessGuardItem& item : items_) {
    if (IsRunning(item.name)) item.last_seen_ms = now;
    // The tick count has gone back below the last sighting. Counting from now keeps the absence
    // from staying negative until the clock catches up.
    if (now < item.last_seen_ms) item.last_seen_ms = now;
    // Outside its schedule a process may be stopped: its absence counts
    // again from this check.
    if (now - item.last_seen_ms > item.allowed_absence_ms && !schedules_.IsProcessScheduled(item.name, Now(clock_))) {
      item.last_seen_ms = now;
    }
    // Absence must be strictly longer than allowed: with 300000 ms allowed, 300000 ms absent still
    // clears and 300001 ms raises the alarm.
    if (now - item.last_seen_ms > item.allowed_absence_ms) {
      if (item.state == kGuardAlarmRaised) continue;
      item.state = kGuardAlarmRaised;
      TTelvarMessage alarm =
          MonitorAlarm(clock_, OriginOf(item.name), kProcessTag, kTypeError, "Process: " + item.name + " stopped running");
      incoming_.Post(alarm);
    } else if (item.state != kGuardAllClearSent) {
      item.state = kGuardAllClearSent;
      TTelvarMessage clear = MonitorAllClear(clock_, OriginOf(item.name), kProcessTag);
      incoming_.Post(clear);
    }
  }
}

}  // namespace telvar
