/*
 * Keeps a list of named watches, each with an allowed silence and the tick of its last sign of
 * life, and turns long silences into alarm messages and the next sign of life into an all-clear.
 * Watch, Heartbeat and Alive create or refresh watches under the mutex. Check walks the list at
 * most once per gate period and flips each watch between alarm-raised and all-clear-sent.
 * StopWatching drops the watches of an origin. Both collect their messages under the mutex and
 * post them to the incoming list only after releasing it.
 */
#include "engine/monitor/watch_dog.h"

#include <algorithm>

#include "core/datetime.h"
#include "engine/monitor/monitor_messages.h"
#include "platform/system_log.h"

namespace telvar {
namespace {

constexpr std::string_view kHeartBeatSuffix = "/HeartBeat";
constexpr int kHeartBeatTag = 1;

// Whether `name` is `origin` or lies below it: whole segments only, so "LM/b"
// holds "LM/b/x" but not "LM/backup". An empty origin holds nothing.
bool WithinOrigin(std::string_view name, std::string_view origin) {
  while (!origin.empty() && origin.back() == '/') origin.remove_suffix(1);
  // Besides ruling out an empty origin, this length check keeps the substr below from reaching
  // past the end of name.
  if (origin.empty() || name.size() < origin.size()) return false;
  if (!EqualsNoCase(name.substr(0, origin.size()), origin)) return false;
  // The head matched, so only an exact match or a following '/' counts: "LM/b" against "LM/b/x"
  // stops on '/', against "LM/backup" on 'a'.
  return name.size() == origin.size() || name[origin.size()] == '/';
}

}  // namespace

std::int64_t AllowedSilenceMs(int timeout_seconds) {
  std::int64_t t = std::max(timeout_seconds, 0);
  // Worked values: timeout 10 gives (10+4)x1000 = 14000 ms, 19 gives 23000 ms, 20 gives 20x1200 =
  // 24000 ms, and -5 counts as 0 and gives 4000 ms.
  return t >= 20 ? t * 1200 : (t + 4) * 1000;
}

TWatchDog::TWatchDog(TMonitorSchedules& schedules, TIncomingList& incoming, int period_seconds,
                     const platform::Clock& clock)
    : schedules_(schedules),
      incoming_(incoming),
      clock_(clock),
      gate_(static_cast<std::int64_t>(period_seconds) * 1000) {}

TWatchDogItem* TWatchDog::FindLocked(std::string_view name) const {
  for (const auto& item : items_) {
    if (EqualsNoCase(item->name, name)) return item.get();
  }
  return nullptr;
}

TWatchDogItem& TWatchDog::WatchLocked(std::string_view name, int timeout_seconds) {
  // A duplicate name (case ignored) returns the existing watch untouched, so its first timeout
  // stays.
  if (TWatchDogItem* item = FindLocked(name)) return *item;
  auto item = std::make_unique<TWatchDogItem>();
  item->name = std::string(name);
  item->allowed_silence_ms = AllowedSilenceMs(timeout_seconds);
  // A new watch starts its silence now, so it gets a full allowed silence before its first alarm.
  item->last_heartbeat_ms = clock_.TickMs();
  return *items_.emplace_back(std::move(item));
}

void TWatchDog::Watch(std::string_view name, int timeout_seconds) {
  std::lock_guard lock(mutex_);
  WatchLocked(name, timeout_seconds);
}

void TWatchDog::Heartbeat(std::string_view name, int timeout_seconds) {
  std::lock_guard lock(mutex_);
  if (TWatchDogItem* item = FindLocked(name)) {
    item->last_heartbeat_ms = clock_.TickMs();
    return;
  }
  // Only watches that heartbeats created count toward the limit; configured watches never block a
  // heartbeat.
  const auto heartbeat_watches = std::count_if(items_.begin(), items_.end(), [](const auto& item) {
    return item->from_heartbeat;
  });
  if (static_cast<std::size_t>(heartbeat_watches) >= kMaxHeartbeatWatches) {
    // The flag is cleared again once a heartbeat watch is admitted, so each run of refusals logs a
    // single warning.
    if (!refusal_logged_) {
      platform::WriteSystemLog("qarnTelvar", platform::LogLevel::kWarning,
                               "Heartbeat of " + std::string(name) + " not watched: already " +
                                   std::to_string(kMaxHeartbeatWatches) + " heartbeats are watched");
      refusal_logged_ = true;
    }
    return;
  }
  refusal_logged_ = false;
  TWatchDogItem& item = WatchLocked(name, timeout_seconds);
  item.from_heartbeat = true;
  item.last_heartbeat_ms = clock_.TickMs();
}

void TWatchDog::Alive(std::string_view name) {
  std::lock_guard lock(mutex_);
  // Unlike Heartbeat, an unknown name is ignored here: no watch is created.
  if (TWatchDogItem* item = FindLocked(name)) item->last_heartbeat_ms = clock_.TickMs();
}

std::optional<TWatchDogItem> TWatchDog::Find(std::string_view name) const {
  std::lock_guard lock(mutex_);
  // The watch is returned as a copy, so the caller keeps no pointer into items_ after the mutex is
  // released.
  if (TWatchDogItem* item = FindLocked(name)) return *item;
  return std::nullopt;
}

std::size_t TWatchDog::Count() const {
  std::lock_guard lock(mutex_);
  return items_.size();
}

TTelvarMessage TWatchDog::AllClear(const TWatchDogItem& item) const {
  // Same origin suffix and tag as the alarm in Check, so this all-clear answers that alarm.
  return MonitorAllClear(clock_, item.name + std::string(kHeartBeatSuffix), kHeartBeatTag);
}

void TWatchDog::PostAll(std::vector<TTelvarMessage>& messages) {
  for (TTelvarMessage& message : messages) incoming_.Post(message);
}

void TWatchDog::StopWatching(std::string_view prefix) {
  std::vector<TTelvarMessage> posts;
  {
    std::lock_guard lock(mutex_);
    std::erase_if(items_, [&](const std::unique_ptr<TWatchDogItem>& item) {
      if (!WithinOrigin(item->name, prefix)) return false;
      // A watch still in its initial state, or with an alarm raised, sends an all-clear before it
      // goes. The message is built before erase_if frees the item.
      if (item->state != kGuardAllClearSent) posts.push_back(AllClear(*item));
      return true;
    });
  }
  PostAll(posts);
}

void TWatchDog::Check() {
  std::vector<TTelvarMessage> posts;
  {
    std::lock_guard lock(mutex_);
    std::int64_t now = clock_.TickMs();
    // Callers may call Check as often as they like; the gate lets one pass through per period.
    if (!gate_.Pass(now)) return;
    for (const auto& item : items_) {
      // A last heartbeat later than now is pulled back to now, so the silence never counts
      // negative.
      if (now < item->last_heartbeat_ms) item->last_heartbeat_ms = now;
      // The test is strict: with 14000 ms allowed, exactly 14000 ms of silence is not yet missed.
      bool missed = now - item->last_heartbeat_ms > item->allowed_silence_ms;
      if (missed) {
        // One alarm per silence: it is not repeated on later checks.
        if (item->state == kGuardAlarmRaised) continue;
        // A monitor is expected to report only while its schedule is on;
        // while it is off, its silence starts again from this check.
        if (OriginNumber(item->name) > 0 &&
            !schedules_.IsMonitorScheduled(OriginHead(item->name), Now(clock_))) {
          item->last_heartbeat_ms = now;
          continue;
        }
        item->state = kGuardAlarmRaised;
        posts.push_back(MonitorAlarm(clock_, item->name + std::string(kHeartBeatSuffix), kHeartBeatTag,
                                     kTypeError, "Missed heartbeat"));
      } else if (item->state != kGuardAllClearSent) {
        item->state = kGuardAllClearSent;
        posts.push_back(AllClear(*item));
      }
    }
  }
  // Messages are posted outside the mutex, so the incoming list's lock is never taken inside the
  // watchdog's lock.
  PostAll(posts);
}

}  // namespace telvar
