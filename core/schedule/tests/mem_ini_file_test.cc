/*
 * Tests how TMemIniFile parses, looks up, writes and renders INI text held in memory. Section and
 * key lookups ignore case, while the stored spelling is kept and rendered. Lines before any
 * section and lines without "=" are dropped, and values are trimmed and split at the first "=".
 * Written line breaks become blanks, so nothing written can start a new section or key. Integer
 * reads accept decimal and "0x" or "$" hex within int range and otherwise return the given
 * default.
 */
#include "core/schedule/mem_ini_file.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

namespace telvar {
namespace {

using ::testing::ElementsAre;

TEST(MemIniFileTest, ReadsSectionsAndKeysInOrderWithoutRegardToCase) {
  // The input mixes CRLF and LF endings, comments starting with ";" and "#", a line before any
  // section, a line without "=", a blank line and a header with blanks around it.
  TMemIniFile ini(
      "stray=before any section\r\n"
      "; comment\r\n"
      "[R1]\r\n"
      "Name = Night shift \r\n"
      "Formula=a=b\r\n"
      "no value line\r\n"
      "\r\n"
      "  [Monitor Two]  \n"
      "# comment\n"
      "Trig=1\n"
      "Empty=\n");
  EXPECT_THAT(ini.ReadSections(), ElementsAre("R1", "Monitor Two"));
  // "no value line" is not listed, so a line without "=" adds no key; the section is found as "r1"
  // although it is stored as "R1".
  EXPECT_THAT(ini.ReadSection("r1"), ElementsAre("Name", "Formula"));
  // Both the key and the value are trimmed: "Name = Night shift " reads as key "Name" with value
  // "Night shift".
  EXPECT_EQ(ini.ReadString("r1", "NAME", "?"), "Night shift");
  // Only the first "=" splits the line, so the rest of "Formula=a=b" stays in the value.
  EXPECT_EQ(ini.ReadString("R1", "Formula", "?"), "a=b");
  EXPECT_EQ(ini.ReadString("MONITOR TWO", "trig", "?"), "1");
  // A key present with an empty value gives "", not the default; only a missing key or section
  // gives the default.
  EXPECT_EQ(ini.ReadString("Monitor Two", "Empty", "?"), "");
  EXPECT_EQ(ini.ReadString("Monitor Two", "Missing", "?"), "?");
  EXPECT_EQ(ini.ReadString("Nowhere", "Name", "?"), "?");
  // The "stray" line before the first header belongs to no section and is not attached to the
  // first one.
  EXPECT_FALSE(ini.ValueExists("R1", "stray"));
}

TEST(MemIniFileTest, WritesRenderAndReadBackTheSameDocument) {
  TMemIniFile ini;
  ini.WriteString("B", "Name", "second");
  ini.WriteInteger("A", "Count", -12);
  ini.WriteBool("B", "Trig", true);
  // A case-different write replaces "Name" in section "B" in place, keeping its position and its
  // stored spelling, as the rendered text below shows.
  ini.WriteString("b", "NAME", "changed in place");
  // Sections render in the order they were first written, keys as "key=value", and each section
  // ends with a blank line.
  EXPECT_EQ(ini.GetText(), "[B]\nName=changed in place\nTrig=1\n\n[A]\nCount=-12\n\n");

  TMemIniFile again(ini.GetText());
  // Reparsing the rendered text and rendering it again gives identical text.
  EXPECT_EQ(again.GetText(), ini.GetText());
  again.DeleteKey("B", "name");
  // DeleteKey and EraseSection ignore case like the lookups do.
  again.EraseSection("a");
  EXPECT_EQ(again.GetText(), "[B]\nTrig=1\n\n");
}

TEST(MemIniFileTest, DuplicateSectionsAreListedReadFromTheFirstAndErasedTogether) {
  TMemIniFile ini("[S]\nk=first\n[other]\nk=x\n[s]\nk=second\n");
  // Headers that differ only in case stay separate entries in the section list.
  EXPECT_THAT(ini.ReadSections(), ElementsAre("S", "other", "s"));
  EXPECT_EQ(ini.ReadString("S", "k", ""), "first");
  // One erase removes every section matching "S", so "s" goes with it.
  ini.EraseSection("S");
  EXPECT_THAT(ini.ReadSections(), ElementsAre("other"));
}

TEST(MemIniFileTest, WrittenLineBreaksCannotAddSectionsOrKeys) {
  TMemIniFile ini;
  ini.WriteString("R1", "Name", "evil\n[R9]\r\nEnabled0=1");
  // The line break in the section name becomes a blank, and the "=" in the key becomes "_", so the
  // key cannot be split into key and value on rereading.
  ini.WriteString("R2\n[R3]", "Key=x\nTrig", "1");
  TMemIniFile reread(ini.GetText());
  EXPECT_THAT(reread.ReadSections(), ElementsAre("R1", "R2 [R3]"));
  // "\n" becomes one blank and "\r\n" two blanks, giving "evil [R9]  Enabled0=1".
  EXPECT_EQ(reread.ReadString("R1", "Name", ""), "evil [R9]  Enabled0=1");
  EXPECT_THAT(reread.ReadSection("R2 [R3]"), ElementsAre("Key_x Trig"));

  // Read the same way: a NUL or stray CR is a blank, so what was read is what
  // a rewritten text gives back (NULs before "#" do not hide a comment).
  const std::string raw("[S]\n\0\0#Key=1\nA\rB=2\r\n", 20);
  // The explicit length of 20 keeps the embedded NULs, where a C string would end at the first
  // one.
  TMemIniFile read(raw);
  EXPECT_THAT(read.ReadSection("S"), ElementsAre("A B"));
  EXPECT_EQ(TMemIniFile(read.GetText()).GetText(), read.GetText());
}

TEST(MemIniFileTest, ReadIntegerAcceptsDecimalAndHexAndFallsBackOnAnythingElse) {
  struct Case {
    const char* text;
    int expected;
  };
  // "-2147483648" is expected as -2147483647 - 1 because 2147483648 is not an int literal;
  // "2147483648" itself is outside int range and falls back to 99.
  const Case cases[] = {
      {"12", 12},         {" -3 ", -3},     {"+4", 4},   {"0x1F", 31},        {"$10", 16},
      {"2147483647", 2147483647},           {"2147483648", 99}, {"-2147483648", -2147483647 - 1},
      {"", 99},           {"abc", 99},      {"1.5", 99}, {"12abc", 99},       {"0x", 99},
      {"--1", 99},        {"$-1", 99},      {"-", 99},   {"99999999999999999999999", 99},
  };
  for (const Case& c : cases) {
    TMemIniFile ini;
    // Each text is written and then read back, so it goes through the same storage as a loaded
    // file.
    ini.WriteString("S", "k", c.text);
    EXPECT_EQ(ini.ReadInteger("S", "k", 99), c.expected) << '"' << c.text << '"';
  }
  TMemIniFile ini("[S]\nyes=2\nno=0\nbad=x\n");
  EXPECT_TRUE(ini.ReadBool("S", "yes", false));
  EXPECT_FALSE(ini.ReadBool("S", "no", true));
  // An unreadable value returns the default (true here), while any integer other than 0 reads as
  // true.
  EXPECT_TRUE(ini.ReadBool("S", "bad", true));
  EXPECT_EQ(ini.ReadInteger("S", "missing", 7), 7);
}

}  // namespace
}  // namespace telvar
