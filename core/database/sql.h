#pragma once
// The narrow SQL interface every statement of the system runs through.
//
// One statement text serves both backends: parameters are written as :Name
// (letters, digits, "_"), matched without regard to case; the same name may
// appear several times and every occurrence gets the same value. The layer
// rewrites them to the backend's own placeholders, skipping quoted literals
// and identifiers, so a ":" inside '...' or a PostgreSQL "::" cast is left
// alone.
//
// Value types: integers, reals, texts, blobs and date-times. A date-time is a
// TDateTime (core/datetime.h); PostgreSQL stores it as TIMESTAMP, SQLite as
// the sortable text "yyyy-mm-dd hh:nn:ss[.zzz]". Blobs are bytes, stored and
// returned unchanged. Texts are made valid UTF-8 before they are sent (bytes
// that are not UTF-8 are taken as Latin-1), because PostgreSQL refuses
// anything else and one bad byte must never block a row.
//
// Errors: every failing call throws TDatabaseError with the backend's message.
// A call that does not finish within the connection's deadline throws too and
// closes the connection (a hung server leaves it in an unknown state); the
// owner reconnects on its next use.
//
// Threads: a connection and its queries are used by one thread at a time.
#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "core/datetime.h"

namespace telvar {

// Whom a failure is against. A store that retries writes blames a record
// only for a refusal of its own content; a failure of the database as a whole
// is an outage that no record is to blame for.
enum class TDatabaseFault {
  kRecord,    // the database works and refused this statement's values
  kDatabase,  // the database cannot take writes now (space, rights, read-only,
              // connection, locks, resources, deadline)
};

class TDatabaseError : public std::runtime_error {
 public:
  explicit TDatabaseError(const std::string& message, TDatabaseFault fault = TDatabaseFault::kRecord)
      : std::runtime_error(message), fault_(fault) {}
  TDatabaseFault Fault() const { return fault_; }

 private:
  TDatabaseFault fault_;
};

enum class TSqlType { kNull, kInteger, kReal, kText, kBlob, kDateTime };

struct TSqlValue {
  TSqlType type = TSqlType::kNull;
  std::int64_t integer = 0;
  double real = 0;        // kReal, and kDateTime (a TDateTime)
  std::string bytes;      // kText, kBlob

  static TSqlValue Null() { return {}; }
  static TSqlValue Integer(std::int64_t v) { return {TSqlType::kInteger, v, 0, {}}; }
  static TSqlValue Real(double v) { return {TSqlType::kReal, 0, v, {}}; }
  static TSqlValue Text(std::string_view v) { return {TSqlType::kText, 0, 0, std::string(v)}; }
  static TSqlValue Blob(std::string_view v) { return {TSqlType::kBlob, 0, 0, std::string(v)}; }
  static TSqlValue DateTime(TDateTime v) { return {TSqlType::kDateTime, 0, v, {}}; }

