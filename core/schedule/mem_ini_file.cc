/*
 * Holds an INI text in memory as an ordered list of sections, each an ordered list of key/value
 * entries. SetText parses text into that list, GetText renders it back, and the Read and Write
 * methods find a section and then an entry by case-insensitive name. Writes pass names and values
 * through SingleLine, so no rendered value can add lines, and a parse of GetText gives back the
 * same sections and entries. Numeric and boolean reads all go through ParseIniInteger.
 */
#include "core/schedule/mem_ini_file.h"

#include <charconv>
#include <climits>

namespace telvar {
namespace {

// Folds only ASCII capitals; other bytes, including UTF-8 sequences, compare exactly.
char Lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

// Only blanks and tabs are trimmed; the CR of a CR LF line end has already become a blank by the
// time a line reaches here.
std::string_view Trim(std::string_view text) {
  while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
  while (!text.empty() && (text.back() == ' ' || text.back() == '\t')) text.remove_suffix(1);
  return text;
}

// Names and values are single lines: a line break or NUL would let a written
// value open sections or keys of its own when the text is read again.
std::string SingleLine(std::string_view text, bool is_key) {
  // Works on a copy, so the caller's text is never changed.
  std::string out(text);
  for (char& c : out) {
    if (c == '\r' || c == '\n' || c == '\0') c = ' ';
    if (is_key && c == '=') c = '_';
  }
  // Keys are trimmed so that a written key matches what a parse of the rendered "key=value" line
  // would give.
  if (is_key) return std::string(Trim(out));
  return out;
}

std::string SectionName(std::string_view text) {
  // A section name cannot carry the brackets' line structure either.
  return std::string(Trim(SingleLine(text, false)));
}

}  // namespace

// Unequal lengths fail at once; "Name" and "NAME" match, "Name" and "Name " do not.
bool SameIniName(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i)
    if (Lower(a[i]) != Lower(b[i])) return false;
  return true;
}

// Worked case: " -$1F " trims to "-$1F", the sign sets negative, "$" picks base 16, from_chars
// reads "1F" as 31 and the result is -31.
std::optional<int> ParseIniInteger(std::string_view text) {
  text = Trim(text);
  bool negative = false;
  if (!text.empty() && (text.front() == '-' || text.front() == '+')) {
    negative = text.front() == '-';
    text.remove_prefix(1);
  }
  int base = 10;
  // A lone "$" skips this branch and then fails in from_chars as a non-number.
  if (text.size() > 1 && text.front() == '$') {
    base = 16;
    text.remove_prefix(1);
  } else if (text.size() > 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X')) {
    base = 16;
    text.remove_prefix(2);
  }
  // from_chars itself accepts a leading "-", so a second sign ("--5", "-0x-5") must be refused
  // here.
  if (text.empty() || text.front() == '-' || text.front() == '+') return std::nullopt;
  long long value = 0;
  auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value, base);
  // All of the text must be consumed: "12abc" gives nothing rather than 12.
  if (error != std::errc() || end != text.data() + text.size()) return std::nullopt;
  if (negative) value = -value;
  // The range check runs after negation, so "-2147483648" still fits in an int.
  if (value < INT_MIN || value > INT_MAX) return std::nullopt;
  return static_cast<int>(value);
}

// A key present more than once in a section reads as its first entry.
const std::string* TMemIniFile::Section::Find(std::string_view key) const {
  for (const Entry& entry : entries)
    if (SameIniName(entry.key, key)) return &entry.value;
  return nullptr;
}

void TMemIniFile::SetText(std::string_view text) {
  sections_.clear();
  Section* current = nullptr;
  while (!text.empty()) {
    // The last line may lack a final LF; find then gives npos and substr takes the rest.
    std::size_t end = text.find('\n');
    std::string_view line = text.substr(0, end);
    text = end == std::string_view::npos ? std::string_view() : text.substr(end + 1);
    // A stray CR or NUL counts as a blank, as it does in a written value.
    const std::string cleaned = SingleLine(line, false);
    line = Trim(cleaned);
    // Comment and blank lines are dropped and not kept, so a later GetText does not render them.
    if (line.empty() || line.front() == ';' || line.front() == '#') continue;
    // Every header gets its own section, duplicates included; only the first of a name is reached
    // by FindSection.
    if (line.front() == '[' && line.back() == ']' && line.size() >= 2) {
      sections_.push_back(Section{std::string(Trim(line.substr(1, line.size() - 2))), {}});
      // current is set again after each push_back, so a reallocation of sections_ never leaves it
      // pointing at freed memory.
      current = &sections_.back();
      continue;
    }
    // Value lines before the first header have no section to go into.
    if (current == nullptr) continue;
    // The first "=" splits the line: "a=b=c" gives key "a" and value "b=c".
    std::size_t equals = line.find('=');
    if (equals == std::string_view::npos) continue;
    std::string key(Trim(line.substr(0, equals)));
    if (key.empty()) continue;
    current->entries.push_back(Entry{std::move(key), std::string(Trim(line.substr(equals + 1)))});
  }
}

