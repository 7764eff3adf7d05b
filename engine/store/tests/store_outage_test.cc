// A database that stops answering, goes away or is locked while the engine
// runs: no flush waits longer than the deadline, the store backs off before
// it connects again, and once the database is back every queued write lands,
// in order.
#include <gtest/gtest.h>

#include <chrono>
#include <string>

#include "engine/store/message_database.h"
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

// Queues the writes of two messages across an outage.
void QueueSecondHalf(TMessageDatabase& store, const platform::Clock& clock) {
  store.QueueUpdateMessage(Message(clock, 1, kKindDispatched, "first"));
  store.QueueHistoryRecord(Message(clock, 1, kStatusDispatchedNotification, "sent"));
  store.QueueAddMessage(Message(clock, 2, kStatusNew, "second"));
  store.QueueHistoryRecord(Message(clock, 2, kStatusNew, "second"));
  store.QueueUpdateMessage(Message(clock, 2, kKindActionTaken, "second"));
}

// What both outage tests expect after the database came back.
void ExpectEverythingWritten(const std::string& cs) {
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
  EXPECT_EQ(query->RecordCount(), 3u);
}

TEST(StoreOutage, StoppedAndFrozenPostgresLoseNothingAndNeverHoldAFlushBeyondTheDeadline) {
  testing::PostgresServer server;
  const std::string cs = server.ConnectionString(server.CreateDatabase());
  testing::FakeClock clock;
  TMessageDatabase store(cs, "", "", kDeadline, clock);
  store.QueueAddMessage(Message(clock, 1, kStatusNew, "first"));
  store.QueueHistoryRecord(Message(clock, 1, kStatusNew, "first"));
  store.FlushQueue();
  ASSERT_TRUE(store.Pending().empty()) << store.GetLastError();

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
  store.QueueAddMessage(Message(clock, 1, kStatusNew, "first"));
  store.QueueHistoryRecord(Message(clock, 1, kStatusNew, "first"));
  store.FlushQueue();
  ASSERT_TRUE(store.Pending().empty()) << store.GetLastError();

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

}  // namespace
}  // namespace telvar
