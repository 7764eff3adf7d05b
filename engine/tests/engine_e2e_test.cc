// The engine as a real process on a real database with the fake driver:
// messages in through a monitor's driver and the local socket, out to
// recipients through their driver, answers back, the record in the history,
// a restart with open messages, and a database that goes away and comes back.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <fstream>
#include <iterator>
#include <sstream>

#include "core/pipe_exchange.h"
#include "engine/tests/engine_instance.h"
#include "testing/postgres/postgres_server.h"

namespace telvar::testing {
namespace {

using namespace std::chrono_literals;
using ::testing::ElementsAre;

constexpr int kWantsAll = 0xF6;  // recipient flags: always, hints, every notification
constexpr int kLevelAll = 0xFF;  // level recipient flags: every type and notification

enum class Backend { kSQLite, kPostgreSQL };

std::string BackendName(const ::testing::TestParamInfo<Backend>& info) {
  return info.param == Backend::kSQLite ? "SQLite" : "PostgreSQL";
}

// Monitor L1 "Plant" on the fake driver, level "Pumps" (code PUMPS) with
// Alice (send order 1) and Bob (send order 2), response time `response`.
ConfigBuilder PlantConfig(const EngineInstance& engine, int response = 300) {
  ConfigBuilder config = engine.NewConfig();
  config.Set("TelvarDispatcherName", "EngineA");
  config.Recipient("R1", "Alice", kWantsAll);
  config.Recipient("R2", "Bob", kWantsAll);
  std::string plant = config.AddLevel("", {.name = "Plant", .driver_id = "D1"});
  std::string pumps =
      config.AddLevel(plant, {.name = "Pumps", .code = "PUMPS", .response_time = response, .retries = 0});
  config.AddLevelRecipient(pumps, "R1", 1, kLevelAll);
  config.AddLevelRecipient(pumps, "R2", 2, kLevelAll);
  return config;
}

TTelvarMessage DeviceMessage(const std::string& origin, const std::string& text, int tag = 7) {
  TTelvarMessage record(45000.0);
  record.origincode = origin;
  record.tagnumber = tag;
  record.eventtext = text;
  return record;
}

// Sends of the fake driver to one recipient.
std::vector<FakeSend> SentTo(EngineInstance& engine, int recipient) {
  std::vector<FakeSend> sends;
  for (FakeSend& send : engine.fake().Sent()) {
    if (!send.is_reply && send.recipient_number == recipient) sends.push_back(std::move(send));
  }
  return sends;
}

std::vector<int> HistoryStatuses(EngineInstance& engine, int sequence_number, int recipient) {
  std::vector<int> statuses;
  for (const TTelvarMessage& row : engine.History(sequence_number)) {
    if (row.recipientid == recipient) statuses.push_back(row.status);
  }
  return statuses;
}

class EngineEndToEnd : public ::testing::TestWithParam<Backend> {
 protected:
  std::string DataSource() {
    if (GetParam() == Backend::kSQLite) return "";
    return SharedPostgresServer().ConnectionString(SharedPostgresServer().CreateDatabase());
  }
};

TEST_P(EngineEndToEnd, AMonitorMessageIsDispatchedInOrderAnsweredAndClosed) {
  EngineInstance engine(DataSource());
  engine.StoreConfig(PlantConfig(engine, /*response*/ 1));
  ASSERT_TRUE(engine.Start());

  engine.fake().QueueMessage(DeviceMessage("L1/PUMPS", "Pump 3 overheated"));
  ASSERT_TRUE(EngineInstance::WaitFor([&] { return !SentTo(engine, 1).empty(); }));
  FakeSend first = SentTo(engine, 1).front();
  EXPECT_EQ(first.record.eventtext, "Pump 3 overheated");
  EXPECT_EQ(first.record.originname, "Plant/Pumps");
  const int number = first.record.sequencenumber;
  ASSERT_GT(number, 0);

  // Nobody answered within the response time: the next send order follows.
  ASSERT_TRUE(EngineInstance::WaitFor([&] { return !SentTo(engine, 2).empty(); }));
  EXPECT_EQ(engine.fake().Sent().front().recipient_number, 1);
  ASSERT_TRUE(EngineInstance::WaitFor([&] { return HistoryStatuses(engine, number, 2).size() == 1; }));
  EXPECT_THAT(HistoryStatuses(engine, number, 1), ElementsAre(kStatusDispatchedNotification));

  // Alice takes action through her driver; Bob solves it through the socket.
  engine.fake().QueueReply(1, number, kStatusReply + kKindActionTaken, "mobile");
  ASSERT_TRUE(EngineInstance::WaitFor([&] {
    TTelvarMessage query;
    query.pipeaction = kPipeQuery;
    query.sequencenumber = number;
    auto answer = engine.Request(query);
    return answer && answer->pipeaction == kPipeQueryAnswer && answer->status == kKindActionTaken;
  }));
  TTelvarMessage solved(45000.0);
  solved.sequencenumber = number;
  solved.status = kStatusReply + kKindSolved;
  solved.recipientid = 2;
  ASSERT_TRUE(engine.Post(solved).has_value());

  // Both hear that it is solved, and the message leaves the dispatch list.
  auto told_solved = [&](int recipient) {
    auto sends = SentTo(engine, recipient);
    return std::any_of(sends.begin(), sends.end(), [](const FakeSend& s) {
      return s.record.status == kStatusNotification + kKindSolved;
    });
  };
  ASSERT_TRUE(EngineInstance::WaitFor([&] { return told_solved(1) && told_solved(2); }));
  ASSERT_TRUE(EngineInstance::WaitFor([&] {
    TTelvarMessage query;
    query.pipeaction = kPipeQuery;
    query.sequencenumber = number;
    return !engine.Request(query, 1s).has_value();
  }));
  EXPECT_EQ(engine.Stop(), 0);
}

TEST_P(EngineEndToEnd, ARestartedEngineGoesOnWithTheOpenMessagesWhereItStopped) {
  EngineInstance engine(DataSource());
  engine.StoreConfig(PlantConfig(engine, /*response*/ 3));
  ASSERT_TRUE(engine.Start());
  auto posted = engine.Post(DeviceMessage("L1/PUMPS", "Valve stuck", -1));
  ASSERT_TRUE(posted.has_value());
  const int number = posted->sequencenumber;
  ASSERT_TRUE(EngineInstance::WaitFor([&] { return HistoryStatuses(engine, number, 1).size() == 1; }));
  ASSERT_EQ(engine.Stop(), 0);
  ASSERT_TRUE(SentTo(engine, 2).empty());

  ASSERT_TRUE(engine.Start());
  TTelvarMessage query;
  query.pipeaction = kPipeQuery;
  query.sequencenumber = number;
  auto answer = engine.Request(query);
  ASSERT_TRUE(answer.has_value());
  EXPECT_EQ(answer->eventtext, "Valve stuck");
  // Alice's send was remembered: she is not sent it again, Bob is next.
  ASSERT_TRUE(EngineInstance::WaitFor([&] { return !SentTo(engine, 2).empty(); }));
  EXPECT_EQ(SentTo(engine, 1).size(), 1u);
  EXPECT_EQ(SentTo(engine, 2).front().record.sequencenumber, number);
}

TEST_P(EngineEndToEnd, PipeRequestsGetEveryAnswerCode) {
  EngineInstance engine(DataSource());
  engine.StoreConfig(PlantConfig(engine));
  ASSERT_TRUE(engine.Start());  // its first fetch was answered 51

  TTelvarMessage fetch;
  fetch.pipeaction = kPipeFetch;
  // The start-up hint reaches the client's queue with a dispatcher pass that
  // may come after Start returned: until then the queue is empty (50).
  std::optional<TTelvarMessage> started;
  ASSERT_TRUE(EngineInstance::WaitFor([&] {
    started = engine.Request(fetch);
    return started.has_value() && started->pipeaction != kPipeQueueEmpty;
  }));
  EXPECT_EQ(started->pipeaction, kPipeFetchRecord);
  EXPECT_EQ(started->eventtext, "Telvar service started");
  EXPECT_EQ(engine.FetchAll().size(), 0u);
  EXPECT_EQ(engine.Request(fetch)->pipeaction, kPipeQueueEmpty);

  auto posted = engine.Post(DeviceMessage("L1/PUMPS", "Level low", -1));
  ASSERT_TRUE(posted.has_value());
  EXPECT_EQ(posted->pipeaction, kPipeAccepted);
  TTelvarMessage query;
  query.pipeaction = kPipeQuery;
  query.sequencenumber = posted->sequencenumber;
  // Once the dispatcher placed it, the query shows where.
  ASSERT_TRUE(EngineInstance::WaitFor([&] {
    auto answer = engine.Request(query);
    return answer && answer->pipeaction == kPipeQueryAnswer && answer->originname == "Plant/Pumps";
  }));
  query.sequencenumber = posted->sequencenumber + 100;
  EXPECT_FALSE(engine.Request(query, 1s).has_value());  // no such message: no answer
  ASSERT_TRUE(EngineInstance::WaitFor([&] {
    auto records = engine.FetchAll();
    return std::any_of(records.begin(), records.end(), [](const TTelvarMessage& r) { return r.eventtext == "Level low"; });
  }));

  // A request whose pipepid is not the sender's gets nothing.
  fetch.pipepid = ::getpid() + 1;
  const PipeExchangeResult forged = ExchangeWithEngine(engine.pipe_path(), fetch, {100ms, 1s});
  EXPECT_EQ(forged.status, PipeExchangeStatus::kNoAnswer) << forged.error;
}

INSTANTIATE_TEST_SUITE_P(Backends, EngineEndToEnd, ::testing::Values(Backend::kSQLite, Backend::kPostgreSQL),
                         BackendName);

// A site with several drivers: the thread of the recipient's driver is woken
// for its record at once, not at the end of its one-second wait while an idle
// driver's thread takes the wake-up.
TEST(EngineDrivers, ARecordForOneOfFourDriversIsSentPromptly) {
  EngineInstance engine;
  ConfigBuilder config = engine.NewConfig();
  std::vector<std::unique_ptr<FakeDriverControl>> others;
  for (const std::string id : {"D2", "D3", "D4"}) {
    others.push_back(std::make_unique<FakeDriverControl>(engine.home() / ("fake" + id)));
    config.Driver(id, "QX_FAKE");
    config.Document(id, others.back()->DriverProperties());
  }
  FakeDriverControl& alices_driver = *others[1];  // D3
  config.Recipient("R1", "Alice", kWantsAll, false, "D3");
  std::string plant = config.AddLevel("", {.name = "Plant", .driver_id = "D1"});
  std::string pumps = config.AddLevel(plant, {.name = "Pumps", .code = "PUMPS", .response_time = 300, .retries = 0});
  config.AddLevelRecipient(pumps, "R1", 1, kLevelAll);
  engine.StoreConfig(config);
  ASSERT_TRUE(engine.Start());
  auto sent = [&] {
    std::size_t count = 0;
    for (const FakeSend& send : alices_driver.Sent()) count += send.is_reply ? 0 : 1;
    return count;
  };
  // The first one also waits for the drivers to start.
  ASSERT_TRUE(engine.Post(DeviceMessage("L1/PUMPS", "first", -1)).has_value());
  ASSERT_TRUE(EngineInstance::WaitFor([&] { return sent() == 1; }));
  // Each of the next ones comes while the four threads wait; a wake-up that
  // went to a wrong thread shows within a few tries.
  for (std::size_t i = 2; i <= 6; ++i) {
    ASSERT_TRUE(engine.Post(DeviceMessage("L1/PUMPS", "alarm " + std::to_string(i), -1)).has_value());
    ASSERT_TRUE(EngineInstance::WaitFor([&] { return sent() == i; }, 500ms)) << "alarm " << i;
  }
  EXPECT_EQ(engine.Stop(), 0);
}

// User plus system processor time of a process, from /proc/<pid>/stat.
std::chrono::milliseconds ProcessorTime(pid_t pid) {
  std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
  std::string text((std::istreambuf_iterator<char>(stat)), std::istreambuf_iterator<char>());
  std::istringstream fields(text.substr(text.rfind(')') + 2));
  std::string field;
  long long utime = 0, stime = 0;
  for (int index = 3; fields >> field; ++index) {  // field 3 is the state
    if (index == 14) utime = std::stoll(field);
    if (index == 15) {
      stime = std::stoll(field);
      break;
    }
  }
  return std::chrono::milliseconds((utime + stime) * 1000 / ::sysconf(_SC_CLK_TCK));
}

// While a driver keeps refusing to shut down, the stopping engine waits for
// it without spinning, and ends once the driver allows it.
TEST(EngineStop, WaitingForADriverToAllowShutdownUsesNoProcessor) {
  EngineInstance engine;
  engine.StoreConfig(PlantConfig(engine));
  ASSERT_TRUE(engine.Start());
  engine.fake().Set("shutdown_allowed", "0");
  auto refusals = [&] {
    auto calls = engine.fake().Calls();
    return std::count(calls.begin(), calls.end(), "IsShutdownAllowed");
  };
  engine.process()->Signal(SIGTERM);
  ASSERT_TRUE(EngineInstance::WaitFor([&] { return refusals() >= 2; }));
  const auto wall_start = std::chrono::steady_clock::now();
  const auto processor_start = ProcessorTime(engine.process()->pid());
  ASSERT_TRUE(EngineInstance::WaitFor([&] { return refusals() >= 10; }));
  const auto wall = std::chrono::steady_clock::now() - wall_start;
  const auto processor = ProcessorTime(engine.process()->pid()) - processor_start;
  EXPECT_LT(processor * 4, wall) << "the stopping engine kept a processor busy";
  engine.fake().Set("shutdown_allowed", "1");
  EXPECT_EQ(engine.process()->WaitForExit(10s), 0);
}

TEST(EngineStart, WithoutADatabaseTheEngineAnswersNothingAndStartsFullyOnceItIsThere) {
  PostgresServer server;
  std::string source = server.ConnectionString(server.CreateDatabase());
  EngineInstance engine(source);
  engine.StoreConfig(PlantConfig(engine));
  server.Stop();
  engine.Launch();
  TTelvarMessage fetch;
  fetch.pipeaction = kPipeFetch;
  EXPECT_FALSE(engine.Request(fetch, 1500ms).has_value());
  EXPECT_FALSE(engine.Post(DeviceMessage("L1/PUMPS", "too early", -1)).has_value());
  EXPECT_TRUE(engine.fake().Calls().empty());  // no driver was started

  server.Start();
  ASSERT_TRUE(EngineInstance::WaitFor([&] { return engine.Request(fetch, 500ms).has_value(); }, 30s));
  auto records = engine.FetchAll();
  EXPECT_TRUE(std::any_of(records.begin(), records.end(),
                          [](const TTelvarMessage& r) { return r.eventtext == "Telvar service started"; }));
  EXPECT_EQ(engine.Stop(), 0);
}

TEST(EngineFaults, NothingIsLostWhileTheDatabaseIsDownAndDispatchingGoesOn) {
  PostgresServer server;
  EngineInstance engine(server.ConnectionString(server.CreateDatabase()));
  engine.StoreConfig(PlantConfig(engine));
  ASSERT_TRUE(engine.Start());

  server.Stop();
  std::vector<int> numbers;
  for (int i = 0; i < 5; ++i) {
    auto posted = engine.Post(DeviceMessage("L1/PUMPS", "while down " + std::to_string(i), -1));
    ASSERT_TRUE(posted.has_value());
    numbers.push_back(posted->sequencenumber);
  }
  // Dispatching goes on without the database.
  ASSERT_TRUE(EngineInstance::WaitFor([&] { return SentTo(engine, 1).size() == numbers.size(); }));

  server.Start();
  for (int number : numbers) {
    EXPECT_TRUE(EngineInstance::WaitFor([&] { return HistoryStatuses(engine, number, 1).size() == 1; }, 30s))
        << "message " << number;
  }
  EXPECT_EQ(engine.Stop(), 0);
}

}  // namespace
}  // namespace telvar::testing
