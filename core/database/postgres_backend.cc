/*
 * Connects to PostgreSQL through libpq in non-blocking mode and runs statements under a deadline
 * that covers each whole call. OpenPostgresConnection reads the server, database, user and SSL
 * mode from the ADO-style connection string, drives the asynchronous connect with poll until it
 * succeeds, fails or runs out of time, and wraps the result in PostgresConnection. Execute turns
 * each TSqlValue into a libpq parameter, prepares statements that have parameters once per
 * connection, sends them, and Await turns the replies into rows of TSqlValue. A socket failure or
 * a timeout drops the connection and its prepared statements, and the owner then has to reconnect.
 */
#include <libpq-fe.h>
#include <poll.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cctype>
#include <cstring>
#include <map>
#include <string>
#include <string_view>
#include <utility>

#include "core/database/backends.h"

namespace telvar {
namespace {

using SteadyClock = std::chrono::steady_clock;

// Type OIDs of the PostgreSQL catalogue that the layer converts.
constexpr Oid kBoolOid = 16, kByteaOid = 17, kInt8Oid = 20, kInt2Oid = 21, kInt4Oid = 23, kOidOid = 26,
              kFloat4Oid = 700, kFloat8Oid = 701, kNumericOid = 1700, kDateOid = 1082, kTimestampOid = 1114,
              kTimestampTzOid = 1184;

// libpq messages end with a line break; trailing breaks and spaces are stripped, and a null text
// gives an empty string.
std::string TrimMessage(const char* text) {
  std::string s = text ? text : "";
  while (!s.empty() && (s.back() == '\n' || s.back() == ' ')) s.pop_back();
  return s;
}

// The libpq name of the connection string's SSL mode. Written as libpq
// spells it ("verify-full") or as ADO providers do ("VerifyFull", "Require"),
// case ignored; missing means "prefer", libpq's own default, so that the
// connection string alone decides and no environment variable overrides it.
// Any other value is refused: libpq would refuse it too, with a less clear text.
std::string SslModeOf(std::string_view text) {
  // Dashes, underscores and spaces are removed and letters lowercased, so "Verify-Full",
  // "verify_full" and "VerifyFull" all fold to "verifyfull".
  std::string folded;
  for (char c : text) {
    if (c == '-' || c == '_' || c == ' ') continue;
    folded.push_back(static_cast<char>(std::tolower(static_cast<unsigned char>(c))));
  }
  // A missing item and an empty one both arrive here as an empty text, because item() returns an
  // empty string when no alias has a value.
  if (folded.empty()) return "prefer";
  static constexpr std::pair<std::string_view, std::string_view> kModes[] = {
      {"disable", "disable"}, {"allow", "allow"},        {"prefer", "prefer"},
      {"require", "require"}, {"verifyca", "verify-ca"}, {"verifyfull", "verify-full"}};
  for (const auto& [folded_name, name] : kModes)
    if (folded == folded_name) return std::string(name);
  throw TDatabaseError("The SSL mode \"" + std::string(text) +
                       "\" is not one of disable, allow, prefer, require, verify-ca, verify-full");
}

// Owns the PGconn until Drop. It tracks whether a transaction is open and caches server-side
// prepared statements by parameter types and text.
class PostgresConnection final : public TSqlConnection {
 public:
  PostgresConnection(PGconn* conn, std::chrono::milliseconds deadline) : conn_(conn), deadline_(deadline) {}
  // Rollback runs before Drop so that an open transaction is ended explicitly while the socket
  // still exists. Rollback swallows its own errors, so the destructor does not throw.
  ~PostgresConnection() override {
    Rollback();
    Drop();
  }

  TBackendKind Kind() const override { return TBackendKind::kPostgreSQL; }
  char PlaceholderPrefix() const override { return '$'; }
  bool Usable() const override { return conn_ != nullptr && PQstatus(conn_) == CONNECTION_OK; }

