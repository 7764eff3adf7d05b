#pragma once
// The configuration of a database (both property tables, exactly as stored)
// as one readable, line-diffable text, for version control and for building
// configurations in tests and demos.
//
//   # qarnTelvar configuration
//   value DrvCnt 3
//   value D1.Name Serial driver
//   blob D1.Props
//   | <properties driver="qx_serial">
//   | </properties>
//   end
//
// "value <key> <value>": one row of the values. "blob <name>" starts a blob
// that "end" closes; each "| <text>" is a piece of the blob followed by CR LF,
// "+ <text>" a last piece without a line ending. Lines starting with "#" and
// empty lines are ignored. In keys, values and pieces a backslash starts an
// escape: "\\" is a backslash, "\xHH" any byte. Control characters, bytes that
// are not UTF-8, and blanks at the ends of a value (and any blank in a key)
// are written escaped, so every value and blob round-trips byte for byte.
// Export sorts by name so that two exports of the same data are equal.
#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/database/database_params.h"

namespace telvar {

struct TConfigurationRows {
  std::vector<std::pair<std::string, std::string>> values;  // key, value
  std::vector<std::pair<std::string, std::string>> blobs;   // name, bytes
};

// A malformed configuration text; `line` counts from 1.
class TConfigurationFormatError : public std::runtime_error {
 public:
  TConfigurationFormatError(int line, const std::string& message)
      : std::runtime_error("line " + std::to_string(line) + ": " + message), line_(line) {}
  int line() const { return line_; }

 private:
  int line_;
};

std::string FormatConfigurationText(const TConfigurationRows& rows);
// Checks everything before anything is written: syntax, escapes, keys (not
// empty, at most kMaxKeyLength characters, no blanks or control characters,
// each once without regard to case), values (at most kMaxValueLength
// characters of valid UTF-8). Throws TConfigurationFormatError.
TConfigurationRows ParseConfigurationText(std::string_view text);

// Both need an open database (OpenDatabase) and throw TDatabaseError.
TConfigurationRows ReadConfigurationRows(TDatabaseParams& database);
// Replaces the rows of both tables in one transaction; nothing changes on failure.
void WriteConfigurationRows(TDatabaseParams& database, const TConfigurationRows& rows);

// Stores one value as SetValue would hold it (key normalised, value trimmed
// and cut; an empty value or "(null)" removes it), replacing a row whose key
// differs only in letter case, in one transaction. Returns a kResult... code
// of SetValue; on kResultNotStored the database's last error says why.
// Throws TDatabaseError.
int StoreSingleValue(TDatabaseParams& database, std::string_view name, std::string_view value);

}  // namespace telvar
