/*
 * Checks the three number readers against tables: hex numbers follow strtoul on 32 bits, whole
 * numbers fall back to a default, and real numbers read the same under several numeric locales.
 */
#include "drivers/toolkit/text_reading.h"

#include <clocale>
#include <cstdint>

#include <gtest/gtest.h>

namespace telvar {
namespace {

TEST(TextReading, HexNumbersFollowStrtoulOnThirtyTwoBits) {
  struct Case {
    const char* text;
    std::uint32_t value;
  } cases[] = {
      {"1F", 0x1F},        {"  0x1f", 0x1F},   {"0X10zz", 0x10}, {"ff ee", 0xFF},      {"", 0},
      {"xyz", 0},          {"0x", 0},          {"0xg", 0},       {"-1", 0xFFFFFFFFu}, {"+a", 0xA},
      {"FFFFFFFF", 0xFFFFFFFFu}, {"100000000", 0xFFFFFFFFu}, {"\t7", 7},
  };
  // "-1" wraps to 0xFFFFFFFF, the nine digits of "100000000" exceed 32 bits and saturate, and
  // "0xg" reads only its leading 0.
  for (const Case& c : cases) EXPECT_EQ(ReadHexNumber(c.text), c.value) << '"' << c.text << '"';
}

TEST(TextReading, WholeNumbersFallBackToTheirDefault) {
  struct Case {
    const char* text;
    int value;
  } cases[] = {{"42", 42},   {" -7", -7},  {"+3", 3},           {"", 99},
               {"4x", 99},   {"4 ", 99},   {"2147483648", 99},  {"-2147483648", -2147483647 - 1}};
  // "4 " fails because trailing blanks are not allowed, and 2147483648 is one past the largest
  // int.
  for (const Case& c : cases) EXPECT_EQ(ReadWholeNumber(c.text, 99), c.value) << '"' << c.text << '"';
}

TEST(TextReading, RealNumbersReadLikeStrtodWhateverTheLocale) {
  // The editor runs with the user's locale; "0.5" must not become 0 there.
  const char* previous = std::setlocale(LC_NUMERIC, nullptr);
  std::string saved = previous != nullptr ? previous : "C";
  for (const char* name : {"de_DE.UTF-8", "fr_FR.UTF-8", "C"}) {
    // Locales that are not installed are skipped; the saved name restores the previous locale
    // afterwards.
    if (std::setlocale(LC_NUMERIC, name) == nullptr) continue;
    EXPECT_DOUBLE_EQ(ReadRealNumber("0.5"), 0.5) << name;
    EXPECT_DOUBLE_EQ(ReadRealNumber(" -1.25e2kg"), -125.0) << name;
    EXPECT_DOUBLE_EQ(ReadRealNumber(""), 0.0) << name;
    EXPECT_DOUBLE_EQ(ReadRealNumber("abc"), 0.0) << name;
  }
  std::setlocale(LC_NUMERIC, saved.c_str());
}

}  // namespace
}  // namespace telvar