  TSqlResult Execute(const TParsedSql& sql, const std::vector<TSqlValue>& params) override {
    if (!Usable()) throw TDatabaseError("The connection to the database server is closed", TDatabaseFault::kDatabase);
    // One end time is shared by Prepared and Await, so preparing, sending and reading together
    // must fit inside deadline_.
    const auto ends = SteadyClock::now() + deadline_;

    // storage holds the text of each parameter, and values points into it, so storage must not
    // change until the send has been made.
    std::vector<std::string> storage(params.size());
    std::vector<const char*> values(params.size());
    std::vector<int> lengths(params.size()), formats(params.size());
    std::vector<Oid> types(params.size());
    for (std::size_t i = 0; i < params.size(); ++i) {
      const TSqlValue& p = params[i];
      switch (p.type) {
        // Type 0 together with a null value pointer makes libpq send SQL NULL.
        case TSqlType::kNull: types[i] = 0; break;
        case TSqlType::kInteger: storage[i] = std::to_string(p.integer), types[i] = kInt8Oid; break;
        case TSqlType::kReal: {
          char buffer[64];
          // 17 significant digits are enough for the server to read back exactly the same double.
          std::snprintf(buffer, sizeof buffer, "%.17g", p.real);
          storage[i] = buffer, types[i] = kFloat8Oid;
          break;
        }
        // Untyped: the server infers the type from where the value goes.
        case TSqlType::kText: storage[i] = ToValidUtf8(p.bytes), types[i] = 0; break;
        // The blob is sent in binary format (format 1), so its bytes, NULs included, go as they
        // are, and lengths[i] bounds them.
        case TSqlType::kBlob: storage[i] = p.bytes, types[i] = kByteaOid, formats[i] = 1; break;
        case TSqlType::kDateTime: storage[i] = FormatStoredDateTime(p.real), types[i] = kTimestampOid; break;
      }
      values[i] = p.type == TSqlType::kNull ? nullptr : storage[i].c_str();
      lengths[i] = static_cast<int>(storage[i].size());
    }
    // Statements with parameters are prepared once per connection and types:
    // the message store runs the same few statements thousands of times.
    const std::string* statement = params.empty() ? nullptr : Prepared(sql, types, ends);
    const int count = static_cast<int>(params.size());
    // A result format of 0 asks for text results, which Convert parses by column type.
    const bool sent = statement != nullptr
                          ? PQsendQueryPrepared(conn_, statement->c_str(), count, values.data(), lengths.data(),
                                                formats.data(), 0)
                          : PQsendQueryParams(conn_, sql.text.c_str(), count, types.data(), values.data(),
                                              lengths.data(), formats.data(), 0);
    if (!sent) Fail();
    return Await(ends);
  }

  void Begin() override {
    // in_transaction_ becomes true only after BEGIN has succeeded; a failed BEGIN leaves the flag
    // false.
    Run("BEGIN");
    in_transaction_ = true;
  }
  void Commit() override {
    // The flag is cleared before COMMIT runs, so after a failed COMMIT a later Rollback does
    // nothing.
    in_transaction_ = false;
    Run("COMMIT");
  }
  void Rollback() noexcept override {
    if (!in_transaction_) return;
    in_transaction_ = false;
    try {
      if (Usable()) Run("ROLLBACK");
    } catch (const TDatabaseError&) {
      // The connection is gone or dropped; the server rolls back on its own.
    }
  }
  bool InTransaction() const override { return in_transaction_; }

 private:
  // Caps the server-side prepared statements per connection; from the 65th distinct statement
  // onwards, statements run unprepared.
  static constexpr std::size_t kMaxPrepared = 64;

