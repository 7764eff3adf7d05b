/*
 * Holds a database's configuration in memory as two property tables, single-line values and
 * multi-line blobs, looked up by name without regard to ASCII letter case, and moves them to and
 * from two database tables. A TDatabaseParams takes its connection string, user, password and
 * timeout from the machine settings or from its caller. OpenDatabase reuses a live connection or
 * opens a new one, accepting only SQLite and PostgreSQL providers, and then creates any missing
 * table and index with column types chosen for that provider. LoadProperties merges the stored
 * rows into memory through SetValue and SetBlob, and SaveProperties rewrites both tables from
 * memory inside one transaction. The entries, their folded-key indexes and the last error text
 * share mutex_, and load and save failures also go to a process-wide reporter.
 */
#include "core/database/database_params.h"

#include <algorithm>
#include <cctype>
#include <cstdio>

#include "platform/clock.h"
#include "platform/home.h"
#include "platform/text_file.h"

namespace telvar {
namespace {

// Prefixes for load and save messages; OpenDatabase also uses kLoadFailed to wrap a failed schema
// check.
constexpr std::string_view kLoadFailed = "Error: Loading properties failed. \nDetails: ";
constexpr std::string_view kSaveFailed = "Error: Saving properties failed. \nDetails: ";
constexpr std::string_view kOdbcRefused =
    " ODBC drivers are not supported anymore, please use an appropriate OLEDB driver!";

// Guards only the reporter slot, which is shared by every TDatabaseParams in the process; it is
// separate from each object's mutex_.
std::mutex reporter_mutex;
TDatabaseErrorReporter& ReporterSlot() {
  // A function-local static, so the slot exists before the first SetDatabaseErrorReporter or
  // Report call, whichever runs first.
  static TDatabaseErrorReporter reporter;
  return reporter;
}

std::string Upper(std::string_view s) {
  std::string out(s);
  // The cast to unsigned char keeps bytes above 0x7F from reaching toupper as negative values.
  for (char& c : out) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return out;
}

bool EqualNoCase(std::string_view a, std::string_view b) {
  // Comparing sizes first skips both copies when the lengths already differ.
  return a.size() == b.size() && Upper(a) == Upper(b);
}

// Blanks and control characters at both ends, as the classic Trim removes them.
std::string_view TrimControls(std::string_view s) {
  while (!s.empty() && static_cast<unsigned char>(s.front()) <= ' ') s.remove_prefix(1);
  while (!s.empty() && static_cast<unsigned char>(s.back()) <= ' ') s.remove_suffix(1);
  // The comparison is on unsigned bytes, so bytes 0x80 and above (parts of UTF-8 characters) are
  // kept and only bytes up to the blank are cut.
  return s;
}

// The local date-time that prefixes connection errors.
std::string Stamp() {
  TDateTime now = Now(platform::SystemClock());
  return FormatDate(now) + " " + FormatTime(now);
}

// Lines of a text as a string list takes them: split at CR LF, CR or LF; a
// break at the very end starts no further line.
std::vector<std::string> SplitLines(std::string_view text) {
  std::vector<std::string> lines;
  std::size_t start = 0;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] != '\r' && text[i] != '\n') continue;
    lines.emplace_back(text.substr(start, i - start));
    // A CR directly followed by LF counts as one break, so "a\r\nb" gives two lines, not three.
    if (text[i] == '\r' && i + 1 < text.size() && text[i + 1] == '\n') ++i;
    start = i + 1;
  }
  // Example: "a\r\nb\r\n" gives "a" and "b"; the final break leaves start at the end, so no empty
  // third line is added, while "a\n\nb" keeps its empty middle line.
  if (start < text.size()) lines.emplace_back(text.substr(start));
  return lines;
}

bool IsIdentifier(std::string_view name) {
  // The first character must be a letter or underscore and the rest letters, digits or
  // underscores, so "telvarhistory" passes while "msg key" or "1abc" fail; schema code splices
  // only names that pass into SQL.
  if (name.empty() || !(std::isalpha(static_cast<unsigned char>(name[0])) || name[0] == '_')) return false;
  return std::all_of(name.begin(), name.end(),
                     [](char c) { return std::isalnum(static_cast<unsigned char>(c)) || c == '_'; });
}

}  // namespace

