/*
 * Holds the pieces of the SQL layer that do not depend on a backend. These convert TSqlValue and
 * format stored date-times, rewrite :Name parameters into a backend's numbered placeholders, read
 * items of ADO-style connection strings, and sort failures into database and record faults. They
 * also choose the backend from Provider and repair, cut and count UTF-8 text. TQuery parses its
 * text with its connection's placeholder prefix and keeps one value slot per distinct name. Open
 * buffers the whole result, which Eof, Next and Field then walk row by row; ExecSql keeps only the
 * count of affected rows.
 */
#include "core/database/sql.h"

#include <sqlite3.h>

#include <array>
#include <cctype>
#include <charconv>
#include <cmath>
#include <cstdio>

#include "core/database/backends.h"

namespace telvar {
namespace {

// Compares byte by byte with tolower, so only single-byte letters match regardless of case.
bool EqualNoCase(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i)
    if (std::tolower(static_cast<unsigned char>(a[i])) != std::tolower(static_cast<unsigned char>(b[i]))) return false;
  return true;
}

bool IsNameStart(char c) { return std::isalpha(static_cast<unsigned char>(c)) || c == '_'; }
bool IsNameChar(char c) { return std::isalnum(static_cast<unsigned char>(c)) || c == '_'; }

std::string_view Trim(std::string_view s) {
  while (!s.empty() && std::isspace(static_cast<unsigned char>(s.front()))) s.remove_prefix(1);
  while (!s.empty() && std::isspace(static_cast<unsigned char>(s.back()))) s.remove_suffix(1);
  return s;
}

// Length of the UTF-8 sequence at text[i], or 0 when it is not a valid one
// (overlong forms, surrogates and code points above U+10FFFF are invalid).
std::size_t Utf8SequenceLength(std::string_view text, std::size_t i) {
  const auto byte = [&](std::size_t k) { return static_cast<unsigned char>(text[k]); };
  unsigned char c = byte(i);
  if (c < 0x80) return 1;
  std::size_t length;
  unsigned int code;
  if (c >= 0xC2 && c <= 0xDF) length = 2, code = c & 0x1F;
  else if (c >= 0xE0 && c <= 0xEF) length = 3, code = c & 0x0F;
  else if (c >= 0xF0 && c <= 0xF4) length = 4, code = c & 0x07;
  else return 0;
  // A sequence cut off by the end of the text is invalid.
  if (i + length > text.size()) return 0;
  for (std::size_t k = 1; k < length; ++k) {
    if ((byte(i + k) & 0xC0) != 0x80) return 0;
    code = (code << 6) | (byte(i + k) & 0x3F);
  }
  if ((length == 3 && code < 0x800) || (length == 4 && code < 0x10000) || code > 0x10FFFF ||
      (code >= 0xD800 && code <= 0xDFFF))
    return 0;
  return length;
}

}  // namespace

// Reals keep 15 significant digits; date-times take their stored text form.
std::string TSqlValue::AsString() const {
  switch (type) {
    case TSqlType::kNull: return {};
    case TSqlType::kInteger: return std::to_string(integer);
    case TSqlType::kReal: {
      char buffer[64];
      std::snprintf(buffer, sizeof buffer, "%.15g", real);
      return buffer;
    }
    case TSqlType::kText:
    case TSqlType::kBlob: return bytes;
    case TSqlType::kDateTime: return FormatStoredDateTime(real);
  }
  return {};
}

// Reals and date-times are truncated toward zero. Text must be an integer in full after trimming:
// " 42 " gives 42, while "4x", "+5" and an empty text throw, because from_chars accepts no leading
// plus sign.
std::int64_t TSqlValue::AsInteger() const {
  switch (type) {
    case TSqlType::kInteger: return integer;
    case TSqlType::kReal:
    case TSqlType::kDateTime: return static_cast<std::int64_t>(real);
    case TSqlType::kText:
    case TSqlType::kBlob: {
      std::string_view t = Trim(bytes);
      std::int64_t v = 0;
      auto [end, ec] = std::from_chars(t.data(), t.data() + t.size(), v);
      if (ec != std::errc() || end != t.data() + t.size())
        throw TDatabaseError("\"" + std::string(t) + "\" is not an integer");
      return v;
    }
    case TSqlType::kNull: return 0;
  }
  return 0;
}

double TSqlValue::AsReal() const {
  switch (type) {
    case TSqlType::kInteger: return static_cast<double>(integer);
    case TSqlType::kReal:
    case TSqlType::kDateTime: return real;
    case TSqlType::kText:
    case TSqlType::kBlob: {
      auto v = ParseDecimal(Trim(bytes));
      // The error quotes the untrimmed text.
      if (!v) throw TDatabaseError("\"" + bytes + "\" is not a number");
      return *v;
    }
    case TSqlType::kNull: return 0;
  }
  return 0;
}