  // Sends what is buffered and collects the results of the one command sent.
  TSqlResult Await(SteadyClock::time_point ends) {
    // In non-blocking mode PQflush returns 1 while output remains. Input is consumed while waiting
    // so the server's replies cannot stall the sending.
    for (;;) {
      int flushed = PQflush(conn_);
      if (flushed == 0) break;
      if (flushed < 0) Fail();
      Wait(POLLOUT | POLLIN, ends);
      if (!PQconsumeInput(conn_)) Fail();
    }

    TSqlResult result;
    std::string error;
    std::string sqlstate;
    // Results are read until PQgetResult returns null, which marks the end of the command; the
    // connection accepts the next command only after that.
    for (;;) {
      while (PQisBusy(conn_)) {
        Wait(POLLIN, ends);
        if (!PQconsumeInput(conn_)) Fail();
      }
      PGresult* r = PQgetResult(conn_);
      if (r == nullptr) break;
      switch (PQresultStatus(r)) {
        // PQcmdTuples gives an empty text for commands without a count, which atoll reads as 0.
        case PGRES_COMMAND_OK: result.rows_affected = std::atoll(PQcmdTuples(r)); break;
        case PGRES_TUPLES_OK: Collect(r, result); break;
        case PGRES_EMPTY_QUERY: error = "The statement is empty"; break;
        default: {
          const char* primary = PQresultErrorField(r, PG_DIAG_MESSAGE_PRIMARY);
          // Only the first error of the command is kept, together with its SQLSTATE, which decides
          // the fault class.
          if (error.empty()) {
            error = TrimMessage(primary ? primary : PQresultErrorMessage(r));
            const char* state = PQresultErrorField(r, PG_DIAG_SQLSTATE);
            sqlstate = state ? state : "";
          }
        }
      }
      PQclear(r);
    }
    // A connection lost while reading drops the connection and throws, even when results were
    // already collected.
    if (PQstatus(conn_) != CONNECTION_OK) Fail();
    if (!error.empty())
      throw TDatabaseError(error, ClassifyDatabaseFailure(TBackendKind::kPostgreSQL, 0, sqlstate));
    return result;
  }

  // The name of the prepared form of the statement, prepared now when new;
  // null when the cache is full (the statement then runs unprepared).
  const std::string* Prepared(const TParsedSql& sql, const std::vector<Oid>& types, SteadyClock::time_point ends) {
    // The key is the raw bytes of the type OIDs followed by the text. The same text bound once
    // with an integer (kInt8Oid) and once with text (0) therefore gets two prepared statements.
    std::string key(reinterpret_cast<const char*>(types.data()), types.size() * sizeof(Oid));
    key += sql.text;
    auto found = prepared_.find(key);
    if (found != prepared_.end()) return &found->second;
    if (prepared_.size() >= kMaxPrepared) return nullptr;
    // Entries are removed only all at once in Drop, so numbering from size + 1 (telvar_1,
    // telvar_2, …) keeps names unique on the connection.
    std::string name = "telvar_" + std::to_string(prepared_.size() + 1);
    if (!PQsendPrepare(conn_, name.c_str(), sql.text.c_str(), static_cast<int>(types.size()), types.data())) Fail();
    // Await reads the prepare reply before the statement itself is sent.
    Await(ends);  // throws when the server refuses it; nothing is cached then
    return &prepared_.emplace(std::move(key), std::move(name)).first->second;
  }

  void Run(const char* sql) { Execute(ParseNamedParameters(sql, '$'), {}); }

  // After Drop, conn_ is null and Usable is false; every later Execute throws until the owner
  // opens a new connection.
  void Drop() {
    if (conn_) PQfinish(conn_);
    conn_ = nullptr;
    prepared_.clear();  // prepared statements live and die with the connection
  }

  [[noreturn]] void Fail() {
    // The message is read before Drop, because PQerrorMessage needs the connection that Drop
    // frees.
    std::string message = TrimMessage(PQerrorMessage(conn_));
    if (message.empty()) message = "The connection to the database server was lost";
    Drop();
    in_transaction_ = false;
    throw TDatabaseError(message, TDatabaseFault::kDatabase);
  }

