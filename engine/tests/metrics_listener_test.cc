// The metrics listener with the engine as a real process: the figures move as
// messages come in through the local socket and a driver, are sent, fail to
// be sent and are answered; the text parses strictly as the exposition
// format; only GET /metrics answers; the listener is off without an address;
// an engine without its database shows it and counts what it refused.
#include <gtest/gtest.h>

#include <functional>

#include "engine/metrics/tests/exposition_parser.h"
#include "engine/metrics/tests/http_request.h"
#include "engine/tests/engine_instance.h"
#include "testing/postgres/postgres_server.h"

namespace telvar::testing {
namespace {

using namespace std::chrono_literals;

// Monitor "Plant" on the fake driver with level PUMPS, which pages Alice (R1).
ConfigBuilder PlantConfig(const EngineInstance& engine) {
  // NewConfig already holds the fake driver D1 that the Plant level uses.
  ConfigBuilder config = engine.NewConfig();
  config.Recipient("R1", "Alice", 0xF6);
  std::string plant = config.AddLevel("", {.name = "Plant", .driver_id = "D1"});
  std::string pumps = config.AddLevel(plant, {.name = "Pumps", .code = "PUMPS", .response_time = 300, .retries = 0});
  config.AddLevelRecipient(pumps, "R1", 1, 0xFF);
  return config;
}

TTelvarMessage DeviceMessage(const std::string& text, int tag) {
  TTelvarMessage record(45000.0);
  record.origincode = "L1/PUMPS";
  record.tagnumber = tag;
  record.eventtext = text;
  return record;
}

// Scrape fails the test on a status other than 200, a wrong content type or text that does not
// parse, but still returns an empty map so the test can go on.
class Scraper {
 public:
  explicit Scraper(int port) : port_(port) {}
  // The figures, parsed strictly; fails the test when they do not parse.
  std::map<std::string, double> Scrape() {
    HttpAnswer answer = HttpRequest(port_, "GET", "/metrics");
    EXPECT_EQ(answer.status, 200);
    EXPECT_NE(answer.headers.find("text/plain; version=0.0.4"), std::string::npos) << answer.headers;
    std::string error;
    std::optional<Exposition> parsed = ParseExposition(answer.body, &error);
    EXPECT_TRUE(parsed.has_value()) << error;
    return parsed ? parsed->samples : std::map<std::string, double>{};
  }
  double Value(const std::string& series) {
    auto samples = Scrape();
    auto found = samples.find(series);
    // -1 for a missing series, which none of the waits below accept.
    return found == samples.end() ? -1 : found->second;
  }