// Unlike AsInteger and AsReal, this never throws for text: text that does not parse, and null,
// both give 0.
TDateTime TSqlValue::AsDateTime() const {
  switch (type) {
    case TSqlType::kDateTime:
    case TSqlType::kReal: return real;
    case TSqlType::kInteger: return static_cast<double>(integer);
    case TSqlType::kText:
    case TSqlType::kBlob: return ParseIso(Trim(bytes)).value_or(0.0);
    case TSqlType::kNull: return 0;
  }
  return 0;
}

std::string FormatStoredDateTime(TDateTime value) {
  CivilDateTime p = DecodeDateTime(value);
  char buffer[64];
  // Milliseconds are appended only when they are not zero, giving either "hh:nn:ss" or
  // "hh:nn:ss.fff".
  if (p.millisecond == 0)
    std::snprintf(buffer, sizeof buffer, "%04d-%02d-%02d %02d:%02d:%02d", p.year, p.month, p.day, p.hour, p.minute,
                  p.second);
  else
    std::snprintf(buffer, sizeof buffer, "%04d-%02d-%02d %02d:%02d:%02d.%03d", p.year, p.month, p.day, p.hour,
                  p.minute, p.second, p.millisecond);
  return buffer;
}

// Copies quoted literals, comments and :: casts unchanged and replaces each :Name with the prefix
// and a 1-based number; names that repeat (case ignored) share a number. For example, with '$', "a
// = :Id OR b = :id OR c = :Name" becomes "a = $1 OR b = $1 OR c = $2" with names {Id, Name}.
TParsedSql ParseNamedParameters(std::string_view sql, char placeholder_prefix) {
  TParsedSql out;
  out.text.reserve(sql.size());
  std::size_t i = 0;
  // Copies up to and including the terminator; a comment that is never closed runs to the end of
  // the text.
  const auto copy_until = [&](std::string_view terminator) {
    std::size_t end = sql.find(terminator, i);
    end = end == std::string_view::npos ? sql.size() : end + terminator.size();
    out.text.append(sql.substr(i, end - i));
    i = end;
  };
  while (i < sql.size()) {
    char c = sql[i];
    if (c == '\'' || c == '"') {
      // A quoted literal or identifier; a doubled quote stays inside it.
      std::size_t end = i + 1;
      while (end < sql.size()) {
        if (sql[end] == c) {
          // A doubled quote, as in 'it''s', keeps the literal open.
          if (end + 1 < sql.size() && sql[end + 1] == c) {
            end += 2;
            continue;
          }
          break;
        }
        ++end;
      }
      // An unclosed literal is copied to the end of the text.
      end = std::min(end + 1, sql.size());
      out.text.append(sql.substr(i, end - i));
      i = end;
    } else if (c == '-' && i + 1 < sql.size() && sql[i + 1] == '-') {
      copy_until("\n");
    } else if (c == '/' && i + 1 < sql.size() && sql[i + 1] == '*') {
      copy_until("*/");
    } else if (c == ':' && i + 1 < sql.size() && sql[i + 1] == ':') {
      out.text.append("::");
      i += 2;
    } else if (c == ':' && i + 1 < sql.size() && IsNameStart(sql[i + 1])) {
      std::size_t end = i + 1;
      while (end < sql.size() && IsNameChar(sql[end])) ++end;
      std::string_view name = sql.substr(i + 1, end - i - 1);
      std::size_t number = 0;
      while (number < out.names.size() && !EqualNoCase(out.names[number], name)) ++number;
      if (number == out.names.size()) out.names.emplace_back(name);
      out.text.push_back(placeholder_prefix);
      out.text.append(std::to_string(number + 1));
      i = end;
    } else {
      out.text.push_back(c);
      ++i;
    }
  }
  return out;
}

