/*
 * Names configuration objects, their attributes and their numbered lists as keys in a
 * ConfigValueStore, and reads and writes those keys. Small helpers build key names and turn stored
 * text into numbers, booleans and line blobs. The list functions rest on them: ReadListEntries
 * walks entry keys 1 to the count, NewListEntry advances both the count and the last-ID counter
 * before it stores the new entry, and DeleteListEntry keeps the list dense and then calls
 * DeleteObjectKeys. Nothing is cached; every call goes straight to the store it is given.
 */
#include "core/config/key_scheme.h"

#include <algorithm>
#include <cctype>
#include <charconv>
#include <climits>

namespace telvar {

namespace {

// Goes through unsigned char because std::tolower is undefined for negative char values other than
// EOF.
unsigned char Lower(char c) { return static_cast<unsigned char>(std::tolower(static_cast<unsigned char>(c))); }

// A text shorter than the prefix fails on the size test before any characters are compared.
bool StartsWithIgnoringCase(std::string_view text, std::string_view prefix) {
  return text.size() >= prefix.size() && EqualsIgnoringCase(text.substr(0, prefix.size()), prefix);
}

}  // namespace

bool EqualsIgnoringCase(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    if (Lower(a[i]) != Lower(b[i])) return false;
  }
  return true;
}

bool LessIgnoringCase(std::string_view a, std::string_view b) {
  // Orders by lowered characters, so "abc" sorts before "ABD", and a text sorts before any longer
  // text that starts with it in any case.
  return std::lexicographical_compare(a.begin(), a.end(), b.begin(), b.end(),
                                      [](char x, char y) { return Lower(x) < Lower(y); });
}

std::string ObjectKey(std::string_view id, std::string_view attribute) {
  if (id.empty()) return std::string(attribute);
  std::string key;
  key.reserve(id.size() + 1 + attribute.size());
  key.append(id).append(".").append(attribute);
  return key;
}

std::string NumberedKey(std::string_view base, long long number) {
  return std::string(base) + std::to_string(number);
}

std::optional<int> ParseConfigInteger(std::string_view text) {
  // std::from_chars does not accept a leading '+', so one is stripped here. "++5" still fails, and
  // a lone "+" becomes empty and gives nothing.
  if (!text.empty() && text.front() == '+') text.remove_prefix(1);
  if (text.empty()) return std::nullopt;
  long long value = 0;
  // Parsing into long long leaves the int range to the explicit check below, so "2147483648"
  // parses here and is then refused there.
  auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  // Trailing characters spoil the whole text: "12a" and "1.5" give nothing, not 12 or 1.
  if (error != std::errc() || end != text.data() + text.size()) return std::nullopt;
  if (value < INT_MIN || value > INT_MAX) return std::nullopt;
  return static_cast<int>(value);
}

int IdNumber(std::string_view id) {
  if (id.size() < 2) return 0;
  // Only the first character is dropped, so a composite ID such as "L1/L2" is not a number and
  // gives 0.
  return ParseConfigInteger(id.substr(1)).value_or(0);
}

std::string ReadText(const ConfigValueStore& store, std::string_view key) {
  std::string value;
  // The value starts empty and the result code is not checked.
  store.GetValue(key, value);
  return value;
}

int ReadInteger(const ConfigValueStore& store, std::string_view key, int fallback) {
  std::string value;
  // Any result other than kResultDone falls back, not only a missing key. A stored "abc" or an
  // out-of-range number falls back too.
  if (store.GetValue(key, value) != kResultDone) return fallback;
  return ParseConfigInteger(value).value_or(fallback);
}

bool ReadBool(const ConfigValueStore& store, std::string_view key, bool fallback) {
  // The fallback goes in as 1 or 0 and passes the same != 0 test, so a stored "-3" reads as true.
  return ReadInteger(store, key, fallback ? 1 : 0) != 0;
}

void WriteBool(ConfigValueStore& store, std::string_view key, bool value) { store.SetValue(key, value ? "1" : "0"); }

void WriteInteger(ConfigValueStore& store, std::string_view key, long long value) {
  store.SetValue(key, std::to_string(value));
}

std::vector<std::string> SplitLines(std::string_view text) {
  std::vector<std::string> lines;
  size_t start = 0;
  // A trailing break adds no empty last line, because the loop stops once start reaches the end:
  // "a\n" gives one line and "" gives none.
  while (start < text.size()) {
    // Each CR or LF ends a line. A CR directly followed by LF is taken as one break below, while
    // LF followed by CR gives an extra empty line.
    size_t end = text.find_first_of("\r\n", start);
    if (end == std::string_view::npos) {
      lines.emplace_back(text.substr(start));
      break;
    }
    lines.emplace_back(text.substr(start, end - start));
    start = end + 1;
    if (text[end] == '\r' && start < text.size() && text[start] == '\n') ++start;
  }
  return lines;
}

