#pragma once
// TDatabaseParams: the one database layer of the system. It finds the
// database from the machine hive, opens the connection (SQLite by default,
// PostgreSQL for shared sites), creates the four tables of the system when
// they are missing, holds the named configuration values and blobs in memory,
// loads them and writes them back in one transaction, and hands out queries
// on its connection to the message store and the history viewer.
//
// Machine hive values (section platform::kTelvarSection):
//   DataSource       connection string in ADO form; empty means
//                    "Provider=SQLite;Data Source=<home>/database/qarnTelvar.db;"
//   User, Password   passed to the connection; Password is stored scrambled
//                    (ScramblePassword); an unscrambled text is used as it is
//   DatabaseTimeout  seconds every connect and statement may take (default 5)
//
// Result codes: the kResult... constants below. Failures keep their reason in
// GetLastError(); LoadProperties and SaveProperties also hand it to the
// program's error reporter (SetDatabaseErrorReporter).
//
// Threads: the value and blob operations lock the property table and may be
// called from any thread. The connection (OpenDatabase, Load/SaveProperties,
// queries, schema operations) is used by one thread at a time; threads that
// need the database at the same time use separate objects.
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <list>
#include <string>
#include <unordered_map>
#include <string_view>
#include <utility>
#include <vector>

#include "core/database/sql.h"
#include "platform/hive.h"

namespace telvar {

// Result codes of configuration operations.
inline constexpr int kResultDone = 1, kResultLoadFailed = 2, kResultSaveFailed = 3,
                     kResultNotStored = 4, kResultNotFound = 5, kResultInserted = 6;

// Longest key and value of the property table, in characters.
inline constexpr std::size_t kMaxKeyLength = 63;
inline constexpr std::size_t kMaxValueLength = 254;

// Server kinds, recognised from the connection string. Only SQLite and
// PostgreSQL have a backend on this platform; the others are recognised so
// that opening them fails with a clear error.
enum class TProviderKind {
  kOther = 0,
  kJet = 1,        // "JET.OLEDB"
  kSqlServer = 2,  // "SQLNCLI", "SQLOLEDB"
  kOracle = 3,     // "ORAOLEDB"
  kSQLite = 4,     // "PROVIDER=SQLITE"
  kPostgreSQL = 5  // "PROVIDER=POSTGRESQL"
};
TProviderKind ProviderKindOf(std::string_view connection_string);

// Where load and save failures are shown. The core has no user interface;
// each program sets what fits it (the engine writes to its log, the editor
// shows a box). Default: nothing. Thread-safe; the reporter is called on the
// thread that failed.
using TDatabaseErrorReporter = std::function<void(const std::string& text)>;
void SetDatabaseErrorReporter(TDatabaseErrorReporter reporter);

// The stored form of a password: 0x9B, the characters shifted by a key k
// (5 to 19), and the character k + 32. `random` picks k. A k whose result
// would hold a NUL byte or a line break (which a hive value cannot keep) is
// passed over for the next one.
std::string ScramblePassword(std::string_view plain, unsigned random);
// The password of a stored text; a text that is not scrambled is returned as it is.
std::string UnscramblePassword(std::string_view stored);

// Trims the name and removes every space inside it.
std::string NormaliseKey(std::string_view name);

// The default connection string of an installation home.
std::string DefaultConnectionString(const std::filesystem::path& home);

class TDatabaseParams {
 public:
  // Reads DataSource/User/Password from the machine hive; never fails.
  TDatabaseParams(const platform::SettingsHive& machine_hive, std::filesystem::path home);
  // Default: the machine hive of InstallationHome().
  TDatabaseParams();
  // An explicit connection string (tools, tests); user and password may be empty.
  TDatabaseParams(std::string connection_string, std::string user, std::string password,
                  std::chrono::milliseconds deadline = std::chrono::seconds(5));
  virtual ~TDatabaseParams();
  TDatabaseParams(const TDatabaseParams&) = delete;
  TDatabaseParams& operator=(const TDatabaseParams&) = delete;

  // Connects when not connected and creates missing tables; true when
  // connected afterwards.
  bool OpenDatabase();
  void CloseDatabase();
  bool Connected() const;
  std::string GetLastError() const;
  void SetLastError(std::string text);