// Reads "key=value" items separated by ';' from left to right and returns the first whose key
// matches with case ignored, or nullopt. For example, "Provider=SQLite; Data Source = x.db" with
// the key "data source" gives "x.db".
std::optional<std::string> ConnectionStringItem(std::string_view connection_string, std::string_view key) {
  std::size_t i = 0;
  while (i < connection_string.size()) {
    std::size_t equals = connection_string.find('=', i);
    std::size_t semicolon = connection_string.find(';', i);
    if (equals == std::string_view::npos) break;
    // Text before a ';' that has no '=' in it is skipped as a whole.
    if (semicolon != std::string_view::npos && semicolon < equals) {
      i = semicolon + 1;  // an item without "=": skipped
      continue;
    }
    std::string_view item_key = Trim(connection_string.substr(i, equals - i));
    std::size_t v = equals + 1;
    while (v < connection_string.size() && connection_string[v] == ' ') ++v;
    std::string value;
    std::size_t next;
    if (v < connection_string.size() && (connection_string[v] == '"' || connection_string[v] == '\'')) {
      // A quoted value may hold ";"; a doubled quote stands for one.
      char quote = connection_string[v];
      std::size_t k = v + 1;
      while (k < connection_string.size()) {
        if (connection_string[k] == quote) {
          if (k + 1 < connection_string.size() && connection_string[k + 1] == quote) {
            value.push_back(quote);
            k += 2;
            continue;
          }
          break;
        }
        value.push_back(connection_string[k++]);
      }
      // Anything between the closing quote and the next ';' is ignored.
      next = connection_string.find(';', k);
    } else {
      next = connection_string.find(';', v);
      // An unquoted value runs to the next ';' or to the end of the text and is trimmed.
      value = std::string(Trim(connection_string.substr(v, next == std::string_view::npos ? std::string_view::npos
                                                                                           : next - v)));
    }
    if (EqualNoCase(item_key, key)) return value;
    if (next == std::string_view::npos) break;
    i = next + 1;
  }
  return std::nullopt;
}

// Returns kDatabase for failures of the file, server, connection, resources or permissions, and
// kRecord for every other failure.
TDatabaseFault ClassifyDatabaseFailure(TBackendKind backend, int sqlite_result, std::string_view sqlstate) {
  if (backend == TBackendKind::kSQLite) {
    switch (sqlite_result & 0xFF) {  // an extended code carries its primary code in the low byte
      case SQLITE_FULL:
      case SQLITE_READONLY:
      case SQLITE_IOERR:
      case SQLITE_CANTOPEN:
      case SQLITE_BUSY:
      case SQLITE_LOCKED:
      case SQLITE_NOMEM:
      case SQLITE_CORRUPT:
      case SQLITE_NOTADB:
      case SQLITE_PERM:
      case SQLITE_AUTH:
      case SQLITE_NOLFS:
      case SQLITE_PROTOCOL:
      case SQLITE_INTERRUPT:  // the statement's deadline
      case SQLITE_ABORT:      // a rollback elsewhere ended the statement
        return TDatabaseFault::kDatabase;
      default:
        return TDatabaseFault::kRecord;
    }
  }
  // A missing SQLSTATE, or one that is not five characters long, counts as a record fault.
  if (sqlstate.size() != 5) return TDatabaseFault::kRecord;
  static constexpr std::array<std::string_view, 11> kDatabaseClasses = {
      "08",  // connection exception
      "25",  // invalid transaction state, 25006 read-only transaction (a stand-by after fail-over)
      "28",  // invalid authorization
      "3D",  // invalid catalog (the database is gone)
      "40",  // transaction rollback: serialization failure, deadlock
      "53",  // insufficient resources: disk full, out of memory, too many connections
      "55",  // object not in prerequisite state: lock not available
      "57",  // operator intervention: shutdown, cancelled statement
      "58",  // system error: I/O
      "F0",  // configuration file error
      "XX",  // internal error, data corrupted
  };
  // The rest of class 42 falls through to kRecord; only this code of the class counts as a
  // database fault.
  if (sqlstate == "42501") return TDatabaseFault::kDatabase;  // insufficient privilege: a revoked grant
  const std::string_view sqlclass = sqlstate.substr(0, 2);
  for (std::string_view c : kDatabaseClasses)
    if (EqualNoCase(c, sqlclass)) return TDatabaseFault::kDatabase;
  return TDatabaseFault::kRecord;
}

// Provider is compared with case ignored. SQLite takes only the Data Source file, while PostgreSQL
// receives the whole connection string.
std::unique_ptr<TSqlConnection> OpenSqlConnection(std::string_view connection_string,
                                                  const TConnectOptions& options) {
  std::string provider = ConnectionStringItem(connection_string, "Provider").value_or("");
  if (EqualNoCase(provider, "SQLite")) {
    std::string file = ConnectionStringItem(connection_string, "Data Source").value_or("");
    if (file.empty()) throw TDatabaseError("The connection string names no Data Source", TDatabaseFault::kDatabase);
    return OpenSqliteConnection(file, options);
  }
  if (EqualNoCase(provider, "PostgreSQL")) return OpenPostgresConnection(connection_string, options);
  throw TDatabaseError("The provider \"" + provider +
                       "\" is not available on this system; use Provider=SQLite or Provider=PostgreSQL",
                       TDatabaseFault::kDatabase);
}

// ---------------------------------------------------------------------------

TQuery::TQuery(std::shared_ptr<TSqlConnection> connection, bool read_only)
    : connection_(std::move(connection)), read_only_(read_only) {}

