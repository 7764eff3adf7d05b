#include "drivers/toolkit/filter_list.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "drivers/toolkit/text_reading.h"

namespace telvar {
namespace {

using ::testing::ElementsAreArray;

TEST(FilterList, CutsTextIntoWordsAndPhrases) {
  struct Case {
    const char* text;
    std::vector<std::string> words;  // in the kept (descending) order
  } cases[] = {
      {"pump \"high level\"", {"PUMP", "HIGH LEVEL"}},
      {"\"high level", {"HIGH LEVEL"}},                 // a phrase that never closes runs to the end
      {"  pump   high  ", {"PUMP", "HIGH"}},            // extra blanks give no words
      {"b a c", {"C", "B", "A"}},
      {"\"\" x", {"X"}},                                // an empty phrase is no word
      {"\" spaced \"", {" SPACED "}},                   // a phrase is not trimmed
      {"\"a\"b c\" d", {"D", "A\"B C"}},                // a quote inside a phrase needs a blank after it to close
      {"ab\"c d", {"D", "AB\"C"}},                      // a quote inside a word is a character
      {"", {}},
  };
  for (const Case& c : cases) {
    TFilterList filter(c.text);
    EXPECT_EQ(filter.Text(), c.text);
    EXPECT_THAT(filter.Words(), ElementsAreArray(c.words)) << c.text;
  }
}

TEST(FilterList, MatchesWhenEveryWordOccurs) {
  const std::string text = UpperCaseText("Pump 3: high level in tank B");
  EXPECT_TRUE(TFilterList("").Match(text));
  EXPECT_TRUE(TFilterList("pump \"high level\"").Match(text));
  EXPECT_TRUE(TFilterList("TANK pump").Match(text));
  EXPECT_FALSE(TFilterList("pump \"level high\"").Match(text));
  EXPECT_FALSE(TFilterList("pump valve").Match(text));

  TFilterList filter("pump");
  filter.SetText("");  // a new text replaces the old words
  EXPECT_TRUE(filter.Words().empty());
}

}  // namespace
}  // namespace telvar
