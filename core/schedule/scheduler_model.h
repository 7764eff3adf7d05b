#pragma once
// TSchedulerModel: everything the schedule editor window does, without the
// window. It holds a schedule list in one work mode, loads and saves it as a
// text or a file, answers the list's questions, and edits one opened subject
// through a working copy that is written back only when accepted. In trigger
// mode its timer step reports brackets starting and ending and manual hours
// beginning while no window shows the subject.
//
// Contract:
// - One thread (the window's, or any one thread of a program without
//   window). No locks. The clock must outlive the model.
// - Failures return false and keep their code and text as the last error
//   (GetLastError / GetLastErrorText; codes and texts in schedule.h); every
//   failure also reaches ErrorRaised, which the window turns into a box.
//   Success leaves the last error as it was.
// - Text overloads take std::string(_view) or TMemIniFile; file overloads a
//   std::filesystem::path (a bare "literal" is ambiguous on purpose).
// - The opened subject is a list entry; the working copy is what edits
//   change. AcceptChanges writes the working copy back. Loading the list or
//   deleting the opened subject closes it.
// - The manual grid of the working copy always starts today (columns of the
//   hour table = days from today); the list entries keep their own base day.
#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "core/datetime.h"
#include "core/schedule/hour_table.h"
#include "core/schedule/mem_ini_file.h"
#include "core/schedule/schedule.h"
#include "core/schedule/trigger_list.h"
#include "platform/clock.h"

namespace telvar {

inline constexpr int kScheduleMode = 0;
inline constexpr int kTriggerMode = 1;

// Handlers of trigger mode; each may be empty. They are called from Tick (or
// the On...Passed steps) on the model's thread, with the opened subject.
struct TSchedulerEvents {
  // A bracket of the opened subject began (true) or stopped (false) covering now.
  std::function<void(const TSubject& subject, int bracket, bool started)> bracket_changed;
  // The hour that began is manually scheduled (true) or descheduled (false).
  std::function<void(const TSubject& subject, bool on)> manual_hour;
  // The wall clock jumped against the monotonic clock (a change of the system time).
  std::function<void()> system_time_changed;
};

class TSchedulerModel {
 public:
  // A wall-clock step that differs from the monotonic step by more than this
  // between two ticks counts as a change of the system time.
  static constexpr std::int64_t kTimeChangeMs = 5000;

  explicit TSchedulerModel(const platform::Clock& clock);
  virtual ~TSchedulerModel() = default;
  TSchedulerModel(const TSchedulerModel&) = delete;
  TSchedulerModel& operator=(const TSchedulerModel&) = delete;

  // kScheduleMode or kTriggerMode (any other value counts as trigger mode).
  // Error 22 while the list holds subjects.
  bool SetWorkMode(int mode);
  int WorkMode() const { return trigger_mode_ ? kTriggerMode : kScheduleMode; }

  // The list from a text (errors of TSchedList::LoadSchedule). From a file,
  // also error 27 (and an empty list) when a subject's trigger flag differs
  // from the work mode; a missing file reads as an empty text (error 18), one
  // that cannot be read gives 16.
  bool LoadSchedule(std::string_view ini_text);
  bool LoadSchedule(const std::string& ini_text) { return LoadSchedule(std::string_view(ini_text)); }
  bool LoadSchedule(const TMemIniFile& ini);
  bool LoadSchedule(const std::filesystem::path& file);
  // The list into a text or a file, in the work mode (errors of
  // TSchedList::SaveSchedule; 15 when the file cannot be written, which then
  // stays as it was).
  bool SaveSchedule(std::string& ini_text);
  bool SaveSchedule(std::string&& ini_text) = delete;  // the result would be lost
  bool SaveSchedule(TMemIniFile& ini);
  bool SaveSchedule(const std::filesystem::path& file);
  // Removes the subject's section from the file. Errors: 32 no such subject,
  // 25 a profile that other subjects of the file link to, 17 the file cannot
  // be read, loaded or written.
  bool DeleteFromFile(const std::filesystem::path& file, std::string_view id);

  // A new subject with the work mode's defaults. Error 21 for an empty ID, 10
  // when it exists.
  bool AddSubject(std::string_view id, std::string_view name);
  bool DeleteSubject(std::string_view id);
  int FindSubjectIndex(std::string_view id) const { return list_.FindSubjectIndex(id); }
  bool IsSubjectActive(std::string_view id, TDateTime t);
  bool IsActiveAtAndUntilWhen(std::string_view id, TDateTime t, TDateTime& until);
  void GetActiveSubjectIDs(std::vector<std::string>& ids, TDateTime t) const { list_.GetActiveSubjectIDs(ids, t); }
  bool GetTriggerList(TTriggerList& triggers, TDateTime from, TDateTime to);
  const TSchedList& List() const { return list_; }

  // Validate "hh:nn:ss" (error 19), "yyyy/mm/dd" (20) and
  // "yyyy/mm/dd hh:nn:ss" (24).
  bool CheckTimeString(std::string_view text);
  bool CheckDateString(std::string_view text);
  bool CheckDateTimeString(std::string_view text);

