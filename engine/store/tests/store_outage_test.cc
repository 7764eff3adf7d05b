// A database that stops answering, goes away, is locked, is full or refuses
// the engine's writes while the engine runs: no flush waits longer than the
// deadline, no record is blamed for the outage, the store backs off before
// it connects again, and once the database is back every queued write lands,
// in order.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>
#include <string>

#include "engine/store/message_database.h"
#include "engine/store/store_writer.h"
#include "testing/fake_clock.h"
#include "testing/postgres/postgres_server.h"
#include "testing/temp_dir.h"

namespace telvar {
namespace {

using std::chrono::milliseconds;
using std::chrono::seconds;
using SteadyClock = std::chrono::steady_clock;

constexpr milliseconds kDeadline{1000};
// Scheduling noise on a loaded machine; a hang would take far longer.
constexpr milliseconds kSlack{2500};

template <typename F>
milliseconds Timed(F&& f) {
  auto start = SteadyClock::now();
  f();
  return std::chrono::duration_cast<milliseconds>(SteadyClock::now() - start);
}

TTelvarMessage Message(const platform::Clock& clock, int number, int status, const std::string& text) {
  TTelvarMessage m(clock);
  m.sequencenumber = number;
  m.status = status;
  m.originname = "L1/L2";
  m.eventtext = text;
  return m;
}

// Writes the first message while the database is there.
void WriteFirstHalf(TMessageDatabase& store, const platform::Clock& clock) {
  store.QueueAddMessage(Message(clock, 1, kStatusNew, "first"));
  store.QueueHistoryRecord(Message(clock, 1, kStatusNew, "first"));
  store.FlushQueue();
  ASSERT_TRUE(store.Pending().empty()) << store.GetLastError();
}

// Queues the writes of two messages across an outage.
void QueueSecondHalf(TMessageDatabase& store, const platform::Clock& clock) {
  store.QueueUpdateMessage(Message(clock, 1, kKindDispatched, "first"));
  store.QueueHistoryRecord(Message(clock, 1, kStatusDispatchedNotification, "sent"));
  store.QueueAddMessage(Message(clock, 2, kStatusNew, "second"));
  store.QueueHistoryRecord(Message(clock, 2, kStatusNew, "second"));
  store.QueueUpdateMessage(Message(clock, 2, kKindActionTaken, "second"));
}

// What the outage tests expect after the database came back: the two
// messages in their latest state, and the history rows queued across the
// outage (three, and those a test queued besides).
void ExpectEverythingWritten(const std::string& cs, std::size_t history_rows = 3) {
  TDatabaseParams reader(cs, "", "");
  ASSERT_TRUE(reader.OpenDatabase()) << reader.GetLastError();
  auto query = reader.NewQuery(true);
  query->SetSql("SELECT * FROM TelvarMessages ORDER BY MsgSequenceNumber");
  query->Open();
  ASSERT_EQ(query->RecordCount(), 2u);
  EXPECT_EQ(query->Field("MsgStatus").AsInteger(), kKindDispatched);
  query->Next();
  EXPECT_EQ(query->Field("MsgStatus").AsInteger(), kKindActionTaken);  // the update ran after its add
  query->SetSql("SELECT * FROM TelvarHistory");
  query->Open();
  EXPECT_EQ(query->RecordCount(), history_rows);
}

void Execute(TDatabaseParams& database, const std::string& sql) {
  auto query = database.NewQuery(false);
  query->SetSql(sql);
  query->ExecSql();
}

// Passes long enough apart for every back-off: with the cause still there,
// a record blamed for it would be given up within these.
constexpr int kPassesDuringOutage = 8;

void ExpectNothingBlamed(const TMessageDatabase& store, std::size_t queued) {
  ASSERT_EQ(store.Pending().size(), queued) << "records were dropped or written: " << store.GetLastError();
  for (const auto& entry : store.Pending()) EXPECT_EQ(entry.attempts, 0) << "an outage counted against a record";
}

TEST(StoreOutage, StoppedAndFrozenPostgresLoseNothingAndNeverHoldAFlushBeyondTheDeadline) {
  testing::PostgresServer server;
  const std::string cs = server.ConnectionString(server.CreateDatabase());
  testing::FakeClock clock;
  TMessageDatabase store(cs, "", "", kDeadline, clock);
  ASSERT_NO_FATAL_FAILURE(WriteFirstHalf(store, clock));

  // Frozen: the open connection's next statement runs into the deadline.
  server.Pause();
  store.QueueUpdateMessage(Message(clock, 1, kKindDispatched, "first"));
  EXPECT_LT(Timed([&] { store.FlushQueue(); }), kDeadline + kSlack);
  EXPECT_EQ(store.Pending().size(), 1u);
  EXPECT_FALSE(store.Connected());
  // Right after a failure the store does not try again...
  EXPECT_LT(Timed([&] { store.FlushQueue(); }), kDeadline / 2);
  // ...but after its back-off; the connect to the frozen server fails in time.
  clock.Advance(milliseconds(1100));
  EXPECT_LT(Timed([&] { store.FlushQueue(); }), kDeadline + kSlack);
  EXPECT_LT(Timed([&] { store.FlushQueue(); }), kDeadline / 2);

  // Stopped: connects are refused at once.
  server.Resume();
  server.Stop();
  store.QueueHistoryRecord(Message(clock, 1, kStatusDispatchedNotification, "sent"));
  for (int i = 0; i < 3; ++i) {
    clock.Advance(seconds(5));
    EXPECT_LT(Timed([&] { store.FlushQueue(); }), kDeadline + kSlack);
  }
  store.QueueAddMessage(Message(clock, 2, kStatusNew, "second"));
  store.QueueHistoryRecord(Message(clock, 2, kStatusNew, "second"));
  store.QueueUpdateMessage(Message(clock, 2, kKindActionTaken, "second"));
  ASSERT_EQ(store.Pending().size(), 5u);
  for (const auto& entry : store.Pending()) EXPECT_EQ(entry.attempts, 0) << "an outage counted against a record";

  server.Start();
  clock.Advance(seconds(5));
  store.FlushQueue();
  EXPECT_TRUE(store.Pending().empty()) << store.GetLastError();
  ExpectEverythingWritten(cs);
}

TEST(StoreOutage, ALockedSqliteFileHoldsAFlushNoLongerThanTheDeadline) {
  testing::TempDir dir;
  const std::string cs = "Provider=SQLite;Data Source=" + (dir.path() / "m.db").string() + ";";
  testing::FakeClock clock;
  TMessageDatabase store(cs, "", "", kDeadline, clock);
  ASSERT_NO_FATAL_FAILURE(WriteFirstHalf(store, clock));

  TDatabaseParams holder(cs, "", "", kDeadline);
  ASSERT_TRUE(holder.OpenDatabase());
  holder.Connection()->Begin();  // holds the write lock
  QueueSecondHalf(store, clock);
  EXPECT_LT(Timed([&] { store.FlushQueue(); }), kDeadline + kSlack);
  EXPECT_EQ(store.Pending().size(), 5u);
  EXPECT_LT(Timed([&] { store.FlushQueue(); }), kDeadline / 2);
  holder.Connection()->Rollback();

  clock.Advance(seconds(1));
  store.FlushQueue();
  EXPECT_TRUE(store.Pending().empty()) << store.GetLastError();
  ExpectEverythingWritten(cs);
}

TEST(StoreOutage, ARevokedGrantOnPostgresBlamesNoRecordAndEverythingLandsOnceItIsGivenBack) {
  testing::PostgresServer& server = testing::SharedPostgresServer();
  const std::string database = server.CreateDatabase();
  const std::string cs = server.ConnectionString(database);
  const std::string writer = "writer_" + database;
  TDatabaseParams owner(cs, "", "");
  ASSERT_TRUE(owner.OpenDatabase()) << owner.GetLastError();  // the tables belong to the owner
  Execute(owner, "CREATE ROLE " + writer + " LOGIN");
  const std::string grant = "GRANT SELECT, INSERT, UPDATE, DELETE ON ALL TABLES IN SCHEMA public TO " + writer;
  Execute(owner, grant);

  testing::FakeClock clock;
  TMessageDatabase store(cs, writer, "", kDeadline, clock);
  ASSERT_NO_FATAL_FAILURE(WriteFirstHalf(store, clock));

  Execute(owner, "REVOKE INSERT, UPDATE, DELETE ON ALL TABLES IN SCHEMA public FROM " + writer);
  QueueSecondHalf(store, clock);
  for (int pass = 0; pass < kPassesDuringOutage; ++pass) {
    clock.Advance(seconds(301));
    store.FlushQueue();
    ExpectNothingBlamed(store, 5);
  }
  EXPECT_THAT(store.GetLastError(), ::testing::HasSubstr("permission denied"));

  Execute(owner, grant);
  clock.Advance(seconds(5));
  store.FlushQueue();
  EXPECT_TRUE(store.Pending().empty()) << store.GetLastError();
  ExpectEverythingWritten(cs);
}

TEST(StoreOutage, AFullSqliteDatabaseBlamesNoRecordAndEverythingLandsOnceThereIsRoom) {
  testing::TempDir dir;
  const std::string cs = "Provider=SQLite;Data Source=" + (dir.path() / "m.db").string() + ";";
  testing::FakeClock clock;
  TMessageDatabase store(cs, "", "", kDeadline, clock);
  ASSERT_NO_FATAL_FAILURE(WriteFirstHalf(store, clock));

  // More than the free room of the file's last pages, so the writes need new pages.
  QueueSecondHalf(store, clock);
  constexpr int kMore = 60;
  for (int i = 0; i < kMore; ++i)
    store.QueueHistoryRecord(Message(clock, 2, kStatusDispatchedNotification, std::string(250, 'a' + i % 26)));
  const std::size_t queued = store.Pending().size();
  for (int pass = 0; pass < kPassesDuringOutage; ++pass) {
    // The file may not grow: SQLite answers as on a full disk, at the
    // statement that needs a new page. The limit belongs to the connection,
    // so it is set again on each one the store opens.
    ASSERT_TRUE(store.OpenDatabase()) << store.GetLastError();
    auto query = store.NewQuery(false);
    query->SetSql("PRAGMA page_count");
    query->Open();
    query->SetSql("PRAGMA max_page_count = " + std::to_string(query->Field("page_count").AsInteger()));
    query->Open();
    TDatabaseParams::FreeQuery(query);
    clock.Advance(seconds(301));
    store.FlushQueue();
    ExpectNothingBlamed(store, queued);
  }
  EXPECT_THAT(store.GetLastError(), ::testing::HasSubstr("full"));

  // The next connection has room again.
  clock.Advance(seconds(5));
  store.FlushQueue();
  EXPECT_TRUE(store.Pending().empty()) << store.GetLastError();
  ExpectEverythingWritten(cs, 3 + kMore);
}

// The store on its own thread: handing a record over never waits for the
// database, however long the thread is stuck in it, and what was handed over
// lands in order once the server is back.
TEST(StoreWriter, HandingOverNeverWaitsForAFrozenServerAndEverythingLandsInOrderAfterwards) {
  testing::PostgresServer server;
  const std::string cs = server.ConnectionString(server.CreateDatabase());
  const platform::Clock& clock = platform::SystemClock();
  TMessageDatabase store(cs, "", "", kDeadline, clock);
  ASSERT_NO_FATAL_FAILURE(WriteFirstHalf(store, clock));
  std::atomic<int> passes{0};
  std::atomic<bool> all_written{false};
  TStoreWriter writer(store, clock, [&](const TMessageDatabase& s, std::size_t handed_over) {
    ++passes;
    all_written = s.Pending().empty() && handed_over == 0;
  });
  writer.Start();

  server.Pause();
  writer.QueueUpdateMessage(Message(clock, 1, kKindDispatched, "first"));
  // The thread takes it and runs into the frozen server; meanwhile the rest
  // is handed over as quickly as when the database answers.
  const int before = passes.load();
  ASSERT_TRUE([&] {
    for (auto end = SteadyClock::now() + seconds(10); SteadyClock::now() < end; std::this_thread::sleep_for(milliseconds(10)))
      if (passes.load() > before) return true;
    return false;
  }());
  for (int i = 0; i < 3; ++i) {
    EXPECT_LT(Timed([&] {
                writer.QueueHistoryRecord(Message(clock, 1, kStatusDispatchedNotification, "sent"));
                writer.QueueAddMessage(Message(clock, 2, kStatusNew, "second"));
              }),
              milliseconds(50));
  }
  writer.QueueHistoryRecord(Message(clock, 2, kStatusNew, "second"));
  writer.QueueUpdateMessage(Message(clock, 2, kKindActionTaken, "second"));
  EXPECT_FALSE(all_written.load());

  server.Resume();
  const auto end = SteadyClock::now() + seconds(30);
  while (!all_written.load() && SteadyClock::now() < end) std::this_thread::sleep_for(milliseconds(20));
  ASSERT_TRUE(all_written.load()) << "the queue did not empty once the server was back";
  writer.Stop();
  // The add of message 2 came three times, each replacing the row; the
  // update handed over after them wins.
  ExpectEverythingWritten(cs, 5);
}

// Stop hands the thread what came last and lets it write before it ends.
TEST(StoreWriter, StopWritesWhatWasHandedOver) {
  testing::TempDir dir;
  const std::string cs = "Provider=SQLite;Data Source=" + (dir.path() / "m.db").string() + ";";
  const platform::Clock& clock = platform::SystemClock();
  TMessageDatabase store(cs, "", "", kDeadline, clock);
  ASSERT_NO_FATAL_FAILURE(WriteFirstHalf(store, clock));
  {
    TStoreWriter writer(store, clock);
    writer.Start();
    writer.QueueUpdateMessage(Message(clock, 1, kKindDispatched, "first"));
    writer.QueueHistoryRecord(Message(clock, 1, kStatusDispatchedNotification, "sent"));
    writer.QueueAddMessage(Message(clock, 2, kStatusNew, "second"));
    writer.QueueHistoryRecord(Message(clock, 2, kStatusNew, "second"));
    writer.QueueUpdateMessage(Message(clock, 2, kKindActionTaken, "second"));
  }  // stops
  EXPECT_TRUE(store.Pending().empty()) << store.GetLastError();
  ExpectEverythingWritten(cs);
}

// The intake journal is dropped up to a mark only once the database holds
// every record handed over before the mark.
TEST(StoreWriter, AMarkSettlesOnlyOnceEverythingBeforeItIsWritten) {
  testing::TempDir dir;
  const std::string cs = "Provider=SQLite;Data Source=" + (dir.path() / "m.db").string() + ";";
  const platform::Clock& clock = platform::SystemClock();
  TMessageDatabase store(cs, "", "", kDeadline, clock);
  ASSERT_NO_FATAL_FAILURE(WriteFirstHalf(store, clock));
  TDatabaseParams holder(cs, "", "", kDeadline);
  ASSERT_TRUE(holder.OpenDatabase());
  holder.Connection()->Begin();
  Execute(holder, "DELETE FROM TelvarHistory WHERE MsgSequenceNumber = 99");  // takes the write lock

  std::atomic<std::uint64_t> settled{0};
  std::atomic<int> passes{0};
  const TTelvarMessage second = Message(clock, 2, kStatusNew, "second");
  {
    TStoreWriter writer(store, clock, [&](const TMessageDatabase&, std::size_t) { ++passes; });
    writer.SetSettledObserver([&](std::uint64_t position) { settled = position; });
    writer.Start();
    writer.QueueMark(3);  // nothing before it
    writer.QueueAddMessage(second);
    writer.QueueHistoryRecord(second);
    writer.QueueMark(7);
    const auto deadline = SteadyClock::now() + seconds(20);
    while (passes.load() < 3 && SteadyClock::now() < deadline) std::this_thread::sleep_for(milliseconds(10));
    EXPECT_EQ(settled.load(), 3u) << "the locked database holds the second message back";
    holder.Connection()->Rollback();
    while (settled.load() != 7 && SteadyClock::now() < deadline) std::this_thread::sleep_for(milliseconds(10));
    EXPECT_EQ(settled.load(), 7u);
  }
  EXPECT_EQ(store.HoldsMessage(second), std::optional<bool>(true));
  TTelvarMessage other = second;
  other.eventtime += 2.0 / 86400;
  EXPECT_EQ(store.HoldsMessage(other), std::optional<bool>(false));
  other = second;
  other.origincode = "ELSEWHERE";
  EXPECT_EQ(store.HoldsMessage(other), std::optional<bool>(false));
  other = second;
  other.sequencenumber = 3;
  EXPECT_EQ(store.HoldsMessage(other), std::optional<bool>(false));
}

}  // namespace
}  // namespace telvar