TProviderKind ProviderKindOf(std::string_view connection_string) {
  std::string upper = Upper(connection_string);
  // Substring tests on the upper-cased string come first, so a string naming one of these drivers
  // anywhere is classified by it before the Provider item is read.
  if (upper.find("JET.OLEDB") != std::string::npos) return TProviderKind::kJet;
  if (upper.find("SQLNCLI") != std::string::npos || upper.find("SQLOLEDB") != std::string::npos)
    return TProviderKind::kSqlServer;
  if (upper.find("ORAOLEDB") != std::string::npos) return TProviderKind::kOracle;
  // Only when none of those markers appear is the Provider item compared, without regard to case,
  // so "provider=sqlite" gives kSQLite; a missing item reads as empty and gives kOther.
  std::string provider = ConnectionStringItem(connection_string, "Provider").value_or("");
  if (EqualNoCase(provider, "SQLite")) return TProviderKind::kSQLite;
  if (EqualNoCase(provider, "PostgreSQL")) return TProviderKind::kPostgreSQL;
  return TProviderKind::kOther;
}

void SetDatabaseErrorReporter(TDatabaseErrorReporter reporter) {
  // The new reporter replaces the previous one; Report copies it under the same lock before
  // calling it.
  std::lock_guard lock(reporter_mutex);
  ReporterSlot() = std::move(reporter);
}

std::string ScramblePassword(std::string_view plain, unsigned random) {
  // The starting key is chosen by random, and each retry moves to the next of the 15 keys from 5
  // to 19, wrapping around.
  const unsigned first = random % 15;
  std::string out;
  for (unsigned attempt = 0; attempt < 15; ++attempt) {
    // Example: random 7 gives first 7, so attempt 0 uses k = 12, attempt 1 uses 13, and attempt 8
    // wraps to k = 5.
    const unsigned k = (first + attempt) % 15 + 5;
    // The output always starts with this fixed byte, which UnscramblePassword checks before
    // decoding.
    out.assign(1, static_cast<char>(0x9B));
    bool storable = true;
    for (std::size_t i = 0; i < plain.size(); ++i) {
      // Each byte is shifted by k + 1 - (i % k); with k = 12 byte 0 rises by 13 and byte 1 by 12,
      // with wrap-around at 256.
      auto c = static_cast<unsigned char>(static_cast<unsigned char>(plain[i]) + k - (i % k) + 1);
      // An attempt is rejected if any shifted byte is NUL, CR or LF; if all 15 keys fail, the last
      // attempt is returned anyway.
      storable = storable && c != 0 && c != '\r' && c != '\n';
      out.push_back(static_cast<char>(c));
    }
    // The key is appended as k + 32, so a key of 12 ends the text with byte 44; UnscramblePassword
    // reads it back from the last byte.
    out.push_back(static_cast<char>(k + 32));
    if (storable) break;
  }
  return out;
}

std::string UnscramblePassword(std::string_view stored) {
  // Text that is too short or lacks the leading marker is returned unchanged, so plain passwords
  // in the settings still work.
  if (stored.size() < 2 || static_cast<unsigned char>(stored[0]) != 0x9B) return std::string(stored);
  const int k = static_cast<unsigned char>(stored.back()) - 32;
  // A key below 1 cannot come from ScramblePassword (and would divide by
  // zero); such a text is taken as a plain password.
  if (k < 1) return std::string(stored);
  std::string out(stored.substr(1, stored.size() - 2));
  for (std::size_t i = 0; i < out.size(); ++i)
    out[i] = static_cast<char>(static_cast<unsigned char>(out[i]) + static_cast<int>(i % k) - k - 1);
  return out;
}

std::string NormaliseKey(std::string_view name) {
  std::string key;
  for (char c : TrimControls(name))
    if (c != ' ') key.push_back(c);
  return key;
}

std::string DefaultConnectionString(const std::filesystem::path& home) {
  std::string file = (home / "database" / "qarnTelvar.db").string();
  // The path is quoted only when it contains a character that would end or confuse the Data Source
  // item.
  if (file.find_first_of(";\"'") != std::string::npos) {
    std::string quoted = "\"";
    for (char c : file) {
      // An embedded double quote is doubled, so a path a"b is written as "a""b" inside the quotes.
      if (c == '"') quoted.push_back('"');
      quoted.push_back(c);
    }
    file = quoted + "\"";
  }
  return "Provider=SQLite;Data Source=" + file + ";";
}

// ---------------------------------------------------------------------------

