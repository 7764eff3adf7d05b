/*
 * Implements the SQLite side of TSqlConnection. OpenSqliteConnection creates the file with a
 * restricted mode, opens it, sets the busy timeout and switches the journal to WAL, then wraps the
 * handle in SqliteConnection. Each Execute sets a per-call end time that the progress handler
 * checks, so a statement that runs past the deadline is interrupted and reported as a
 * database-wide fault. Statements with parameters are prepared once and kept in a map keyed by
 * their text, up to 64 of them. Begin and Commit go through Run, which is Execute with no
 * parameters.
 */
#include <sqlite3.h>

#include <chrono>
#include <map>
#include <string>

#include "core/database/backends.h"
#include "platform/text_file.h"

namespace telvar {
namespace {

using SteadyClock = std::chrono::steady_clock;

class SqliteConnection final : public TSqlConnection {
 public:
  SqliteConnection(sqlite3* db, std::chrono::milliseconds deadline) : db_(db), deadline_(deadline) {
    // SQLite calls Progress about every 1000 virtual-machine instructions; a nonzero return makes
    // the running step fail with SQLITE_INTERRUPT, which Execute turns into the deadline error.
    sqlite3_progress_handler(db_, 1000, &SqliteConnection::Progress, this);
  }
  ~SqliteConnection() override {
    // The open transaction is ended and every kept statement finalized before the handle is
    // closed, so sqlite3_close_v2 is not left waiting on live statements.
    Rollback();
    for (auto& [text, statement] : cache_) sqlite3_finalize(statement);
    sqlite3_close_v2(db_);
  }

  TBackendKind Kind() const override { return TBackendKind::kSQLite; }
  char PlaceholderPrefix() const override { return '?'; }
  bool Usable() const override { return true; }

  TSqlResult Execute(const TParsedSql& sql, const std::vector<TSqlValue>& params) override {
    // Every call, including BEGIN and COMMIT through Run, restarts the deadline from now; the end
    // time stays set afterwards but only matters while a statement is stepping.
    call_ends_ = SteadyClock::now() + deadline_;
    // Statements with parameters are kept prepared for the next call: the
    // message store runs the same few statements thousands of times.
    sqlite3_stmt* statement = params.empty() ? nullptr : Cached(sql.text);
    const bool cached = statement != nullptr;
    if (!cached) statement = Prepare(sql.text);
    // The guard runs on every exit, including a throw from Bind or a step. A kept statement is
    // reset with its bindings cleared; a one-off statement is finalized.
    Statement guard{statement, cached};
    // SQLite numbers parameters from 1, matching the "?1", "?2" placeholders from
    // ParseNamedParameters: params[0] binds ?1.
    for (std::size_t i = 0; i < params.size(); ++i) Bind(statement, static_cast<int>(i + 1), params[i]);

    TSqlResult result;
    // The column count is known before stepping, so a result with no rows still carries its column
    // names.
    int columns = sqlite3_column_count(statement);
    for (int c = 0; c < columns; ++c) result.columns.emplace_back(sqlite3_column_name(statement, c));
    for (;;) {
      int rc = sqlite3_step(statement);
      if (rc == SQLITE_DONE) break;
      if (rc != SQLITE_ROW) {
        // An interrupt here comes from the Progress deadline check; it is classed kDatabase so a
        // retrying store does not blame the record.
        if (rc == SQLITE_INTERRUPT)
          throw TDatabaseError("The statement did not finish within " + std::to_string(deadline_.count()) + " ms",
                               TDatabaseFault::kDatabase);
        Throw(rc);
      }
      auto& row = result.rows.emplace_back();
      row.reserve(columns);
      for (int c = 0; c < columns; ++c) row.push_back(Read(statement, c));
    }
    // Only statements without result columns report changed rows; for a SELECT rows_affected stays
    // 0.
    result.rows_affected = columns == 0 ? sqlite3_changes(db_) : 0;
    return result;
  }

