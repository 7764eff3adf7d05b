/*
 * Exercises TTagMatcher over a minimal tag record. Add stores tags ordered by filter, path depth
 * and order of adding. Take matches a text against the tags in that order and appends a
 * TTelvarMessage to an output queue. HandOut builds the message for one given tag. The tests cover
 * ordering, which tag numbers are kept, solve messages with repeats dropped, fixed forward texts,
 * and the fallback message when no tag matches.
 */
#include "drivers/toolkit/tag_matching.h"

#include <gtest/gtest.h>

#include <deque>
#include <string>
#include <vector>

#include "testing/fake_clock.h"

namespace telvar {
namespace {

// Type and category are copied into the messages handed out for the tag, as the solve test checks
// with 5 and 7.
struct TestTag {
  int type = 1;
  int category = 2;
  bool single = false;
  TFilterList filter;
  TFilterList solve_filter;
  std::string forward;
  std::string reply;
};

// Builds a tag from its filter texts; most tests need only the word filter, so single and solve
// have defaults.
TestTag Tag(const char* filter, bool single = false, const char* solve = "") {
  TestTag tag;
  tag.filter.SetText(filter);
  tag.single = single;
  tag.solve_filter.SetText(solve);
  return tag;
}

using Matcher = TTagMatcher<TestTag>;

// The stored tags' paths in the matcher's order, for comparing whole orders at once.
std::vector<std::string> Paths(const Matcher& matcher) {
  std::vector<std::string> paths;
  for (const Matcher::Tag& tag : matcher.tags()) paths.push_back(tag.path);
  return paths;
}

TEST(TagMatcher, OrdersLongerFiltersAndDeeperPathsFirst) {
  Matcher matcher;
  matcher.Add(Tag("pump"), 1, "M\\pump", false);
  matcher.Add(Tag("pump fail"), 2, "M\\fail", false);
  matcher.Add(Tag("pump"), 3, "M\\a\\deep", false);
  matcher.Add(Tag(""), 4, "M\\any", false);
  matcher.Add(Tag("pump"), 5, "M\\later", false);
  // "PUMP\nFAIL" sorts after "PUMP"; equal filters: deeper first, then in
  // the order added; the empty filter (matches all) last.
  EXPECT_EQ(Paths(matcher), (std::vector<std::string>{"M\\fail", "M\\a\\deep", "M\\pump", "M\\later", "M\\any"}));
  // "M\\a\\deep" sits second, and its depth of 3 counts its three path parts, which is why it
  // comes before "M\\pump" with the same filter.
  EXPECT_EQ(matcher.tags()[1].depth, 3);

  testing::FakeClock clock;
  std::deque<TTelvarMessage> out;
  // Tags are tried in stored order and letter case is ignored, so the two-word filter wins over
  // the plain "pump" tags.
  EXPECT_EQ(matcher.Take("7", "Pump FAIL now", "Pump FAIL now", clock, out)->path, "M\\fail");
  EXPECT_EQ(matcher.Take("7", "pump ok", "pump ok", clock, out)->path, "M\\a\\deep");
  // No "pump" tag matches "door", so the empty filter, stored last, takes it.
  EXPECT_EQ(matcher.Take("7", "door", "door", clock, out)->path, "M\\any");
  ASSERT_EQ(out.size(), 3u);
  EXPECT_EQ(out[0].eventtext, "Pump FAIL now");
}

TEST(TagMatcher, KeepsTagNumbersOfSingleTagsOrWhenAsked) {
  Matcher matcher;
  matcher.Add(Tag("a", true), 11, "M\\a", false);
  matcher.Add(Tag("b", false), 12, "M\\b", false);
  matcher.Add(Tag("c", false), 13, "M\\c", true);
  // Tags are stored in descending filter order, so "c" comes first. It keeps 13 because Add was
  // asked to keep it, "a" keeps 11 because it is single, and "b" gets -1.
  EXPECT_EQ(matcher.tags()[0].tag_number, 13);
  EXPECT_EQ(matcher.tags()[1].tag_number, -1);  // found by its path only
  EXPECT_EQ(matcher.tags()[2].tag_number, 11);

  testing::FakeClock clock;
  std::deque<TTelvarMessage> out;
  matcher.Take("1", "a", "a", clock, out);
  matcher.Take("1", "c", "c", clock, out);  // a kept number is handed out only for a single tag
  ASSERT_EQ(out.size(), 2u);
  EXPECT_EQ(out[0].tagnumber, 11);
  // "c" kept its number but is not single, so Take hands out -1 for it.
  EXPECT_EQ(out[1].tagnumber, -1);
  // HandOut's fourth argument selects command mode, which hands out a kept number whether or not
  // the tag is single.
  Matcher::HandOut(matcher.tags()[0], "c", "C", true, clock, out);  // command mode: always
  EXPECT_EQ(out[2].tagnumber, 13);
}

TEST(TagMatcher, HandsOutOneSolvePerRunAndForwardsFixedTexts) {
  Matcher matcher;
  TestTag tag = Tag("pump", true, "ok");
  tag.type = 5;
  tag.category = 7;
  matcher.Add(tag, 3, "M\\pump", false);
  TestTag fixed = Tag("door");
  fixed.forward = "Door open";
  matcher.Add(fixed, 4, "M\\door", false);

  testing::FakeClock clock;
  std::deque<TTelvarMessage> out;
  const char* texts[] = {"pump ok", "pump OK", "pump fail", "pump ok", "door 3"};
  for (const char* text : texts) matcher.Take("1", text, text, clock, out);
  // The five texts give four messages: "pump ok" solves, "pump OK" is the same solve again and is
  // dropped, "pump fail" ends the run, the next "pump ok" solves again, and "door 3" forwards the
  // fixed text.
  ASSERT_EQ(out.size(), 4u);  // the second solve in a row is dropped
  // A solve message's status is the notification status plus the solved kind.
  const int solved = kStatusNotification + kKindSolved;
  EXPECT_EQ(out[0].status, solved);
  EXPECT_EQ(out[0].type, 5);
  EXPECT_EQ(out[0].category, 7);
  EXPECT_NE(out[1].status, solved);
  EXPECT_EQ(out[1].eventtext, "pump fail");
  EXPECT_EQ(out[2].status, solved);
  EXPECT_EQ(out[3].eventtext, "Door open");
  EXPECT_EQ(out[3].origincode, "M\\door");
}

TEST(TagMatcher, TextNoTagTakesBecomesTheMonitorsOwnMessage) {
  Matcher matcher;
  matcher.Add(Tag("pump"), 1, "M\\pump", false);
  testing::FakeClock clock;
  std::deque<TTelvarMessage> out;
  // The transformed text decides; the monitor's message keeps the received one.
  EXPECT_EQ(matcher.Take("9", "raw pump", "changed", clock, out), nullptr);
  EXPECT_NE(matcher.Take("9", "raw", "PUMP changed", clock, out), nullptr);
  ASSERT_EQ(out.size(), 2u);
  // An untaken text becomes a message whose origin is "L" followed by the first argument, and
  // which keeps the received text.
  EXPECT_EQ(out[0].origincode, "L9");
  EXPECT_EQ(out[0].eventtext, "raw pump");
  // A taken text's message carries the transformed text instead.
  EXPECT_EQ(out[1].eventtext, "PUMP changed");
}

}  // namespace
}  // namespace telvar
