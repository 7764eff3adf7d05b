/*
 * Tests how the schedule list builds trigger lists for a time range, with a fake clock at
 * Wednesday 2024-01-03 09:30. Each test reloads two subjects: S has bracket starts, manual "on"
 * hours and one descheduled hour, and T has a start at the same time as a manual hour. The tests
 * check the time order of triggers, the range edges, refusals with code 29, and that "today"
 * follows the clock.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <limits>
#include <string>
#include <vector>

#include "core/schedule/schedule.h"
#include "testing/fake_clock.h"

namespace telvar {
namespace {

TDateTime At(int month, int day, int hour = 0, int minute = 0) {
  return EncodeDate(2024, month, day) + EncodeTime(hour, minute, 0);
}

// One line per trigger. substr(5, 11) cuts "2024-01-03 10:00:00" down to "01-03 10:00", and
// bracket -1 marks a manual hour.
std::string Describe(const TTriggerList& triggers) {
  std::string out;
  for (const TTrigger& t : triggers)
    out += FormatIso(t.time).substr(5, 11) + " " + t.subject_id + "/" + std::to_string(t.bracket) + "\n";
  return out;
}

// "Today" is Wednesday 2024-01-03, 09:30.
//  S: bracket 0 Monday to Friday 08:00-17:00, bracket 1 daily 20:30-21:00,
//     bracket 2 disabled; manually on: 03 Jan 10:00, 22:00, 23:00 and 04 Jan
//     00:00; descheduled: 04 Jan 08:00 (suppresses bracket 0 that day).
//  T: bracket 0 daily 10:00-11:00 and manually on 03 Jan 10:00: equal times
//     behind those of S, manual before bracket.
class TriggerListTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(
        list_.LoadSchedule("[S]\n"
                           "Enabled0=1\nDuration0=5\nStartDate0=2024/01/01\nStartTime0=08:00:00\nEndTime0=17:00:00\n"
                           "Enabled1=1\nDuration1=7\nStartDate1=2024/01/01\nStartTime1=20:30:00\nEndTime1=21:00:00\n"
                           "Enabled2=0\nDuration2=7\nStartDate2=2024/01/01\nStartTime2=06:00:00\nEndTime2=07:00:00\n"
                           "MT0=C_2024/01/03 10:00:00\nMT1=C_2024/01/03 22:00:00\nMT2=C_2024/01/03 23:00:00\n"
                           "MT3=C_2024/01/04 00:00:00\nMT4=B_2024/01/04 08:00:00\n"
                           "[T]\n"
                           "Enabled0=1\nDuration0=7\nStartDate0=2024/01/01\nStartTime0=10:00:00\nEndTime0=11:00:00\n"
                           "MT0=C_2024/01/03 10:00:00\n"));
  }

  testing::FakeClock clock_{testing::LocalTime(2024, 1, 3, 9, 30)};
  TSchedList list_{clock_};
};

TEST_F(TriggerListTest, RangesGiveTheirTriggersInTimeOrder) {
  struct Case {
    const char* what;
    TDateTime from, to;
    const char* expected;
  };
  const Case cases[] = {
      {"a day and a half: equal times keep list order, a descheduled hour suppresses bracket 0", At(1, 3, 9, 30),
       At(1, 4, 12, 0),
       "01-03 10:00 S/-1\n01-03 10:00 T/-1\n01-03 10:00 T/0\n01-03 20:30 S/1\n01-03 22:00 S/-1\n"
       "01-03 23:00 S/-1\n01-04 00:00 S/-1\n01-04 10:00 T/0\n"},
      {"the hour under way at from counts, bracket starts before from do not", At(1, 3, 10, 30), At(1, 3, 21, 0),
       "01-03 10:00 S/-1\n01-03 10:00 T/-1\n01-03 20:30 S/1\n"},
      {"the hour of to counts when to is not on a full hour", At(1, 3, 21, 0), At(1, 3, 22, 15), "01-03 22:00 S/-1\n"},
      {"the hour beginning at to does not", At(1, 3, 21, 0), At(1, 3, 22, 0), ""},
      {"a bracket start equal to to does not", At(1, 3, 11, 0), At(1, 3, 20, 30), ""},
      {"across midnight", At(1, 3, 23, 30), At(1, 4, 0, 1), "01-03 23:00 S/-1\n01-04 00:00 S/-1\n"},
      {"a weekend: bracket 0 does not cover Saturday", At(1, 6, 0, 0), At(1, 8, 9, 0),
       "01-06 10:00 T/0\n01-06 20:30 S/1\n01-07 10:00 T/0\n01-07 20:30 S/1\n01-08 08:00 S/0\n"},
      {"an empty range", At(1, 5, 12, 0), At(1, 5, 12, 0), ""},
  };
  for (const Case& c : cases) {
    TTriggerList triggers;
    // A stale entry is added first. Its absence from the results shows that a successful call
    // clears the list before filling it.
    triggers.Add({At(1, 1), "stale", 0});
    ASSERT_TRUE(list_.GetTriggerList(triggers, c.from, c.to)) << c.what;
    EXPECT_EQ(Describe(triggers), c.expected) << c.what;
  }
}

TEST_F(TriggerListTest, InvalidRangesGiveError29AndChangeNothing) {
  struct Case {
    const char* what;
    TDateTime from, to;
  };
  // 3 January plus 84 days is 27 March, so 28 March is past the last allowed day. A span of
  // exactly 84 days is refused, while 11:59 one minute short of it is not. NaN fails the
  // from-before-to test.
  const Case cases[] = {
      {"from after to", At(1, 4, 10, 0), At(1, 4, 9, 59)},
      {"from before today", At(1, 2, 23, 59), At(1, 3, 12, 0)},
      {"from more than 84 days ahead", At(3, 28, 0, 0), At(3, 28, 1, 0)},
      {"84 whole days", At(1, 3, 12, 0), At(3, 27, 12, 0)},
      {"not a number", At(1, 3, 12, 0), std::numeric_limits<double>::quiet_NaN()},
  };
  for (const Case& c : cases) {
    TTriggerList triggers;
    // The kept entry shows that a refused call leaves the list exactly as it was.
    triggers.Add({At(1, 1), "kept", 0});
    EXPECT_FALSE(list_.GetTriggerList(triggers, c.from, c.to)) << c.what;
    EXPECT_EQ(list_.LastError().code, 29) << c.what;
    EXPECT_EQ(list_.LastError().text, "Invalid time range!");
    EXPECT_EQ(Describe(triggers), "01-01 00:00 kept/0\n") << c.what;
  }
  // The bounds themselves are valid.
  TTriggerList triggers;
  EXPECT_TRUE(list_.GetTriggerList(triggers, At(3, 27, 0, 0), At(3, 27, 1, 0)));
  EXPECT_TRUE(list_.GetTriggerList(triggers, At(1, 3, 12, 0), At(3, 27, 11, 59)));
}

TEST_F(TriggerListTest, TodayMovesWithTheClock) {
  // After midnight today is 4 January, so a range starting on 3 January is refused.
  clock_.SetWallTime(testing::LocalTime(2024, 1, 4, 0, 30));
  TTriggerList triggers;
  EXPECT_FALSE(list_.GetTriggerList(triggers, At(1, 3, 23, 0), At(1, 4, 1, 0)));
  // Manual hours stay on their dates after midnight.
  ASSERT_TRUE(list_.GetTriggerList(triggers, At(1, 4, 0, 0), At(1, 4, 9, 0)));
  EXPECT_EQ(Describe(triggers), "01-04 00:00 S/-1\n");
}

}  // namespace
}  // namespace telvar
