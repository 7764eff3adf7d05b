#pragma once
// Fakes of what the guards need from the engine.
#include <functional>
#include <set>
#include <utility>
#include <string>
#include <vector>

#include "core/message.h"
#include "engine/monitor/monitor_ports.h"

namespace telvar::testing {

// Keeps a copy of every posted record; `on_post` runs inside Post, as the
// dispatch list would feed the watchdog while holding its lock.
class RecordingIncomingList final : public TIncomingList {
 public:
  bool Post(TTelvarMessage& record) override {
    if (on_post) on_post(record);
    posted.push_back(record);
    return true;
  }
  // Takes what was posted since the last call.
  std::vector<TTelvarMessage> Take() { return std::exchange(posted, {}); }

  std::vector<TTelvarMessage> posted;
  std::function<void(const TTelvarMessage&)> on_post;
};

// Subjects listed in `monitors_on` / `processes_on` are scheduled, all
// others are not (as a subject missing from the schedule text).
class FakeSchedules final : public TMonitorSchedules {
 public:
  bool IsMonitorScheduled(std::string_view monitor_code, TDateTime) override {
    ++monitor_queries;
    return monitors_on.count(std::string(monitor_code)) > 0;
  }
  bool IsProcessScheduled(std::string_view process_name, TDateTime) override {
    return processes_on.count(std::string(process_name)) > 0;
  }
  std::set<std::string> monitors_on, processes_on;
  int monitor_queries = 0;
};

}  // namespace telvar::testing