TDatabaseParams::TDatabaseParams(const platform::SettingsHive& machine_hive, std::filesystem::path home) {
  try {
    const auto section = platform::kTelvarSection;
    std::string source = machine_hive.Read(section, "DataSource").value_or("");
    user_ = machine_hive.Read(section, "User").value_or("");
    password_ = UnscramblePassword(machine_hive.Read(section, "Password").value_or(""));
    // Only positive values are used, capped at 3600 seconds; 7200 gives one hour, while zero,
    // negative or missing values leave deadline_ as it was initialised.
    if (auto seconds = machine_hive.ReadInteger(section, "DatabaseTimeout"); seconds && *seconds > 0)
      deadline_ = std::chrono::seconds(std::min<long long>(*seconds, 3600));
    if (source.empty()) {
      // The database holds every message: its folder is for the service
      // and its group. A failure shows when the database cannot be opened.
      std::string ignored;
      // The error text is discarded here; a folder that cannot be created shows up later as a
      // failure to open the database file.
      platform::CreateFolderIfMissing(home / "database", 0750, ignored);
      source = DefaultConnectionString(home);
    }
    connection_string_ = std::move(source);
  } catch (...) {
    // An unreadable hive leaves the connection string empty; OpenDatabase refuses it.
    connection_string_.clear();
  }
}

// Reads the machine settings and the installation home; the hive returned by OpenMachineHive is
// dereferenced without a check.
TDatabaseParams::TDatabaseParams()
    : TDatabaseParams(*platform::OpenMachineHive(), platform::InstallationHome()) {}

TDatabaseParams::TDatabaseParams(std::string connection_string, std::string user, std::string password,
                                 std::chrono::milliseconds deadline)
    : connection_string_(std::move(connection_string)),
      user_(std::move(user)),
      password_(std::move(password)),
      deadline_(deadline) {}

// Closing rolls back any transaction still open, so destroying the object never commits
// half-written work.
TDatabaseParams::~TDatabaseParams() { CloseDatabase(); }

std::string TDatabaseParams::GetLastError() const {
  std::lock_guard lock(mutex_);
  return last_error_;
}

void TDatabaseParams::SetLastError(std::string text) {
  std::lock_guard lock(mutex_);
  last_error_ = std::move(text);
}

// The reporter is copied under reporter_mutex and called after the lock is released, so a reporter
// that itself calls SetDatabaseErrorReporter does not block on the same mutex.
void TDatabaseParams::Report(const std::string& text) {
  TDatabaseErrorReporter reporter;
  {
    std::lock_guard lock(reporter_mutex);
    reporter = ReporterSlot();
  }
  if (reporter) reporter(text);
}

// A connection object that exists but is no longer usable counts as closed, so OpenDatabase will
// replace it.
bool TDatabaseParams::Connected() const { return connection_ && connection_->Usable(); }

void TDatabaseParams::CloseDatabase() {
  // Rolls back before releasing, so pending changes are discarded rather than left to the
  // connection's own teardown.
  if (connection_) connection_->Rollback();
  connection_.reset();
}

// Returns a non-owning pointer; connection_ keeps ownership, and the pointer is nullptr whenever
// the connection is not usable.
TSqlConnection* TDatabaseParams::Connection() { return Connected() ? connection_.get() : nullptr; }

bool TDatabaseParams::OpenDatabase() {
  if (Connected()) return true;
  connection_.reset();  // a connection that timed out or broke is replaced
  std::string upper = Upper(connection_string_);
  // A string naming the ODBC bridge, or one with no Provider item at all, is refused before any
  // connection attempt, with a time-stamped message.
  if (upper.find("MSDASQL") != std::string::npos || upper.find("PROVIDER") == std::string::npos) {
    SetLastError(Stamp() + std::string(kOdbcRefused));
    return false;
  }
  try {
    TProviderKind kind = ProviderKindOf(connection_string_);
    // Only SQLite and PostgreSQL can be opened; any other kind ends here with a TDatabaseError
    // caught below.
    if (kind != TProviderKind::kSQLite && kind != TProviderKind::kPostgreSQL)
      throw TDatabaseError("The provider of this connection string is not available on this system; use "
                           "Provider=SQLite or Provider=PostgreSQL",
                           TDatabaseFault::kDatabase);
    connection_ = OpenSqlConnection(connection_string_, {user_, password_, deadline_});
    // provider_kind_ is set before CheckTables, because the column and index helpers choose their
    // SQL types from it.
    provider_kind_ = kind;
  } catch (const std::exception& e) {
    connection_.reset();
    SetLastError(Stamp() + " Failed to open database! Exception: " + e.what());
    return false;
  }
  // A connection whose schema cannot be created is dropped, so a later call tries again from the
  // start rather than using a half-built database.
  if (!CheckTables()) {
    SetLastError(std::string(kLoadFailed) + GetLastError());
    connection_.reset();
  }
  return Connected();
}

