/*
 * Converts the configuration's value and blob rows to and from a line-based text form, and copies
 * them wholesale to and from the TELVARPROPERTIESA and TELVARPROPERTIESB tables.
 * FormatConfigurationText sorts rows by name ignoring case and escapes anything an editor could
 * alter. ParseConfigurationText reverses that, checking every line and throwing
 * TConfigurationFormatError with the line's number. Blob bytes are split at CRLF into "|" lines,
 * with a trailing piece that has no CRLF written as one "+" line. The database writers run inside
 * one transaction and roll back on any exception before rethrowing.
 */
#include "core/database/config_file.h"

#include <algorithm>
#include <cctype>

namespace telvar {
namespace {

std::string Upper(std::string_view s) {
  std::string out(s);
  for (char& c : out) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return out;
}

// Writes one byte as \xHH with uppercase digits, the form Unescape reads back.
void AppendHex(std::string& out, unsigned char c) {
  static constexpr char kDigits[] = "0123456789ABCDEF";
  out += "\\x";
  out.push_back(kDigits[c >> 4]);
  out.push_back(kDigits[c & 15]);
}

// kKeep leaves spaces alone, kAll escapes every space, and kAtEnds escapes only a space in the
// first or last position.
enum class Blanks { kKeep, kAll, kAtEnds };

// Valid UTF-8 stays readable; everything that a text editor or a diff could
// change or hide is escaped.
std::string Escape(std::string_view bytes, Blanks blanks) {
  std::string out;
  std::size_t i = 0;
  while (i < bytes.size()) {
    unsigned char c = static_cast<unsigned char>(bytes[i]);
    if (c >= 0x80) {
      // The lead byte sets the expected length, e.g. 0xE2 expects 3 bytes. A stray continuation
      // byte in 0x80..0xBF gets 1, so it is always hex-escaped.
      std::size_t expect = c >= 0xF0 ? 4 : c >= 0xE0 ? 3 : c >= 0xC0 ? 2 : 1;
      std::string_view piece = bytes.substr(i, expect);
      // A sequence is copied only when complete and unchanged by ToValidUtf8. Otherwise only the
      // lead byte is escaped, and the following bytes are examined one by one.
      if (expect > 1 && piece.size() == expect && ToValidUtf8(piece) == piece) {
        out.append(piece);
        i += expect;
        continue;
      }
      AppendHex(out, c);
      ++i;
      continue;
    }
    // at_end holds at index 0 and at the last index, so with kAtEnds " a b " becomes \x20a b\x20.
    const bool at_end = i == 0 || i + 1 == bytes.size();
    // Control bytes and DEL are always escaped, so a raw CR or LF never splits a row across lines.
    if (c < 0x20 || c == 0x7F || (c == ' ' && (blanks == Blanks::kAll || (blanks == Blanks::kAtEnds && at_end))))
      AppendHex(out, c);
    else if (c == '\\')
      out += "\\\\";
    else
      out.push_back(static_cast<char>(c));
    ++i;
  }
  return out;
}

int HexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

std::string Unescape(std::string_view text, int line) {
  std::string out;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] != '\\') {
      out.push_back(text[i]);
      continue;
    }
    if (i + 1 < text.size() && text[i + 1] == '\\') {
      out.push_back('\\');
      ++i;
    } else if (i + 3 < text.size() && text[i + 1] == 'x' && HexDigit(text[i + 2]) >= 0 &&
               HexDigit(text[i + 3]) >= 0) {
      out.push_back(static_cast<char>(HexDigit(text[i + 2]) * 16 + HexDigit(text[i + 3])));
      i += 3;
    } else {
      throw TConfigurationFormatError(line, "a backslash must be followed by \\ or xHH");
    }
  }
  return out;
}

// Rejects empty, overlong, non-normalised and repeated names. Repeats are compared in upper case,
// so Key and KEY collide, and seen grows across calls for one kind of name.
void CheckKey(const std::string& key, int line, std::vector<std::string>& seen, const char* what) {
  if (key.empty()) throw TConfigurationFormatError(line, std::string("the ") + what + " has no name");
  if (CharacterCount(key) > kMaxKeyLength)
    throw TConfigurationFormatError(line, std::string("the ") + what + " name is longer than " +
                                              std::to_string(kMaxKeyLength) + " characters");
  if (NormaliseKey(key) != key)
    throw TConfigurationFormatError(line, std::string("the ") + what + " name holds blanks or control characters");
  std::string upper = Upper(key);
  if (std::find(seen.begin(), seen.end(), upper) != seen.end())
    throw TConfigurationFormatError(line, std::string("the ") + what + " " + key + " is given twice");
  seen.push_back(std::move(upper));
}

