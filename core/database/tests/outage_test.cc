// A database server that stops answering must make calls fail within the
// deadline, never hang, and the layer must work again once the server is back.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>

#include "core/database/database_params.h"
#include "testing/postgres/postgres_server.h"
#include "testing/temp_dir.h"

namespace telvar {
namespace {

using std::chrono::milliseconds;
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

TEST(Outage, PausedAndStoppedPostgresFailWithinTheDeadlineAndRecover) {
  testing::PostgresServer server;
  const std::string cs = server.ConnectionString(server.CreateDatabase());
  TDatabaseParams db(cs, "", "", kDeadline);
  db.SetValue("A", "1");
  ASSERT_EQ(db.SaveProperties(), kResultDone) << db.GetLastError();

  server.Pause();
  int saved = kResultDone;
  EXPECT_LT(Timed([&] { saved = db.SaveProperties(); }), kDeadline + kSlack);
  EXPECT_EQ(saved, kResultSaveFailed);
  EXPECT_THAT(db.GetLastError(), ::testing::HasSubstr("did not answer within 1000 ms"));
  EXPECT_FALSE(db.Connected());
  // A new connection to the frozen server ends the same way.
  bool opened = true;
  EXPECT_LT(Timed([&] { opened = db.OpenDatabase(); }), kDeadline + kSlack);
  EXPECT_FALSE(opened);
  EXPECT_THAT(db.GetLastError(), ::testing::HasSubstr("Failed to open database!"));

  server.Resume();
  ASSERT_TRUE(db.OpenDatabase()) << db.GetLastError();
  ASSERT_EQ(db.LoadProperties(), kResultDone);

  server.Stop();
  EXPECT_LT(Timed([&] { saved = db.SaveProperties(); }), kDeadline + kSlack);
  EXPECT_EQ(saved, kResultSaveFailed);
  EXPECT_LT(Timed([&] { opened = db.OpenDatabase(); }), kDeadline + kSlack);
  EXPECT_FALSE(opened);

  server.Start();
  db.SetValue("B", "2");
  ASSERT_EQ(db.SaveProperties(), kResultDone) << db.GetLastError();
  TDatabaseParams reader(cs, "", "", kDeadline);
  ASSERT_EQ(reader.LoadProperties(), kResultDone);
  EXPECT_EQ(reader.ListValues("").size(), 2u);
}

TEST(Outage, ALockedSqliteFileFailsAfterTheBusyDeadline) {
  testing::TempDir dir;
  const std::string cs = "Provider=SQLite;Data Source=" + (dir.path() / "t.db").string() + ";";
  TDatabaseParams holder(cs, "", "", kDeadline), db(cs, "", "", kDeadline);
  ASSERT_TRUE(holder.OpenDatabase());
  holder.Connection()->Begin();  // holds the write lock
  db.SetValue("A", "1");
  int saved = kResultDone;
  EXPECT_LT(Timed([&] { saved = db.SaveProperties(); }), kDeadline + kSlack);
  EXPECT_EQ(saved, kResultSaveFailed);
  holder.Connection()->Rollback();
  EXPECT_EQ(db.SaveProperties(), kResultDone) << db.GetLastError();
}

}  // namespace
}  // namespace telvar