// --- schema ----------------------------------------------------------------

bool TDatabaseParams::CheckTables() {
  // Runs in order and stops at the first failure, leaving that step's error in last_error_.
  return CheckPropertiesA() && CheckPropertiesB() && CheckMessages() && CheckHistory();
}

bool TDatabaseParams::CheckPropertiesA() {
  const std::string_view t = "telvarpropertiesa";
  // An existing table is accepted as it is; its columns and indexes are not checked.
  if (TableExists(t)) return true;
  if (!CreateTable(t, "PropName", 254) || !AddTextColumn(t, "PropValue", 254)) return false;
  // Any index named like the key column is dropped first, and the unique index on the key is then
  // built under its own name.
  DropIndex(t, "PropName");
  return RecreateIndex(t, "MsgPropAKey1", "PropName", true);
}

bool TDatabaseParams::CheckPropertiesB() {
  const std::string_view t = "telvarpropertiesb";
  if (TableExists(t)) return true;
  if (!CreateTable(t, "FldName", 254) || !AddBlobColumn(t, "FldBlob")) return false;
  DropIndex(t, "FldName");
  return RecreateIndex(t, "MsgPropBKey1", "FldName", true);
}

bool TDatabaseParams::CheckMessages() {
  const std::string_view t = "telvarmessages";
  if (TableExists(t)) return true;
  bool ok = CreateTable(t, "MsgSequenceNumber", 0) && AddIntegerColumn(t, "MsgTagNumber") &&
            AddDateTimeColumn(t, "MsgTime") && AddIntegerColumn(t, "MsgType") &&
            AddIntegerColumn(t, "MsgCategory") && AddIntegerColumn(t, "MsgStatus") &&
            AddTextColumn(t, "MsgOriginCode", 254) && AddTextColumn(t, "MsgOriginName", 254) &&
            AddDateTimeColumn(t, "MsgEventTime") && AddTextColumn(t, "MsgEventText", 254) &&
            AddIntegerColumn(t, "MsgReviserID") && AddTextColumn(t, "MsgReviserName", 254);
  // A zero width makes CreateTable declare the first column INTEGER, and the unique index keeps
  // sequence numbers distinct.
  return ok && RecreateIndex(t, "MsgKey1", "MsgSequenceNumber", true);
}

bool TDatabaseParams::CheckHistory() {
  const std::string_view t = "telvarhistory";
  if (TableExists(t)) return true;
  bool ok = CreateTable(t, "MsgSequenceNumber", 0) && AddDateTimeColumn(t, "MsgTime") &&
            AddIntegerColumn(t, "MsgType") && AddIntegerColumn(t, "MsgCategory") &&
            AddIntegerColumn(t, "MsgStatus") && AddTextColumn(t, "MsgMonitor", 64) &&
            AddTextColumn(t, "MsgRootLevel", 64) && AddTextColumn(t, "MsgSubLevels", 254) &&
            AddDateTimeColumn(t, "MsgEventTime") && AddTextColumn(t, "MsgEventText", 254) &&
            AddIntegerColumn(t, "MsgRecipientID") && AddTextColumn(t, "MsgRecipientName", 64) &&
            AddDateTimeColumn(t, "MsgReviseTime") && AddIntegerColumn(t, "MsgReviserID") &&
            AddTextColumn(t, "MsgReviserName", 254);
  if (!ok) return false;
  // Indexes under older names are removed before the two non-unique indexes on sequence number and
  // time are built.
  DropIndex(t, "LogKey1");
  DropIndex(t, "LogKey2");
  return RecreateIndex(t, "MsgHisKey1", "MsgSequenceNumber", false) &&
         RecreateIndex(t, "MsgHisKey2", "MsgTime", false);
}

bool TDatabaseParams::ExecuteSchema(const std::string& sql, const std::string& error_prefix) {
  try {
    if (!Connected()) throw TDatabaseError("The database is not open", TDatabaseFault::kDatabase);
    // TQuery shares connection_, so the statement runs on the same connection and inside any open
    // transaction.
    TQuery query(connection_, false);
    query.SetSql(sql);
    query.ExecSql();
    return true;
  } catch (const std::exception& e) {
    // The prefix names the table or column involved, so messages read like "telvarhistory.MsgTime
    // <driver text>".
    SetLastError(error_prefix + " " + e.what());
    return false;
  }
}