// Close runs first. Values are carried over by name from the previous text before the members are
// replaced, and new names start default-constructed. For example, going from :Id to :Id and :Name
// keeps the value of Id.
void TQuery::SetSql(std::string text) {
  Close();
  TParsedSql parsed = ParseNamedParameters(text, connection_->PlaceholderPrefix());
  std::vector<TSqlValue> params(parsed.names.size());
  for (std::size_t i = 0; i < parsed.names.size(); ++i)
    for (std::size_t k = 0; k < parsed_.names.size(); ++k)
      if (EqualNoCase(parsed.names[i], parsed_.names[k])) params[i] = params_[k];
  sql_ = std::move(text);
  parsed_ = std::move(parsed);
  params_ = std::move(params);
}

void TQuery::ClearSql() {
  Close();
  sql_.clear();
  parsed_ = {};
  params_.clear();
}

// Returns false, and drops the value, when the text has no parameter of that name.
bool TQuery::SetParam(std::string_view name, TSqlValue value) {
  // Names are unique in parsed_ (case ignored), so there is at most one slot.
  for (std::size_t i = 0; i < parsed_.names.size(); ++i)
    if (EqualNoCase(parsed_.names[i], name)) {
      params_[i] = std::move(value);
      return true;
    }
  return false;
}

// Any rows the statement returns are discarded; only the count of affected rows is returned.
std::int64_t TQuery::ExecSql() {
  Close();
  if (sql_.empty()) throw TDatabaseError("The query has no SQL text");
  TSqlResult result = connection_->Execute(parsed_, params_);
  return result.rows_affected;
}

// The whole result is held in memory; row_ starts at the first row.
void TQuery::Open() {
  Close();
  if (sql_.empty()) throw TDatabaseError("The query has no SQL text");
  result_ = connection_->Execute(parsed_, params_);
  row_ = 0;
  open_ = true;
}

// An empty result is at Eof right after Open, and so is a closed query.
bool TQuery::Eof() const { return !open_ || row_ >= result_.rows.size(); }

void TQuery::Next() {
  if (!Eof()) ++row_;
}

// Empties the buffered result, so HasField finds no column afterwards.
void TQuery::Close() {
  open_ = false;
  result_ = {};
  row_ = 0;
}

bool TQuery::HasField(std::string_view column) const {
  for (const auto& c : result_.columns)
    if (EqualNoCase(c, column)) return true;
  return false;
}

// The column is looked up by name on every call; FieldIndex throws for an unknown name.
const TSqlValue& TQuery::Field(std::string_view column) const {
  if (Eof()) throw TDatabaseError("No current record to read " + std::string(column) + " from");
  return result_.rows[row_][FieldIndex(column)];
}

std::size_t TQuery::FieldIndex(std::string_view column) const {
  for (std::size_t i = 0; i < result_.columns.size(); ++i)
    if (EqualNoCase(result_.columns[i], column)) return i;
  throw TDatabaseError("The result has no column " + std::string(column));
}

const TSqlValue& TQuery::FieldAt(std::size_t index) const {
  if (Eof()) throw TDatabaseError("No current record to read column " + std::to_string(index) + " from");
  if (index >= result_.columns.size()) throw TDatabaseError("The result has no column " + std::to_string(index));
  return result_.rows[row_][index];
}

// ---------------------------------------------------------------------------

std::string ToValidUtf8(std::string_view text) {
  // Valid sequences are copied as they are. Any other byte is read as the code point of the same
  // value and re-encoded in two bytes: a lone E9 becomes C3 A9. The output is therefore always
  // valid, and running it again changes nothing.
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size();) {
    std::size_t length = Utf8SequenceLength(text, i);
    if (length > 0) {
      out.append(text.substr(i, length));
      i += length;
    } else {
      unsigned char c = static_cast<unsigned char>(text[i++]);
      out.push_back(static_cast<char>(0xC0 | (c >> 6)));
      out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
    }
  }
  return out;
}

// Each invalid byte counts as one character, so the loop always moves forward and never cuts
// inside a valid sequence. For "aé", with é as C3 A9, keeping 1 gives "a" and keeping 5 gives the
// whole text.
std::string CutToCharacters(std::string_view text, std::size_t characters) {
  std::size_t i = 0;
  for (std::size_t n = 0; n < characters && i < text.size(); ++n) i += std::max<std::size_t>(1, Utf8SequenceLength(text, i));
  return std::string(text.substr(0, i));
}

// Uses the same character rule as CutToCharacters, so cutting to CharacterCount(text) returns the
// whole text.
std::size_t CharacterCount(std::string_view text) {
  std::size_t n = 0;
  for (std::size_t i = 0; i < text.size(); ++n) i += std::max<std::size_t>(1, Utf8SequenceLength(text, i));
  return n;
}

}  // namespace telvar
