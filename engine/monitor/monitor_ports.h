#pragma once
// What the local monitor's guards need from the engine: the dispatcher's
// incoming list to post their alarms into, and the monitor and process
// schedules. The engine runtime fills them with the dispatch view and the
// property store; tests fill them with fakes.
#include <cstdint>
#include <string_view>

#include "core/datetime.h"
#include "core/message.h"

namespace telvar {

class TProperties;

// Item states of every guard: an alarm is raised once and cleared once.
inline constexpr int kGuardInitial = 0;
inline constexpr int kGuardAlarmRaised = 1;
inline constexpr int kGuardAllClearSent = -1;

// The dispatcher's incoming list: a locked list that takes records from any
// thread. The guards post without holding a lock of their own.
class TIncomingList {
 public:
  virtual ~TIncomingList() = default;
  // Takes a copy of the record (numbering may be written back into it);
  // false when the record was dropped.
  virtual bool Post(TTelvarMessage& record) = 0;
};

// "Is this monitor / local process on now?" from the schedules.
class TMonitorSchedules {
 public:
  virtual ~TMonitorSchedules() = default;
  // `monitor_code` is the monitor's code ("L3"); false when it is off, has
  // no subject in the schedule text, or the text cannot be read.
  virtual bool IsMonitorScheduled(std::string_view monitor_code, TDateTime t) = 0;
  // The same for a watched local process, by its configured name.
  virtual bool IsProcessScheduled(std::string_view process_name, TDateTime t) = 0;
};

// The schedules of the configuration. The store must outlive the object.
class TPropertiesMonitorSchedules final : public TMonitorSchedules {
 public:
  explicit TPropertiesMonitorSchedules(TProperties& store) : store_(store) {}
  bool IsMonitorScheduled(std::string_view monitor_code, TDateTime t) override;
  bool IsProcessScheduled(std::string_view process_name, TDateTime t) override;

 private:
  TProperties& store_;
};

// The period gate of each check: the check runs when the tick count lies
// outside [last run, last run + period]; a run moves the last run to now.
// The first run is due as soon as the tick count exceeds the period.
class TPeriodGate {
 public:
  explicit TPeriodGate(std::int64_t period_ms) : period_ms_(period_ms) {}
  bool Pass(std::int64_t now_ms) {
    if (now_ms >= last_check_ms_ && now_ms - last_check_ms_ <= period_ms_) return false;
    last_check_ms_ = now_ms;
    return true;
  }
  std::int64_t PeriodMs() const { return period_ms_; }

 private:
  std::int64_t last_check_ms_ = 0;
  std::int64_t period_ms_;
};

}  // namespace telvar