bool TDatabaseParams::TableExists(std::string_view table) {
  if (!IsIdentifier(table)) {
    SetLastError(std::string(table) + " is not a table name");
    return false;
  }
  // Opening the table without reading a row tells whether it exists, the same
  // statement on every server.
  return ExecuteSchema("SELECT * FROM " + std::string(table) + " WHERE 1=0", std::string(table));
}

bool TDatabaseParams::CreateTable(std::string_view table, std::string_view column, int width) {
  if (!IsIdentifier(table) || !IsIdentifier(column)) {
    SetLastError(std::string(table) + " " + std::string(column) + " is not a table and column name");
    return false;
  }
  // VARCHAR rather than CHAR: CHAR pads keys with blanks on PostgreSQL.
  std::string first = width > 0 ? "(" + std::string(column) + " VARCHAR(" + std::to_string(width) + "))"
                                : "(" + std::string(column) + " INTEGER )";
  // Only the first column is created here; the Add...Column helpers then add the rest one ALTER
  // TABLE at a time.
  return ExecuteSchema("CREATE TABLE\n" + std::string(table) + "\n" + first, std::string(table));
}

bool TDatabaseParams::AddColumn(std::string_view table, std::string_view column,
                                const std::vector<std::string>& types) {
  if (!IsIdentifier(table) || !IsIdentifier(column)) {
    SetLastError(std::string(table) + "." + std::string(column) + " is not a table and column name");
    return false;
  }
  // Each type is tried in order and the first one the server accepts wins; if none does,
  // last_error_ holds the message from the last attempt.
  for (const auto& type : types)
    if (ExecuteSchema("ALTER TABLE " + std::string(table) + "\nADD " + std::string(column) + "\n" + type,
                      std::string(table) + "." + std::string(column)))
      return true;
  return false;
}

bool TDatabaseParams::AddIntegerColumn(std::string_view table, std::string_view column) {
  return AddColumn(table, column, {"INTEGER"});
}

bool TDatabaseParams::AddDateTimeColumn(std::string_view table, std::string_view column) {
  // A real timestamp on PostgreSQL; on SQLite the sortable text form, under a
  // declared type that gives text affinity (DATETIME would give numeric).
  switch (provider_kind_) {
    case TProviderKind::kPostgreSQL: return AddColumn(table, column, {"TIMESTAMP"});
    case TProviderKind::kSQLite: return AddColumn(table, column, {"TEXT"});
    default: return AddColumn(table, column, {"DATETIME", "TIMESTAMP", "DATE"});
  }
}

bool TDatabaseParams::AddTextColumn(std::string_view table, std::string_view column, int width) {
  // The width ends up as "VARCHAR(\n254)"; the line break inside the type is accepted by SQL.
  const std::string w = "\n" + std::to_string(width) + ")";
  if (provider_kind_ == TProviderKind::kPostgreSQL || provider_kind_ == TProviderKind::kSQLite)
    return AddColumn(table, column, {"VARCHAR(" + w});
  // Servers other than SQLite and PostgreSQL get three spellings in turn, the first one accepted
  // being kept.
  return AddColumn(table, column, {"VARCHAR2(" + w, "VARCHAR(" + w, "CHAR(" + w});
}

bool TDatabaseParams::AddBlobColumn(std::string_view table, std::string_view column) {
  // Bytes without conversion: SQLite's IMAGE would give numeric affinity and
  // turn a blob "123" into a number.
  switch (provider_kind_) {
    case TProviderKind::kPostgreSQL: return AddColumn(table, column, {"BYTEA"});
    case TProviderKind::kSQLite:
    case TProviderKind::kOracle: return AddColumn(table, column, {"BLOB"});
    default: return AddColumn(table, column, {"IMAGE"});
  }
}