template <typename Rows>
void SortByName(Rows& rows) {
  std::sort(rows.begin(), rows.end(), [](const auto& a, const auto& b) {
    std::string ua = Upper(a.first), ub = Upper(b.first);
    return ua != ub ? ua < ub : a.first < b.first;
  });
}

}  // namespace

std::string FormatConfigurationText(const TConfigurationRows& input) {
  // Works on a copy so the caller's rows keep their order.
  TConfigurationRows rows = input;
  SortByName(rows.values);
  SortByName(rows.blobs);
  std::string out = "# qarnTelvar configuration\n";
  for (const auto& [key, value] : rows.values) {
    out += "value " + Escape(key, Blanks::kAll);
    // An empty value writes just the key, which the parser reads back as an empty string.
    if (!value.empty()) out += " " + Escape(value, Blanks::kAtEnds);
    out += "\n";
  }
  for (const auto& [name, bytes] : rows.blobs) {
    out += "blob " + Escape(name, Blanks::kAll) + "\n";
    std::size_t start = 0;
    for (;;) {
      // Each CRLF-ended piece becomes a "|" line, and an empty piece a bare "|". For example
      // "a\r\n\r\nb" gives "| a", "|" and then "+ b".
      std::size_t end = bytes.find("\r\n", start);
      if (end == std::string::npos) break;
      std::string piece = Escape(std::string_view(bytes).substr(start, end - start), Blanks::kKeep);
      out += piece.empty() ? "|\n" : "| " + piece + "\n";
      start = end + 2;
    }
    // Bytes after the last CRLF go on one "+" line; a blob that is empty or ends in CRLF has none.
    if (start < bytes.size()) out += "+ " + Escape(std::string_view(bytes).substr(start), Blanks::kKeep) + "\n";
    out += "end\n";
  }
  return out;
}

TConfigurationRows ParseConfigurationText(std::string_view text) {
  TConfigurationRows rows;
  std::vector<std::string> value_keys, blob_names;
  // blob_closed_piece records that a "+" line was read, after which only "end" may follow.
  // blob_line keeps where the open blob began, for the missing-end error.
  bool in_blob = false, blob_closed_piece = false;
  int blob_line = 0;
  int number = 0;
  std::size_t start = 0;
  while (start < text.size()) {
    std::size_t end = text.find('\n', start);
    std::string_view line = text.substr(start, end == std::string_view::npos ? std::string_view::npos : end - start);
    start = end == std::string_view::npos ? text.size() : end + 1;
    ++number;
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);  // a file edited on Windows
    if (in_blob) {
      // The last blob row is the one opened by the latest "blob" line.
      std::string& bytes = rows.blobs.back().second;
      if (line == "end") {
        in_blob = false;
      } else if (blob_closed_piece) {
        throw TConfigurationFormatError(number, "only \"end\" may follow a \"+\" line");
      } else if (line == "|" || line.starts_with("| ")) {
        // Starting at min(2, size) lets a bare "|" stand for an empty piece, and the CRLF the
        // formatter split on is appended back.
        bytes += Unescape(line.substr(std::min<std::size_t>(2, line.size())), number);
        bytes += "\r\n";
      } else if (line == "+" || line.starts_with("+ ")) {
        bytes += Unescape(line.substr(std::min<std::size_t>(2, line.size())), number);
        blob_closed_piece = true;
      } else {
        throw TConfigurationFormatError(number, "a blob line must start with \"| \", \"+ \" or be \"end\"");
      }
      continue;
    }
    // Blank lines and # comments are skipped only outside a blob.
    if (line.empty() || line.front() == '#') continue;
    if (line.starts_with("value ")) {
      std::string_view rest = line.substr(6);
      // The first space separates key from value. The formatter escaped every space inside a key,
      // so any later space belongs to the value.
      std::size_t space = rest.find(' ');
      std::string key = Unescape(rest.substr(0, space), number);
      std::string value = space == std::string_view::npos ? std::string() : Unescape(rest.substr(space + 1), number);
      CheckKey(key, number, value_keys, "value");
      // Values must be valid UTF-8 and at most kMaxValueLength characters; blob bytes get no such
      // check.
      if (ToValidUtf8(value) != value) throw TConfigurationFormatError(number, "the value is not valid UTF-8");
      if (CharacterCount(value) > kMaxValueLength)
        throw TConfigurationFormatError(number, "the value is longer than " + std::to_string(kMaxValueLength) +
                                                    " characters");
      rows.values.emplace_back(std::move(key), std::move(value));
    } else if (line.starts_with("blob ")) {
      std::string name = Unescape(line.substr(5), number);
      CheckKey(name, number, blob_names, "blob");
      rows.blobs.emplace_back(std::move(name), std::string());
      in_blob = true;
      blob_closed_piece = false;
      blob_line = number;
    } else {
      throw TConfigurationFormatError(number, "expected \"value <key> <value>\" or \"blob <name>\"");
    }
  }
  if (in_blob) throw TConfigurationFormatError(blob_line, "the blob has no \"end\" line");
  return rows;
}

