// An engine whose PostgreSQL server freezes (the server and its backends
// stopped, their sockets left open) while alarms keep coming: the dispatcher
// keeps its pace, every alarm still reaches its recipient, another engine on
// 127.0.0.1 behind the native driver, and once the server thaws every row
// the engine owed the database lands.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <map>
#include <mutex>
#include <set>
#include <string>
#include <thread>

#include "core/database/database_params.h"
#include "drivers/native/native_driver.h"
#include "engine/http/http_receiver.h"
#include "engine/metrics/tests/exposition_parser.h"
#include "engine/metrics/tests/http_request.h"
#include "engine/tests/engine_instance.h"
#include "platform/clock.h"
#include "testing/postgres/postgres_server.h"

namespace telvar::testing {
namespace {

using namespace std::chrono_literals;

constexpr int kWantsAll = 0xF6;
constexpr int kLevelAll = 0xFF;
constexpr const char* kUser = "EngineA";
constexpr const char* kPassword = "a-Secret:1";

// The other engine's receiver: the event texts that arrived.
class RecordingPeer final : public MessagePoster {
 public:
  bool Post(TTelvarMessage& record) override {
    std::lock_guard lock(mutex_);
    texts_.insert(record.eventtext);
    return true;
  }
  bool Has(const std::string& text) {
    std::lock_guard lock(mutex_);
    return texts_.count(text) != 0;
  }

 private:
  std::mutex mutex_;
  std::set<std::string> texts_;
};

TTelvarMessage Alarm(const std::string& text) {
  TTelvarMessage record(45000.0);
  record.type = kTypeError;
  record.origincode = "L1/PUMPS";
  record.tagnumber = -1;
  record.eventtext = text;
  return record;
}

// Passes of the dispatcher that started more than 150 ms after the one
// before, from the engine's interval histogram; -1 when it cannot be read.
double SlowCycles(int metrics_port) {
  HttpAnswer answer = HttpRequest(metrics_port, "GET", "/metrics");
  std::string error;
  std::optional<Exposition> parsed = ParseExposition(answer.body, &error);
  if (!parsed) return -1;
  auto& samples = parsed->samples;
  auto all = samples.find("telvar_dispatcher_cycle_interval_seconds_count");
  auto quick = samples.find("telvar_dispatcher_cycle_interval_seconds_bucket{le=\"0.15\"}");
  if (all == samples.end() || quick == samples.end()) return -1;
  return all->second - quick->second;
}

bool MessageRowStored(const std::string& source, const std::string& text) {
  TDatabaseParams reader(source, "", "");
  if (!reader.OpenDatabase()) return false;
  auto query = reader.NewQuery(true);
  query->SetSql("SELECT MsgSequenceNumber FROM TelvarMessages WHERE MsgEventText = :MsgEventText");
  query->SetText("MsgEventText", text);
  query->Open();
  return query->RecordCount() == 1;
}

bool DispatchRowStored(EngineInstance& engine, int sequence_number) {
  auto rows = engine.History(sequence_number);
  return std::any_of(rows.begin(), rows.end(), [](const TTelvarMessage& r) {
    return r.recipientid == 1 && r.status == kStatusDispatchedNotification;
  });
}

TEST(FrozenDatabase, DispatchingKeepsItsPaceAndEveryRowLandsOnceTheServerThaws) {
  PostgresServer server;  // its own: this test freezes it
  const std::string source = server.ConnectionString(server.CreateDatabase());

  TChannelCredentials credentials;
  credentials.Assign({{0, "L3", kUser, kPassword}});
  RecordingPeer peer;
  TTelvarHttpReceiver receiver(credentials, peer, platform::SystemClock());
  HttpReceiverSettings settings;
  settings.port = 0;
  ASSERT_TRUE(receiver.Start(settings)) << receiver.LastError();

  EngineInstance engine(source);
  const int metrics_port = FreeTcpPort();
  engine.hive().Write(platform::kTelvarSection, "MetricsAddress", "127.0.0.1:" + std::to_string(metrics_port));
  ConfigBuilder config = engine.NewConfig();
  config.Driver("D2", "QX_TELVAR");
  config.Recipient("R1", "EngineB", kWantsAll, false, "D2");
  config.Document("R1", WriteNativeProperties({.host = "127.0.0.1", .port = receiver.Port(), .user = kUser,
                                               .psw = kPassword}));
  std::string plant = config.AddLevel("", {.name = "Plant", .driver_id = "D1"});
  std::string pumps = config.AddLevel(plant, {.name = "Pumps", .code = "PUMPS", .response_time = 300});
  config.AddLevelRecipient(pumps, "R1", 1, kLevelAll);
  engine.StoreConfig(config);
  ASSERT_TRUE(engine.Start());

  // One alarm through and on record: the drivers run and the store is connected.
  auto first = engine.Post(Alarm("before the freeze"));
  ASSERT_TRUE(first.has_value());
  ASSERT_TRUE(EngineInstance::WaitFor([&] { return peer.Has("before the freeze"); }));
  ASSERT_TRUE(EngineInstance::WaitFor([&] { return DispatchRowStored(engine, first->sequencenumber); }, 30s));
  const double slow_before = SlowCycles(metrics_port);
  ASSERT_GE(slow_before, 0);

  server.Pause();
  // Alarms every half second for twenty seconds: the load of a plant in
  // trouble, paced, while the store runs into the frozen server again and
  // again (the statement in flight, then each reconnect).
  std::map<int, std::string> posted;
  auto next = std::chrono::steady_clock::now();
  for (int i = 0; i < 40; ++i) {
    std::this_thread::sleep_until(next);
    next += 500ms;
    const std::string text = "during the freeze " + std::to_string(i);
    auto answer = engine.Post(Alarm(text));
    ASSERT_TRUE(answer.has_value()) << text;
    posted[answer->sequencenumber] = text;
  }
  // Every alarm reached its recipient while the server was still frozen...
  for (const auto& [number, text] : posted) {
    EXPECT_TRUE(EngineInstance::WaitFor([&] { return peer.Has(text); }, 5s)) << text;
  }
  // ...and no pass of the dispatcher waited for the database.
  EXPECT_EQ(SlowCycles(metrics_port), slow_before) << "a dispatcher pass started more than 150 ms after the last";
  server.Resume();

  for (const auto& [number, text] : posted) {
    EXPECT_TRUE(EngineInstance::WaitFor([&] { return MessageRowStored(source, text); }, 60s)) << text;
    EXPECT_TRUE(EngineInstance::WaitFor([&] { return DispatchRowStored(engine, number); }, 30s)) << text;
  }
  EXPECT_EQ(engine.Stop(), 0);
  receiver.Stop();
}

}  // namespace
}  // namespace telvar::testing
