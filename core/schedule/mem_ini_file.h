#pragma once
// TMemIniFile: an INI document held in memory, the text type of the schedule
// texts that the configuration stores as blobs.
//
// Contract:
// - Sections and the keys of a section keep the order in which they were read
//   or first written. Section and key names compare without regard to ASCII
//   letter case; the spelling first seen is kept.
// - A section header may appear more than once in a text: the section list
//   shows each header, reads and writes go to the first section of that name,
//   EraseSection removes all of them. (So a schedule text with two sections of
//   one subject is seen as a duplicate, not silently merged.)
// - A read of a missing key gives the caller's default; a key present with an
//   empty value reads as empty.
// - Text form: "[name]" lines open sections, "key=value" lines inside a section
//   are values (name and value trimmed of blanks and tabs, the value is
//   everything after the first "="). Lines before the first section, lines
//   starting with ";" or "#", and lines without "=" are skipped. Line ends may
//   be LF or CR LF; any other CR or NUL reads as a blank. Rendering writes LF line ends and a blank line after each
//   section.
// - Written names and values never break the line structure: CR, LF and NUL
//   become blanks, "=" in a key becomes "_", so a value cannot add keys or
//   sections of its own when the text is read again.
// - Not thread-safe: one owner at a time. Copyable.
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace telvar {

// Case-insensitive comparison of ASCII names, as the INI names are compared.
bool SameIniName(std::string_view a, std::string_view b);

class TMemIniFile {
 public:
  struct Entry {
    std::string key;
    std::string value;
  };
  struct Section {
    std::string name;
    std::vector<Entry> entries;
    // The value of the first entry with that key, or null.
    const std::string* Find(std::string_view key) const;
  };

  TMemIniFile() = default;
  explicit TMemIniFile(std::string_view text) { SetText(text); }

  // Replaces the whole content with the parsed text. Never fails: what is not
  // a section header or a value line is skipped.
  void SetText(std::string_view text);
  std::string GetText() const;
  void Clear() { sections_.clear(); }

  // Every section header in order (duplicates included).
  std::vector<std::string> ReadSections() const;
  // Key names of the section in order; empty when the section is missing.
  std::vector<std::string> ReadSection(std::string_view section) const;
  const std::vector<Section>& Sections() const { return sections_; }
  bool SectionExists(std::string_view section) const;
  bool ValueExists(std::string_view section, std::string_view key) const;

  std::string ReadString(std::string_view section, std::string_view key, std::string_view default_value) const;
  // Decimal with optional sign, or hexadecimal with "0x" or "$"; blanks around
  // it are allowed. A missing key, other text, or a number outside the int
  // range gives the default.
  int ReadInteger(std::string_view section, std::string_view key, int default_value) const;
  // An integer that is not 0 is true.
  bool ReadBool(std::string_view section, std::string_view key, bool default_value) const;

  // Sets the value, adding the section (at the end) and the key (at the end of
  // the section) when missing.
  void WriteString(std::string_view section, std::string_view key, std::string_view value);
  void WriteInteger(std::string_view section, std::string_view key, long long value);
  void WriteBool(std::string_view section, std::string_view key, bool value);

  void EraseSection(std::string_view section);
  void DeleteKey(std::string_view section, std::string_view key);

 private:
  Section* FindSection(std::string_view section);
  const Section* FindSection(std::string_view section) const;

  std::vector<Section> sections_;
};

// Parses an integer the way TMemIniFile::ReadInteger does; nothing on bad text.
std::optional<int> ParseIniInteger(std::string_view text);

}  // namespace telvar
