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

#include "bench/common/post_to_send.h"
#include "engine/tests/engine_instance.h"

namespace {

using namespace telvar;
using namespace telvar::testing;
using telvar::bench::Alarm;
using telvar::bench::Latencies;
using telvar::bench::NowUs;
using telvar::bench::Percentile;
using telvar::bench::SendTimes;
using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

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

}  // namespace

int main() {
  constexpr int kPosts = 300;
  for (int drivers : {1, 4}) {
    Site site = StartSite(drivers);
    Latencies(*site.engine, *site.recipients_driver, 5, 25);  // the drivers' start and the first sends are not timed
    std::vector<double> ms = Latencies(*site.engine, *site.recipients_driver, kPosts, 25);
    std::printf("post to first send, %d driver thread%s: median %.2f ms, 99th percentile %.2f ms, %zu of %d sent%s\n",
                drivers, drivers == 1 ? "" : "s", Percentile(ms, 0.5), Percentile(ms, 0.99), ms.size(), kPosts,
                drivers == 1 ? "" : " (target median < 3 ms, 99th percentile < 20 ms)");
  }
  return 0;
}