std::string JoinLines(const std::vector<std::string>& lines) {
  std::string text;
  for (size_t i = 0; i < lines.size(); ++i) {
    // Lines are joined with LF only, so a text written with CR LF comes back with LF after
    // WriteDocument and ReadDocument.
    if (i > 0) text += '\n';
    text += lines[i];
  }
  return text;
}

std::string ReadDocument(const ConfigValueStore& store, std::string_view name) {
  std::vector<std::string> lines;
  store.GetBlob(name, lines);
  return JoinLines(lines);
}

void WriteDocument(ConfigValueStore& store, std::string_view name, std::string_view text) {
  store.SetBlob(name, SplitLines(text));
}

ConfigList ConfigList::Of(std::string_view owner_id, std::string_view word) {
  std::string base(word);
  // Owner "L1" and word "Lev" give "L1.LevCnt", "L1.LevID" and "L1.LevLastID"; an empty owner
  // gives "LevCnt", "LevID" and "LevLastID".
  return ConfigList{ObjectKey(owner_id, base + "Cnt"), ObjectKey(owner_id, base + "ID"),
                    ObjectKey(owner_id, base + "LastID")};
}

std::vector<std::string> ReadListEntries(const ConfigValueStore& store, const ConfigList& list) {
  std::vector<std::string> entries;
  int count = ReadInteger(store, list.count_key, 0);
  // Entries are read by position, so a gap in the stored numbering shows up as an empty string and
  // is not skipped.
  for (int n = 1; n <= count; ++n) entries.push_back(ReadText(store, NumberedKey(list.entry_base, n)));
  return entries;
}

std::string NewListEntry(ConfigValueStore& store, const ConfigList& list, std::string_view prefix) {
  // A negative stored count counts as 0. The count and the last ID advance separately: count 2
  // with last ID 5 stores prefix + "6" at position 3.
  int count = std::max(ReadInteger(store, list.count_key, 0), 0) + 1;
  // Widened before adding one, so a stored last ID of INT_MAX gives INT_MAX + 1 without
  // overflowing int.
  long long number = static_cast<long long>(std::max(ReadInteger(store, list.last_key, 0), 0)) + 1;
  WriteInteger(store, list.count_key, count);
  WriteInteger(store, list.last_key, number);
  std::string id = std::string(prefix) + std::to_string(number);
  store.SetValue(NumberedKey(list.entry_base, count), id);
  return id;
}

int DeleteListEntry(ConfigValueStore& store, const ConfigList& list, std::string_view id) {
  if (id.empty()) return kResultNotFound;
  int count = ReadInteger(store, list.count_key, 0);
  int found = 0;
  // The search stops at the first case-insensitive match, so a later duplicate of the same ID
  // stays in the list.
  for (int n = 1; n <= count && found == 0; ++n) {
    if (EqualsIgnoringCase(ReadText(store, NumberedKey(list.entry_base, n)), id)) found = n;
  }
  if (found == 0) return kResultNotFound;
  // The keys carry the ID as the list stores it.
  std::string stored_id = ReadText(store, NumberedKey(list.entry_base, found));
  store.DeleteValue(NumberedKey(list.entry_base, found));
  // The last entry fills the gap. With count 4 and a match at 2, entry 4 moves to key 2 and key 4
  // goes; a match already at the last position just loses its key.
  if (found < count) {
    std::string last = ReadText(store, NumberedKey(list.entry_base, count));
    store.DeleteValue(NumberedKey(list.entry_base, count));
    store.SetValue(NumberedKey(list.entry_base, found), last);
  }
  WriteInteger(store, list.count_key, count - 1);
  DeleteObjectKeys(store, stored_id);
  return kResultDone;
}

void DeleteObjectKeys(ConfigValueStore& store, std::string_view id) {
  if (id.empty()) return;
  // Listed without a prefix so that keys written in another letter case go too.
  std::vector<std::string> doomed;
  for (const std::string& line : store.ListValues("")) {
    // The key is the text before the first '=', or the whole line when it has none.
    std::string_view key = std::string_view(line).substr(0, line.find('='));
    if (!StartsWithIgnoringCase(key, id)) continue;
    std::string_view rest = key.substr(id.size());
    // A digit right after the ID means another object with a longer number, such as "D12" after
    // "D1". An empty rest or a rest starting with "." or "/" belongs to this object or lies below
    // it.
    if (!rest.empty() && std::isdigit(static_cast<unsigned char>(rest.front()))) continue;
    doomed.emplace_back(key);
  }
  for (const std::string& key : doomed) store.DeleteValue(key);
  // The exact key, and per the store interface its blob, goes even when the listing did not show
  // it.
  store.DeleteValue(id);
}

}  // namespace telvar
