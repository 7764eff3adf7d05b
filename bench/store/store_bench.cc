// Queued writes flushed per second, on SQLite and on a PostgreSQL server of
// this machine, each against a baseline of the same run: the same number of
// plain INSERT statements of one history row each, in one transaction,
// through the same SQL layer.
//
// Targets: at least 20,000 queued writes per second on SQLite and 5,000 on
// PostgreSQL. The mix is the dispatcher's: per message one add, two history
// rows and one update (four writes).
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdio>
#include <map>
#include <memory>
#include <string>

#include "core/database/database_params.h"
#include "engine/store/message_database.h"
#include "testing/postgres/postgres_server.h"
#include "testing/temp_dir.h"

namespace {

using namespace telvar;

constexpr int kMessagesPerFlush = 250;  // 1000 writes
constexpr int kWritesPerMessage = 4;

std::unique_ptr<testing::PostgresServer>& Server() {
  static std::unique_ptr<testing::PostgresServer> server;
  if (!server) server = std::make_unique<testing::PostgresServer>();
  return server;
}

testing::TempDir& Dir() {
  static testing::TempDir dir;
  return dir;
}

std::string ConnectionString(bool postgres) {
  static int files = 0;
  if (postgres) return Server()->ConnectionString(Server()->CreateDatabase());
  std::string file = "b";  // built in steps: g++ 12 warns falsely on "b" + std::to_string(...)
  file += std::to_string(++files);
  file += ".db";
  return "Provider=SQLite;Data Source=" + (Dir().path() / file).string() + ";";
}

TTelvarMessage Message(int number) {
  TTelvarMessage m(platform::SystemClock());
  m.sequencenumber = number % 9999 + 1;
  m.originname = "L3/L1/L4";
  m.eventtext = "Pressure above limit in line " + std::to_string(number);
  m.recipientid = 2;
  m.recipient = "Duty phone";
  return m;
}

std::map<std::string, double> rates;  // writes per second, by benchmark name

// Queued writes of the dispatcher's mix, flushed.
void FlushQueued(benchmark::State& state, bool postgres) {
  TMessageDatabase store(ConnectionString(postgres), "", "", std::chrono::seconds(5));
  if (!store.OpenDatabase()) state.SkipWithError(store.GetLastError().c_str());
  std::int64_t writes = 0;
  double seconds = 0;
  int number = 0;
  for (auto _ : state) {
    for (int i = 0; i < kMessagesPerFlush; ++i) {
      TTelvarMessage m = Message(++number);
      store.QueueAddMessage(m);
      store.QueueHistoryRecord(m);
      m.status = kStatusDispatchedNotification;
      store.QueueHistoryRecord(m);
      m.status = kKindDispatched;
      store.QueueUpdateMessage(m);
    }
    auto start = std::chrono::steady_clock::now();
    store.FlushQueue();
    seconds += std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    if (!store.Pending().empty()) state.SkipWithError(store.GetLastError().c_str());
    writes += kMessagesPerFlush * kWritesPerMessage;
  }
  state.SetItemsProcessed(writes);
  rates[std::string(postgres ? "PostgreSQL" : "SQLite") + " store"] = writes / seconds;
}

// The baseline: plain inserts of one history row each, one transaction.
void PlainInserts(benchmark::State& state, bool postgres) {
  TDatabaseParams db(ConnectionString(postgres), "", "", std::chrono::seconds(5));
  if (!db.OpenDatabase()) state.SkipWithError(db.GetLastError().c_str());
  auto query = db.NewQuery(false);
  query->SetSql(
      "INSERT INTO TelvarHistory (MsgSequenceNumber, MsgStatus, MsgEventText, MsgEventTime) "
      "VALUES(:MsgSequenceNumber, :MsgStatus, :MsgEventText, :MsgEventTime)");
  std::int64_t writes = 0;
  double seconds = 0;
  int number = 0;
  for (auto _ : state) {
    auto start = std::chrono::steady_clock::now();
    db.Connection()->Begin();
    for (int i = 0; i < kMessagesPerFlush * kWritesPerMessage; ++i) {
      TTelvarMessage m = Message(++number);
      query->SetInteger("MsgSequenceNumber", m.sequencenumber);
      query->SetInteger("MsgStatus", m.status);
      query->SetText("MsgEventText", m.eventtext);
      query->SetDateTime("MsgEventTime", m.eventtime);
      query->ExecSql();
    }
    db.Connection()->Commit();
    seconds += std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    writes += kMessagesPerFlush * kWritesPerMessage;
  }
  state.SetItemsProcessed(writes);
  rates[std::string(postgres ? "PostgreSQL" : "SQLite") + " baseline"] = writes / seconds;
}

BENCHMARK_CAPTURE(PlainInserts, SQLite, false)->Unit(benchmark::kMillisecond)->MinTime(2);
BENCHMARK_CAPTURE(FlushQueued, SQLite, false)->Unit(benchmark::kMillisecond)->MinTime(2);
BENCHMARK_CAPTURE(PlainInserts, PostgreSQL, true)->Unit(benchmark::kMillisecond)->MinTime(2);
BENCHMARK_CAPTURE(FlushQueued, PostgreSQL, true)->Unit(benchmark::kMillisecond)->MinTime(2);

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  for (const char* backend : {"SQLite", "PostgreSQL"}) {
    const std::string name = backend;
    if (!rates.count(name + " store") || !rates.count(name + " baseline")) continue;
    const double store = rates[name + " store"], baseline = rates[name + " baseline"];
    const double target = name == "SQLite" ? 20000 : 5000;
    std::printf("%-10s queued writes flushed: %9.0f /s (target %5.0f: %s); plain inserts: %9.0f /s; ratio %.2f\n",
                backend, store, target, store >= target ? "met" : "MISSED", baseline, store / baseline);
  }
  Server().reset();
  return 0;
}