bool TDatabaseParams::CreateIndex(std::string_view table, std::string_view index, std::string_view columns,
                                  bool unique) {
  if (!IsIdentifier(table) || !IsIdentifier(index)) {
    SetLastError(std::string(table) + "." + std::string(index) + " is not a table and index name");
    return false;
  }
  // The column list may hold several names separated by commas and blanks; any other character is
  // refused because the list goes into the SQL unquoted.
  for (char c : columns)
    if (!(std::isalnum(static_cast<unsigned char>(c)) || c == '_' || c == ',' || c == ' ')) {
      SetLastError(std::string(table) + "." + std::string(index) + " has an invalid column list");
      return false;
    }
  // Only on SQL Server, and only for index names containing "Key1", such as "MsgHisKey1", is the
  // index made clustered.
  const bool clustered =
      provider_kind_ == TProviderKind::kSqlServer && std::string_view(index).find("Key1") != std::string_view::npos;
  std::string sql = std::string("CREATE ") + (unique ? "UNIQUE" : "") + " " + (clustered ? "CLUSTERED" : "") +
                    " INDEX " + std::string(index) + "\nON " + std::string(table) + "\n( " + std::string(columns) +
                    ")";
  return ExecuteSchema(sql, std::string(table) + "." + std::string(index));
}

bool TDatabaseParams::DropIndex(std::string_view table, std::string_view index) {
  // Invalid names make this a no-op that still reports success, so callers can always go on to
  // CreateIndex.
  if (!IsIdentifier(table) || !IsIdentifier(index)) return true;
  std::string sql = "DROP INDEX " + std::string(index);
  // Jet and SQL Server need the table named in DROP INDEX; other servers take the index name
  // alone.
  if (provider_kind_ == TProviderKind::kJet || provider_kind_ == TProviderKind::kSqlServer)
    sql += "\nON " + std::string(table);
  // The earlier error text is saved and put back, so a failed drop never replaces the message of a
  // real failure.
  std::string kept = GetLastError();
  ExecuteSchema(sql, "");
  SetLastError(std::move(kept));  // a missing index is the normal case
  return true;
}

bool TDatabaseParams::RecreateIndex(std::string_view table, std::string_view index, std::string_view columns,
                                    bool unique) {
  // Dropping first lets the create succeed even when an index of that name is already there.
  DropIndex(table, index);
  return CreateIndex(table, index, columns, unique);
}

// --- queries ---------------------------------------------------------------

std::unique_ptr<TQuery> TDatabaseParams::NewQuery(bool read_only) {
  if (!Connected()) throw TDatabaseError("The database is not open", TDatabaseFault::kDatabase);
  // Each query shares connection_, so queries from NewQuery run inside whatever transaction the
  // connection has open.
  return std::make_unique<TQuery>(connection_, read_only);
}

void TDatabaseParams::FreeQuery(std::unique_ptr<TQuery>& query) {
  if (!query) return;
  try {
    // Errors while closing are swallowed, so a query is always released even after a broken
    // connection.
    query->Close();
    query->ClearSql();
  } catch (...) {
  }
  query.reset();
}

// --- load and save ---------------------------------------------------------

int TDatabaseParams::LoadProperties() {
  const auto fail = [&](std::string text) {
    SetLastError(text);
    Report(text);
    return kResultLoadFailed;
  };
  // Rows are merged into what is already held; nothing is cleared first, so entries absent from
  // the database stay in memory.
  if (!OpenDatabase()) return fail(std::string(kLoadFailed) + GetLastError());
  std::unique_ptr<TQuery> query;
  try {
    query = NewQuery(true);
    query->SetSql("SELECT PropName, PropValue FROM TELVARPROPERTIESA");
    query->Open();
  } catch (const std::exception& e) {
    FreeQuery(query);
    return fail(std::string("Error: Loading properties failed. \nDetails : Reading table failed\nException: ") +
                e.what());
  }
  const std::string inserting_failed = std::string(kLoadFailed) + "Inserting record into internal table failed.";
  try {
    for (; !query->Eof(); query->Next())
      if (SetValue(query->Field("PropName").AsString(), query->Field("PropValue").AsString()) == kResultNotStored) {
        FreeQuery(query);
        return fail(inserting_failed);
      }
  } catch (const std::exception&) {
    FreeQuery(query);
    return fail(inserting_failed);
  }
  try {
    // The same query object is reused for the blob table after the value rows have been read.
    query->SetSql("SELECT FldName, FldBlob FROM TELVARPROPERTIESB");
    query->Open();
  } catch (const std::exception& e) {
    FreeQuery(query);
    return fail(std::string("Error: Loading schedule failed. \nDetails: Reading table failed\nException:") + e.what());
  }
  try {
    for (; !query->Eof(); query->Next())
      if (SetBlob(query->Field("FldName").AsString(), SplitLines(query->Field("FldBlob").AsString())) !=
          kResultDone) {
        FreeQuery(query);
        return fail(inserting_failed);
      }
  } catch (const std::exception&) {
    FreeQuery(query);
    return fail(inserting_failed);
  }
  FreeQuery(query);
  return kResultDone;
}