  int LoadProperties();                                            // 1 or 2
  int SaveProperties();                                            // 1 or 3
  int GetValue(std::string_view name, std::string& value) const;   // 1 found, 5 not found
  // 1 updated, 6 inserted, 4 not stored (a key that is empty or longer than
  // kMaxKeyLength; the last error says why). An empty value or "(null)"
  // deletes the name and returns 1.
  int SetValue(std::string_view name, std::string_view value);
  // Removes the value and a blob of the same name.
  void DeleteValue(std::string_view name);
  int GetBlob(std::string_view name, std::vector<std::string>& lines) const;  // always 1
  // 1, or 4 for a refused key (as SetValue).
  int SetBlob(std::string_view name, const std::vector<std::string>& lines);
  // "key=value" for every key that begins with prefix (case-sensitive), in table order.
  std::vector<std::string> ListValues(std::string_view prefix) const;
  // Names of the blobs, in list order (newest first).
  std::vector<std::string> BlobNames() const;
  // Empties the property table and the blob list.
  void ClearProperties();

  // A query on this object's connection (which must be open); no record limit.
  // A read-only query is also forward-only. Throws TDatabaseError when not connected.
  std::unique_ptr<TQuery> NewQuery(bool read_only = false);
  // Closes and destroys the query and sets the caller's pointer to null;
  // errors are swallowed; a null query is ignored.
  static void FreeQuery(std::unique_ptr<TQuery>& query);
  // The open connection, or null (transactions of tools and stores).
  TSqlConnection* Connection();

  // Schema operations; each returns false and records the reason on failure.
  bool TableExists(std::string_view table);
  bool CreateTable(std::string_view table, std::string_view column, int width);
  bool AddIntegerColumn(std::string_view table, std::string_view column);
  bool AddDateTimeColumn(std::string_view table, std::string_view column);
  bool AddTextColumn(std::string_view table, std::string_view column, int width);
  bool AddBlobColumn(std::string_view table, std::string_view column);
  bool CreateIndex(std::string_view table, std::string_view index, std::string_view columns, bool unique);
  bool DropIndex(std::string_view table, std::string_view index);  // always true
  bool RecreateIndex(std::string_view table, std::string_view index, std::string_view columns, bool unique);

  const std::string& ConnectionString() const { return connection_string_; }
  const std::string& UserName() const { return user_; }
  TProviderKind ProviderKind() const { return provider_kind_; }
  std::chrono::milliseconds Deadline() const { return deadline_; }

 private:
  struct Entry {
    std::string key;
    std::string value;
  };
  struct Blob {
    std::string name;
    std::vector<std::string> lines;
  };

  bool CheckTables();
  bool CheckPropertiesA();
  bool CheckPropertiesB();
  bool CheckMessages();
  bool CheckHistory();
  bool ExecuteSchema(const std::string& sql, const std::string& error_prefix);
  bool AddColumn(std::string_view table, std::string_view column, const std::vector<std::string>& types);
  void Report(const std::string& text);
  // Run with mutex_ held.
  // The entry of a normalised key, or null.
  Entry* FindLocked(std::string_view key) const;
  Blob* FindBlobLocked(std::string_view key) const;
  bool KeyAcceptable(const std::string& key, std::string_view name);

  std::string connection_string_;
  std::string user_;
  std::string password_;
  std::chrono::milliseconds deadline_{5000};
  TProviderKind provider_kind_ = TProviderKind::kOther;
  std::shared_ptr<TSqlConnection> connection_;

  mutable std::recursive_mutex mutex_;
  std::string last_error_;       // guarded by mutex_
  // The table keeps its order (saves write it in that order) and is found by
  // the case-folded key, so a load of thousands of keys stays linear.
  std::list<Entry> values_;  // guarded by mutex_; table order
  std::unordered_map<std::string, std::list<Entry>::iterator> value_index_;  // guarded by mutex_
  std::list<Blob> blobs_;    // guarded by mutex_; newest first
  std::unordered_map<std::string, std::list<Blob>::iterator> blob_index_;  // guarded by mutex_
};

}  // namespace telvar
