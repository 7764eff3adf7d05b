// The metrics listener of telvarengine (the fake driver, SQLite in a
// temporary home) with 9,999 open messages. Prints:
// - the time of one scrape (GET /metrics, the whole text read and parsed
//   nowhere but here): median and 99th percentile (target < 5 ms), beside a
//   request to the same listener that it answers 404 without figures (the
//   baseline: connection and HTTP alone);
// - the time from a post to the fake driver's SendMessage in rounds that take
//   turns between nobody asking the listener, ten requests a second that it
//   answers 404, and ten scrapes a second: the medians and the change that
//   the scrapes make (target < 5 %), and the share of the figures alone.
#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <stdexcept>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <map>
#include <thread>

#include "engine/metrics/tests/http_request.h"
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

// Milliseconds of `count` requests, one after the other.
std::vector<double> RequestTimes(int port, const char* path, int count, int expected_status) {
  std::vector<double> ms;
  for (int i = 0; i < count; ++i) {
    const auto start = Clock::now();
    HttpAnswer answer = HttpRequest(port, "GET", path);
    const auto took = Clock::now() - start;
    if (answer.status != expected_status) {
      std::printf("  %s answered %d\n", path, answer.status);
      continue;
    }
    ms.push_back(std::chrono::duration<double, std::milli>(took).count());
  }
  return ms;
}

// The open messages of a type as the listener shows them; -1 when absent.
double OpenMessages(int port) {
  HttpAnswer answer = HttpRequest(port, "GET", "/metrics");
  const std::string key = "telvar_open_messages{type=\"error\"} ";
  const std::size_t at = answer.body.find(key);
  return at == std::string::npos ? -1 : std::atof(answer.body.c_str() + at + key.size());
}

// An engine with monitor L1, level PUMPS and Alice on the fake driver, and
// its metrics listener on a free port.
std::unique_ptr<EngineInstance> StartEngine(int port) {
  auto engine = std::make_unique<EngineInstance>();
  engine->hive().Write(platform::kTelvarSection, "MetricsAddress", "127.0.0.1:" + std::to_string(port));
  ConfigBuilder config = engine->NewConfig();
  config.Recipient("R1", "Alice", 0xF6);
  std::string plant = config.AddLevel("", {.name = "Plant", .driver_id = "D1"});
  std::string pumps = config.AddLevel(plant, {.name = "Pumps", .code = "PUMPS"});
  config.AddLevelRecipient(pumps, "R1", 0, 0xFF);
  engine->StoreConfig(config);
  engine->fake().Set("send_times", "1");
  if (!engine->Start()) throw std::runtime_error("the engine did not start");
  return engine;
}

}  // namespace

int main() {
  {
    // 9,999 open messages, each sent once to Alice, none answered.
    const int port = FreeTcpPort();
    auto engine = StartEngine(port);
    std::vector<std::thread> posters;
    for (int t = 0; t < 2; ++t) {
      posters.emplace_back([&, t] {
        for (int i = t; i < 9999; i += 2) engine->Post(Alarm(i));
      });
    }
    for (auto& poster : posters) poster.join();
    EngineInstance::WaitFor([&] { return OpenMessages(port) >= 9999 && SendTimes(engine->fake()).size() >= 9999; }, 180s);
    std::printf("open messages: %.0f, sent: %zu\n", OpenMessages(port), SendTimes(engine->fake()).size());

    std::vector<double> bare = RequestTimes(port, "/none", 300, 404);
    std::vector<double> scrape = RequestTimes(port, "/metrics", 300, 200);
    std::printf("scrape with 9,999 open messages: median %.3f ms, 99th percentile %.3f ms (target < 5 ms); "
                "404 from the same listener: median %.3f ms; ratio of medians %.2f\n",
                Percentile(scrape, 0.5), Percentile(scrape, 0.99), Percentile(bare, 0.5),
                Percentile(scrape, 0.5) / Percentile(bare, 0.5));
  }

  // Post to send on a fresh engine (as bench/engine measures it), in short
  // rounds that take turns: nobody asks the listener; a thread asks it ten
  // times a second for a path it answers 404 (the same connections and
  // wake-ups without the figures); a thread scrapes ten times a second. The
  // machine's drift falls on all three alike; the medians of the pooled
  // rounds are compared.
  const int port = FreeTcpPort();
  auto engine = StartEngine(port);
  auto round = [&](const char* path) {
    std::atomic<bool> stop{false};
    std::thread asker;
    if (path != nullptr) {
      asker = std::thread([&] {
        auto next = Clock::now();
        while (!stop) {
          HttpRequest(port, "GET", path);
          next += 100ms;
          std::this_thread::sleep_until(next);
        }
      });
    }
    std::vector<double> ms = Latencies(*engine, engine->fake(), 100, 50);
    stop = true;
    if (asker.joinable()) asker.join();
    return ms;
  };
  const char* const kinds[3] = {nullptr, "/none", "/metrics"};
  std::vector<double> pooled[3];
  for (int i = 0; i < 15; ++i) {
    std::vector<double> ms = round(kinds[i % 3]);
    pooled[i % 3].insert(pooled[i % 3].end(), ms.begin(), ms.end());
  }
  const double quiet = Percentile(pooled[0], 0.5), asked = Percentile(pooled[1], 0.5),
               scraped = Percentile(pooled[2], 0.5);
  std::printf("post to send, median of %zu posts each: %.3f ms with nobody asking, %.3f ms with 10 requests/s "
              "answered 404 (%+.1f %%), %.3f ms with 10 scrapes/s (%+.1f %% against nobody asking, target < 5 %%; "
              "%+.1f %% against the 404 requests: the figures' own share)\n",
              pooled[0].size(), quiet, asked, (asked - quiet) / quiet * 100, scraped,
              (scraped - quiet) / quiet * 100, (scraped - asked) / asked * 100);
  return 0;
}