  // Waits for the socket with what is left of the call's deadline. A server
  // that stopped answering leaves the connection in an unknown state, so it
  // is closed; the owner reconnects.
  void Wait(short events, SteadyClock::time_point ends) {
    for (;;) {
      // The remaining time is recomputed on every pass. Each poll waits at most 1000 ms, so an
      // interrupted or early return checks the deadline again.
      auto left = std::chrono::duration_cast<std::chrono::milliseconds>(ends - SteadyClock::now()).count();
      if (left <= 0) {
        Drop();
        in_transaction_ = false;
        throw TDatabaseError("The database server did not answer within " + std::to_string(deadline_.count()) +
                                 " ms",
                             TDatabaseFault::kDatabase);
      }
      pollfd fd{PQsocket(conn_), events, 0};
      int n = ::poll(&fd, 1, static_cast<int>(std::min<long long>(left, 1000)));
      if (n > 0) return;
      if (n < 0 && errno != EINTR) Fail();
    }
  }

  // Column names come from the result, and each row holds one converted value per column.
  static void Collect(PGresult* r, TSqlResult& result) {
    int columns = PQnfields(r), rows = PQntuples(r);
    result.columns.clear();
    for (int c = 0; c < columns; ++c) result.columns.emplace_back(PQfname(r, c));
    result.rows.reserve(rows);
    for (int row = 0; row < rows; ++row) {
      auto& out = result.rows.emplace_back();
      out.reserve(columns);
      for (int c = 0; c < columns; ++c) out.push_back(Convert(r, row, c));
    }
  }

  // Values arrive as text and are converted by the column's type OID; any type not listed stays
  // text.
  static TSqlValue Convert(PGresult* r, int row, int column) {
    if (PQgetisnull(r, row, column)) return TSqlValue::Null();
    const char* text = PQgetvalue(r, row, column);
    std::string_view value(text, PQgetlength(r, row, column));
    switch (PQftype(r, column)) {
      // PostgreSQL writes booleans as "t" or "f" in text results.
      case kBoolOid: return TSqlValue::Integer(value == "t" ? 1 : 0);
      case kInt2Oid:
      case kInt4Oid:
      case kInt8Oid:
      case kOidOid: return TSqlValue::Integer(std::atoll(text));
      case kFloat4Oid:
      case kFloat8Oid:
      case kNumericOid: return TSqlValue::Real(std::strtod(text, nullptr));
      case kByteaOid: {
        std::size_t size = 0;
        // bytea text is unescaped into a new buffer; its bytes are copied into the value before
        // PQfreemem releases it.
        unsigned char* bytes = PQunescapeBytea(reinterpret_cast<const unsigned char*>(text), &size);
        if (bytes == nullptr) throw TDatabaseError("Cannot decode a binary column");
        TSqlValue v = TSqlValue::Blob(std::string_view(reinterpret_cast<const char*>(bytes), size));
        PQfreemem(bytes);
        return v;
      }
      // Midnight is appended so that ParseIso reads a plain date; a text it cannot parse becomes
      // 0.
      case kDateOid: return TSqlValue::DateTime(ParseIso(std::string(value) + " 00:00:00").value_or(0));
      case kTimestampOid:
      case kTimestampTzOid: {
        // "yyyy-mm-dd hh:nn:ss[.ffffff][+zz]": the zone of a timestamptz is dropped.
        std::string_view local = value;
        // The search starts at position 19, after the 19 characters of "yyyy-mm-dd hh:nn:ss", so
        // the dashes inside the date are not taken as a zone sign.
        std::size_t zone = local.find_first_of("+-", 19);
        if (zone != std::string_view::npos) local = local.substr(0, zone);
        return TSqlValue::DateTime(ParseIso(local).value_or(0));
      }
      default: return TSqlValue::Text(value);
    }
  }

