// Post to first send while the database freezes: telvarengine as a real
// process on a PostgreSQL server of its own, alarms posted on the local
// socket at 4 per second for 20 s with the server answering, then for 20 s
// with the server and its backends stopped (SIGSTOP, by pid). The store
// writes on its own thread, so the figures during the freeze should match
// those before it; a store that writes inside the dispatch cycle shows a
// maximum near its database deadline. The rows the store owed are awaited
// after the thaw and the time they took is printed too.
#include <chrono>
#include <cstdio>
#include <stdexcept>
#include <vector>

#include "bench/common/post_to_send.h"
#include "engine/tests/engine_instance.h"
#include "testing/postgres/postgres_server.h"

namespace {

using namespace telvar;
using namespace telvar::testing;
using telvar::bench::Latencies;
using telvar::bench::Percentile;
using namespace std::chrono_literals;

constexpr int kRate = 4;
constexpr int kPosts = 80;  // 20 s at kRate

void Print(const char* phase, const std::vector<double>& ms) {
  std::printf("post to first send, %s: median %.2f ms, 99th percentile %.2f ms, max %.2f ms, %zu of %d sent\n", phase,
              Percentile(ms, 0.5), Percentile(ms, 0.99), Percentile(ms, 1.0), ms.size(), kPosts);
}

}  // namespace

int main() {
  PostgresServer server;
  EngineInstance engine(server.ConnectionString(server.CreateDatabase()));
  ConfigBuilder config = engine.NewConfig();
  config.Recipient("R1", "Alice", 0xF6);
  std::string plant = config.AddLevel("", {.name = "Plant", .driver_id = "D1"});
  std::string pumps = config.AddLevel(plant, {.name = "Pumps", .code = "PUMPS"});
  config.AddLevelRecipient(pumps, "R1", 0, 0xFF);
  engine.StoreConfig(config);
  engine.fake().Set("send_times", "1");
  if (!engine.Start()) throw std::runtime_error("the engine did not start");
  Latencies(engine, engine.fake(), 5, kRate);  // the driver's start is not timed

  Print("database answering", Latencies(engine, engine.fake(), kPosts, kRate));
  server.Pause();
  std::vector<double> frozen = Latencies(engine, engine.fake(), kPosts, kRate);
  const auto thawed = std::chrono::steady_clock::now();
  server.Resume();
  Print("database frozen", frozen);

  // The last alarm's dispatch row is the last the store owed.
  const int last = engine.Post(bench::Alarm(kPosts)).value_or(TTelvarMessage()).sequencenumber;
  const bool landed = EngineInstance::WaitFor(
      [&] {
        for (const TTelvarMessage& row : engine.History(last))
          if (row.recipientid == 1) return true;
        return false;
      },
      120s);
  std::printf("rows owed during the freeze written %.1f s after the thaw%s\n",
              std::chrono::duration<double>(std::chrono::steady_clock::now() - thawed).count(),
              landed ? "" : " (not all within 120 s)");
  engine.Stop();
  return 0;
}