// Reads both tables in full, in whatever order the database returns, since the formatter sorts
// before writing.
TConfigurationRows ReadConfigurationRows(TDatabaseParams& database) {
  auto query = database.NewQuery(true);
  TConfigurationRows rows;
  query->SetSql("SELECT PropName, PropValue FROM TELVARPROPERTIESA");
  for (query->Open(); !query->Eof(); query->Next())
    rows.values.emplace_back(query->Field("PropName").AsString(), query->Field("PropValue").AsString());
  query->SetSql("SELECT FldName, FldBlob FROM TELVARPROPERTIESB");
  for (query->Open(); !query->Eof(); query->Next())
    rows.blobs.emplace_back(query->Field("FldName").AsString(), query->Field("FldBlob").AsString());
  TDatabaseParams::FreeQuery(query);
  return rows;
}

// Replaces the contents of both tables inside one transaction, so a failing statement leaves the
// previous rows in place.
void WriteConfigurationRows(TDatabaseParams& database, const TConfigurationRows& rows) {
  auto query = database.NewQuery(false);
  TSqlConnection* connection = database.Connection();
  connection->Begin();
  try {
    query->SetSql("DELETE FROM TELVARPROPERTIESA");
    query->ExecSql();
    query->SetSql("INSERT INTO TELVARPROPERTIESA (PropName,PropValue) VALUES(:PropName,:PropValue)");
    for (const auto& [key, value] : rows.values) {
      query->SetText("PropName", key);
      query->SetText("PropValue", value);
      query->ExecSql();
    }
    query->SetSql("DELETE FROM TELVARPROPERTIESB");
    query->ExecSql();
    query->SetSql("INSERT INTO TELVARPROPERTIESB (FldName,FldBlob) VALUES(:FldName,:FldBlob)");
    for (const auto& [name, bytes] : rows.blobs) {
      query->SetText("FldName", name);
      query->SetBlob("FldBlob", bytes);
      query->ExecSql();
    }
    connection->Commit();
  } catch (...) {
    connection->Rollback();
    throw;
  }
}

int StoreSingleValue(TDatabaseParams& database, std::string_view name, std::string_view value) {
  // The in-memory table decides what is kept, exactly as for every program.
  TDatabaseParams scratch("", "", "");
  // The scratch table holds only this one value, so its SetValue applies the usual normalisation
  // and limits.
  int result = scratch.SetValue(name, value);
  // When the value is refused, the reason is copied to the real database and nothing is written.
  if (result == kResultNotStored) {
    database.SetLastError(scratch.GetLastError());
    return result;
  }
  std::string key = NormaliseKey(name), stored;
  // When the scratch table keeps nothing under the key, matching rows are deleted and none is
  // inserted.
  bool keep = scratch.GetValue(key, stored) == kResultDone;
  auto query = database.NewQuery(false);
  TSqlConnection* connection = database.Connection();
  std::vector<std::string> same;
  connection->Begin();
  try {
    // Rows whose key differs only in letter case name the same value.
    query->SetSql("SELECT PropName FROM TELVARPROPERTIESA");
    for (query->Open(); !query->Eof(); query->Next()) {
      std::string existing = query->Field("PropName").AsString();
      // Existing names are normalised too, so stored names with stray blanks still match.
      if (Upper(NormaliseKey(existing)) == Upper(key)) same.push_back(existing);
    }
    query->SetSql("DELETE FROM TELVARPROPERTIESA WHERE PropName=:PropName");
    for (const auto& existing : same) {
      query->SetText("PropName", existing);
      query->ExecSql();
    }
    if (keep) {
      query->SetSql("INSERT INTO TELVARPROPERTIESA (PropName,PropValue) VALUES(:PropName,:PropValue)");
      query->SetText("PropName", key);
      query->SetText("PropValue", stored);
      query->ExecSql();
    }
    connection->Commit();
  } catch (...) {
    connection->Rollback();
    throw;
  }
  // kResultInserted only when no row matched before and one was written; replacing or deleting
  // gives kResultDone.
  return same.empty() && keep ? kResultInserted : kResultDone;
}

}  // namespace telvar
