#pragma once
// The key scheme of the configuration: how objects, their attributes and the
// numbered lists that hold them are named in the store of named values and
// named text blobs.
//
// - A per-object key is the object's ID, "." and the attribute ("R3.Name");
//   with an empty ID it is the attribute alone (the tree root's "LevCnt").
// - The object's properties document is a blob named by the ID itself.
// - A list is a count key ("RcpCnt"), entry keys numbered from 1 ("RcpID1")
//   and a last-ID counter ("RcpLastID"); numbers are never handed out twice.
//
// The functions here only read and write through a ConfigValueStore; they
// keep no state and are safe wherever the store they are given is.
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/database/database_params.h"  // the kResult... codes

namespace telvar {

// What the key scheme needs of a store: named values and named blobs with
// the result codes of TDatabaseParams (kResultDone, kResultNotFound, ...).
// Names compare without regard to case.
class ConfigValueStore {
 public:
  virtual ~ConfigValueStore() = default;
  virtual int GetValue(std::string_view name, std::string& value) const = 0;
  virtual int SetValue(std::string_view name, std::string_view value) = 0;
  // Removes the value and a blob of the same name.
  virtual void DeleteValue(std::string_view name) = 0;
  virtual int GetBlob(std::string_view name, std::vector<std::string>& lines) const = 0;
  virtual int SetBlob(std::string_view name, const std::vector<std::string>& lines) = 0;
  // "key=value" for every key that begins with `prefix` (case-sensitive).
  virtual std::vector<std::string> ListValues(std::string_view prefix) const = 0;
};

// "ID.attribute", or the attribute alone for an empty ID.
std::string ObjectKey(std::string_view id, std::string_view attribute);
// A numbered key: "RcpID" and 3 give "RcpID3".
std::string NumberedKey(std::string_view base, long long number);

// A whole decimal number with an optional sign; nothing for an empty text,
// other characters, or a value outside the int range.
std::optional<int> ParseConfigInteger(std::string_view text);

// The number of an ID: the text from its second character on read as a
// decimal number; 0 when the ID is shorter than two characters or that text
// is not a number ("R12" gives 12).
int IdNumber(std::string_view id);

// Typed reads. A missing value, or one that is not a number, gives the default.
std::string ReadText(const ConfigValueStore& store, std::string_view key);
int ReadInteger(const ConfigValueStore& store, std::string_view key, int fallback);
// True when the stored number is not 0.
bool ReadBool(const ConfigValueStore& store, std::string_view key, bool fallback);
// Writes "1" or "0".
void WriteBool(ConfigValueStore& store, std::string_view key, bool value);
void WriteInteger(ConfigValueStore& store, std::string_view key, long long value);

// A blob as one text (lines joined by "\n") and back (split at CR LF, CR or LF).
std::string ReadDocument(const ConfigValueStore& store, std::string_view name);
void WriteDocument(ConfigValueStore& store, std::string_view name, std::string_view text);
std::vector<std::string> SplitLines(std::string_view text);
std::string JoinLines(const std::vector<std::string>& lines);

// Names of one numbered list: "<owner.>Cnt key", "<owner.>ID key" n, "<owner.>LastID".
struct ConfigList {
  std::string count_key;   // "RcpCnt", "L1.LevCnt"
  std::string entry_base;  // "RcpID", "L1.LevID"
  std::string last_key;    // "RcpLastID", "L1.LevLastID"

  // The list named `word` ("Drv", "Rcp", "Lev", "LevRcp", "LevTag") of the
  // object `owner_id` (empty for the top-level lists and the tree root).
  static ConfigList Of(std::string_view owner_id, std::string_view word);
};

// The entry IDs from 1 to the stored count; a missing entry reads as "".
std::vector<std::string> ReadListEntries(const ConfigValueStore& store, const ConfigList& list);

// Hands out the next ID: count + 1 becomes the count, last ID + 1 becomes
// the last ID and the number; `prefix` + number is stored as the new last
// entry and returned.
std::string NewListEntry(ConfigValueStore& store, const ConfigList& list, std::string_view prefix);

// Removes `id` from the list keeping it dense: the last entry moves into the
// gap, the count drops by one, the last-ID counter stays. Then every key of
// the object goes (DeleteObjectKeys). 1 when the ID was in the list, 5 when
// not (nothing is touched then). An empty ID is never in a list: a missing
// entry reads as empty, and deleting "" would match every key of the store.
int DeleteListEntry(ConfigValueStore& store, const ConfigList& list, std::string_view id);

// Deletes every key that begins with `id` (ignoring case) where the rest does
// not begin with a digit, so "D1" takes "D1.Name" and "D1/L2.Name" but not
// "D12.Name"; then the key and blob named `id`. Does nothing for an empty ID.
void DeleteObjectKeys(ConfigValueStore& store, std::string_view id);

// Case-insensitive comparison of ASCII texts (the configuration's names).
bool EqualsIgnoringCase(std::string_view a, std::string_view b);
bool LessIgnoringCase(std::string_view a, std::string_view b);

}  // namespace telvar