 private:
  int port_;
};

TEST(MetricsListener, FiguresFollowWhatTheEngineDoes) {
  EngineInstance engine;
  const int port = FreeTcpPort();
  // The address goes into the hive before Start so the engine it starts sees it.
  engine.hive().Write(platform::kTelvarSection, "MetricsAddress", "127.0.0.1:" + std::to_string(port));
  engine.StoreConfig(PlantConfig(engine));
  ASSERT_TRUE(engine.Start());
  Scraper scraper(port);

  std::map<std::string, double> start = scraper.Scrape();
  EXPECT_EQ(start["telvar_engine_initialised"], 1);
  // The start scrape may come before the driver thread runs, so this waits for it separately.
  ASSERT_TRUE(EngineInstance::WaitFor([&] { return scraper.Value("telvar_driver_threads{state=\"running\"}") == 1; }));
  // Takes the label part "{...}" of the first driver sends series; it is appended to both the
  // sends and the send failures names so both steps look at the same driver.
  const std::string driver_name = [&] {
    for (const auto& [series, value] : start) {
      if (series.rfind("telvar_driver_sends_total{", 0) == 0) return series.substr(std::string("telvar_driver_sends_total").size());
    }
    return std::string();
  }();
  ASSERT_FALSE(driver_name.empty()) << "no driver series";

  int first_number = -1;
  struct Step {
    const char* what;
    std::function<void()> act;
    std::vector<std::pair<std::string, double>> rises;  // series and how much each goes up at least
  };
  // Steps run in order on one engine: the reply step uses first_number set by the first step, and
  // send_fail stays set once the last step sets it.
  const std::vector<Step> steps = {
      {"an alarm through the local socket, sent to Alice",
       [&] {
         auto posted = engine.Post(DeviceMessage("Pump 3 overheated", -1));
         ASSERT_TRUE(posted.has_value());
         first_number = posted->sequencenumber;
       },
       {{"telvar_messages_accepted_total{source=\"socket\"}", 1},
        {"telvar_driver_sends_total" + driver_name, 1},
        {"telvar_open_messages{type=\"error\"}", 1},
        {"telvar_store_rows_written_total", 1}}},
      {"an alarm read from the driver",
       [&] { engine.fake().QueueMessage(DeviceMessage("Valve stuck", 7)); },
       {{"telvar_messages_accepted_total{source=\"driver\"}", 1}, {"telvar_open_messages{type=\"error\"}", 1}}},
      {"Alice's reply through the local socket",
       [&] {
         TTelvarMessage reply(45000.0);
         reply.sequencenumber = first_number;
         reply.status = kStatusReply + kKindActionTaken;
         reply.recipientid = 1;
         ASSERT_TRUE(engine.Post(reply).has_value());
       },
       {{"telvar_messages_accepted_total{source=\"socket\"}", 1}, {"telvar_replies_total", 1}}},
      {"an alarm the driver cannot send",
       [&] {
         // Sets send_fail in the fake driver's control folder; the socket post must still be
         // answered while the driver fails to send it.
         engine.fake().Set("send_fail", "1");
         ASSERT_TRUE(engine.Post(DeviceMessage("Pump 4 overheated", -1)).has_value());
       },
       {{"telvar_driver_send_failures_total" + driver_name, 1}, {"telvar_dispatcher_cycles_total", 1}}},
  };
  for (const Step& step : steps) {
    const std::map<std::string, double> before = scraper.Scrape();
    step.act();
    std::map<std::string, double> after;
    // Scrapes again until every series has risen by at least its amount; a series missing from
    // either scrape counts as not risen, and after keeps the last scrape for the checks below.
    const bool risen = EngineInstance::WaitFor([&] {
      after = scraper.Scrape();
      for (const auto& [series, rise] : step.rises) {
        if (!before.count(series) || !after.count(series) || after[series] - before.at(series) < rise) return false;
      }
      return true;
    });
    EXPECT_TRUE(risen) << step.what;
    // Names each series that fell short when the wait ran out.
    for (const auto& [series, rise] : step.rises) {
      EXPECT_GE(after[series] - before.at(series), rise) << step.what << ": " << series;
    }
  }
  std::map<std::string, double> end = scraper.Scrape();
  // No socket post in this test was refused.
  EXPECT_EQ(end["telvar_messages_refused_total{source=\"socket\"}"], 0);
  EXPECT_EQ(end["telvar_store_database_up"], 1);
  EXPECT_GE(end["telvar_store_seconds_since_last_write"], 0);
  EXPECT_GE(end["telvar_dispatcher_longest_cycle_seconds"], 0);
  EXPECT_TRUE(end.count("telvar_local_socket_connections"));
  EXPECT_TRUE(end.count("telvar_http_connections"));

  // Nothing but GET /metrics answers.
  const std::pair<const char*, const char*> others[] = {
      {"GET", "/"}, {"GET", "/METRICS"}, {"GET", "/metrics/"}, {"GET", "/metrics.txt"}, {"POST", "/metrics"},
      {"DELETE", "/metrics"}, {"GET", "/message.xml"},
  };
  // Only the exact path and method answer: case, a trailing slash, a suffix, another method or
  // another path each get 404.
  for (const auto& [method, path] : others) {
    EXPECT_EQ(HttpRequest(port, method, path).status, 404) << method << " " << path;
  }
  EXPECT_EQ(engine.Stop(), 0);
}

TEST(MetricsListener, OffWithoutAnAddressAndOnlyWithAValidOne) {
  EngineInstance engine;
  engine.StoreConfig(engine.NewConfig());
  const int port = FreeTcpPort();
  ASSERT_TRUE(engine.Start());
  // With no MetricsAddress no listener runs, so the request gets no HTTP answer (status 0).
  EXPECT_EQ(HttpRequest(port, "GET", "/metrics").status, 0);
  ASSERT_EQ(engine.Stop(), 0);

  // A name is not an address: the engine runs without the listener.
  engine.hive().Write(platform::kTelvarSection, "MetricsAddress", "localhost:" + std::to_string(port));
  ASSERT_TRUE(engine.Start());
  EXPECT_EQ(HttpRequest(port, "GET", "/metrics").status, 0);
  EXPECT_EQ(engine.Stop(), 0);
}

TEST(MetricsListener, AnEngineWithoutItsDatabaseShowsItAndCountsWhatItRefused) {
  PostgresServer server;
  // A PostgreSQL data source on a database created for this test.
  EngineInstance engine(server.ConnectionString(server.CreateDatabase()));
  engine.StoreConfig(engine.NewConfig());
  const int port = FreeTcpPort();
  engine.hive().Write(platform::kTelvarSection, "MetricsAddress", "127.0.0.1:" + std::to_string(port));
  // The server is stopped before the engine starts; Launch is used because Start would wait for an
  // initialisation that cannot happen.
  server.Stop();
  engine.Launch();
  Scraper scraper(port);
  ASSERT_TRUE(EngineInstance::WaitFor([&] { return HttpRequest(port, "GET", "/metrics").status == 200; }));
  // The listener may answer before the local socket listens: post until a
  // post has reached the engine.
  ASSERT_TRUE(EngineInstance::WaitFor([&] {
    // Each attempt is expected to get no answer, since the engine without its database refuses it.
    EXPECT_FALSE(engine.Post(DeviceMessage("lost?", -1)).has_value());
    return scraper.Value("telvar_messages_refused_total{source=\"socket\"}") >= 1;
  }));
  std::map<std::string, double> figures = scraper.Scrape();
  // Without the database the engine is not initialised, shows its store as down and has accepted
  // nothing.
  EXPECT_EQ(figures["telvar_engine_initialised"], 0);
  EXPECT_EQ(figures["telvar_store_database_up"], 0);
  EXPECT_EQ(figures["telvar_messages_accepted_total{source=\"socket\"}"], 0);

  // The server comes back and the engine, still the same process, is expected to initialise within
  // 30 s.
  server.Start();
  EXPECT_TRUE(EngineInstance::WaitFor([&] { return scraper.Value("telvar_engine_initialised") == 1; }, 30s));
  EXPECT_EQ(engine.Stop(), 0);
}

}  // namespace
}  // namespace telvar::testing
