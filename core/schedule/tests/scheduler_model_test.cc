/*
 * Tests the scheduler model through a subclass that records each raised error code, fakes whether
 * its window is showing and counts passed days, all driven by a fake clock set to Wednesday
 * 2024-01-03 09:30. Each test loads schedule text or a file in a temporary folder, then checks
 * refusals by code and text, edits of the opened subject's working copy, hour-cell states,
 * accepting and discarding, profiles and links, and timer events. Edits and cell queries come
 * after OpenSubject, because they act on the open subject's working copy.
 */
#include "core/schedule/scheduler_model.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "platform/text_file.h"
#include "testing/fake_clock.h"
#include "testing/temp_dir.h"

namespace telvar {
namespace {

using ::testing::ElementsAre;

// Builds a date-time in 2024 by adding the encoded date and time of day; for example, At(1, 3, 12)
// is noon on Wednesday 3 January, the fixture's "today".
TDateTime At(int month, int day, int hour = 0, int minute = 0) {
  return EncodeDate(2024, month, day) + EncodeTime(hour, minute, 0);
}

// A model whose "window" can be shown and which records every error raised.
class RecordingModel : public TSchedulerModel {
 public:
  using TSchedulerModel::TSchedulerModel;
  // Returned by IsShowing; tests switch it on so that Tick behaves as if the window were visible.
  bool showing = false;
  // Error codes in the order ErrorRaised received them, so the last entry must equal GetLastError
  // after each refusal.
  std::vector<int> raised;
  // Counts DayPassed calls; a jump of the wall clock by one day is expected to add exactly one.
  int days_passed = 0;

 protected:
  bool IsShowing() const override { return showing; }
  void ErrorRaised(const TSchedError& error) override { raised.push_back(error.code); }
  void DayPassed() override { ++days_passed; }
};

// "Today" is Wednesday 2024-01-03, 09:30. Subject W works Monday to Friday
// 08:00-17:00 from 1 January.
constexpr const char* kWorkdays =
    "[W]\nName=Workdays\nTrig=0\nEnabled0=1\nToSave0=1\nDuration0=5\nFrequency0=1\n"
    "StartDate0=2024/01/01\nStartTime0=08:00:00\nEndTime0=17:00:00\n";

// Each test gets a fresh clock, model and temporary folder, so no state carries over between
// tests.
class SchedulerModelTest : public ::testing::Test {
 protected:
  // Uses EXPECT rather than ASSERT, so an unreadable file fails the test but still returns
  // whatever text was read.
  std::string Text(const std::filesystem::path& file) {
    std::string text, error;
    EXPECT_EQ(platform::ReadTextFile(file, text, error), platform::FileRead::kRead) << error;
    return text;
  }
  void Write(const std::filesystem::path& file, const std::string& text) {
    // ASSERT_TRUE inside a void helper returns only from the helper, so a failed write does not
    // stop the calling test.
    std::string error;
    ASSERT_TRUE(platform::WriteTextFileAtomically(file, text, error)) << error;
  }