int TDatabaseParams::SaveProperties() {
  const auto fail = [&](std::string text) {
    // Every failure rolls back the open transaction, so the database keeps both tables exactly as
    // they were before the save.
    if (connection_) connection_->Rollback();
    SetLastError(text);
    Report(text);
    return kResultSaveFailed;
  };
  if (!OpenDatabase()) return fail(std::string(kSaveFailed) + GetLastError());
  std::lock_guard lock(mutex_);  // the whole table is written as one state
  std::unique_ptr<TQuery> query;
  std::string step = "begin";
  try {
    query = NewQuery(false);
    // The transaction starts before the first delete, so the deletes and all inserts commit
    // together at the end.
    connection_->Begin();
    step = "clear values";
    query->SetSql("DELETE FROM TELVARPROPERTIESA");
    query->ExecSql();
  } catch (const std::exception& e) {
    FreeQuery(query);
    return fail(std::string(kSaveFailed) + "Clearing properties before saving failed\nException:" + e.what());
  }
  // The insert text is set once; each pass only rebinds the two parameters and runs it again.
  query->SetSql("INSERT INTO TELVARPROPERTIESA (PropName,PropValue) VALUES(:PropName,:PropValue)");
  // Values are written in the order of values_, which is the order of insertion.
  for (const auto& entry : values_) {
    try {
      query->SetText("PropName", entry.key);
      query->SetText("PropValue", entry.value);
      query->ExecSql();
    } catch (const std::exception& e) {
      FreeQuery(query);
      char buffer[512];
      std::snprintf(buffer, sizeof buffer, "Saving of a %s record failed\nException:", entry.key.c_str());
      return fail(std::string(kSaveFailed) + buffer + e.what());
    }
  }
  try {
    query->SetSql("DELETE FROM TELVARPROPERTIESB");
    query->ExecSql();
  } catch (const std::exception& e) {
    FreeQuery(query);
    return fail(std::string("Error: Saving schedules failed. \nDetails: Clearing table before saving failed\nException") +
                e.what());
  }
  try {
    query->SetSql("INSERT INTO TELVARPROPERTIESB (FldName,FldBlob) VALUES(:FldName,:FldBlob)");
    for (const auto& blob : blobs_) {
      std::string text;
      // Each line is followed by CR LF, so lines "a" and "b" are stored as "a\r\nb\r\n", which
      // SplitLines on load turns back into the same two lines.
      for (const auto& line : blob.lines) text.append(line).append("\r\n");
      query->SetText("FldName", blob.name);
      query->SetBlob("FldBlob", text);
      query->ExecSql();
    }
    // Committed only after the blob rows are in, so values and blobs become visible together.
    connection_->Commit();
  } catch (const std::exception& e) {
    FreeQuery(query);
    return fail(std::string("Error: Saving schedules failed. \nDetails: Saving of a record failed\nException: ") +
                e.what());
  }
  FreeQuery(query);
  return kResultDone;
}

// --- the property table ----------------------------------------------------

namespace {
std::string FoldedKey(std::string_view key) {
  std::string folded(key);
  for (char& c : folded)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c + 32);
  return folded;
}
}  // namespace

// The caller must hold mutex_; the result points into values_ and stays valid only until that
// entry is erased or the table cleared.
TDatabaseParams::Entry* TDatabaseParams::FindLocked(std::string_view key) const {
  auto found = value_index_.find(FoldedKey(key));
  return found == value_index_.end() ? nullptr : &*found->second;
}

TDatabaseParams::Blob* TDatabaseParams::FindBlobLocked(std::string_view key) const {
  auto found = blob_index_.find(FoldedKey(key));
  return found == blob_index_.end() ? nullptr : &*found->second;
}

// Writes last_error_ directly rather than through SetLastError, because callers already hold
// mutex_, which SetLastError would take again.
bool TDatabaseParams::KeyAcceptable(const std::string& key, std::string_view name) {
  if (key.empty()) {
    last_error_ = "An empty name cannot be stored";
    return false;
  }
  if (CharacterCount(key) > kMaxKeyLength) {
    // The quoted name is cut to 80 characters with "..." added when longer, so the message stays
    // short however long the refused key is.
    last_error_ = "The name \"" + CutToCharacters(key, 80) + (CharacterCount(key) > 80 ? "..." : "") +
                  "\" is longer than " + std::to_string(kMaxKeyLength) + " characters";
    return false;
  }
  return true;
}