  PGconn* conn_;
  std::chrono::milliseconds deadline_;
  bool in_transaction_ = false;
  std::map<std::string, std::string> prepared_;  // types + text -> statement name
};

}  // namespace

// Builds libpq keyword arrays from the connection string and the options, starts an asynchronous
// connect, and polls it within options.deadline. On success it returns a non-blocking connection.
std::unique_ptr<TSqlConnection> OpenPostgresConnection(std::string_view connection_string,
                                                       const TConnectOptions& options) {
  // Returns the first non-empty value among the aliases, in the order given, or an empty text.
  const auto item = [&](std::initializer_list<std::string_view> keys) -> std::string {
    for (auto key : keys)
      if (auto v = ConnectionStringItem(connection_string, key); v && !v->empty()) return *v;
    return {};
  };
  std::string host = item({"Host", "Server"});
  std::string port = item({"Port"});
  std::string database = item({"Database", "Initial Catalog"});
  // A user or password given in the options wins over the connection string.
  std::string user = options.user.empty() ? item({"User Id", "User", "Username"}) : options.user;
  std::string password = options.password.empty() ? item({"Password"}) : options.password;
  std::string sslmode = SslModeOf(item({"SSL Mode", "SslMode"}));
  long long deadline_ms = std::max<long long>(1, options.deadline.count());
  // The connect timeout is in whole seconds, rounded up and never below 2. For example 5000 ms
  // gives 5, 1500 ms gives (1500 + 999) / 1000 = 2, and 500 ms gives 2.
  std::string connect_timeout = std::to_string(std::max<long long>(2, (deadline_ms + 999) / 1000));
  // statement_timeout makes the server itself stop a statement after the same deadline. DateStyle
  // ISO,YMD makes dates arrive in the form that Convert parses.
  std::string server_options = "-c statement_timeout=" + std::to_string(deadline_ms) + " -c DateStyle=ISO,YMD";

  // Keyword arrays, not a conninfo text: a value can never add a setting.
  std::vector<const char*> keys, values;
  const auto add = [&](const char* key, const std::string& value) {
    // Empty values are left out so that libpq uses its own defaults for them.
    if (value.empty()) return;
    keys.push_back(key);
    values.push_back(value.c_str());
  };
  add("host", host);
  add("port", port);
  add("dbname", database);
  add("user", user);
  add("password", password);
  add("sslmode", sslmode);
  add("connect_timeout", connect_timeout);
  add("options", server_options);
  const std::string encoding = "UTF8", application = "qarnTelvar";
  add("client_encoding", encoding);
  add("application_name", application);
  // PQconnectStartParams reads both arrays up to their null entries.
  keys.push_back(nullptr);
  values.push_back(nullptr);

  // An expand_dbname of 0 keeps libpq from reading the database name as a conninfo text.
  PGconn* conn = PQconnectStartParams(keys.data(), values.data(), 0);
  if (conn == nullptr)
    throw TDatabaseError("Out of memory while connecting to the database server", TDatabaseFault::kDatabase);
  // Frees the half-open connection before throwing, so no failure path leaks it.
  const auto fail = [&](std::string message) {
    PQfinish(conn);
    throw TDatabaseError(message, TDatabaseFault::kDatabase);
  };
  if (PQstatus(conn) == CONNECTION_BAD) fail(TrimMessage(PQerrorMessage(conn)));
  const auto ends = SteadyClock::now() + options.deadline;
  // libpq's connect protocol begins by waiting for the socket to become writable.
  PostgresPollingStatusType state = PGRES_POLLING_WRITING;
  while (state != PGRES_POLLING_OK) {
    if (state == PGRES_POLLING_FAILED) fail(TrimMessage(PQerrorMessage(conn)));
    short events = state == PGRES_POLLING_READING ? POLLIN : POLLOUT;
    for (;;) {
      auto left = std::chrono::duration_cast<std::chrono::milliseconds>(ends - SteadyClock::now()).count();
      if (left <= 0)
        fail("The database server did not accept the connection within " + std::to_string(deadline_ms) + " ms");
      pollfd fd{PQsocket(conn), events, 0};
      int n = ::poll(&fd, 1, static_cast<int>(std::min<long long>(left, 1000)));
      if (n > 0) break;
      if (n < 0 && errno != EINTR) fail(std::strerror(errno));
    }
    state = PQconnectPoll(conn);
  }
  // Non-blocking mode lets Await and Wait keep sends and reads within the deadline.
  if (PQsetnonblocking(conn, 1) != 0) fail(TrimMessage(PQerrorMessage(conn)));
  return std::make_unique<PostgresConnection>(conn, options.deadline);
}

}  // namespace telvar
