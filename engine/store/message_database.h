#pragma once
// TMessageDatabase: the engine's record of its messages. `TelvarMessages`
// keeps one row per message with its current state, `TelvarHistory` one row
// per event in the life of a message (the message itself, each dispatch to a
// recipient, each notification and reply).
//
// At start-up the dispatcher reads back the open messages and their dispatch
// history (LoadOpenMessages, LoadDispatchHistory); while the engine runs, the
// dispatcher hands its writes to the store's own thread (store_writer.h),
// which queues them here and calls FlushQueue, so a database that hangs never
// holds a dispatch cycle.
//
// Threads: one thread at a time uses the store (the dispatcher at start-up,
// then the store writer's thread); nothing here is locked.
// Ownership: the store owns its own connection (it is a TDatabaseParams) and
// its pending list; messages placed in the caller's lists belong to the caller.
//
// Flush rules (FlushQueue):
// - Entries are visited in the order they were queued, so an update queued
//   behind the add of its message lands after it and the table ends with the
//   latest state.
// - A pass writes its due entries in transactions of up to kBatchSize
//   writes. When a write inside a batch is refused, the batch is rolled back
//   and run again with a savepoint per write, so one refused record costs
//   only itself.
// - A record refused for its content (the database answered and stayed
//   usable) backs off for 1, 4, 15, 60 and then 300 seconds and is given up
//   after its sixth refusal. This holds for adds and updates too, so a record
//   the database will never take cannot be retried forever.
// - A database that is down, hung or lost, or that refuses writes as a whole
//   (disk full, read-only after a fail-over, a revoked grant; see
//   ClassifyDatabaseFailure), counts against no record: the pass ends,
//   everything stays queued in order, and the store waits before it connects
//   again (1, 2, 4, then every 5 seconds until a batch is written). No single wait on the
//   database is longer than its deadline (TDatabaseParams::Deadline()), and
//   a pass that has run for longer than the deadline stops after its current
//   batch; the rest waits for the next pass.
#include <chrono>
#include <cstdint>
#include <optional>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "core/database/database_params.h"
#include "core/message.h"
#include "platform/clock.h"
#include "platform/hive.h"

namespace telvar {

enum class TStoreOperation { kAddMessage = 1, kUpdateMessage = 2, kHistoryRecord = 3 };

// One queued write: a full copy of the message at the time it was queued.
struct TDatabaseMessage : TTelvarMessage {
  TDatabaseMessage(const TTelvarMessage& message, TStoreOperation op, TDateTime queued);

  TStoreOperation operation;
  int attempts = 0;        // refusals so far
  TDateTime nextattempt;   // earliest next attempt once attempts > 0; the queue time before
  std::uint64_t serial = 0;  // the store writer's hand-over number; 0: queued here directly
};

class TMessageDatabase : public TDatabaseParams {
 public:
  // A record is given up when its refusals exceed this.
  static constexpr int kMaxAttempts = 5;
  // Writes per transaction in a pass.
  static constexpr std::size_t kBatchSize = 500;

  // The connection of the machine hive (see TDatabaseParams). The clock must
  // outlive the store.
  TMessageDatabase(const platform::SettingsHive& machine_hive, std::filesystem::path home,
                   const platform::Clock& clock = platform::SystemClock());
  // An explicit connection string (tests, tools).
  TMessageDatabase(std::string connection_string, std::string user, std::string password,
                   std::chrono::milliseconds deadline, const platform::Clock& clock = platform::SystemClock());

  // Append a copy with 0 attempts and next attempt = now.
  void QueueAddMessage(const TTelvarMessage& message);
  void QueueUpdateMessage(const TTelvarMessage& message);
  void QueueHistoryRecord(const TTelvarMessage& record);
  // Appends entries queued elsewhere (the store writer's hand-over), in order.
  void QueueEntries(std::vector<TDatabaseMessage>&& entries);

  // Performs the due queued writes (rules above). Failures go to the last error.
  void FlushQueue();

  // The messages to reintroduce at start-up, after purging old hints, solved
  // and cancelled messages: the newest 100 hints and solved messages in
  // ascending event time, then the open errors and warnings in ascending
  // event time. On failure false; the rows read so far stay in the list.
  bool LoadOpenMessages(std::vector<TTelvarMessage>& list);
  // The history rows of message `sequence_number` since `since` that record a
  // dispatch or notification to a recipient or a reply by a reviser.
  bool LoadDispatchHistory(int sequence_number, TDateTime since, std::vector<TTelvarMessage>& list);

  // Whether the messages table has a row of the message's sequence number
  // with its origin code and event time (to the second); nothing when the
  // database cannot be read.
  std::optional<bool> HoldsMessage(const TTelvarMessage& message);

  // Direct writes; each opens the database first and fails when that fails.
  bool AddMessage(const TTelvarMessage& message);     // replaces a row of the same number
  bool UpdateMessage(const TTelvarMessage& message);  // status and reviser, here and in the history
  bool RemoveMessage(int sequence_number);            // always true; a failure closes the connection
  bool WriteHistoryRecord(const TTelvarMessage& record);

  // The pending list, oldest first (for the dispatcher's reports and tests).
  const std::vector<TDatabaseMessage>& Pending() const { return pending_; }

  // What the flushes did so far, for the engine's figures.
  struct Figures {
    std::uint64_t rows_written = 0;   // queued operations written
    std::uint64_t refusals = 0;       // operations the database refused
    std::int64_t last_write_ms = -1;  // clock tick of the last pass that wrote; -1: none yet
    std::optional<bool> reachable;    // the last contact worked; unknown before the first
  };
  const Figures& FlushFigures() const { return figures_; }
  const std::string& MessagesTableName() const { return messages_table_; }
  const std::string& HistoryTableName() const { return history_table_; }

 private:
  struct Statements;
  enum class Outcome { kWritten, kRefused };

  void Queue(const TTelvarMessage& message, TStoreOperation op);
  bool ConnectForFlush();
  void NoteOutage();
  // Runs `entries` in one transaction. Throws TDatabaseError when a write is
  // refused and `isolate` is false, or when the database fails as a whole.
  void RunBatch(const std::vector<std::size_t>& entries, bool isolate, std::vector<Outcome>& outcomes,
                std::vector<std::string>& errors);
  void Perform(Statements& statements, const TDatabaseMessage& entry);
  void Refused(TDatabaseMessage& entry, TDateTime now, const std::string& error);

  const platform::Clock& clock_;
  std::vector<TDatabaseMessage> pending_;
  Figures figures_;
  std::string messages_table_ = "TelvarMessages";
  std::string history_table_ = "TelvarHistory";
  int connect_failures_ = 0;
  std::int64_t next_connect_tick_ = 0;  // ms of clock_.TickMs()
};

}  // namespace telvar