int TDatabaseParams::GetValue(std::string_view name, std::string& value) const {
  std::string key = NormaliseKey(name);
  std::lock_guard lock(mutex_);
  const Entry* it = FindLocked(key);
  if (it == nullptr) {
    value.clear();
    return kResultNotFound;
  }
  // A stored "(null)" in any letter case reads as an empty value but still returns kResultDone,
  // unlike a missing key.
  value = EqualNoCase(it->value, "(null)") ? std::string() : it->value;
  return kResultDone;
}

int TDatabaseParams::SetValue(std::string_view name, std::string_view value) {
  // Deleting goes through DeleteValue, which also removes a blob of the same name; the call
  // reports kResultDone even when nothing was there.
  if (value.empty() || EqualNoCase(value, "(null)")) {
    DeleteValue(name);
    return kResultDone;
  }
  std::string key = NormaliseKey(name);
  std::lock_guard lock(mutex_);
  if (!KeyAcceptable(key, name)) return kResultNotStored;
  // The value is trimmed of blanks and control characters at both ends and then cut to
  // kMaxValueLength characters.
  std::string stored = CutToCharacters(TrimControls(value), kMaxValueLength);
  if (Entry* it = FindLocked(key); it != nullptr) {
    // Updating a key that matches without regard to case keeps the spelling first stored;
    // SetValue("drvcnt", "4") on "DrvCnt" changes only the value and returns kResultDone.
    it->value = std::move(stored);
    return kResultDone;
  }
  std::string folded = FoldedKey(key);
  values_.push_back({std::move(key), std::move(stored)});
  // The index maps the folded key to the new last element, so later lookups in any letter case
  // find it; a new key returns kResultInserted.
  value_index_.emplace(std::move(folded), std::prev(values_.end()));
  return kResultInserted;
}

void TDatabaseParams::DeleteValue(std::string_view name) {
  std::string key = NormaliseKey(name);
  std::lock_guard lock(mutex_);
  std::string folded = FoldedKey(key);
  // Both tables are searched under one folded name, so a value and a blob of the same name are
  // removed together.
  if (auto b = blob_index_.find(folded); b != blob_index_.end()) {
    blobs_.erase(b->second);
    blob_index_.erase(b);
  }
  if (auto it = value_index_.find(folded); it != value_index_.end()) {
    values_.erase(it->second);
    value_index_.erase(it);
  }
}

int TDatabaseParams::GetBlob(std::string_view name, std::vector<std::string>& lines) const {
  std::string key = NormaliseKey(name);
  std::lock_guard lock(mutex_);
  lines.clear();
  // A missing blob gives an empty list and still kResultDone, so callers cannot tell it from a
  // blob with no lines.
  if (const Blob* blob = FindBlobLocked(key); blob != nullptr) lines = blob->lines;
  return kResultDone;
}

int TDatabaseParams::SetBlob(std::string_view name, const std::vector<std::string>& lines) {
  std::string key = NormaliseKey(name);
  std::lock_guard lock(mutex_);
  if (!KeyAcceptable(key, name)) return kResultNotStored;
  Blob* blob = FindBlobLocked(key);
  if (blob == nullptr) {
    // A new blob goes to the front, so BlobNames and SaveProperties list blobs newest first;
    // replacing an existing blob keeps its place and spelling.
    blobs_.push_front(Blob{key, {}});  // newest first: saves write it first
    blob_index_.emplace(FoldedKey(key), blobs_.begin());
    blob = &blobs_.front();
  }
  blob->lines = lines;
  return kResultDone;
}

std::vector<std::string> TDatabaseParams::ListValues(std::string_view prefix) const {
  std::lock_guard lock(mutex_);
  std::vector<std::string> out;
  for (const auto& e : values_)
    if (std::string_view(e.key).substr(0, prefix.size()) == prefix) out.push_back(e.key + "=" + e.value);
  return out;
}

std::vector<std::string> TDatabaseParams::BlobNames() const {
  std::lock_guard lock(mutex_);
  std::vector<std::string> out;
  for (const auto& b : blobs_) out.push_back(b.name);
  return out;
}

void TDatabaseParams::ClearProperties() {
  std::lock_guard lock(mutex_);
  // Entries and their indexes are cleared together under the same lock, so no index is ever left
  // pointing at a removed entry.
  values_.clear();
  value_index_.clear();
  blobs_.clear();
  blob_index_.clear();
}

}  // namespace telvar
