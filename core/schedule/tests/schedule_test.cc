/*
 * Tests TSchedList against a fake clock fixed at Wednesday 2024-01-03 09:30. It covers how a
 * bracket's start date, duration in days, frequency in weeks and daily window decide coverage, and
 * how manual hours override brackets within a grid counted from the load day. It also covers the
 * defaults of missing keys in each mode, load failures with their codes and texts, profile links,
 * list edits, saving into an existing text and the next-change query. After each failure the error
 * is checked both as LastError and as the shared LastScheduleError.
 */
#include "core/schedule/schedule.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "testing/fake_clock.h"

namespace telvar {
namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;

// The date gives the whole days and the time of day the fraction.
TDateTime At(int year, int month, int day, int hour = 0, int minute = 0, int second = 0) {
  return EncodeDate(year, month, day) + EncodeTime(hour, minute, second);
}

// "Today" in these tests: Wednesday 2024-01-03, 09:30.
class ScheduleTest : public ::testing::Test {
 protected:
  // The list reads today and the current hour from this clock, which tests move with SetWallTime.
  testing::FakeClock clock_{testing::LocalTime(2024, 1, 3, 9, 30)};
  TSchedList list_{clock_};
  const TDateTime today_ = EncodeDate(2024, 1, 3);
};

// One subject "S" with bracket 0 from 2024/01/01 (a Monday) 08:00.
std::string BracketText(int duration, int frequency, const char* end_time, const char* start_time = "08:00:00") {
  // The subject "S" has one enabled bracket 0 from Monday 2024/01/01; the tests query it as "s" as
  // well.
  return "[S]\nName=Test\nEnabled0=1\nToSave0=1\nDuration0=" + std::to_string(duration) +
         "\nFrequency0=" + std::to_string(frequency) + "\nStartDate0=2024/01/01\nStartTime0=" + start_time +
         "\nEndTime0=" + end_time + "\n";
}

TEST_F(ScheduleTest, BracketCoversItsDaysAndDailyWindow) {
  struct Case {
    const char* what;
    int duration, frequency;
    const char* start_time;
    const char* end_time;
    TDateTime t;
    bool on;
  };
  // Example: duration 5 from a Monday covers Monday to Friday. 2025-01-01 is 366 days on, 52 weeks
  // plus 2 days, so it is a Wednesday inside the days. With 14 days every 3 weeks the period is 21
  // days, so Jan 14 (day 13) is on and Jan 15 (day 14) is off.
  const Case cases[] = {
      {"Monday start", 5, 1, "08:00:00", "17:00:00", At(2024, 1, 1, 8, 0), true},
      {"before the daily start", 5, 1, "08:00:00", "17:00:00", At(2024, 1, 1, 7, 59, 59), false},
      {"Friday last second", 5, 1, "08:00:00", "17:00:00", At(2024, 1, 5, 16, 59, 59), true},
      {"end excluded", 5, 1, "08:00:00", "17:00:00", At(2024, 1, 5, 17, 0), false},
      {"Saturday", 5, 1, "08:00:00", "17:00:00", At(2024, 1, 6, 10, 0), false},
      {"following Monday", 5, 1, "08:00:00", "17:00:00", At(2024, 1, 8, 10, 0), true},
      {"a year on, a Wednesday", 5, 1, "08:00:00", "17:00:00", At(2025, 1, 1, 10, 0), true},
      {"before the start day", 5, 1, "08:00:00", "17:00:00", At(2023, 12, 29, 10, 0), false},
      {"end 23:59 includes its minute", 5, 1, "08:00:00", "23:59:00", At(2024, 1, 2, 23, 59, 30), true},
      {"end 23:59:59", 5, 1, "08:00:00", "23:59:59", At(2024, 1, 2, 23, 59, 59), true},
      {"end 23:58 excluded", 5, 1, "08:00:00", "23:58:00", At(2024, 1, 2, 23, 58, 30), false},
      {"every 2nd week: week 1", 5, 2, "08:00:00", "17:00:00", At(2024, 1, 3, 12, 0), true},
      {"every 2nd week: week 2", 5, 2, "08:00:00", "17:00:00", At(2024, 1, 10, 12, 0), false},
      {"every 2nd week: week 3", 5, 2, "08:00:00", "17:00:00", At(2024, 1, 17, 12, 0), true},
      {"every 2nd week: week 5", 5, 2, "08:00:00", "17:00:00", At(2024, 1, 29, 12, 0), true},
      {"frequency 0 counts as weekly", 5, 0, "08:00:00", "17:00:00", At(2024, 1, 10, 12, 0), true},
      {"negative frequency", 5, -3, "08:00:00", "17:00:00", At(2024, 1, 10, 12, 0), true},
      {"duration 0 covers nothing", 0, 1, "08:00:00", "17:00:00", At(2024, 1, 1, 12, 0), false},
      {"start after end: nothing", 5, 1, "10:00:00", "09:00:00", At(2024, 1, 1, 9, 30), false},
      {"start after end: nothing later", 5, 1, "10:00:00", "09:00:00", At(2024, 1, 1, 10, 30), false},
      {"both 23:59: the minute", 5, 1, "23:59:00", "23:59:00", At(2024, 1, 1, 23, 59, 0), true},
      {"both 23:59: not before", 5, 1, "23:59:00", "23:59:00", At(2024, 1, 1, 23, 58, 59), false},
      {"14 days every 3 weeks", 14, 3, "00:00:00", "23:59:59", At(2024, 1, 14, 12, 0), true},
      {"14 days every 3 weeks, gap", 14, 3, "00:00:00", "23:59:59", At(2024, 1, 15, 12, 0), false},
  };
  for (const Case& c : cases) {
    // Each load replaces the previous list, so reloading "S" gives no duplicate error.
    ASSERT_TRUE(list_.LoadSchedule(BracketText(c.duration, c.frequency, c.end_time, c.start_time))) << c.what;
    EXPECT_EQ(list_.IsSubjectActive("s", c.t), c.on) << c.what;
  }
}

TEST_F(ScheduleTest, ManualHoursOverrideBracketsAndCountFromToday) {
  // Weekdays 08:00-17:00; today 10:00 forced off, today 20:00 and tomorrow
  // 03:00 forced on; entries dated yesterday, or 84 days ahead, are dropped.
  std::string text = BracketText(5, 1, "17:00:00") +
                     "MT0=B_2024/01/03 10:00:00\n"
                     "MT1=C_2024/01/03 20:00:00\n"
                     "MT2=C_2024/01/02 20:00:00\n"
                     "MT3=C_2024/03/27 20:00:00\n"
                     "MT4=C_2024/03/26 21:00:00\n"
                     "MT5=C_2024/01/04 03:00:00\n"
                     "MT7=B_2024/01/04 12:00:00\n";  // after the gap: never read
  // Counting from today, 2024/03/27 is 84 days ahead (28 + 29 + 27) and falls outside the grid,
  // while 03/26, 83 days ahead, is kept. MT7 is never read because reading stops at the missing
  // MT6.
  ASSERT_TRUE(list_.LoadSchedule(text));
  struct Case {
    TDateTime t;
    bool on;
  };
  const Case cases[] = {
      {At(2024, 1, 3, 9, 59, 59), true},   {At(2024, 1, 3, 10, 0), false}, {At(2024, 1, 3, 10, 59, 59), false},
      {At(2024, 1, 3, 11, 0), true},       {At(2024, 1, 3, 20, 0), true},  {At(2024, 1, 3, 20, 59, 59), true},
      {At(2024, 1, 3, 21, 0), false},      {At(2024, 1, 2, 20, 30), false}, {At(2024, 3, 27, 20, 30), false},
      {At(2024, 3, 26, 21, 30), true},     {At(2024, 1, 4, 3, 15), true},  {At(2024, 1, 4, 12, 0), true},
  };
  // Jan 4 12:00 is on from the Thursday bracket alone, since the unread MT7 has no effect.
  for (const Case& c : cases) EXPECT_EQ(list_.IsSubjectActive("S", c.t), c.on) << FormatIso(c.t);

  // Written back: only the kept cells, hour by hour, numbered from 0.
  std::string saved;
  // The second argument is the work mode written (false: schedule mode).
  ASSERT_TRUE(list_.SaveSchedule(saved, false));
  TMemIniFile ini(saved);
  // Cells are written hour first and day second, so tomorrow's 03:00 comes before today's 10:00.
  EXPECT_EQ(ini.ReadString("S", "MT0", ""), "C_2024/01/04 03:00:00");
  EXPECT_EQ(ini.ReadString("S", "MT1", ""), "B_2024/01/03 10:00:00");
  EXPECT_EQ(ini.ReadString("S", "MT2", ""), "C_2024/01/03 20:00:00");
  EXPECT_EQ(ini.ReadString("S", "MT3", ""), "C_2024/03/26 21:00:00");
  EXPECT_FALSE(ini.ValueExists("S", "MT4"));
}

TEST_F(ScheduleTest, ManualGridStaysOnItsDaysWhenTheListOutlivesMidnight) {
  ASSERT_TRUE(list_.LoadSchedule("[S]\nMT0=C_2024/01/04 10:00:00\n"));
  // The clock passes midnight without a reload, yet the cell stays on Jan 4 and does not shift to
  // Jan 5.
  clock_.SetWallTime(testing::LocalTime(2024, 1, 4, 0, 30));
  EXPECT_TRUE(list_.IsSubjectActive("S", At(2024, 1, 4, 10, 30)));
  EXPECT_FALSE(list_.IsSubjectActive("S", At(2024, 1, 5, 10, 30)));
}

TEST_F(ScheduleTest, DefaultsOfMissingKeys) {
  ASSERT_TRUE(list_.LoadSchedule("[S]\nEnabled0=1\n[T]\nTrig=1\nEnabled2=1\n"));
  const TSubject& s = list_.Subject(0);
  // A subject without keys gets name "DefaultName", schedule mode, 7 days weekly, and to_save off
  // for brackets read from the text.
  EXPECT_EQ(s.name, "DefaultName");
  EXPECT_FALSE(s.trigger_mode);
  EXPECT_EQ(s.brackets[0].duration, 7);
  EXPECT_EQ(s.brackets[0].frequency, 1);
  EXPECT_FALSE(s.brackets[0].to_save);
  EXPECT_FALSE(s.brackets[1].enabled);
  // Schedule mode: from today, all day.
  EXPECT_FALSE(list_.IsSubjectActive("S", At(2024, 1, 2, 12, 0)));
  // Schedule-mode defaults cover all day for seven days from today, from Jan 3 00:00 through Jan 9
  // 23:59:59.
  EXPECT_TRUE(list_.IsSubjectActive("S", At(2024, 1, 3, 0, 0)));
  EXPECT_TRUE(list_.IsSubjectActive("S", At(2024, 1, 9, 23, 59, 59)));
  ASSERT_TRUE(list_.LoadSchedule("[S]\nEnabled0=1\n[U]\nTrig=1\nEnabled0=1\nStartTime0=01:00:00\nEndTime0=02:00:00\n"));
  // Subject U is in trigger mode but gives both times, so no hour was taken as default.
  EXPECT_FALSE(list_.LoadedHourDefaults());
  // Trigger mode: the current hour (09:00-10:00) of each day.
  ASSERT_TRUE(list_.LoadSchedule("[T]\nTrig=1\nEnabled2=1\n"));
  // Subject T's bracket 2 has no times, so it took the current hour as its daily window.
  EXPECT_TRUE(list_.LoadedHourDefaults());
  // The default hour is 09:00–10:00 taken from the clock, and it applies on later days too.
  EXPECT_TRUE(list_.IsSubjectActive("T", At(2024, 1, 5, 9, 0)));
  EXPECT_FALSE(list_.IsSubjectActive("T", At(2024, 1, 5, 10, 0)));
  EXPECT_FALSE(list_.IsSubjectActive("T", At(2024, 1, 5, 8, 59, 59)));
}

TEST_F(ScheduleTest, NewSubjectInScheduleModeIsOnAllDayFromToday) {
  ASSERT_TRUE(list_.AddSubject(list_.NewSubject("R1", "Recipient", false)));
  // Feb 29 is also on, since the weekly 7-day bracket covers every day from today on.
  const TDateTime on[] = {today_, At(2024, 1, 3, 23, 59, 30), At(2024, 1, 6, 12, 0), At(2024, 1, 9, 23, 59, 59),
                          At(2024, 1, 10, 0, 0), At(2024, 2, 29, 17, 17)};
  for (TDateTime t : on) EXPECT_TRUE(list_.IsSubjectActive("R1", t)) << FormatIso(t);
  EXPECT_FALSE(list_.IsSubjectActive("R1", At(2024, 1, 2, 23, 59, 59)));
  const TSubject& subject = list_.Subject(0);
  EXPECT_TRUE(subject.brackets[0].to_save);
  EXPECT_FALSE(subject.brackets[1].to_save);
  EXPECT_FALSE(subject.brackets[1].enabled);
  EXPECT_EQ(subject.brackets[7].frequency, 1);
}

TEST_F(ScheduleTest, NewSubjectInTriggerModeCoversTheCurrentHour) {
  ASSERT_TRUE(list_.AddSubject(list_.NewSubject("T", "Trigger", true)));
  EXPECT_TRUE(list_.IsSubjectActive("T", At(2024, 1, 4, 9, 59, 59)));
  EXPECT_FALSE(list_.IsSubjectActive("T", At(2024, 1, 4, 10, 0)));
  clock_.SetWallTime(testing::LocalTime(2024, 1, 3, 23, 10));
  ASSERT_TRUE(list_.AddSubject(list_.NewSubject("Late", "Trigger", true)));
  // At 23:10 the one-hour window stops at the end of the day, so it covers 23:00–23:59:59 only.
  EXPECT_TRUE(list_.IsSubjectActive("Late", At(2024, 1, 4, 23, 59, 59)));
  EXPECT_FALSE(list_.IsSubjectActive("Late", At(2024, 1, 4, 22, 59, 59)));
}

TEST_F(ScheduleTest, LoadFailuresGiveTheirCodeAndText) {
  struct Case {
    const char* text;
    int code;
    const char* message;
    int subjects_left;
  };
  // A duplicate keeps the subjects before it (2), and a bad date keeps those loaded before the
  // failing subject (1). A missing profile, which is detected after loading, leaves none.
  const Case cases[] = {
      {"", 18, "INI file is empty!", 0},
      {"; nothing\nkey=value\n", 18, "INI file is empty!", 0},
      {"[A]\n[B]\n[a]\n", 10, "The subject a already exists!", 2},
      {"[P]\nIsProfile=1\n[A]\nLnkTo=Q\n", 26, "No profile found for linked subject A !", 0},
      {"[A]\n[B]\nStartDate0=2024/13/01\n", 16, "Exception while loading scheduler!", 1},
      {"[A]\nStartDate0=2023/02/29\n", 16, "Exception while loading scheduler!", 0},
      {"[A]\nStartTime3=25:00:00\n", 16, "Exception while loading scheduler!", 0},
      {"[A]\nEndTime0=noon\n", 16, "Exception while loading scheduler!", 0},
      {"[A]\nMT0=Z_2024/01/03 10:00:00\n", 16, "Exception while loading scheduler!", 0},
      {"[A]\nMT0=C-2024/01/03 10:00:00\n", 16, "Exception while loading scheduler!", 0},
      {"[A]\nMT0=C_2024/01/03\n", 16, "Exception while loading scheduler!", 0},
  };
  for (const Case& c : cases) {
    EXPECT_FALSE(list_.LoadSchedule(c.text)) << c.text;
    EXPECT_EQ(list_.LastError().code, c.code) << c.text;
    EXPECT_EQ(list_.LastError().text, c.message) << c.text;
    // The shared LastScheduleError mirrors the list's own last error.
    EXPECT_EQ(LastScheduleError().code, c.code) << c.text;
    EXPECT_EQ(list_.Count(), c.subjects_left) << c.text;
  }
  // Lenient forms of dates and times are accepted.
  EXPECT_TRUE(list_.LoadSchedule("[A]\nEnabled0=1\nStartDate0=2024/1/3\nStartTime0=8:00\nEndTime0=9:5:0\n"));
  EXPECT_TRUE(list_.IsSubjectActive("A", At(2024, 1, 3, 9, 4)));
  EXPECT_FALSE(list_.IsSubjectActive("A", At(2024, 1, 3, 9, 5)));
}

TEST_F(ScheduleTest, LinkedSubjectsUseTheirProfilesBrackets) {
  // replace(1, 1, "Prof") turns "[S]" into "[Prof]". The profile comes after the linked subject in
  // the text and is named in lower case. Linked's own "Enabled0=0" is overridden by the profile's
  // bracket.
  ASSERT_TRUE(list_.LoadSchedule("[Linked]\nLnkTo=prof\nEnabled0=0\n" + BracketText(5, 1, "17:00:00").replace(1, 1, "Prof") +
                                 "IsProfile=1\n"));
  EXPECT_TRUE(list_.IsSubjectActive("Linked", At(2024, 1, 3, 12, 0)));
  EXPECT_FALSE(list_.IsSubjectActive("Linked", At(2024, 1, 3, 18, 0)));

  // A direct edit of the profile reaches linked subjects only through UpdateLinkedSubjects.
  TSubject& profile = list_.Subject(list_.FindSubjectIndex("PROF"));
  profile.brackets[0].enabled = false;
  ASSERT_TRUE(list_.UpdateLinkedSubjects("Prof"));
  EXPECT_FALSE(list_.IsSubjectActive("Linked", At(2024, 1, 3, 12, 0)));
}

TEST_F(ScheduleTest, ListEditsKeepIDsUniqueAndProfilesReferenced) {
  ASSERT_TRUE(list_.LoadSchedule("[P]\nIsProfile=1\n[L]\nLnkTo=P\n[X]\n"));
  struct Step {
    const char* what;
    std::function<bool()> run;
    int code;
    const char* message;
  };
  // Messages use the ID as passed ("x", "nobody", "Y"), except the profile message, which gives
  // the stored "P" for the passed "p".
  const Step steps[] = {
      {"add existing", [&] { return list_.AddSubject(list_.NewSubject("x", "", false)); }, 10,
       "The subject x already exists!"},
      {"delete unknown", [&] { return list_.DeleteSubject("nobody"); }, 11, "The subject nobody does not exist!"},
      {"delete referenced profile", [&] { return list_.DeleteSubject("p"); }, 12,
       "The subject P is  a profile, referenced by other subjects!\nCan not be deleted!"},
      {"rename onto another", [&] { return list_.ChangeSubjectID("X", "l", "n"); }, 10,
       "The subject l already exists!"},
      {"rename unknown", [&] { return list_.ChangeSubjectID("Y", "Z", "n"); }, 11, "The subject Y does not exist!"},
      {"rename referenced profile", [&] { return list_.ChangeSubjectID("P", "P2", "n"); }, 13,
       "P is referenced profile, ID can not be changed!"},
      {"unknown subject query", [&] { return list_.IsSubjectActive("Q", today_); }, 11,
       "The subject Q does not exist!"},
  };
  for (const Step& step : steps) {
    EXPECT_FALSE(step.run()) << step.what;
    EXPECT_EQ(list_.LastError().code, step.code) << step.what;
    EXPECT_EQ(list_.LastError().text, step.message) << step.what;
  }
  // None of the failed steps changed the list.
  EXPECT_EQ(list_.Count(), 3);
  EXPECT_TRUE(list_.ChangeSubjectID("P", "P", "new name"));  // same ID: only the name changes
  EXPECT_EQ(list_.Subject(0).name, "new name");
  EXPECT_TRUE(list_.DeleteSubject("l"));
  EXPECT_TRUE(list_.ChangeSubjectID("P", "P2", "n"));
  // Once L is deleted, nothing references the profile, so renaming and deleting it succeed.
  EXPECT_TRUE(list_.DeleteSubject("P2"));
  EXPECT_EQ(list_.FindSubjectIndex("x"), 0);
}

TEST_F(ScheduleTest, SaveWritesSubjectsAndKeepsOtherSections) {
  TSubject subject = list_.NewSubject("R1", "First, with = sign", false);
  subject.brackets[0].start = At(2024, 1, 1, 8, 0);
  subject.brackets[0].end = At(2024, 1, 5, 17, 0);
  subject.brackets[0].duration = 5;
  subject.brackets[0].frequency = 2;
  subject.brackets[3].to_save = true;  // written although not enabled
  // Hour 10 of column 0 is today 10:00, saved as "MT0=B_2024/01/03 10:00:00".
  subject.manual.cells[10][0] = kManualOff;
  ASSERT_TRUE(list_.AddSubject(subject));
  TSubject profile = list_.NewSubject("P", "Profile", false);
  profile.is_profile = true;
  ASSERT_TRUE(list_.AddSubject(profile));
  TSubject linked = list_.NewSubject("L", "Linked", false);
  linked.linked_to = "P";
  ASSERT_TRUE(list_.AddSubject(linked));

  // The existing [r1] is replaced as a whole ("Stale" goes) and written as "R1", while [Other] is
  // kept.
  std::string text = "[Other]\nName=kept\n[r1]\nName=old\nStale=1\n";
  ASSERT_TRUE(list_.SaveSchedule(text, false));
  // Only brackets that are enabled or marked to_save are written, and a linked subject writes no
  // brackets. EndTime keeps only the time of day (17:00:00), and the default end is 23:59:00.
  EXPECT_EQ(text,
            "[Other]\nName=kept\n\n"
            "[R1]\nName=First, with = sign\nTrig=0\nMT0=B_2024/01/03 10:00:00\n"
            "Enabled0=1\nToSave0=1\nDuration0=5\nFrequency0=2\nStartDate0=2024/01/01\nStartTime0=08:00:00\n"
            "EndTime0=17:00:00\n"
            "Enabled3=0\nToSave3=1\nDuration3=7\nFrequency3=1\nStartDate3=2024/01/03\nStartTime3=00:00:00\n"
            "EndTime3=23:59:00\n\n"
            "[P]\nName=Profile\nTrig=0\nIsProfile=1\n"
            "Enabled0=1\nToSave0=1\nDuration0=7\nFrequency0=1\nStartDate0=2024/01/03\nStartTime0=00:00:00\n"
            "EndTime0=23:59:00\n\n"
            "[L]\nName=Linked\nTrig=0\nLnkTo=P\n\n");

  TSchedList reread(clock_);
  ASSERT_TRUE(reread.LoadSchedule(text));
  EXPECT_EQ(reread.Count(), 4);
  const TDateTime probes[] = {At(2024, 1, 3, 10, 30), At(2024, 1, 3, 11, 0), At(2024, 1, 10, 9, 0),
                              At(2024, 1, 15, 16, 59), At(2024, 1, 15, 17, 0)};
  for (const char* id : {"R1", "P", "L"})
    for (TDateTime t : probes)
      EXPECT_EQ(reread.IsSubjectActive(id, t), list_.IsSubjectActive(id, t)) << id << ' ' << FormatIso(t);
}

TEST_F(ScheduleTest, SaveRefusesTextsItMustNotOverwrite) {
  ASSERT_TRUE(list_.AddSubject(list_.NewSubject("R1", "One", false)));
  struct Case {
    const char* text;
    bool trigger_mode;
    int code;
    const char* message;
  };
  // The refusals are a trigger-mode section saved in schedule mode, or the reverse (27), and a
  // profile in the text whose ID matches a non-profile subject ignoring case (14).
  const Case cases[] = {
      {"[X]\nTrig=1\n", false, 27,
       "Subjects in file do not match current work mode!\nNo subjects can be loaded/saved"},
      {"[X]\nTrig=0\n", true, 27,
       "Subjects in file do not match current work mode!\nNo subjects can be loaded/saved"},
      {"[r1]\nIsProfile=1\n", false, 14,
       "The profile with ID r1 already exists in file!\nIt can not be overwritten by non-profile subject with the "
       "same ID."},
  };
  for (const Case& c : cases) {
    std::string text = c.text;
    EXPECT_FALSE(list_.SaveSchedule(text, c.trigger_mode)) << c.text;
    // A refused save leaves the text exactly as it was.
    EXPECT_EQ(text, c.text);
    EXPECT_EQ(list_.LastError().code, c.code);
    EXPECT_EQ(list_.LastError().text, c.message);
  }
  // An empty or unreadable text is simply written; its own load failure is not
  // reported as the save's.
  ClearScheduleError();
  std::string empty;
  EXPECT_TRUE(list_.SaveSchedule(empty, false));
  EXPECT_EQ(LastScheduleError().code, 0);
  std::string unreadable = "[Bad]\nStartDate0=yesterday\n";
  EXPECT_TRUE(list_.SaveSchedule(unreadable, false));
  // The unreadable text's section is kept, and R1 is appended after it.
  EXPECT_THAT(TMemIniFile(unreadable).ReadSections(), ElementsAre("Bad", "R1"));
}

TEST_F(ScheduleTest, UntilWhenGivesTheNextHourStartWithAnotherState) {
  ASSERT_TRUE(list_.LoadSchedule(BracketText(5, 1, "17:00:00", "08:30:00")));
  struct Case {
    TDateTime t;
    bool on;
    TDateTime until;
  };
  // Until is the first later hour start with the other state. At 06:15 the 08:00 start is still
  // off, so it gives 09:00. The search stays within t's day: at 17:00 the next on hour is Thursday
  // 09:00, yet until is 0.
  const Case cases[] = {
      {At(2024, 1, 3, 6, 15), false, At(2024, 1, 3, 9, 0)},  // 08:00 is still off
      {At(2024, 1, 3, 8, 45), true, At(2024, 1, 3, 17, 0)},  // not 08:00, before t
      {At(2024, 1, 3, 17, 0), false, 0},
      {At(2024, 1, 3, 23, 30), false, 0},
      {At(2024, 1, 6, 12, 0), false, 0},
  };
  for (const Case& c : cases) {
    // Starting at -1 shows that until is written even when the subject is off.
    TDateTime until = -1;
    EXPECT_EQ(list_.IsActiveAtAndUntilWhen("S", c.t, until), c.on) << FormatIso(c.t);
    EXPECT_DOUBLE_EQ(until, c.until) << FormatIso(c.t);
  }
  TDateTime until = -1;
  EXPECT_FALSE(list_.IsActiveAtAndUntilWhen("nobody", today_, until));
  EXPECT_EQ(until, 0);
  // An unknown subject gives false, until 0 and error 11.
  EXPECT_EQ(list_.LastError().code, 11);
}

TEST_F(ScheduleTest, ActiveSubjectIDs) {
  ASSERT_TRUE(list_.LoadSchedule(BracketText(5, 1, "17:00:00") + "[Always]\nEnabled0=1\n[Never]\n"));
  std::vector<std::string> ids{"stale"};
  // The vector's old contents are replaced, and the IDs come in list order. "Never" has no enabled
  // bracket.
  list_.GetActiveSubjectIDs(ids, At(2024, 1, 3, 12, 0));
  EXPECT_THAT(ids, ElementsAre("S", "Always"));
  // Dec 31 2023 is before both start dates, so the vector is left empty.
  list_.GetActiveSubjectIDs(ids, At(2023, 12, 31, 12, 0));
  EXPECT_THAT(ids, IsEmpty());
}

}  // namespace
}  // namespace telvar
