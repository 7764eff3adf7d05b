#pragma once
// Post-to-send timing against telvarengine as a real process: alarms posted
// on the local socket at a steady rate, each timed until the fake driver that
// serves the recipient logs its first SendMessage for that sequence number
// (the driver's "send_times" setting must be on).
#include <algorithm>
#include <chrono>
#include <cstdint>
#include <fstream>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "core/message.h"
#include "engine/tests/engine_instance.h"

namespace telvar::bench {

inline std::int64_t NowUs() {
  return std::chrono::duration_cast<std::chrono::microseconds>(
             std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

// An error for monitor L1, level PUMPS: the level the benchmarks' sites page from.
inline TTelvarMessage Alarm(int n) {
  TTelvarMessage record(45000.0);
  record.origincode = "L1/PUMPS";
  record.tagnumber = -1;
  record.eventtext = "pump " + std::to_string(n) + " overheated";
  return record;
}

// Sequence number -> microseconds (steady clock) of the driver's first send of it.
inline std::map<int, std::int64_t> SendTimes(const testing::FakeDriverControl& driver) {
  std::map<int, std::int64_t> times;
  std::ifstream in(driver.folder() / "send_times.log");
  int sequence;
  std::int64_t us;
  while (in >> sequence >> us) times.emplace(sequence, us);  // the first send of each
  return times;
}

// The value at fraction `p` of the sorted values; -1 when there are none.
inline double Percentile(std::vector<double> values, double p) {
  if (values.empty()) return -1;
  std::sort(values.begin(), values.end());
  return values[static_cast<std::size_t>(p * static_cast<double>(values.size() - 1))];
}

// Posts `count` alarms at `per_second`; milliseconds from each accepted post
// to its first send by `sender` (posts not sent within a minute are left out).
inline std::vector<double> Latencies(testing::EngineInstance& engine, const testing::FakeDriverControl& sender,
                                     int count, int per_second) {
  using namespace std::chrono_literals;
  std::map<int, std::int64_t> posted;
  auto next = std::chrono::steady_clock::now();
  for (int i = 0; i < count; ++i) {
    std::this_thread::sleep_until(next);
    next += std::chrono::microseconds(1000000 / per_second);
    const std::int64_t t0 = NowUs();
    auto answer = engine.Post(Alarm(i));
    if (answer) posted[answer->sequencenumber] = t0;
  }
  std::map<int, std::int64_t> sent;
  testing::EngineInstance::WaitFor([&] {
    sent = SendTimes(sender);
    return std::all_of(posted.begin(), posted.end(), [&](const auto& p) { return sent.contains(p.first); });
  }, 60s);
  std::vector<double> ms;
  for (const auto& [sequence, t0] : posted) {
    auto it = sent.find(sequence);
    if (it != sent.end()) ms.push_back(static_cast<double>(it->second - t0) / 1000.0);
  }
  return ms;
}

}  // namespace telvar::bench
