/*
 * Tests TScheduleQuery, which answers whether a subject is on at a time from a schedule text set
 * with SetText. An unknown subject, no text or a text without sections gives kOff with load code
 * 0. A text that fails to load gives kError and keeps the code in LoadError. A randomized test
 * checks every cached answer against a TSchedList freshly loaded from the same text at the same
 * moment of a fake clock that keeps advancing across midnight.
 */
#include "core/schedule/schedule_query.h"

#include <gtest/gtest.h>

#include <random>
#include <string>

#include "testing/fake_clock.h"

namespace telvar {
namespace {

// The date gives the whole days and the time of day the fraction, so At(2024, 1, 3, 12) is the
// date of 2024-01-03 plus 0.5.
TDateTime At(int year, int month, int day, int hour = 0, int minute = 0, int second = 0) {
  return EncodeDate(year, month, day) + EncodeTime(hour, minute, second);
}

TEST(ScheduleQueryTest, EmptyTextAndUnknownSubjectAreOffAndUnreadableTextIsAnError) {
  testing::FakeClock clock(testing::LocalTime(2024, 1, 3, 9, 30));
  TScheduleQuery query(clock);
  const TDateTime noon = At(2024, 1, 3, 12, 0);
  // Before any SetText there is no error. TSchedList::LoadSchedule reports 18 for an empty text,
  // but the query treats no text as an empty list.
  EXPECT_EQ(query.IsActive("R1", noon), ScheduleAnswer::kOff);
  EXPECT_EQ(query.LoadError().code, 0);

  query.SetText("[R1]\nEnabled0=1\n");
  // The lookup ignores case: "r1" finds "[R1]".
  EXPECT_EQ(query.IsActive("r1", noon), ScheduleAnswer::kOn);
  EXPECT_EQ(query.IsActive("R2", noon), ScheduleAnswer::kOff);
  // An unknown subject is off, not an error, so IsActiveOr returns false despite the fallback of
  // true.
  EXPECT_FALSE(query.IsActiveOr("R2", noon, true));

  struct Case {
    const char* text;
    int code;
  };
  // The cases are an impossible date (16), a link to a missing profile (26) and two IDs that
  // differ only in case (10).
  const Case errors[] = {{"[R1]\nEnabled0=1\nStartDate0=2024/02/30\n", 16},
                         {"[R1]\nLnkTo=P\n", 26},
                         {"[R1]\n[r1]\n", 10}};
  for (const Case& c : errors) {
    query.SetText(c.text);
    EXPECT_EQ(query.IsActive("R1", noon), ScheduleAnswer::kError) << c.text;
    EXPECT_EQ(query.LoadError().code, c.code) << c.text;
    // Only on kError does IsActiveOr return the fallback it is given.
    EXPECT_TRUE(query.IsActiveOr("R1", noon, true));
    EXPECT_FALSE(query.IsActiveOr("R1", noon, false));
  }
  // A text without sections loads without error and clears the code left by the failing texts
  // before it.
  query.SetText("; no sections\n");
  EXPECT_EQ(query.IsActive("R1", noon), ScheduleAnswer::kOff);
  EXPECT_EQ(query.LoadError().code, 0);
}

// A random schedule text around "today": brackets that start before or after
// today, manual hours from yesterday to beyond the grid, subjects in trigger
// mode whose missing times depend on the current hour, links to profiles.
std::string RandomScheduleText(std::mt19937& random, TDateTime today) {
  // uniform_int_distribution includes both bounds, so pick(0, 3) gives one of four values.
  auto pick = [&](int low, int high) { return std::uniform_int_distribution<int>(low, high)(random); };
  char buffer[64];
  std::string text;
  const int subjects = pick(1, 6);
  for (int s = 0; s < subjects; ++s) {
    // IDs are written as "S0", "S1" and so on, but probed as "s0", "s1", so every probe also tests
    // case-insensitive lookup; at most six subjects means "s6" is always unknown.
    text += "[S" + std::to_string(s) + "]\nName=n\n";
    // S0 is always a profile, so every "LnkTo=s0" has a target and the text does not fail with
    // error 26.
    if (s == 0) text += "IsProfile=1\n";
    if (pick(0, 3) == 0) text += "Trig=1\n";
    if (s > 0 && pick(0, 4) == 0) text += "LnkTo=s0\n";
    for (int k = 0, count = pick(0, 6); k < count; ++k) {
      // Day offsets from -2 to 86 include days before today and days past the 84-day manual grid,
      // both of which a load drops.
      const TDateTime cell = today + pick(-2, 86) + pick(0, 23) / 24.0;
      std::snprintf(buffer, sizeof buffer, "MT%d=%c_%s\n", k, "ABC"[pick(0, 2)],
                    (FormatDate(cell) + " " + FormatTime(TimeOf(cell) + 1e-9)).c_str());
      text += buffer;
    }
    for (int b = 0, count = pick(0, 3); b < count; ++b) {
      const std::string n = std::to_string(pick(0, 7));
      // A bool passed to std::to_string prints "1" or "0", so a bracket is enabled three times in
      // four.
      text += "Enabled" + n + "=" + std::to_string(pick(0, 3) > 0) + "\n";
      // Durations include 0, which covers nothing, and frequencies include 0, which counts as
      // weekly.
      if (pick(0, 1)) text += "Duration" + n + "=" + std::to_string(pick(0, 8)) + "\n";
      if (pick(0, 1)) text += "Frequency" + n + "=" + std::to_string(pick(0, 3)) + "\n";
      if (pick(0, 1)) text += "StartDate" + n + "=" + FormatDate(today + pick(-20, 3)) + "\n";
      // Starts fall on the hour or half hour and ends on any minute, so a start may fall after its
      // end.
      if (pick(0, 1)) text += "StartTime" + n + "=" + FormatTime(EncodeTime(pick(0, 23), pick(0, 1) * 30, 0)) + "\n";
      if (pick(0, 1)) text += "EndTime" + n + "=" + FormatTime(EncodeTime(pick(0, 23), pick(0, 59), 0)) + "\n";
    }
  }
  return text;
}

// Whatever the clock does between answers (minutes, hours, across midnight)
// and whenever the text changes, the cached answer is the one a list freshly
// loaded at that moment gives.
TEST(ScheduleQueryTest, CachedAnswersEqualAFreshParseAcrossMidnightAndTextChanges) {
  // A fixed seed makes every run produce the same texts and probes, so a failure can be
  // reproduced.
  std::mt19937 random(20240103);
  auto pick = [&](int low, int high) { return std::uniform_int_distribution<int>(low, high)(random); };
  // Starting at 21:00 makes the first texts live through midnight.
  testing::FakeClock clock(testing::LocalTime(2024, 1, 3, 21, 0));
  TScheduleQuery query(clock);
  int compared = 0, on = 0, errors = 0;
  for (int round = 0; round < 40; ++round) {
    const TDateTime today = DateOf(Now(clock));
    const std::string text = RandomScheduleText(random, today);
    query.SetText(text);
    // Each text lives through a few hours, then the clock jumps on.
    for (int step = 0; step < 30; ++step) {
      // Thirty steps of 1 to 25 minutes let one text live up to 12.5 hours of clock time.
      clock.Advance(std::chrono::minutes(pick(1, 25)));
      const TDateTime now = Now(clock);
      // The fresh list is loaded after the clock moves, so its today and current hour, which
      // trigger-mode defaults depend on, match the query's clock at the moment of the answer.
      TSchedList fresh(clock);
      const bool loaded = fresh.LoadSchedule(text);
      for (int probe = 0; probe < 6; ++probe) {
        const std::string id = "s" + std::to_string(pick(0, 6));
        // Probe times run from 36 hours before now to 100 hours after it, with a random minute.
        const TDateTime t = now + pick(-36, 100) / 24.0 + pick(0, 59) / 1440.0;
        const ScheduleAnswer answer = query.IsActive(id, t);
        ScheduleAnswer expected = ScheduleAnswer::kError;
        // A text that fails to load must give kError for every ID; otherwise an unknown ID is kOff
        // and a known one follows IsSubjectActive.
        if (loaded) expected = fresh.FindSubjectIndex(id) < 0 ? ScheduleAnswer::kOff
                               : fresh.IsSubjectActive(id, t) ? ScheduleAnswer::kOn
                                                              : ScheduleAnswer::kOff;
        ASSERT_EQ(answer, expected) << "round " << round << " now " << FormatIso(now) << " t " << FormatIso(t)
                                    << " id " << id << "\n"
                                    << text;
        ++compared;
        on += answer == ScheduleAnswer::kOn;
        errors += answer == ScheduleAnswer::kError;
      }
    }
  }
  // The texts must exercise both answers, not only the error path.
  EXPECT_GT(on, compared / 10);
  EXPECT_LT(errors, compared / 2);
}

}  // namespace
}  // namespace telvar