  // Declared before model_ on purpose: members are built in declaration order, and model_ is
  // constructed with a reference to this clock.
  testing::FakeClock clock_{testing::LocalTime(2024, 1, 3, 9, 30)};
  RecordingModel model_{clock_};
  testing::TempDir dir_;
};

TEST_F(SchedulerModelTest, RefusalsGiveTheirCodeAndText) {
  ASSERT_TRUE(model_.LoadSchedule(std::string(kWorkdays)));
  struct Step {
    const char* what;
    std::function<bool()> run;
    int code;
    const char* text;
  };
  // The steps run in order on one model loaded with kWorkdays. "w" collides with the loaded "W",
  // so ID lookup ignores case, while the message repeats the ID as it was given. The time
  // "8:00:00" is refused for its one-digit hour and "24:00:00" for its hour, and 2023 has no 29
  // February.
  const Step steps[] = {
      {"work mode with subjects", [&] { return model_.SetWorkMode(kTriggerMode); }, 22,
       "Can not change work mode!\nSubject list is not empty"},
      {"empty ID", [&] { return model_.AddSubject("", "x"); }, 21, "Parameter Subject ID must not be empty string!"},
      {"existing ID", [&] { return model_.AddSubject("w", "x"); }, 10, "The subject w already exists!"},
      {"open unknown", [&] { return model_.OpenSubject("nobody"); }, 11, "The subject nobody does not exist!"},
      {"accept with nothing open", [&] { return model_.AcceptChanges(); }, 31, "No active (opened) subject!"},
      {"unknown subject", [&] { return model_.IsSubjectActive("Q", At(1, 3, 12)); }, 11,
       "The subject Q does not exist!"},
      {"time", [&] { return model_.CheckTimeString("8:00:00"); }, 19, "Bad input time string!"},
      {"time of day 24", [&] { return model_.CheckTimeString("24:00:00"); }, 19, "Bad input time string!"},
      {"date", [&] { return model_.CheckDateString("2023/02/29"); }, 20, "Bad input date string!"},
      {"date-time without blank", [&] { return model_.CheckDateTimeString("2024/01/03T10:00:00"); }, 24,
       "Bad input date-time string!"},
      {"date-time bad time", [&] { return model_.CheckDateTimeString("2024/01/03 10:60:00"); }, 24,
       "Bad input date-time string!"},
  };
  // Each refusal must return false, set both the code and the text, and report that code through
  // ErrorRaised.
  for (const Step& step : steps) {
    EXPECT_FALSE(step.run()) << step.what;
    EXPECT_EQ(model_.GetLastError(), step.code) << step.what;
    EXPECT_EQ(model_.GetLastErrorText(), step.text) << step.what;
    EXPECT_EQ(model_.raised.back(), step.code) << step.what;
  }
  // The upper bounds are accepted: the last second of a day and the leap day of 2024.
  EXPECT_TRUE(model_.CheckTimeString("23:59:59"));
  EXPECT_TRUE(model_.CheckDateString("2024/02/29"));
  EXPECT_TRUE(model_.CheckDateTimeString("2024/02/29 00:00:00"));
  EXPECT_EQ(model_.GetLastError(), 24);  // success leaves the last error

  // The text loads in either work mode; an empty list takes a new one.
  ASSERT_TRUE(model_.LoadSchedule(std::string_view("")) == false);
  // Empty text is refused with 18, and the list is left empty, which is why the work-mode change
  // refused with 22 above now succeeds.
  EXPECT_EQ(model_.GetLastError(), 18);
  EXPECT_TRUE(model_.SetWorkMode(kTriggerMode));
  ASSERT_TRUE(model_.AddSubject("T1", "Trigger"));
  // A subject added after the mode change takes the new mode.
  EXPECT_TRUE(model_.List().Subject(0).trigger_mode);
}

TEST_F(SchedulerModelTest, FilesLoadSaveAndLoseSubjects) {
  const auto file = dir_.path() / "schedule.ini";
  // A missing file is an empty one; a file of the other work mode is refused.
  EXPECT_FALSE(model_.LoadSchedule(file));
  // A missing file gives the same code, 18, as empty text.
  EXPECT_EQ(model_.GetLastError(), 18);
  Write(file, std::string(kWorkdays) + "[T]\nTrig=1\n");
  // The file mixes W, which has Trig=0, with T, which has Trig=1. The whole load is refused with
  // 27, and even W is not kept.
  EXPECT_FALSE(model_.LoadSchedule(file));
  EXPECT_EQ(model_.GetLastError(), 27);
  EXPECT_EQ(model_.GetLastErrorText(), "Subjects in file do not match current mode!\nNo subjects are loaded");
  EXPECT_EQ(model_.List().Count(), 0);

  // Save into the file: refused as a whole while it holds the other mode ...
  ASSERT_TRUE(model_.AddSubject("R1", "One"));
  // Saving is refused as a whole because the file already holds a trigger-mode section, and the
  // file text stays byte for byte the same.
  EXPECT_FALSE(model_.SaveSchedule(file));
  EXPECT_EQ(model_.GetLastError(), 27);
  EXPECT_EQ(Text(file), std::string(kWorkdays) + "[T]\nTrig=1\n");
  // ... written beside the other sections otherwise, and read back.
  Write(file, std::string(kWorkdays) + "[P]\nIsProfile=1\n[L]\nLnkTo=P\n");
  ASSERT_TRUE(model_.SaveSchedule(file));
  ASSERT_TRUE(model_.LoadSchedule(file));
  // After saving into a file holding W, P and L, the file has those three plus the model's R1, so
  // reloading gives four subjects.
  EXPECT_EQ(model_.List().Count(), 4);
  EXPECT_TRUE(model_.IsSubjectActive("R1", At(1, 3, 23, 59)));
  // Friday 16:59 lies inside W's Monday-to-Friday 08:00-17:00 bracket.
  EXPECT_TRUE(model_.IsSubjectActive("W", At(1, 5, 16, 59)));

  // A file that cannot be written stays as it was.
  EXPECT_FALSE(model_.SaveSchedule(dir_.path() / "missing-folder" / "x.ini"));
  // A path in a folder that does not exist cannot be written and gives 15.
  EXPECT_EQ(model_.GetLastError(), 15);

  // Deleting sections from the file.
  struct Case {
    const char* id;
    bool done;
    int code;
    const char* text;
  };
  // The cases run in order against one file. P cannot go while L links to it. "l" removes L
  // because IDs ignore case, after which P can be deleted.
  const Case cases[] = {
      {"nobody", false, 32, "INI file does not contain subject nobody"},
      {"P", false, 25,
       "File contains subject P which is profile referenced by other subjects in file.\nIt must not be deleted from "
       "file!"},
      {"l", true, 0, ""},
      {"P", true, 0, ""},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(model_.DeleteFromFile(file, c.id), c.done) << c.id;
    if (!c.done) {
      EXPECT_EQ(model_.GetLastError(), c.code) << c.id;
      EXPECT_EQ(model_.GetLastErrorText(), c.text) << c.id;
    }
  }
  // Only W and R1 remain, in their file order.
  EXPECT_THAT(TMemIniFile(Text(file)).ReadSections(), ElementsAre("W", "R1"));
  // A file whose subjects do not load cannot be edited by section.
  Write(file, "[A]\nStartDate0=someday\n");
  // A start date that does not parse makes the file's subjects fail to load, so deletion is
  // refused with 17 and the text is left as it was.
  EXPECT_FALSE(model_.DeleteFromFile(file, "A"));
  EXPECT_EQ(model_.GetLastError(), 17);
  EXPECT_EQ(Text(file), "[A]\nStartDate0=someday\n");
}

TEST_F(SchedulerModelTest, ScheduleModeRefusesAStartAfterTheEnd) {
  ASSERT_TRUE(model_.LoadSchedule(std::string(kWorkdays)));
  ASSERT_TRUE(model_.OpenSubject("W"));
  const TTimeBracket before = model_.WorkingCopy().brackets[0];
  // The bracket is 08:00-17:00, so a start of 18:00 after the end is refused with 29, and so is an
  // end of 07:00 before the start.
  EXPECT_FALSE(model_.SetBracketStartTime(0, EncodeTime(18, 0, 0)));
  EXPECT_EQ(model_.GetLastError(), 29);
  EXPECT_EQ(model_.GetLastErrorText(), "Invalid time range!");
  EXPECT_FALSE(model_.SetBracketEndTime(0, EncodeTime(7, 0, 0)));
  EXPECT_EQ(model_.WorkingCopy().brackets[0].start, before.start);
  EXPECT_EQ(model_.WorkingCopy().brackets[0].end, before.end);
  // Refused edits leave the working copy untouched and not marked as changed.
  EXPECT_FALSE(model_.WorkingCopyChanged());

  // Valid edits move the window and keep the end on the last day of the period.
  ASSERT_TRUE(model_.SetBracketEndTime(0, EncodeTime(20, 0, 0)));
  ASSERT_TRUE(model_.SetBracketStartTime(0, EncodeTime(18, 0, 0)));
  ASSERT_TRUE(model_.SetBracketDuration(0, 2));
  ASSERT_TRUE(model_.SetBracketStartDate(0, At(1, 8)));
  EXPECT_EQ(FormatIso(model_.WorkingCopy().brackets[0].start), "2024-01-08 18:00:00");
  // A duration of 2 from Monday 8 January puts the end on the period's last day, 9 January, which
  // is start date plus duration minus one.
  EXPECT_EQ(FormatIso(model_.WorkingCopy().brackets[0].end), "2024-01-09 20:00:00");
  // A bracket that was not to be saved is saved once edited.
  ASSERT_TRUE(model_.SetBracketEnabled(3, true));
  EXPECT_TRUE(model_.WorkingCopy().brackets[3].to_save);
  EXPECT_TRUE(model_.WorkingCopyChanged());
}

// In trigger mode a new subject's bracket 0 runs 09:00-10:00, and the end follows the start by one
// hour, capped at 23:59.
TEST_F(SchedulerModelTest, TriggerModeEndFollowsTheStart) {
  ASSERT_TRUE(model_.SetWorkMode(kTriggerMode));
  ASSERT_TRUE(model_.AddSubject("T", "Trigger"));
  ASSERT_TRUE(model_.OpenSubject("T"));
  const TTimeBracket& bracket = model_.WorkingCopy().brackets[0];
  EXPECT_EQ(FormatTime(TimeOf(bracket.start)), "09:00:00");
  EXPECT_EQ(FormatTime(TimeOf(bracket.end)), "10:00:00");
  struct Case {
    int hour, minute;
    const char* end;
  };
  for (const Case& c :
       {Case{22, 30, "23:30:00"}, Case{23, 0, "23:59:00"}, Case{23, 30, "23:59:00"}, Case{0, 0, "01:00:00"}}) {
    ASSERT_TRUE(model_.SetBracketStartTime(0, EncodeTime(c.hour, c.minute, 0)));
    EXPECT_EQ(FormatTime(TimeOf(bracket.end)), c.end);
  }
  // Setting the end directly is accepted, but the end is still recomputed from the 00:00 start as
  // 01:00.
  ASSERT_TRUE(model_.SetBracketEndTime(0, EncodeTime(5, 0, 0)));  // keeps following
  EXPECT_EQ(FormatTime(TimeOf(bracket.end)), "01:00:00");
}

TEST_F(SchedulerModelTest, ClicksStepManualValuesAndCoverageSeesPartHours) {
  std::string text = kWorkdays;
  // The bracket now starts at 08:30, to show that a partly covered hour counts as a bracket hour.
  text.replace(text.find("08:00:00"), 8, "08:30:00");
  ASSERT_TRUE(model_.LoadSchedule(text));
  ASSERT_TRUE(model_.OpenSubject("W"));
  // Column 0 is today (Wednesday): the bracket reaches into hours 8 to 16.
  EXPECT_EQ(model_.CellState(7, 0), THourState::kFree);
  // Hour 8 is only half covered yet shows as a bracket. Hour 17 is free because the bracket ends
  // at 17:00 exactly.
  EXPECT_EQ(model_.CellState(8, 0), THourState::kBracket);
  EXPECT_EQ(model_.CellState(16, 0), THourState::kBracket);
  EXPECT_EQ(model_.CellState(17, 0), THourState::kFree);
  // Columns count days from today, so column 3 is Saturday 6 January, which the Monday-to-Friday
  // bracket skips.
  EXPECT_EQ(model_.CellState(12, 3), THourState::kFree);  // Saturday

  // Clicks the cell the given number of times and collects the state after each click.
  auto states_after_clicks = [&](int hour, int column, int clicks) {
    std::vector<THourState> states;
    for (int i = 0; i < clicks; ++i) {
      EXPECT_TRUE(model_.StepManualValue(hour, column));
      states.push_back(model_.CellState(hour, column));
    }
    return states;
  };
  // A free cell cycles manual on and then free. A bracket cell cycles manual off, manual on, then
  // back to bracket.
  EXPECT_THAT(states_after_clicks(20, 0, 2), ElementsAre(THourState::kManualOn, THourState::kFree));
  EXPECT_THAT(states_after_clicks(10, 0, 3),
              ElementsAre(THourState::kManualOff, THourState::kManualOn, THourState::kBracket));
  // Hours run from 0 to 23 and columns from 0 to 83, so hour 24 and column 84 are refused.
  EXPECT_FALSE(model_.StepManualValue(24, 0));
  EXPECT_FALSE(model_.StepManualValue(0, 84));

  // An "off" left in a cell that no bracket covers any more is cleared by one click.
  ASSERT_TRUE(model_.StepManualValue(10, 0));
  ASSERT_TRUE(model_.SetBracketEnabled(0, false));
  EXPECT_EQ(model_.CellState(10, 0), THourState::kManualOff);
  ASSERT_TRUE(model_.StepManualValue(10, 0));
  EXPECT_EQ(model_.CellState(10, 0), THourState::kFree);
}

TEST_F(SchedulerModelTest, AcceptWritesBackAndDiscardLeavesTheTextAlone) {
  // W is appended as a profile, and L links to it, so W's brackets also drive L.
  const std::string original = std::string(kWorkdays) + "IsProfile=1\n[L]\nName=Linked\nTrig=0\nLnkTo=W\n";
  ASSERT_TRUE(model_.LoadSchedule(original));
  std::string unedited = original;
  // Saving the unedited model gives the baseline text that a discard must reproduce.
  ASSERT_TRUE(model_.SaveSchedule(unedited));
  ASSERT_TRUE(model_.OpenSubject("W"));
  ASSERT_TRUE(model_.StepManualValue(20, 1));
  ASSERT_TRUE(model_.SetBracketEndTime(0, EncodeTime(18, 0, 0)));
  // Discarding drops the manual hour and the new end together and clears both change flags.
  model_.DiscardChanges();
  EXPECT_FALSE(model_.IsChanged());
  EXPECT_FALSE(model_.WorkingCopyChanged());
  std::string text = original;
  ASSERT_TRUE(model_.SaveSchedule(text));
  EXPECT_EQ(text, unedited);

  // Accepted: the profile's new end reaches the linked subject too.
  ASSERT_TRUE(model_.StepManualValue(20, 1));
  ASSERT_TRUE(model_.SetBracketEndTime(0, EncodeTime(18, 0, 0)));
  ASSERT_TRUE(model_.AcceptChanges());
  EXPECT_TRUE(model_.IsChanged());
  // Column 1 is Thursday 4 January, so the manual hour 20 covers 20:30 that day. Accepting copies
  // the working copy back and marks the model changed.
  EXPECT_TRUE(model_.IsSubjectActive("W", At(1, 4, 20, 30)));
  // L has no brackets of its own, so being active at 17:30 shows that the profile's new end of
  // 18:00 reaches it.
  EXPECT_TRUE(model_.IsSubjectActive("L", At(1, 4, 17, 30)));
  ASSERT_TRUE(model_.SaveSchedule(text));
  // A separate list reads the saved text, which proves the change survives a save and load and not
  // just the model's memory.
  TSchedList reread(clock_);
  ASSERT_TRUE(reread.LoadSchedule(text));
  EXPECT_TRUE(reread.IsSubjectActive("L", At(1, 4, 17, 30)));
  EXPECT_TRUE(reread.IsSubjectActive("W", At(1, 4, 20, 30)));
}

TEST_F(SchedulerModelTest, ProfilesLinksAndReset) {
  ASSERT_TRUE(
      model_.LoadSchedule(std::string(kWorkdays) +
                          "IsProfile=1\n[L]\nLnkTo=W\n[P2]\nIsProfile=1\nLnkTo=W\n[X]\nMT0=C_2024/01/03 20:00:00\n"));
  ASSERT_TRUE(model_.OpenSubject("W"));
  // Code 30: W cannot stop being a profile while L and P2 link to it, and the mark stays set.
  EXPECT_FALSE(model_.SetProfileMark(false));
  EXPECT_EQ(model_.GetLastError(), 30);
  EXPECT_EQ(model_.GetLastErrorText(), "'Profile' may not be 'Un-profiled' when other subjects are linked to it!");
  EXPECT_TRUE(model_.WorkingCopy().is_profile);

  ASSERT_TRUE(model_.OpenSubject("X"));
  // W may be linked to; P2 is linked itself, so its brackets are borrowed ones.
  std::vector<std::string> linkable;
  // Only W is offered. P2 is marked as a profile but is itself linked to W, and LinkToProfile
  // refuses it with 28.
  for (const TSubject* profile : model_.LinkableProfiles()) linkable.push_back(profile->id);
  EXPECT_THAT(linkable, ElementsAre("W"));
  EXPECT_FALSE(model_.LinkToProfile("P2"));
  EXPECT_EQ(model_.GetLastError(), 28);
  EXPECT_EQ(model_.GetLastErrorText(), "Can not find profile for current visible subject!");
  // The ID is matched without regard to case, and the link stores the profile's own spelling, "W".
  ASSERT_TRUE(model_.LinkToProfile("w"));
  EXPECT_EQ(model_.WorkingCopy().linked_to, "W");
  EXPECT_EQ(model_.CellState(12, 0), THourState::kBracket);
  // While X is linked, its brackets are W's, so editing them is refused until Unlink.
  EXPECT_FALSE(model_.SetBracketEnabled(0, false));  // brackets belong to the profile
  model_.Unlink();
  EXPECT_TRUE(model_.SetBracketEnabled(0, false));

  // Reset: default brackets of the work mode, no manual hours, the profile mark kept.
  ASSERT_TRUE(model_.SetProfileMark(true));
  // Reset keeps the ID and the profile mark. The default bracket covers both 20:00 today and 00:00
  // in column 83, the last column.
  ASSERT_TRUE(model_.ResetWorkingCopy());
  const TSubject& reset = model_.WorkingCopy();
  EXPECT_TRUE(reset.is_profile);
  EXPECT_EQ(reset.id, "X");
  EXPECT_TRUE(reset.brackets[0].enabled);
  EXPECT_EQ(model_.CellState(20, 0), THourState::kBracket);
  EXPECT_EQ(model_.CellState(0, 83), THourState::kBracket);
}

TEST_F(SchedulerModelTest, TimerRaisesTriggerEventsWhileHidden) {
  // The mode is set before loading, so the trigger-mode text matches the model.
  ASSERT_TRUE(model_.SetWorkMode(kTriggerMode));
  // Bracket 0 daily 10:00-11:00; manually on 12:00, descheduled 13:00.
  ASSERT_TRUE(model_.LoadSchedule(std::string_view(
      "[T]\nTrig=1\nEnabled0=1\nDuration0=7\nStartDate0=2024/01/01\nStartTime0=10:00:00\nEndTime0=11:00:00\n"
      "MT0=C_2024/01/03 12:00:00\nMT1=B_2024/01/03 13:00:00\n")));
  std::vector<std::string> events;
  // Three callbacks: bracket start or end, manual on or off, and a wall-clock change. The first
  // two stamp each event with the clock's HH:MM.
  model_.SetEvents({
      [&](const TSubject& s, int k, bool started) {
        events.push_back(FormatTime(TimeOf(Now(clock_))).substr(0, 5) + " " + s.id + " bracket " + std::to_string(k) +
                         (started ? " started" : " ended"));
      },
      [&](const TSubject& s, bool on) {
        events.push_back(FormatTime(TimeOf(Now(clock_))).substr(0, 5) + " " + s.id + (on ? " on" : " off"));
      },
      [&] { events.push_back("time changed"); },
  });
  model_.Tick();  // nothing open: nothing happens
  ASSERT_TRUE(model_.OpenSubject("T"));
  // 3000 steps of six seconds are 18000 seconds, or five hours, taking the clock from 09:30 to
  // 14:30, past 10:00, 11:00, 12:00 and 13:00.
  for (int i = 0; i < 300 * 10; ++i) {  // five hours in steps of six seconds
    clock_.Advance(std::chrono::seconds(6));
    model_.Tick();
  }
  EXPECT_THAT(events, ElementsAre("10:00 T bracket 0 started", "11:00 T bracket 0 ended", "12:00 T on", "13:00 T off"));

  // Shown, the window takes no trigger steps; a jump of the wall clock is reported.
  events.clear();
  model_.showing = true;
  // A jump to 10:00:03 next day while shown reports only the time change and one passed day. The
  // 10:00 bracket start is not raised here.
  clock_.SetWallTime(testing::LocalTime(2024, 1, 4, 10, 0, 3));
  model_.Tick();
  EXPECT_THAT(events, ElementsAre("time changed"));
  EXPECT_EQ(model_.days_passed, 1);
  // The table moved on with today: Wednesday's 12:00 is gone from column 0.
  EXPECT_EQ(model_.CellState(12, 0), THourState::kFree);
  model_.showing = false;
  // A start missed while shown is reported at the next minute step.
  clock_.Advance(std::chrono::seconds(60));
  model_.Tick();
  EXPECT_THAT(events, ElementsAre("time changed", "10:01 T bracket 0 started"));
}

TEST(HourTableTexts, HeadersAndSubjectInformation) {
  // DayDateText gives the day as dd-Mon-yy and DayNameText gives the weekday name, both from the
  // whole day number of an encoded date.
  EXPECT_EQ(DayDateText(static_cast<std::int64_t>(EncodeDate(2024, 1, 3))), "03-Jan-24");
  EXPECT_EQ(DayNameText(static_cast<std::int64_t>(EncodeDate(2024, 1, 3))), "Wednesday");
  EXPECT_EQ(DayDateText(static_cast<std::int64_t>(EncodeDate(2009, 12, 27))), "27-Dec-09");
  EXPECT_EQ(DayNameText(static_cast<std::int64_t>(EncodeDate(2009, 12, 27))), "Sunday");

  // A trigger-mode subject made at 23:10 gets brackets from 23:00, the start of that hour, to
  // 23:59, matching the 23:59 cap seen in trigger mode.
  TSubject subject = NewSubject("R7", "Night shift", true, At(1, 3, 23, 10));
  subject.is_profile = true;
  const auto rows = SubjectInformation(subject);
  // Fourteen rows, of which rows 6 to 13 are the eight trigger brackets. Only the first is
  // enabled; the others share its times.
  ASSERT_EQ(rows.size(), 14u);
  EXPECT_THAT(rows[2], ElementsAre("Mode:", "TRIGGER"));
  EXPECT_THAT(rows[3], ElementsAre("Profile", "YES"));
  EXPECT_THAT(rows[6], ElementsAre("Rep. trig 1", "Enabled", "2024/01/03", "23:00", "23:59", "7", "1"));
  EXPECT_THAT(rows[13], ElementsAre("Rep. trig 8", "Disabled", "2024/01/03", "23:00", "23:59", "7", "1"));
}

}  // namespace
}  // namespace telvar
