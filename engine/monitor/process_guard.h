#pragma once
// TProcessGuard: checks that chosen programs or services keep running. A
// watched name absent from the running names for longer than its allowed
// absence raises "Process: <name> stopped running" (origin
// "LM/ProcessMonitor/" + name, tag 1, error, support) once; seen again, it
// sends the all-clear once. A process that its schedule switches off (or that
// has no subject in the process schedules) never raises the alarm.
//
// Running names carry no extension and compare without regard to letter
// case: a watched "notepad" or "NOTEPAD" matches a running notepad.exe, a
// watched "notepad.exe" matches nothing.
//
// Threads: the dispatcher's thread only. Times are milliseconds of the
// clock's tick counter. The schedules, the incoming list, the process
// information and the clock must outlive the object.
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "engine/monitor/monitor_ports.h"
#include "platform/clock.h"

namespace telvar {

// The engine's own service, never counted among the running names.
inline constexpr std::string_view kEngineServiceName = "qarnTelvar";

// The names of what runs on this machine.
class TProcessInfo {
 public:
  virtual ~TProcessInfo() = default;
  // The running services (the engine's own left out), then one name per
  // running program, all without extension.
  virtual std::vector<std::string> RunningNames();
};

struct TProcessGuardItem {
  std::string name;
  std::int64_t allowed_absence_ms = 0;
  int state = kGuardInitial;
  std::int64_t last_seen_ms = 0;
};

class TProcessGuard {
 public:
  // The dispatcher passes a period of 60 seconds.
  TProcessGuard(TMonitorSchedules& schedules, TIncomingList& incoming, int period_seconds, TProcessInfo& info,
                const platform::Clock& clock = platform::SystemClock());
  TProcessGuard(const TProcessGuard&) = delete;
  TProcessGuard& operator=(const TProcessGuard&) = delete;

  // Watches the name, counted as seen now; the dispatcher passes 300 s.
  void AddProcess(std::string_view name, int allowed_absence_seconds);
  // One pass, when the period has passed since the last one: the running
  // names are read again (only when something is watched), then every item
  // is judged.
  void Check();

  const std::vector<TProcessGuardItem>& Items() const { return items_; }
  const std::vector<std::string>& RunningNames() const { return running_; }

 private:
  bool IsRunning(std::string_view name) const;

  TMonitorSchedules& schedules_;
  TIncomingList& incoming_;
  TProcessInfo& info_;
  const platform::Clock& clock_;
  TPeriodGate gate_;
  std::vector<TProcessGuardItem> items_;
  std::vector<std::string> running_;
};

}  // namespace telvar
