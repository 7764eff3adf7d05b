// An accepted record survives a crash of the engine: the engine as a real
// process, flooded with posts on its local socket and killed with SIGKILL at
// a random moment, again and again; after each restart every record it
// answered 17 is in the messages table, under the number its sender was
// told, and no record is there twice.
#include <gtest/gtest.h>
#include <signal.h>

#include <atomic>
#include <map>
#include <mutex>
#include <random>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "core/database/database_params.h"
#include "core/database/sql.h"
#include "engine/intake/intake_journal.h"
#include "engine/store/message_database.h"
#include "engine/tests/engine_instance.h"
#include "platform/append_file.h"

namespace telvar::testing {
namespace {

using namespace std::chrono_literals;

constexpr int kRuns = 20;
constexpr int kFloodThreads = 2;
// Answers before the kill: random up to this many, so the open messages of
// all runs stay far below the 9999 sequence numbers.
constexpr int kMostAnswersPerRun = 250;

// One level on the fake driver whose recipient is never due again within
// the test: every message stays open.
ConfigBuilder OpenMessagesConfig(const EngineInstance& engine) {
  ConfigBuilder config = engine.NewConfig();
  config.Recipient("R1", "Alice", 0xF6);
  const std::string plant = config.AddLevel("", {.name = "Plant", .driver_id = "D1"});
  const std::string pumps = config.AddLevel(plant, {.name = "Pumps", .code = "PUMPS", .response_time = 3600});
  config.AddLevelRecipient(pumps, "R1", 1, 0xFF);
  return config;
}

// The sequence numbers of the rows of each of the test's records (the
// engine's own hints, one per start, are left out).
std::map<std::string, std::vector<int>> RowsByText(EngineInstance& engine) {
  std::map<std::string, std::vector<int>> rows;
  for (const TTelvarMessage& row : engine.MessageRows()) {
    if (row.origincode == "L1/PUMPS") rows[row.eventtext].push_back(row.sequencenumber);
  }
  return rows;
}

// True when every answered text is in the table; reports texts held twice.
bool AllAnsweredAreStoredOnce(EngineInstance& engine, const std::map<std::string, int>& answered,
                              std::string* problem) {
  const auto rows = RowsByText(engine);
  for (const auto& [text, numbers] : rows) {
    if (numbers.size() > 1) {
      *problem = "\"" + text + "\" is stored " + std::to_string(numbers.size()) + " times";
      return true;  // final: no wait makes it right
    }
  }
  for (const auto& [text, number] : answered) {
    auto row = rows.find(text);
    if (row == rows.end()) {
      *problem = "\"" + text + "\" (answered 17 with number " + std::to_string(number) + ") is not stored";
      return false;
    }
    if (row->second.front() != number) {
      *problem = "\"" + text + "\" was answered with number " + std::to_string(number) + " but is stored as " +
                 std::to_string(row->second.front());
      return true;
    }
  }
  problem->clear();
  return true;
}

void Kill(EngineInstance& engine) {
  engine.process()->Signal(SIGKILL);
  ASSERT_TRUE(engine.process()->WaitForExit(10s).has_value());
}

TEST(IntakeCrash, EveryRecordAnswered17SurvivesSigkillAtRandomMoments) {
  EngineInstance engine;
  engine.StoreConfig(OpenMessagesConfig(engine));
  const unsigned seed = std::random_device{}();
  SCOPED_TRACE("seed " + std::to_string(seed));
  std::mt19937 random(seed);

  std::mutex answered_lock;
  std::map<std::string, int> answered;  // text -> number it was answered with
  for (int run = 0; run < kRuns; ++run) {
    SCOPED_TRACE("run " + std::to_string(run));
    ASSERT_TRUE(engine.Start());
    std::string problem;
    ASSERT_TRUE(EngineInstance::WaitFor([&] { return AllAnsweredAreStoredOnce(engine, answered, &problem); }))
        << problem;
    ASSERT_EQ(problem, "");

    const int kill_after = std::uniform_int_distribution<int>(1, kMostAnswersPerRun)(random);
    std::atomic<int> answers{0};
    std::atomic<bool> stop{false};
    std::vector<std::jthread> clients;
    for (int t = 0; t < kFloodThreads; ++t) {
      clients.emplace_back([&, t] {
        for (int i = 0; !stop.load(); ++i) {
          TTelvarMessage record(45000.0);
          record.origincode = "L1/PUMPS";
          record.eventtext = "run " + std::to_string(run) + " client " + std::to_string(t) + " #" + std::to_string(i);
          record.pipeaction = kPipeAccept;
          std::optional<TTelvarMessage> answer = engine.Request(record, 2s);
          if (!answer) continue;  // the engine is gone (or refused): not answered 17
          if (answer->pipeaction != kPipeAccepted) continue;
          {
            std::lock_guard lock(answered_lock);
            answered[record.eventtext] = answer->sequencenumber;
          }
          ++answers;
        }
      });
    }
    ASSERT_TRUE(EngineInstance::WaitFor([&] { return answers.load() >= kill_after; }));
    Kill(engine);
    stop = true;
    clients.clear();
  }
  ASSERT_TRUE(engine.Start());
  std::string problem;
  ASSERT_TRUE(EngineInstance::WaitFor([&] { return AllAnsweredAreStoredOnce(engine, answered, &problem); }))
      << problem;
  EXPECT_EQ(problem, "");
  EXPECT_GT(answered.size(), static_cast<std::size_t>(kRuns));
  EXPECT_EQ(engine.Stop(), 0);
}

// Journal records of the home's intake folder whose text starts with `prefix`.
std::size_t JournaledWithPrefix(const std::filesystem::path& folder, const std::string& prefix) {
  std::size_t count = 0;
  std::error_code code;
  for (const auto& entry : std::filesystem::directory_iterator(folder, code)) {
    std::string bytes, error;
    if (!platform::ReadBinaryFile(entry.path(), bytes, error)) continue;
    for (const TJournalRecord& record : ScanJournal(bytes).records) {
      if (record.record.eventtext.starts_with(prefix)) ++count;
    }
  }
  return count;
}

TEST(IntakeCrash, RecordsTakenFromADriverSurviveSigkill) {
  EngineInstance engine;
  engine.StoreConfig(OpenMessagesConfig(engine));
  ASSERT_TRUE(engine.Start());
  // The database is locked by the test: what the driver hands over can only
  // be in the journal when the engine is killed.
  TMessageDatabase locker(DefaultConnectionString(engine.home()), "", "", 5s);
  ASSERT_TRUE(locker.OpenDatabase()) << locker.GetLastError();
  std::unique_ptr<TQuery> lock = locker.NewQuery(false);
  lock->SetSql("BEGIN EXCLUSIVE");
  lock->ExecSql();
  constexpr int kRecords = 20;
  for (int i = 0; i < kRecords; ++i) {
    TTelvarMessage record(45000.0);
    record.origincode = "L1/PUMPS";
    record.tagnumber = 100 + i;
    record.eventtext = "driver record " + std::to_string(i);
    engine.fake().QueueMessage(record);
  }
  ASSERT_TRUE(EngineInstance::WaitFor(
      [&] { return JournaledWithPrefix(engine.home() / "intake", "driver record ") == kRecords; }));
  Kill(engine);
  lock->SetSql("COMMIT");
  lock->ExecSql();
  TMessageDatabase::FreeQuery(lock);
  locker.CloseDatabase();

  ASSERT_TRUE(engine.Start());
  ASSERT_TRUE(EngineInstance::WaitFor([&] { return RowsByText(engine).size() == kRecords; }));
  for (const auto& [text, numbers] : RowsByText(engine)) EXPECT_EQ(numbers.size(), 1u) << text;
  EXPECT_EQ(engine.Stop(), 0);
}

}  // namespace
}  // namespace telvar::testing