  bool IsNull() const { return type == TSqlType::kNull; }
  // Conversions as a field reader expects them: a null reads as "" / 0.
  std::string AsString() const;
  std::int64_t AsInteger() const;
  double AsReal() const;
  // A date-time column, or a text in the stored form; 0 when null or not a date-time.
  TDateTime AsDateTime() const;
};

// A statement with :Name parameters rewritten for one backend.
struct TParsedSql {
  std::string text;                       // placeholders numbered from 1
  std::vector<std::string> names;         // parameter names by number - 1, as first written
};
// `placeholder_prefix` is "?" (SQLite, "?1") or "$" (PostgreSQL, "$1").
TParsedSql ParseNamedParameters(std::string_view sql, char placeholder_prefix);

// Rows of one result, read in full.
struct TSqlResult {
  std::vector<std::string> columns;
  std::vector<std::vector<TSqlValue>> rows;
  std::int64_t rows_affected = 0;
};

enum class TBackendKind { kSQLite, kPostgreSQL };

// The one place that tells a database-wide failure from a refused record, by
// the backend's own code: SQLite's result code (primary or extended; the
// `sqlstate` is ignored), or PostgreSQL's five-character SQLSTATE (the
// `sqlite_result` is ignored). Database-wide: full, read-only, I/O, locked,
// busy, out of memory, damaged or unopenable files (SQLite); connection,
// resources, operator intervention, system and internal errors, transaction
// state and rollbacks, locks, authorization and missing rights (PostgreSQL).
// Everything else, constraint violations and data exceptions above all, is
// the record's own; so is an unknown code (a missing table, for one), so
// that a record the database will never take cannot hold up the records
// behind it for ever.
TDatabaseFault ClassifyDatabaseFailure(TBackendKind backend, int sqlite_result, std::string_view sqlstate);

// One open connection of a backend: the thin driver under TQuery.
class TSqlConnection {
 public:
  virtual ~TSqlConnection() = default;
  virtual TBackendKind Kind() const = 0;
  // Runs one statement (already rewritten by ParseNamedParameters with this
  // backend's prefix) with its parameters by number. Throws TDatabaseError.
  virtual TSqlResult Execute(const TParsedSql& sql, const std::vector<TSqlValue>& params) = 0;
  virtual char PlaceholderPrefix() const = 0;
  // False after a deadline or a lost connection; the owner then reconnects.
  virtual bool Usable() const = 0;
  // BEGIN / COMMIT / ROLLBACK. Rollback never throws (it is called while
  // handling another error) and is a no-op without an open transaction.
  virtual void Begin() = 0;
  virtual void Commit() = 0;
  virtual void Rollback() noexcept = 0;
  virtual bool InTransaction() const = 0;
};

struct TConnectOptions {
  std::string user;
  std::string password;
  std::chrono::milliseconds deadline{5000};  // every connect and every statement
};

// Opens a connection from an ADO-form connection string:
//   "Provider=SQLite;Data Source=<file>;"
//   "Provider=PostgreSQL;Host=...;Port=...;Database=...;"
// (PostgreSQL also takes "User Id", "Password" and "SSL Mode" or "SSLMode",
// one of libpq's modes, default "prefer"; user and password in `options` win
// when set). Throws TDatabaseError.
std::unique_ptr<TSqlConnection> OpenSqlConnection(std::string_view connection_string, const TConnectOptions& options);

// The value of a "Key=value;" item of a connection string, key matched
// without regard to case and surrounding blanks; nothing when missing.
std::optional<std::string> ConnectionStringItem(std::string_view connection_string, std::string_view key);

// A statement with named parameters on one connection, the query object of
// the system. It shares the connection, so a query kept past a reconnect of
// its owner fails cleanly with "closed" instead of using a freed handle.
// Setting the SQL text
// keeps the values of parameters whose names occur in the new text.
class TQuery {
 public:
  TQuery(std::shared_ptr<TSqlConnection> connection, bool read_only);

  void SetSql(std::string text);
  const std::string& Sql() const { return sql_; }
  void ClearSql();
  bool ReadOnly() const { return read_only_; }

  // Sets every parameter of that name (case ignored); false when the text has
  // no such parameter.
  bool SetParam(std::string_view name, TSqlValue value);
  bool SetInteger(std::string_view name, std::int64_t v) { return SetParam(name, TSqlValue::Integer(v)); }
  bool SetText(std::string_view name, std::string_view v) { return SetParam(name, TSqlValue::Text(v)); }
  bool SetDateTime(std::string_view name, TDateTime v) { return SetParam(name, TSqlValue::DateTime(v)); }
  bool SetBlob(std::string_view name, std::string_view v) { return SetParam(name, TSqlValue::Blob(v)); }
  bool SetNull(std::string_view name) { return SetParam(name, TSqlValue::Null()); }

  // Runs a statement that returns no rows; the number of rows it changed.
  std::int64_t ExecSql();
  // Runs a statement that returns rows and stands on the first one.
  void Open();
  bool Eof() const;
  void Next();
  std::size_t RecordCount() const { return result_.rows.size(); }
  void Close();

  // Field of the current row by column name (case ignored). Throws
  // TDatabaseError for an unknown column or when there is no current row.
  const TSqlValue& Field(std::string_view column) const;
  bool HasField(std::string_view column) const;
  // The position of a column of the open result (case ignored), so that a
  // reader of many rows looks each name up once. Throws TDatabaseError for
  // an unknown column.
  std::size_t FieldIndex(std::string_view column) const;
  // Field of the current row by position. Throws TDatabaseError when there
  // is no current row or no such position.
  const TSqlValue& FieldAt(std::size_t index) const;

 private:
  std::shared_ptr<TSqlConnection> connection_;
  bool read_only_;
  std::string sql_;
  TParsedSql parsed_;
  std::vector<TSqlValue> params_;
  TSqlResult result_;
  std::size_t row_ = 0;
  bool open_ = false;
};

// Text helpers shared by the database layer.
// Bytes that are not valid UTF-8 are taken as Latin-1 and converted.
std::string ToValidUtf8(std::string_view text);
// The first `characters` characters (UTF-8 code points; a stray byte counts
// as one), never cutting a character in two.
std::string CutToCharacters(std::string_view text, std::size_t characters);
std::size_t CharacterCount(std::string_view text);

}  // namespace telvar