  void Begin() override {
    // IMMEDIATE takes the write lock at BEGIN, so a clash with another writer is waited on (up to
    // the busy timeout) and reported here rather than at a later write.
    Run("BEGIN IMMEDIATE");
    in_transaction_ = true;
  }
  void Commit() override {
    Run("COMMIT");
    // When COMMIT throws, in_transaction_ stays true, so a following Rollback still sends
    // ROLLBACK.
    in_transaction_ = false;
  }
  void Rollback() noexcept override {
    if (!in_transaction_) return;
    in_transaction_ = false;
    // sqlite3_get_autocommit is nonzero when SQLite has already ended the transaction itself, so
    // ROLLBACK is sent only while one is still open; its result is ignored to keep this noexcept.
    if (!sqlite3_get_autocommit(db_)) sqlite3_exec(db_, "ROLLBACK", nullptr, nullptr, nullptr);
  }
  bool InTransaction() const override { return in_transaction_; }

 private:
  // Once 64 distinct texts are kept, further parameterized statements are prepared and finalized
  // per call.
  static constexpr std::size_t kMaxCached = 64;

  // Finalizes a statement of its own, or resets a cached one for its next use.
  struct Statement {
    sqlite3_stmt* s;
    bool cached;
    ~Statement() {
      if (!cached) {
        sqlite3_finalize(s);
        return;
      }
      // Reset and cleared bindings let the next Execute start from the first row with no values
      // left from this call.
      sqlite3_reset(s);
      sqlite3_clear_bindings(s);
    }
  };

  // One statement of the text; throws for an error, an empty text, or a
  // second statement after the first.
  sqlite3_stmt* Prepare(const std::string& text) {
    sqlite3_stmt* statement = nullptr;
    const char* tail = nullptr;
    // Passing the length including the terminating nul lets SQLite use the text in place.
    if (int rc = sqlite3_prepare_v2(db_, text.c_str(), static_cast<int>(text.size() + 1), &statement, &tail);
        rc != SQLITE_OK)
      Throw(rc);
    // A text of only blanks or comments prepares with SQLITE_OK but yields no statement.
    if (statement == nullptr) throw TDatabaseError("The statement is empty");
    // Anything after the first statement other than blanks and semicolons, as in "SELECT 1; SELECT
    // 2", is refused, since only the first would run.
    for (const char* p = tail; p && *p; ++p) {
      if (*p != ' ' && *p != '\n' && *p != '\r' && *p != '\t' && *p != ';') {
        sqlite3_finalize(statement);
        throw TDatabaseError("Only one statement may be run at a time");
      }
    }
    return statement;
  }

  // The kept statement of the text, prepared now when new; null when the
  // cache is full (the caller then prepares one of its own).
  sqlite3_stmt* Cached(const std::string& text) {
    // A known text is returned even when the cache is full; only new texts are turned away at 64.
    if (auto found = cache_.find(text); found != cache_.end()) return found->second;
    if (cache_.size() >= kMaxCached) return nullptr;
    // When Prepare throws, nothing is added to the cache.
    sqlite3_stmt* statement = Prepare(text);
    cache_.emplace(text, statement);
    return statement;
  }

  static int Progress(void* self) {
    // Before the first Execute, call_ends_ is time_point::max, so the handler never interrupts.
    return SteadyClock::now() > static_cast<SqliteConnection*>(self)->call_ends_ ? 1 : 0;
  }

  void Run(const char* sql) { Execute(ParseNamedParameters(sql, '?'), {}); }

  // The connection's message for a failed call, classified by its result code.
  [[noreturn]] void Throw(int rc) {
    // sqlite3_errmsg gives this connection's latest error text; extended codes are turned off at
    // open, so rc is a primary code.
    throw TDatabaseError(sqlite3_errmsg(db_), ClassifyDatabaseFailure(TBackendKind::kSQLite, rc, {}));
  }

