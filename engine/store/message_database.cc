/*
 * Writes the engine's messages and their history to two tables and reads them back at start-up.
 * Queued writes are copied into pending_ and written by FlushQueue in batches. Each batch runs in
 * one transaction through a Statements set, with Perform mapping an entry's operation to its SQL.
 * A refused batch is run again with a savepoint per write, so only the refused entries back off.
 * Outages are tracked in connect_failures_ and next_connect_tick_, which ConnectForFlush,
 * NoteOutage and FlushQueue share. The direct writes and the start-up reads each build their own
 * query and free it when done.
 */
#include "engine/store/message_database.h"

#include <algorithm>
#include <cmath>
#include <iterator>
#include <utility>

#include "core/datetime.h"

namespace telvar {
namespace {

// Prefixes of the last error, one per kind of write; Refused picks among the first three by the
// entry's operation.
constexpr std::string_view kAddFailed = "Error: Adding message failed. : ";
constexpr std::string_view kUpdateFailed = "Error: Updating message failed. : ";
constexpr std::string_view kRemoveFailed = "Error: Removing message failed. : ";
constexpr std::string_view kHistoryFailed = "Error: Saving log message failed. : ";
constexpr std::string_view kReintroduceFailed = "Error: Reintroducing messages failed. \n";

// How many of the newest hints and solved messages LoadOpenMessages reads back; older ones stay in
// the table.
constexpr int kHintsToReintroduce = 100;
// A day holds 1440 minutes, so this is one minute in day units; it widens the history update's
// time window.
constexpr double kOneMinute = 1.0 / 1440.0;
// Subtracted from now as whole days, setting the purge cut-off of LoadOpenMessages.
constexpr int kPurgeDays = 7;

// Back-off after the first, second, ... refusal of a record, in seconds.
constexpr int kRefusalBackoffSeconds[] = {1, 4, 15, 60};
// Refused indexes the table by attempts minus one, so this applies from the fifth refusal on; for
// example, attempts 3 gives step 2 and 15 seconds.
constexpr int kLastRefusalBackoffSeconds = 300;
// Waits before connecting again after the first, second, ... failed connect.
constexpr std::int64_t kReconnectMs[] = {1000, 2000, 4000};
// Failures 1, 2 and 3 wait 1, 2 and 4 seconds; every later failure waits 5 seconds.
constexpr std::int64_t kLastReconnectMs = 5000;

std::string Cut(std::string_view text, std::size_t characters) { return CutToCharacters(text, characters); }

std::string RemoveSql(const std::string& t) {
  // Deletes by sequence number alone, so every row holding that number goes; the add paths run it
  // first so that the insert replaces the row rather than duplicating it.
  return "DELETE FROM " + t + "\nWHERE MsgSequenceNumber = :MsgSequenceNumber";
}

std::string InsertMessageSql(const std::string& t) {
  return "INSERT INTO " + t +
         " (\nMsgTime,\nMsgSequenceNumber,\nMsgType,\nMsgCategory,\nMsgStatus,\nMsgOriginCode,\nMsgOriginName,\n"
         "MsgTagNumber,\nMsgEventTime,\nMsgEventText,\nMsgReviserID,\nMsgReviserName )\n"
         "VALUES(\n:MsgTime,\n:MsgSequenceNumber,\n:MsgType,\n:MsgCategory,\n:MsgStatus,\n:MsgOriginCode,\n"
         ":MsgOriginName,\n:MsgTagNumber,\n:MsgEventTime,\n:MsgEventText,\n:MsgReviserID,\n:MsgReviserName )";
}

std::string UpdateMessageSql(const std::string& t) {
  // Only time, status and reviser change; type, origin, tag and event text keep what the add
  // wrote.
  return "UPDATE " + t +
         " SET \nMsgTime=:MsgTime,\nMsgStatus=:MsgStatus,\nMsgReviserID=:MsgReviserID, \n"
         "MsgReviserName=:MsgReviserName \nWHERE MsgSequenceNumber=:MsgSequenceNumber";
}

// Brings the history rows of the message itself (status below 16), not those
// of its notifications and replies, to the message's new status.
std::string UpdateHistorySql(const std::string& t) {
  // The event-time test is strict, and BindHistoryUpdate binds the message's event time minus one
  // minute, so rows from one minute before the event onwards match.
  return "UPDATE " + t +
         " SET \nMsgStatus=:MsgStatus,\nMsgReviseTime=:MsgReviseTime,\nMsgReviserName=:MsgReviserName \n"
         "WHERE MsgEventTime>:MsgEventTime AND MsgSequenceNumber=:MsgSequenceNumber AND MsgStatus<" +
         std::to_string(kStatusNotification);
}

std::string InsertHistorySql(const std::string& t) {
  return "INSERT INTO " + t +
         " (\nMsgTime,\nMsgSequenceNumber,\nMsgType,\nMsgCategory,\nMsgStatus,\nMsgMonitor,\nMsgRootLevel,\n"
         "MsgSubLevels,\nMsgEventTime,\nMsgEventText,\nMsgRecipientID,\nMsgRecipientName,\nMsgReviseTime,\n"
         "MsgReviserID,\nMsgReviserName )\n"
         "VALUES(\n:MsgTime,\n:MsgSequenceNumber,\n:MsgType,\n:MsgCategory,\n:MsgStatus,\n:MsgMonitor,\n"
         ":MsgRootLevel,\n:MsgSubLevels,\n:MsgEventTime,\n:MsgEventText,\n:MsgRecipientID,\n:MsgRecipientName,\n"
         ":MsgReviseTime,\n:MsgReviserID,\n:MsgReviserName )";
}

// Binds every parameter of InsertMessageSql. Times lose their fractions of a second, texts are cut
// to 254 or 64 characters, and the status is reduced by StatusKind.
void BindMessageRow(TQuery& q, const TTelvarMessage& m) {
  q.SetDateTime("MsgTime", TruncateToSeconds(m.msgtime));
  q.SetInteger("MsgSequenceNumber", m.sequencenumber);
  q.SetInteger("MsgType", m.type);
  q.SetInteger("MsgCategory", m.category);
  q.SetInteger("MsgStatus", StatusKind(m.status));
  q.SetText("MsgOriginCode", Cut(m.origincode, 254));
  q.SetText("MsgOriginName", Cut(m.originname, 254));
  q.SetInteger("MsgTagNumber", m.tagnumber);
  q.SetDateTime("MsgEventTime", TruncateToSeconds(m.eventtime));
  q.SetText("MsgEventText", Cut(m.eventtext, 254));
  q.SetInteger("MsgReviserID", m.reviserid);
  q.SetText("MsgReviserName", Cut(m.reviser, 64));
}

// The sequence number is bound last and selects the row; the other four are the columns
// UpdateMessageSql changes.
void BindMessageUpdate(TQuery& q, const TTelvarMessage& m) {
  q.SetDateTime("MsgTime", TruncateToSeconds(m.msgtime));
  q.SetInteger("MsgStatus", StatusKind(m.status));
  q.SetInteger("MsgReviserID", m.reviserid);
  q.SetText("MsgReviserName", Cut(m.reviser, 64));
  q.SetInteger("MsgSequenceNumber", m.sequencenumber);
}

// The event time moves back one minute before truncation, so a history row stamped up to a minute
// earlier still passes the strict comparison.
void BindHistoryUpdate(TQuery& q, const TTelvarMessage& m) {
  q.SetInteger("MsgStatus", StatusKind(m.status));
  q.SetDateTime("MsgReviseTime", TruncateToSeconds(m.revisetime));
  q.SetText("MsgReviserName", Cut(m.reviser, 64));
  q.SetDateTime("MsgEventTime", TruncateToSeconds(m.eventtime - kOneMinute));
  q.SetInteger("MsgSequenceNumber", m.sequencenumber);
}

void BindHistoryRow(TQuery& q, const TTelvarMessage& m) {
  // SplitOrigin's first two parts fill the monitor and root-level columns, and the rest goes to
  // the sub-levels.
  const OriginParts origin = SplitOrigin(m.originname);
  q.SetDateTime("MsgTime", TruncateToSeconds(m.msgtime));
  q.SetInteger("MsgSequenceNumber", m.sequencenumber);
  q.SetInteger("MsgType", m.type);
  q.SetInteger("MsgCategory", m.category);
  q.SetInteger("MsgStatus", m.status);  // notifications and replies stay distinguishable
  q.SetText("MsgMonitor", Cut(origin.first, 64));
  q.SetText("MsgRootLevel", Cut(origin.second, 64));
  q.SetText("MsgSubLevels", Cut(origin.rest, 254));
  q.SetDateTime("MsgEventTime", TruncateToSeconds(m.eventtime));
  q.SetText("MsgEventText", Cut(m.eventtext, 254));
  q.SetInteger("MsgRecipientID", m.recipientid);
  q.SetText("MsgRecipientName", Cut(m.recipient, 64));
  q.SetDateTime("MsgReviseTime", TruncateToSeconds(m.revisetime));
  q.SetInteger("MsgReviserID", m.reviserid);
  q.SetText("MsgReviserName", Cut(m.reviser, 64));
}

// The database failed as a whole (no transaction, no commit), as opposed to
// refusing one record.
class TDatabaseUnavailable : public TDatabaseError {
 public:
  using TDatabaseError::TDatabaseError;
};

// Reads an integer column narrowed to int; the start-up reads use it for every numeric field.
int Int(const TQuery& q, std::string_view column) { return static_cast<int>(q.Field(column).AsInteger()); }

// A row of the messages table as a message record with the defaults of a new record.
TTelvarMessage MessageFromRow(const TQuery& q, TDateTime now) {
  // Starts from the defaults of a new record at now; only the columns read below overwrite them.
  TTelvarMessage m(now);
  // A row written by another program (or a hand edit) may hold any value;
  // only times of the calendar enter the engine.
  m.msgtime = CheckedStoredDateTime(q.Field("MsgTime").AsDateTime(), now);
  m.sequencenumber = Int(q, "MsgSequenceNumber");
  m.status = Int(q, "MsgStatus");
  m.type = Int(q, "MsgType");
  m.category = Int(q, "MsgCategory");
  m.origincode = q.Field("MsgOriginCode").AsString();
  m.tagnumber = Int(q, "MsgTagNumber");
  m.eventtime = CheckedStoredDateTime(q.Field("MsgEventTime").AsDateTime(), now);
  m.eventtext = q.Field("MsgEventText").AsString();
  m.reviserid = Int(q, "MsgReviserID");
  m.reviser = q.Field("MsgReviserName").AsString();
  // No revise time is read from the row, so the event time is used.
  m.revisetime = m.eventtime;
  return m;
}

}  // namespace

// nextattempt starts as the queue time; FlushQueue compares it only once attempts is above 0.
TDatabaseMessage::TDatabaseMessage(const TTelvarMessage& message, TStoreOperation op, TDateTime queued)
    : TTelvarMessage(message), operation(op), nextattempt(queued) {}

// The statements of one pass, each parsed once and run for every entry.
struct TMessageDatabase::Statements {
  // Made anew for each RunBatch call, so a batch and its isolated rerun each set their SQL again.
  // The savepoint query gets its SQL at each use; the other five are fixed.
  explicit Statements(TMessageDatabase& db)
      : remove(db.NewQuery(false)),
        insert_message(db.NewQuery(false)),
        update_message(db.NewQuery(false)),
        update_history(db.NewQuery(false)),
        insert_history(db.NewQuery(false)),
        savepoint(db.NewQuery(false)) {
    remove->SetSql(RemoveSql(db.messages_table_));
    insert_message->SetSql(InsertMessageSql(db.messages_table_));
    update_message->SetSql(UpdateMessageSql(db.messages_table_));
    update_history->SetSql(UpdateHistorySql(db.history_table_));
    insert_history->SetSql(InsertHistorySql(db.history_table_));
  }
  // Used only in isolated mode with one savepoint name, so each write opens a fresh savepoint
  // after the previous one was released.
  void Savepoint(const char* sql) {
    savepoint->SetSql(sql);
    savepoint->ExecSql();
  }
  std::unique_ptr<TQuery> remove, insert_message, update_message, update_history, insert_history, savepoint;
};

TMessageDatabase::TMessageDatabase(const platform::SettingsHive& machine_hive, std::filesystem::path home,
                                   const platform::Clock& clock)
    : TDatabaseParams(machine_hive, std::move(home)), clock_(clock) {}

TMessageDatabase::TMessageDatabase(std::string connection_string, std::string user, std::string password,
                                   std::chrono::milliseconds deadline, const platform::Clock& clock)
    : TDatabaseParams(std::move(connection_string), std::move(user), std::move(password), deadline),
      clock_(clock) {}

// --- queue -----------------------------------------------------------------

void TMessageDatabase::Queue(const TTelvarMessage& message, TStoreOperation op) {
  // Each entry records the current time as its queue time and starts with zero attempts.
  pending_.emplace_back(message, op, Now(clock_));
}

void TMessageDatabase::QueueAddMessage(const TTelvarMessage& message) { Queue(message, TStoreOperation::kAddMessage); }
void TMessageDatabase::QueueUpdateMessage(const TTelvarMessage& message) {
  Queue(message, TStoreOperation::kUpdateMessage);
}
void TMessageDatabase::QueueHistoryRecord(const TTelvarMessage& record) {
  Queue(record, TStoreOperation::kHistoryRecord);
}
void TMessageDatabase::QueueEntries(std::vector<TDatabaseMessage>&& entries) {
  // With nothing pending, the caller's vector is taken whole; otherwise its entries are moved in
  // behind those already queued, keeping their order.
  if (pending_.empty()) {
    pending_ = std::move(entries);
    return;
  }
  pending_.insert(pending_.end(), std::make_move_iterator(entries.begin()), std::make_move_iterator(entries.end()));
}

// --- flush -----------------------------------------------------------------

bool TMessageDatabase::ConnectForFlush() {
  // An open connection is used as it is, whatever the failure count.
  if (Connected()) return true;
  // After a failure, a connect is tried only once the tick reaches next_connect_tick_ set by
  // NoteOutage; with no failures, nothing holds it back.
  if (connect_failures_ > 0 && clock_.TickMs() < next_connect_tick_) return false;
  // The back-off ends with a written batch, not with a connect: a database
  // that takes the connection but refuses every write is still out.
  if (OpenDatabase()) {
    figures_.reachable = true;
    return true;
  }
  NoteOutage();
  return false;
}

// Closes the connection and schedules the next connect by failure count: the third failure has
// step 2 and waits 4000 ms, and the fifth waits 5000.
void TMessageDatabase::NoteOutage() {
  figures_.reachable = false;
  CloseDatabase();
  ++connect_failures_;
  const std::size_t step = static_cast<std::size_t>(connect_failures_ - 1);
  const std::int64_t wait = step < std::size(kReconnectMs) ? kReconnectMs[step] : kLastReconnectMs;
  next_connect_tick_ = clock_.TickMs() + wait;
}

// An add deletes any row of the same number before inserting. An update changes the message row
// and then its history rows. A history record is only inserted. Each call rebinds every parameter
// its statements use.
void TMessageDatabase::Perform(Statements& s, const TDatabaseMessage& entry) {
  switch (entry.operation) {
    case TStoreOperation::kAddMessage:
      s.remove->SetInteger("MsgSequenceNumber", entry.sequencenumber);
      s.remove->ExecSql();
      BindMessageRow(*s.insert_message, entry);
      s.insert_message->ExecSql();
      break;
    case TStoreOperation::kUpdateMessage:
      BindMessageUpdate(*s.update_message, entry);
      s.update_message->ExecSql();
      BindHistoryUpdate(*s.update_history, entry);
      s.update_history->ExecSql();
      break;
    case TStoreOperation::kHistoryRecord:
      BindHistoryRow(*s.insert_history, entry);
      s.insert_history->ExecSql();
      break;
  }
}

// Builds the statements before checking the connection. Every outcome starts as written, and only
// an isolated refusal changes one.
void TMessageDatabase::RunBatch(const std::vector<std::size_t>& entries, bool isolate, std::vector<Outcome>& outcomes,
                                std::vector<std::string>& errors) {
  Statements statements(*this);
  TSqlConnection* connection = Connection();
  // A missing connection raises a fault of the database as a whole, which FlushQueue treats as an
  // outage.
  if (connection == nullptr) throw TDatabaseError("The database is not open", TDatabaseFault::kDatabase);
  outcomes.assign(entries.size(), Outcome::kWritten);
  errors.assign(entries.size(), {});
  try {
    // A failed Begin is rethrown as TDatabaseUnavailable, so FlushQueue does not rerun the batch
    // in isolated mode.
    connection->Begin();
  } catch (const TDatabaseError& e) {
    throw TDatabaseUnavailable(e.what());
  }
  try {
    for (std::size_t i = 0; i < entries.size(); ++i) {
      if (!isolate) {
        Perform(statements, pending_[entries[i]]);
        continue;
      }
      // Each write gets its own savepoint, so rolling back to it undoes just that write and keeps
      // the earlier ones of the transaction.
      statements.Savepoint("SAVEPOINT store_write");
      try {
        Perform(statements, pending_[entries[i]]);
      } catch (const TDatabaseError& e) {
        // A full disk, a read-only fail-over or a revoked grant refuses every
        // record alike: that is an outage, not this record's fault.
        if (!Connected() || e.Fault() == TDatabaseFault::kDatabase) throw;
        // Throws when the database failed as a whole rather than refused this record.
        statements.Savepoint("ROLLBACK TO SAVEPOINT store_write");
        // The refused write is undone; its error text is kept for Refused to record.
        outcomes[i] = Outcome::kRefused;
        errors[i] = e.what();
      }
      // Released after success and after rollback alike, so the next write can set the same name
      // again.
      statements.Savepoint("RELEASE SAVEPOINT store_write");
    }
  } catch (...) {
    // Any escaping exception rolls back the whole transaction, including writes that went through.
    // The connection is fetched again because error handling can leave none.
    if (Connection() != nullptr) Connection()->Rollback();
    throw;
  }
  try {
    // A failed commit loses the whole batch. It is rolled back and reported as an outage, so no
    // entry is charged.
    connection->Commit();
  } catch (const TDatabaseError& e) {
    if (Connection() != nullptr) Connection()->Rollback();
    throw TDatabaseUnavailable(e.what());
  }
}

// Charges one refusal to the entry and sets its next attempt from the back-off table by refusal
// count. A second refusal gives step 1, four seconds after the pass's now rather than after the
// write.
void TMessageDatabase::Refused(TDatabaseMessage& entry, TDateTime now, const std::string& error) {
  std::string_view prefix = entry.operation == TStoreOperation::kAddMessage      ? kAddFailed
                            : entry.operation == TStoreOperation::kUpdateMessage ? kUpdateFailed
                                                                                 : kHistoryFailed;
  SetLastError(std::string(prefix) + error);
  ++entry.attempts;
  ++figures_.refusals;
  const std::size_t step = static_cast<std::size_t>(entry.attempts - 1);
  const int seconds = step < std::size(kRefusalBackoffSeconds) ? kRefusalBackoffSeconds[step]
                                                                 : kLastRefusalBackoffSeconds;
  entry.nextattempt = now + seconds / kSecondsPerDay;
}

// Connects, then gathers due entries in queue order into batches of up to kBatchSize, runs each
// batch and records the outcomes. Finished entries are removed in one compaction at the end.
void TMessageDatabase::FlushQueue() {
  if (pending_.empty()) return;
  // Taken once, so every due check and every back-off of this pass uses the same time.
  const TDateTime now = Now(clock_);
  // Steady time measures the pass against Deadline independently of the engine clock.
  const auto pass_start = std::chrono::steady_clock::now();
  if (!ConnectForFlush()) return;

  // Entries leave the list after the pass, so indexes stay valid during it.
  std::vector<char> finished(pending_.size(), 0);
  std::size_t next = 0;
  std::vector<std::size_t> batch;
  std::vector<Outcome> outcomes;
  std::vector<std::string> errors;
  while (next < pending_.size()) {
    batch.clear();
    for (; next < pending_.size() && batch.size() < kBatchSize; ++next) {
      const TDatabaseMessage& entry = pending_[next];
      // An entry never refused is always due; a refused one waits until now passes its
      // nextattempt. A skipped entry is left for a later pass, and next still moves past it.
      if (entry.attempts > 0 && now <= entry.nextattempt) continue;
      batch.push_back(next);
    }
    // No due entry remains after next, so the pass is done.
    if (batch.empty()) break;
    try {
      try {
        // The batch first runs without savepoints; it runs again isolated only when it throws for
        // content on a live connection.
        RunBatch(batch, false, outcomes, errors);
      } catch (const TDatabaseUnavailable&) {
        // Rethrown unchanged so that the outer handler treats it as an outage before the
        // TDatabaseError case below can catch it.
        throw;
      } catch (const TDatabaseError& e) {
        // A lost connection, or a fault of the database as a whole, is an outage rather than a
        // refusal.
        if (!Connected() || e.Fault() == TDatabaseFault::kDatabase) throw;
        // A write was refused for its content; find which one, keeping the others.
        RunBatch(batch, true, outcomes, errors);
      }
    } catch (const std::exception& e) {
      // The database failed as a whole: nothing of this batch was written and
      // no record is blamed. The rest of the queue waits for the next pass.
      SetLastError(std::string("Error: Writing messages failed. : ") + e.what());
      // Entries of this batch keep their attempts and stay queued; NoteOutage sets the reconnect
      // wait.
      NoteOutage();
      break;
    }
    // A committed batch resets the reconnect back-off, even when every entry in it was refused.
    connect_failures_ = 0;
    for (std::size_t i = 0; i < batch.size(); ++i) {
      TDatabaseMessage& entry = pending_[batch[i]];
      // Written entries are marked for removal and counted in the figures.
      if (outcomes[i] == Outcome::kWritten) {
        finished[batch[i]] = 1;
        ++figures_.rows_written;
        figures_.last_write_ms = clock_.TickMs();
        figures_.reachable = true;
        continue;
      }
      Refused(entry, now, errors[i]);
      // With kMaxAttempts 5, the sixth refusal makes attempts 6 and the entry is dropped; only its
      // last error remains.
      if (entry.attempts > kMaxAttempts) finished[batch[i]] = 1;
    }
    // The deadline is checked only between batches, so a pass can run over it by up to one batch.
    if (std::chrono::steady_clock::now() - pass_start > Deadline()) break;
  }

  // Keeps unfinished entries in their order by moving each forward over the finished ones. Flags
  // 0, 1, 0 leave entries 0 and 2 at positions 0 and 1.
  std::size_t kept = 0;
  for (std::size_t i = 0; i < pending_.size(); ++i)
    if (!finished[i]) {
      if (kept != i) pending_[kept] = std::move(pending_[i]);
      ++kept;
    }
  pending_.erase(pending_.begin() + static_cast<std::ptrdiff_t>(kept), pending_.end());
}

// --- direct writes ---------------------------------------------------------

bool TMessageDatabase::RemoveMessage(int sequence_number) {
  // The query is freed after the catch on both paths, so a failed delete releases it too.
  if (!OpenDatabase()) return false;
  std::unique_ptr<TQuery> query;
  try {
    query = NewQuery(false);
    query->SetSql(RemoveSql(messages_table_));
    query->SetInteger("MsgSequenceNumber", sequence_number);
    query->ExecSql();
  } catch (const std::exception& e) {
    SetLastError(std::string(kRemoveFailed) + e.what());
    CloseDatabase();
  }
  FreeQuery(query);
  return true;
}

bool TMessageDatabase::AddMessage(const TTelvarMessage& message) {
  if (!OpenDatabase()) return false;
  // The delete runs first so that the insert replaces any row of the same number; its result is
  // not checked.
  RemoveMessage(message.sequencenumber);
  std::unique_ptr<TQuery> query;
  try {
    query = NewQuery(false);
    query->SetSql(InsertMessageSql(messages_table_));
    BindMessageRow(*query, message);
    query->ExecSql();
  } catch (const std::exception& e) {
    // The error is recorded, the query freed and the connection closed, so the next call opens it
    // again.
    SetLastError(std::string(kAddFailed) + e.what());
    FreeQuery(query);
    CloseDatabase();
    return false;
  }
  FreeQuery(query);
  return true;
}

bool TMessageDatabase::UpdateMessage(const TTelvarMessage& message) {
  if (!OpenDatabase()) return false;
  std::unique_ptr<TQuery> query;
  try {
    query = NewQuery(false);
    // One query object runs both statements and is rebound after each SetSql; when the first
    // fails, the history update does not run.
    query->SetSql(UpdateMessageSql(messages_table_));
    BindMessageUpdate(*query, message);
    query->ExecSql();
    query->SetSql(UpdateHistorySql(history_table_));
    BindHistoryUpdate(*query, message);
    query->ExecSql();
  } catch (const std::exception& e) {
    // On this path the connection stays open, unlike on the add and history paths.
    SetLastError(std::string(kUpdateFailed) + e.what());
    FreeQuery(query);
    return false;
  }
  FreeQuery(query);
  return true;
}

bool TMessageDatabase::WriteHistoryRecord(const TTelvarMessage& record) {
  if (!OpenDatabase()) return false;
  std::unique_ptr<TQuery> query;
  try {
    query = NewQuery(false);
    query->SetSql(InsertHistorySql(history_table_));
    BindHistoryRow(*query, record);
    query->ExecSql();
  } catch (const std::exception& e) {
    SetLastError(std::string(kHistoryFailed) + e.what());
    FreeQuery(query);
    CloseDatabase();
    return false;
  }
  FreeQuery(query);
  return true;
}

// --- start-up reads --------------------------------------------------------

std::optional<bool> TMessageDatabase::HoldsMessage(const TTelvarMessage& message) {
  // Returns nothing when the database cannot be opened or read; false comes only after the query
  // ran and no row matched.
  if (!OpenDatabase()) return std::nullopt;
  std::unique_ptr<TQuery> query;
  std::optional<bool> held;
  try {
    query = NewQuery(true);
    query->SetSql("SELECT MsgOriginCode, MsgEventTime FROM\n" + messages_table_ +
                  "\nWHERE MsgSequenceNumber=:MsgSequenceNumber");
    query->SetInteger("MsgSequenceNumber", message.sequencenumber);
    query->Open();
    // Set only once Open succeeded, so a failure before that returns nothing.
    held = false;
    // The origin is cut and the event time truncated as BindMessageRow writes them, so that a row
    // written from this message compares equal.
    const std::string origin = Cut(message.origincode, 254);
    const TDateTime event_second = TruncateToSeconds(message.eventtime);
    // Stops at the first matching row; several rows of one number may be checked.
    for (; !query->Eof() && !*held; query->Next()) {
      const TDateTime stored = query->Field("MsgEventTime").AsDateTime();
      // Event times match when they lie within half a second of the truncated second.
      held = query->Field("MsgOriginCode").AsString() == origin &&
             std::fabs(stored - event_second) < 0.5 / kSecondsPerDay;
    }
  } catch (const std::exception& e) {
    SetLastError(std::string("Error: Reading the messages table failed. : ") + e.what());
    held.reset();
  }
  FreeQuery(query);
  return held;
}

bool TMessageDatabase::LoadOpenMessages(std::vector<TTelvarMessage>& list) {
  list.clear();
  if (!OpenDatabase()) {
    // The open error is kept behind the reintroduce prefix.
    SetLastError(std::string(kReintroduceFailed) + GetLastError());
    return false;
  }
  const TDateTime now = Now(clock_);
  std::unique_ptr<TQuery> query;
  try {
    query = NewQuery(false);
    // Purges hints, solved and cancelled rows whose event time is more than kPurgeDays before now;
    // open errors and warnings are kept whatever their age.
    query->SetSql("DELETE FROM\n" + messages_table_ + "\nWHERE MSGEVENTTIME<:MsgEventTime AND (MsgType=" +
                  std::to_string(kTypeHint) + " OR MsgStatus=" + std::to_string(kKindSolved) +
                  " OR MsgStatus=" + std::to_string(kKindCancelled) + " )");
    query->SetDateTime("MsgEventTime", now - kPurgeDays);
    query->ExecSql();

    // Newest first, so the newest hundred are read; each goes to the front,
    // which leaves them in ascending event time.
    query->SetSql("SELECT * FROM\n" + messages_table_ + "\nWHERE MsgType=" + std::to_string(kTypeHint) +
                  " OR MsgStatus=" + std::to_string(kKindSolved) + "\nORDER BY MsgEventTime DESC");
    query->Open();
    std::vector<TTelvarMessage> newest_first;
    // Stops at kHintsToReintroduce rows or at the end; with 250 matching rows, only the newest 100
    // are read.
    for (int n = 0; n < kHintsToReintroduce && !query->Eof(); ++n, query->Next())
      newest_first.push_back(MessageFromRow(*query, now));
    // The list was cleared, so reversing the newest-first rows leaves them oldest first.
    list.insert(list.begin(), newest_first.rbegin(), newest_first.rend());

    // Open errors and warnings are appended after the hints in ascending event time, with no row
    // limit.
    query->SetSql("SELECT * FROM\n" + messages_table_ + "\nWHERE MsgType   IN(" + std::to_string(kTypeError) + "," +
                  std::to_string(kTypeWarning) + ")\nAND   MsgStatus IN(" + std::to_string(kStatusNew) + "," +
                  std::to_string(kKindDispatched) + "," + std::to_string(kKindActionTaken) + "," +
                  std::to_string(kKindRejected) + ")\nORDER BY MsgEventTime");
    query->Open();
    for (; !query->Eof(); query->Next()) list.push_back(MessageFromRow(*query, now));
  } catch (const std::exception& e) {
    SetLastError(std::string(kReintroduceFailed) + e.what());
    FreeQuery(query);
    return false;
  }
  FreeQuery(query);
  return true;
}

bool TMessageDatabase::LoadDispatchHistory(int sequence_number, TDateTime since, std::vector<TTelvarMessage>& list) {
  list.clear();
  if (!OpenDatabase()) return false;
  const TDateTime now = Now(clock_);
  std::unique_ptr<TQuery> query;
  try {
    query = NewQuery(true);
    // Reads only rows at or above notification status, leaving out the message's own history rows;
    // since is truncated to the second, like the stored times.
    query->SetSql("SELECT *\nFROM\n" + history_table_ +
                  "\nWHERE MsgSequenceNumber=:MsgSequenceNumber AND MsgEventTime>=:MsgEventTime AND MsgStatus>=" +
                  std::to_string(kStatusNotification) + "\nORDER BY MsgTime");
    query->SetInteger("MsgSequenceNumber", sequence_number);
    query->SetDateTime("MsgEventTime", TruncateToSeconds(since));
    query->Open();
    for (; !query->Eof(); query->Next()) {
      const int status = Int(*query, "MsgStatus");
      const int recipient_id = Int(*query, "MsgRecipientID");
      const int reviser_id = Int(*query, "MsgReviserID");
      // A row counts as a dispatch when it names a recipient and is below reply status, and as a
      // reply when it names a reviser at or above reply status. A reply row with reviser 0 is
      // skipped.
      const bool dispatch = recipient_id > 0 && status < kStatusReply;
      const bool reply = reviser_id > 0 && status >= kStatusReply;
      if (!dispatch && !reply) continue;
      // Only the dispatch or reply fields are filled; the rest keep the defaults of a new record
      // at now.
      TTelvarMessage m(now);
      m.sequencenumber = sequence_number;
      // Stored times go through CheckedStoredDateTime, as in MessageFromRow.
      m.msgtime = CheckedStoredDateTime(query->Field("MsgTime").AsDateTime(), now);
      m.eventtime = CheckedStoredDateTime(query->Field("MsgEventTime").AsDateTime(), now);
      m.eventtext = query->Field("MsgEventText").AsString();
      m.revisetime = CheckedStoredDateTime(query->Field("MsgReviseTime").AsDateTime(), now);
      m.status = status;
      m.recipientid = recipient_id;
      m.recipient = query->Field("MsgRecipientName").AsString();
      m.reviserid = reviser_id;
      m.reviser = query->Field("MsgReviserName").AsString();
      list.push_back(std::move(m));
    }
  } catch (const std::exception& e) {
    SetLastError(std::string("Error: Reading the dispatch history failed. : ") + e.what());
    FreeQuery(query);
    return false;
  }
  FreeQuery(query);
  return true;
}

}  // namespace telvar