// No escaping is needed, because every entry came from SetText or WriteString and so is a single
// line.
std::string TMemIniFile::GetText() const {
  std::string out;
  for (const Section& section : sections_) {
    out += '[';
    out += section.name;
    out += "]\n";
    for (const Entry& entry : section.entries) {
      out += entry.key;
      out += '=';
      out += entry.value;
      out += '\n';
    }
    out += '\n';
  }
  return out;
}

std::vector<std::string> TMemIniFile::ReadSections() const {
  std::vector<std::string> names;
  names.reserve(sections_.size());
  for (const Section& section : sections_) names.push_back(section.name);
  return names;
}

std::vector<std::string> TMemIniFile::ReadSection(std::string_view section) const {
  std::vector<std::string> keys;
  if (const Section* found = FindSection(section))
    for (const Entry& entry : found->entries) keys.push_back(entry.key);
  return keys;
}

// Linear search returning the first section of that name.
TMemIniFile::Section* TMemIniFile::FindSection(std::string_view section) {
  for (Section& s : sections_)
    if (SameIniName(s.name, section)) return &s;
  return nullptr;
}

const TMemIniFile::Section* TMemIniFile::FindSection(std::string_view section) const {
  for (const Section& s : sections_)
    if (SameIniName(s.name, section)) return &s;
  return nullptr;
}

bool TMemIniFile::SectionExists(std::string_view section) const { return FindSection(section) != nullptr; }

bool TMemIniFile::ValueExists(std::string_view section, std::string_view key) const {
  const Section* found = FindSection(section);
  return found != nullptr && found->Find(key) != nullptr;
}

std::string TMemIniFile::ReadString(std::string_view section, std::string_view key,
                                    std::string_view default_value) const {
  const Section* found = FindSection(section);
  const std::string* value = found ? found->Find(key) : nullptr;
  return value ? *value : std::string(default_value);
}

// A key present with unparsable text also gives the default, not zero.
int TMemIniFile::ReadInteger(std::string_view section, std::string_view key, int default_value) const {
  const Section* found = FindSection(section);
  const std::string* value = found ? found->Find(key) : nullptr;
  if (!value) return default_value;
  return ParseIniInteger(*value).value_or(default_value);
}

// The default passes through as 1 or 0, so a missing key reads back as default_value.
bool TMemIniFile::ReadBool(std::string_view section, std::string_view key, bool default_value) const {
  return ReadInteger(section, key, default_value ? 1 : 0) != 0;
}

void TMemIniFile::WriteString(std::string_view section, std::string_view key, std::string_view value) {
  // The section name is cleaned before the search, so " Foo " finds an existing "Foo".
  std::string section_name = SectionName(section);
  std::string key_name = SingleLine(key, true);
  Section* target = FindSection(section_name);
  if (!target) {
    sections_.push_back(Section{section_name, {}});
    target = &sections_.back();
  }
  // Stored trimmed, as a read of the rendered text would give it back.
  std::string stored(Trim(SingleLine(value, false)));
  for (Entry& entry : target->entries) {
    // An existing key keeps its first spelling; only the value is replaced.
    if (SameIniName(entry.key, key_name)) {
      entry.value = std::move(stored);
      return;
    }
  }
  target->entries.push_back(Entry{std::move(key_name), std::move(stored)});
}

// The long long may exceed the int range; ReadInteger then returns its default for it.
void TMemIniFile::WriteInteger(std::string_view section, std::string_view key, long long value) {
  WriteString(section, key, std::to_string(value));
}

void TMemIniFile::WriteBool(std::string_view section, std::string_view key, bool value) {
  WriteString(section, key, value ? "1" : "0");
}

void TMemIniFile::EraseSection(std::string_view section) {
  // Removes every section of that name, duplicates included.
  std::erase_if(sections_, [&](const Section& s) { return SameIniName(s.name, section); });
}

void TMemIniFile::DeleteKey(std::string_view section, std::string_view key) {
  // Only the first section of that name is searched, but every entry with the key in it is
  // removed.
  if (Section* found = FindSection(section))
    std::erase_if(found->entries, [&](const Entry& e) { return SameIniName(e.key, key); });
}

}  // namespace telvar
