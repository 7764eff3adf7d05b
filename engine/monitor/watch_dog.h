#pragma once
// TWatchDog: expects heartbeats from programs that use the client library
// (watch names such as "LM/app/sub") and from monitors whose watchdog is
// switched on (watch name = monitor code, "L3"), and raises "Missed
// heartbeat" (origin name + "/HeartBeat", tag 1, error, support) when one
// stays silent longer than it promised; the next sign of life sends the
// all-clear (status 18, same origin and tag).
//
// Contract:
// - Times are milliseconds of the clock's tick counter; timeouts of heartbeats
//   are seconds. The allowed silence for a timeout t is t x 1200 ms when
//   t >= 20, else (t + 4) x 1000 ms, so short timeouts get a few seconds of
//   slack for transport.
// - A monitor that its schedule switches off never raises the alarm: its
//   silence is counted again from the check that found it off. Watches of
//   client programs (origin number 0) need no schedule.
// - Thread-safe: one mutex guards the watches. Alarms are posted after the
//   mutex is released, so the dispatcher may feed the watchdog (TWatchdogPort)
//   while it holds the dispatch list's lock, and Check may post into that list.
// - Names compare without regard to letter case. The schedules, the incoming
//   list and the clock must outlive the object.
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "engine/dispatch_ports.h"
#include "engine/monitor/monitor_ports.h"
#include "platform/clock.h"

namespace telvar {

struct TWatchDogItem {
  std::string name;
  std::int64_t allowed_silence_ms = 0;
  int state = kGuardInitial;
  std::int64_t last_heartbeat_ms = 0;
  bool from_heartbeat = false;  // created by a heartbeat, not by the configuration
};

// Watches that heartbeats may create: a fork loop or a script that invents
// origins must not grow the engine without limit. A heartbeat of a new name
// beyond it is not watched (logged once until one ends).
inline constexpr std::size_t kMaxHeartbeatWatches = 1024;

// The allowed silence of a heartbeat timeout (seconds); a negative timeout
// counts as 0.
std::int64_t AllowedSilenceMs(int timeout_seconds);

class TWatchDog final : public TWatchdogPort {
 public:
  // The dispatcher passes a period of 10 seconds.
  TWatchDog(TMonitorSchedules& schedules, TIncomingList& incoming, int period_seconds,
            const platform::Clock& clock = platform::SystemClock());
  TWatchDog(const TWatchDog&) = delete;
  TWatchDog& operator=(const TWatchDog&) = delete;

  // Creates the watch with the allowed silence of `timeout_seconds` and its
  // last heartbeat now, unless it exists (an existing watch is left as is).
  void Watch(std::string_view name, int timeout_seconds);
  // Watch, then the last heartbeat is now; a new name only while fewer than
  // kMaxHeartbeatWatches watches were created this way.
  void Heartbeat(std::string_view name, int timeout_seconds) override;
  // Every watch of the origin `prefix` or below it (whole segments, case
  // ignored: "LM/b" ends "LM/b/x", not "LM/backup") sends its all-clear
  // (unless it sent one already) and is removed. An empty origin ends none.
  void StopWatching(std::string_view prefix);
  // One pass over the watches, when the period has passed since the last one.
  void Check();

  // A copy of the watch, or nothing.
  std::optional<TWatchDogItem> Find(std::string_view name) const;
  std::size_t Count() const;

  // TWatchdogPort (the dispatcher, for each new message).
  bool Watches(std::string_view name) override { return Find(name).has_value(); }
  void Alive(std::string_view name) override;
  void RemoveWatches(std::string_view prefix) override { StopWatching(prefix); }

 private:
  TWatchDogItem* FindLocked(std::string_view name) const;
  TWatchDogItem& WatchLocked(std::string_view name, int timeout_seconds);
  TTelvarMessage AllClear(const TWatchDogItem& item) const;
  void PostAll(std::vector<TTelvarMessage>& messages);

  TMonitorSchedules& schedules_;
  TIncomingList& incoming_;
  const platform::Clock& clock_;
  mutable std::mutex mutex_;
  TPeriodGate gate_;                                 // guarded by mutex_
  bool refusal_logged_ = false;                      // guarded by mutex_
  std::vector<std::unique_ptr<TWatchDogItem>> items_;  // guarded by mutex_; in the order they were added
};

}  // namespace telvar