  int GetLastError() const { return last_error_.code; }
  const std::string& GetLastErrorText() const { return last_error_.text; }

  // --- The opened subject ---------------------------------------------------

  // Opens the subject (error 11 when unknown): the working copy becomes a copy
  // of it and the timer's last tick is now.
  bool OpenSubject(std::string_view id);
  // True when a subject was open.
  bool CloseCurrentSubject();
  bool HasOpenSubject() const { return opened_ != nullptr; }
  // Valid while a subject is open.
  const TSubject& WorkingCopy() const { return working_; }
  const TCoverageGrid& Coverage() const { return coverage_; }
  THourState CellState(int hour, int column) const { return telvar::CellState(working_, coverage_, hour, column); }

  // Whether the working copy differs from the opened subject by an edit.
  bool WorkingCopyChanged() const { return working_changed_; }
  // Whether changes were accepted into the list since it was loaded: what a
  // caller asks before it takes the saved text as changed.
  bool IsChanged() const { return list_changed_; }
  // Writes the working copy into the list; a profile's brackets go to every
  // subject linked to it. Error 31 without an open subject.
  bool AcceptChanges();
  // Drops the edits: the working copy is the opened subject again.
  void DiscardChanges();

  // Edits of bracket k (0–7). Each marks the bracket to be saved. Refused
  // (false, no error) while the subject is linked to a profile, whose brackets
  // it uses. Times are times of day in [0, 1). In schedule mode a start after
  // the end gives error 29 and changes nothing; in trigger mode the end
  // follows the start at one hour (to 23:59 at the latest) and
  // SetBracketEndTime keeps it there. Durations are clamped to 1–7 days,
  // frequencies to 1–12 weeks.
  bool SetBracketEnabled(int k, bool enabled);
  bool SetBracketStartDate(int k, TDateTime date);
  bool SetBracketStartTime(int k, double time_of_day);
  bool SetBracketEndTime(int k, double time_of_day);
  bool SetBracketDuration(int k, int days);
  bool SetBracketFrequency(int k, int weeks);

  // A click on a cell of the hour table (NextManualValue).
  bool StepManualValue(int hour, int column);
  // A fresh subject of the same ID and name in the work mode, without manual
  // hours, keeping the profile mark.
  bool ResetWorkingCopy();
  // Marks or un-marks the working copy as a profile. Un-marking a profile
  // that other subjects link to gives error 30 and changes nothing.
  bool SetProfileMark(bool is_profile);
  // Links the working copy to the profile and copies its brackets. Error 28
  // when no such profile is in the list.
  bool LinkToProfile(std::string_view profile_id);
  void Unlink();
  // The profiles the working copy may link to: other subjects marked as
  // profile that are not linked themselves (brackets are copied one level
  // only, so a chain of links would lose them).
  std::vector<const TSubject*> LinkableProfiles() const;

  // --- Timer ----------------------------------------------------------------

  void SetEvents(TSchedulerEvents events) { events_ = std::move(events); }
  // One timer step (the window calls it every few seconds): compares now with
  // the last tick and runs OnMinutePassed / OnHourPassed while the subject is
  // not shown, OnDayPassed on a new day, and WMTimeChange when the wall clock
  // jumped. Nothing without an open subject.
  void Tick();
  // Trigger mode: raises bracket_changed for each bracket of the opened subject
  // whose coverage of now differs from its state at the last minute step.
  void OnMinutePassed();
  // Trigger mode: raises manual_hour when the current hour has a manual value.
  void OnHourPassed();
  // Moves the working copy's table to the new today and recomputes coverage.
  void OnDayPassed();
  void WMTimeChange();

 protected:
  const platform::Clock& clock() const { return clock_; }
  bool Fail(int code, std::string_view argument);
  // Hooks for the window.
  virtual bool IsShowing() const { return false; }
  virtual void ErrorRaised(const TSchedError& error) {}
  virtual void OpenedSubjectChanged() {}
  virtual void DayPassed() {}

 private:
  bool TakeListError();
  TTimeBracket* EditableBracket(int k);
  void BracketEdited(TTimeBracket& bracket);
  // The daily window of bracket k from start to end (times of day); in trigger
  // mode the end follows the start, in schedule mode a start after the end is
  // error 29.
  bool PlaceDailyWindow(int k, double start, double end);
  void WorkingCopyEdited();
  bool LinkedToWorkingCopy() const;
  std::int64_t Today() const;

  const platform::Clock& clock_;
  TSchedList list_;
  bool trigger_mode_ = false;
  TSubject* opened_ = nullptr;  // an entry of list_
  TSubject working_;
  TCoverageGrid coverage_;
  bool working_changed_ = false;
  bool list_changed_ = false;
  TSchedError last_error_;
  TSchedulerEvents events_;
  TDateTime last_tick_ = 0;
  std::int64_t last_tick_ms_ = 0;
};

}  // namespace telvar
