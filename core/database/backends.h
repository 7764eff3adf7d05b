#pragma once
// The two thin drivers under the SQL interface (internal to the database
// layer). Each turns a rewritten statement and its values into one call of
// its C API; all statements and logic stay in the layer above.
#include <memory>
#include <string>
#include <string_view>

#include "core/database/sql.h"

namespace telvar {

// A date-time as both backends store it in text: "yyyy-mm-dd hh:nn:ss" with
// ".zzz" when the milliseconds are not zero (sorts as text in time order).
std::string FormatStoredDateTime(TDateTime value);

// SQLite: the file is created when missing (not its folder); WAL journal;
// the deadline is the busy time-out and also ends a statement that runs
// longer.
std::unique_ptr<TSqlConnection> OpenSqliteConnection(const std::string& file, const TConnectOptions& options);

// PostgreSQL over libpq, non-blocking, every wait bounded by the deadline.
std::unique_ptr<TSqlConnection> OpenPostgresConnection(std::string_view connection_string,
                                                       const TConnectOptions& options);

}  // namespace telvar