  void Bind(sqlite3_stmt* statement, int index, const TSqlValue& value) {
    int rc = SQLITE_OK;
    switch (value.type) {
      case TSqlType::kNull: rc = sqlite3_bind_null(statement, index); break;
      case TSqlType::kInteger: rc = sqlite3_bind_int64(statement, index, value.integer); break;
      case TSqlType::kReal: rc = sqlite3_bind_double(statement, index, value.real); break;
      case TSqlType::kText: {
        // SQLITE_TRANSIENT makes SQLite copy the bytes, needed because the converted string dies
        // at the end of this case.
        std::string text = ToValidUtf8(value.bytes);
        rc = sqlite3_bind_text64(statement, index, text.data(), text.size(), SQLITE_TRANSIENT, SQLITE_UTF8);
        break;
      }
      case TSqlType::kBlob:
        rc = sqlite3_bind_blob64(statement, index, value.bytes.data(), value.bytes.size(), SQLITE_TRANSIENT);
        break;
      case TSqlType::kDateTime: {
        // Date-times bind as the sortable stored text, so they compare and sort correctly as
        // strings.
        std::string text = FormatStoredDateTime(value.real);
        rc = sqlite3_bind_text64(statement, index, text.data(), text.size(), SQLITE_TRANSIENT, SQLITE_UTF8);
        break;
      }
    }
    if (rc != SQLITE_OK) Throw(rc);
  }

  // Values are read by the stored type of each cell, not the declared column type, so a stored
  // date-time comes back as kText and is read by AsDateTime.
  static TSqlValue Read(sqlite3_stmt* statement, int column) {
    switch (sqlite3_column_type(statement, column)) {
      case SQLITE_INTEGER: return TSqlValue::Integer(sqlite3_column_int64(statement, column));
      case SQLITE_FLOAT: return TSqlValue::Real(sqlite3_column_double(statement, column));
      case SQLITE_TEXT: {
        const char* text = reinterpret_cast<const char*>(sqlite3_column_text(statement, column));
        return TSqlValue::Text(std::string_view(text, sqlite3_column_bytes(statement, column)));
      }
      case SQLITE_BLOB: {
        const char* data = static_cast<const char*>(sqlite3_column_blob(statement, column));
        int size = sqlite3_column_bytes(statement, column);
        // A zero-length blob may give a null pointer, so an empty view is built instead of reading
        // from it.
        return TSqlValue::Blob(size > 0 ? std::string_view(data, size) : std::string_view());
      }
      default: return TSqlValue::Null();
    }
  }

  sqlite3* db_;
  std::chrono::milliseconds deadline_;
  SteadyClock::time_point call_ends_ = SteadyClock::time_point::max();
  bool in_transaction_ = false;
  std::map<std::string, sqlite3_stmt*> cache_;  // kept statements by text
};

}  // namespace

std::unique_ptr<TSqlConnection> OpenSqliteConnection(const std::string& file, const TConnectOptions& options) {
  // A new database file is for the service and its group (SQLite would make
  // it readable by everybody); its journal files take the same mode.
  if (!file.empty() && file != ":memory:" && file.rfind("file:", 0) != 0) {
    std::string error;
    // With the file already there, SQLite opens it and keeps its 0640 mode.
    if (!platform::CreateFileIfMissing(file, 0640, error)) throw TDatabaseError(error);
  }
  sqlite3* db = nullptr;
  int rc = sqlite3_open_v2(file.c_str(), &db, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_NOMUTEX,
                           nullptr);
  if (rc != SQLITE_OK) {
    // A failed open may still allocate a handle (then its message is used) or leave it null (then
    // the code's text is used); sqlite3_close_v2 accepts null.
    std::string message = db ? sqlite3_errmsg(db) : sqlite3_errstr(rc);
    sqlite3_close_v2(db);
    throw TDatabaseError("Cannot open " + file + ": " + message, TDatabaseFault::kDatabase);
  }
  // A locked database is retried for up to the deadline before SQLITE_BUSY is returned.
  sqlite3_busy_timeout(db, static_cast<int>(options.deadline.count()));
  // Only primary result codes are produced, the form ClassifyDatabaseFailure receives from Throw.
  sqlite3_extended_result_codes(db, 0);
  auto connection = std::make_unique<SqliteConnection>(db, options.deadline);
  // WAL lets the engine write messages while the display and the history
  // viewer read the same file.
  connection->Execute(ParseNamedParameters("PRAGMA journal_mode=WAL", '?'), {});
  return connection;
}

}  // namespace telvar
