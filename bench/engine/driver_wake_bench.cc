// Post to first send with several driver threads: telvarengine as a real
// process with fake drivers, SQLite in a temporary home. Alarms are posted on
// the local socket at 25 per second, each while every driver thread waits,
// and timed until the recipient's driver logs its SendMessage. Prints median
// and 99th percentile with one driver and with four driver threads, one of
// them the recipient's (target with four: median < 3 ms, 99th percentile
// < 20 ms).
#include <algorithm>
#include <cstdio>
#include <fstream>
#include <map>
#include <memory>
#include <thread>
#include <vector>

#include "engine/tests/engine_instance.h"

namespace {

using namespace telvar;
using namespace telvar::testing;
using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

std::int64_t NowUs() {
  return std::chrono::duration_cast<std::chrono::microseconds>(Clock::now().time_since_epoch()).count();
}

TTelvarMessage Alarm(int n) {
  TTelvarMessage record(45000.0);
  record.origincode = "L1/PUMPS";
  record.tagnumber = -1;
  record.eventtext = "pump " + std::to_string(n) + " overheated";
  return record;
}

struct Site {
  std::unique_ptr<EngineInstance> engine;
  std::vector<std::unique_ptr<FakeDriverControl>> others;  // D2.. in order
  FakeDriverControl* recipients_driver = nullptr;
};

// Monitor L1 on D1; Alice on D3 when there are four drivers, else on D1.
Site StartSite(int drivers) {
  Site site;
  site.engine = std::make_unique<EngineInstance>();
  ConfigBuilder config = site.engine->NewConfig();
  for (int n = 2; n <= drivers; ++n) {
    const std::string id = "D" + std::to_string(n);
    site.others.push_back(std::make_unique<FakeDriverControl>(site.engine->home() / ("fake" + id)));
    config.Driver(id, "QX_FAKE");
    config.Document(id, site.others.back()->DriverProperties());
  }
  const bool several = drivers >= 3;
  site.recipients_driver = several ? site.others[1].get() : &site.engine->fake();
  config.Recipient("R1", "Alice", 0xF6, false, several ? "D3" : "D1");
  std::string plant = config.AddLevel("", {.name = "Plant", .driver_id = "D1"});
  std::string pumps = config.AddLevel(plant, {.name = "Pumps", .code = "PUMPS"});
  config.AddLevelRecipient(pumps, "R1", 0, 0xFF);
  site.engine->StoreConfig(config);
  site.recipients_driver->Set("send_times", "1");
  if (!site.engine->Start()) throw std::runtime_error("the engine did not start");
  return site;
}

std::map<int, std::int64_t> SendTimes(FakeDriverControl& driver) {
  std::map<int, std::int64_t> times;
  std::ifstream in(driver.folder() / "send_times.log");
  int sequence;
  std::int64_t us;
  while (in >> sequence >> us) times.emplace(sequence, us);  // the first send of each
  return times;
}

double Percentile(std::vector<double> values, double p) {
  if (values.empty()) return -1;
  std::sort(values.begin(), values.end());
  return values[static_cast<std::size_t>(p * static_cast<double>(values.size() - 1))];
}

std::vector<double> Latencies(Site& site, int count, int per_second) {
  std::map<int, std::int64_t> posted;
  auto next = Clock::now();
  for (int i = 0; i < count; ++i) {
    std::this_thread::sleep_until(next);
    next += std::chrono::microseconds(1000000 / per_second);
    std::int64_t t0 = NowUs();
    auto answer = site.engine->Post(Alarm(i));
    if (answer) posted[answer->sequencenumber] = t0;
  }
  std::map<int, std::int64_t> sent;
  EngineInstance::WaitFor([&] {
    sent = SendTimes(*site.recipients_driver);
    return std::all_of(posted.begin(), posted.end(), [&](const auto& p) { return sent.contains(p.first); });
  }, 60s);
  std::vector<double> ms;
  for (const auto& [sequence, t0] : posted) {
    auto it = sent.find(sequence);
    if (it != sent.end()) ms.push_back(static_cast<double>(it->second - t0) / 1000.0);
  }
  return ms;
}

}  // namespace

int main() {
  constexpr int kPosts = 300;
  for (int drivers : {1, 4}) {
    Site site = StartSite(drivers);
    Latencies(site, 5, 25);  // the drivers' start and the first sends are not timed
    std::vector<double> ms = Latencies(site, kPosts, 25);
    std::printf("post to first send, %d driver thread%s: median %.2f ms, 99th percentile %.2f ms, %zu of %d sent%s\n",
                drivers, drivers == 1 ? "" : "s", Percentile(ms, 0.5), Percentile(ms, 0.99), ms.size(), kPosts,
                drivers == 1 ? "" : " (target median < 3 ms, 99th percentile < 20 ms)");
  }
  return 0;
}
