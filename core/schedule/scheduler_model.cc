/*
 * A schedule editor's model that owns a TSchedList, loads and saves it as INI texts or files, and
 * keeps at most one subject open. Edits go to working_, a copy of the opened subject, and
 * coverage_ is rebuilt after each edit. AcceptChanges writes the copy back into the list and
 * passes a profile's brackets on to its linked subjects; DiscardChanges copies the list entry over
 * it again. Failures are stored in last_error_ and reported through ErrorRaised. Tick compares the
 * wall clock with the tick counter to find minute, hour and day boundaries and system time
 * changes, and calls the handlers for the opened subject.
 */
#include "core/schedule/scheduler_model.h"

#include <algorithm>
#include <cstdlib>

#include "platform/text_file.h"

namespace telvar {
namespace {

// In trigger mode a bracket lasts one hour from its start, to 23:59 at the latest.
double TriggerEndTime(double start_of_day) {
  const std::int64_t start_ms = SplitDayTime(start_of_day).ms;
  // Caps the end at 23:59: a start at 22:30 ends at 23:30, but a start at 23:10 ends at 23:59, not
  // 00:10.
  const std::int64_t end_ms = std::min(start_ms + kMsPerHour, 23 * kMsPerHour + 59 * kMsPerMinute);
  return static_cast<double>(end_ms) / static_cast<double>(kMsPerDay);
}

// Places the bracket's window: start on `day` at `start_of_day`, end
// duration − 1 days later at `end_of_day`.
void PlaceWindow(TTimeBracket& bracket, std::int64_t day, double start_of_day, double end_of_day) {
  bracket.start = static_cast<TDateTime>(day) + start_of_day;
  // A duration below 1 counts as 1, so the end never falls before the start's day: duration 3 from
  // day D ends on day D+2.
  bracket.end = static_cast<TDateTime>(day + std::max(bracket.duration, 1) - 1) + end_of_day;
}

// Keeps only the time of day, as a fraction of a day rounded to the millisecond.
double TimeOfDay(TDateTime t) { return static_cast<double>(SplitDayTime(t).ms) / static_cast<double>(kMsPerDay); }

}  // namespace

TSchedulerModel::TSchedulerModel(const platform::Clock& clock) : clock_(clock), list_(clock) {}

std::int64_t TSchedulerModel::Today() const { return SplitDayTime(Now(clock_)).day; }

bool TSchedulerModel::Fail(int code, std::string_view argument) {
  last_error_ = TSchedError{code, ScheduleErrorText(code, argument)};
  ErrorRaised(last_error_);
  return false;
}

// Keeps the list's own code and text instead of building them again. Like Fail, it always returns
// false, so `ok || TakeListError()` records the error and returns false.
bool TSchedulerModel::TakeListError() {
  last_error_ = list_.LastError();
  ErrorRaised(last_error_);
  return false;
}

bool TSchedulerModel::SetWorkMode(int mode) {
  // The mode can change only while the list is empty (error 22).
  if (list_.Count() > 0) return Fail(kSchedErrorWorkModeLocked, "");
  // Any mode other than kScheduleMode selects trigger mode.
  trigger_mode_ = mode != kScheduleMode;
  return true;
}

// --- Loading and saving ------------------------------------------------------

bool TSchedulerModel::LoadSchedule(std::string_view ini_text) { return LoadSchedule(TMemIniFile(ini_text)); }

bool TSchedulerModel::LoadSchedule(const TMemIniFile& ini) {
  // The load replaces the list's subjects, which would leave opened_ dangling, so the subject is
  // closed first.
  CloseCurrentSubject();
  list_changed_ = false;
  return list_.LoadSchedule(ini) || TakeListError();
}

bool TSchedulerModel::LoadSchedule(const std::filesystem::path& file) {
  std::string text, error;
  // Only kFailed stops the load; any other result goes on with the text that was read.
  if (platform::ReadTextFile(file, text, error) == platform::FileRead::kFailed) {
    CloseCurrentSubject();
    list_.Clear();
    list_changed_ = false;
    return Fail(kSchedErrorLoad, "");
  }
  if (!LoadSchedule(std::string_view(text))) return false;
  // Even one subject of the other work mode empties the whole list, with error 27 and the load
  // text.
  for (int i = 0; i < list_.Count(); ++i) {
    if (list_.Subject(i).trigger_mode != trigger_mode_) {
      list_.Clear();
      last_error_ = TSchedError{kSchedErrorWorkMode, std::string(kLoadWorkModeText)};
      ErrorRaised(last_error_);
      return false;
    }
  }
  return true;
}

bool TSchedulerModel::SaveSchedule(std::string& ini_text) {
  return list_.SaveSchedule(ini_text, trigger_mode_) || TakeListError();
}

bool TSchedulerModel::SaveSchedule(TMemIniFile& ini) {
  return list_.SaveSchedule(ini, trigger_mode_) || TakeListError();
}

bool TSchedulerModel::SaveSchedule(const std::filesystem::path& file) {
  std::string text, error;
  // Reads the current file first so that its other sections stay and the list can check it for
  // conflicts.
  if (platform::ReadTextFile(file, text, error) == platform::FileRead::kFailed) return Fail(kSchedErrorSave, "");
  if (!SaveSchedule(text)) return false;
  // Written only after the text is built, so a refused save leaves the file as it was.
  if (!platform::WriteTextFileAtomically(file, text, error)) return Fail(kSchedErrorSave, "");
  return true;
}

bool TSchedulerModel::DeleteFromFile(const std::filesystem::path& file, std::string_view id) {
  std::string text, error;
  const platform::FileRead read = platform::ReadTextFile(file, text, error);
  if (read == platform::FileRead::kFailed) return Fail(kSchedErrorDeleteFromFile, "");
  TMemIniFile ini(text);
  // An ID missing from the file is reported as 32 before the file's subjects are loaded.
  if (!ini.SectionExists(id)) return Fail(kSchedErrorNotInFile, id);
  TSchedList stored(clock_);
  if (!stored.LoadSchedule(ini)) return Fail(kSchedErrorDeleteFromFile, "");
  const TSubject& subject = stored.Subject(stored.FindSubjectIndex(id));
  // Refuses (error 25) to remove a profile that another subject in the file still links to.
  if (subject.is_profile) {
    for (int i = 0; i < stored.Count(); ++i)
      if (SameIniName(stored.Subject(i).linked_to, subject.id))
        return Fail(kSchedErrorProfileReferencedInFile, subject.id);
  }
  // Only the file changes; the model's own list stays as it is.
  ini.EraseSection(id);
  if (!platform::WriteTextFileAtomically(file, ini.GetText(), error)) return Fail(kSchedErrorDeleteFromFile, "");
  return true;
}

// --- List --------------------------------------------------------------------

bool TSchedulerModel::AddSubject(std::string_view id, std::string_view name) {
  if (id.empty()) return Fail(kSchedErrorEmptyParameter, "Subject ID");
  // The new subject uses the current work mode and the list clock's today.
  return list_.AddSubject(list_.NewSubject(id, name, trigger_mode_)) || TakeListError();
}

bool TSchedulerModel::DeleteSubject(std::string_view id) {
  // Checked before the delete, because the delete frees the subject that opened_ points to.
  const bool deleting_opened = opened_ && SameIniName(opened_->id, id);
  if (!list_.DeleteSubject(id)) return TakeListError();
  if (deleting_opened) {
    opened_ = nullptr;
    working_changed_ = false;
    OpenedSubjectChanged();
  }
  return true;
}

bool TSchedulerModel::IsSubjectActive(std::string_view id, TDateTime t) {
  // Tested here so that the model's own last_error_ gets error 11.
  if (list_.FindSubjectIndex(id) < 0) return Fail(kSchedErrorUnknown, id);
  return list_.IsSubjectActive(id, t);
}

bool TSchedulerModel::IsActiveAtAndUntilWhen(std::string_view id, TDateTime t, TDateTime& until) {
  // Cleared first so an unknown ID leaves `until` at 0.
  until = 0;
  if (list_.FindSubjectIndex(id) < 0) return Fail(kSchedErrorUnknown, id);
  return list_.IsActiveAtAndUntilWhen(id, t, until);
}

bool TSchedulerModel::GetTriggerList(TTriggerList& triggers, TDateTime from, TDateTime to) {
  return list_.GetTriggerList(triggers, from, to) || TakeListError();
}

bool TSchedulerModel::CheckTimeString(std::string_view text) {
  return ParseTime(text).has_value() || Fail(kSchedErrorBadTime, "");
}

bool TSchedulerModel::CheckDateString(std::string_view text) {
  return ParseDate(text).has_value() || Fail(kSchedErrorBadDate, "");
}

bool TSchedulerModel::CheckDateTimeString(std::string_view text) {
  // The first ten characters must parse as a date and the part after the space as a time.
  const bool valid = text.size() == 19 && text[10] == ' ' && ParseDate(text.substr(0, 10)).has_value() &&
                     ParseTime(text.substr(11)).has_value();
  return valid || Fail(kSchedErrorBadDateTime, "");
}

// --- The opened subject --------------------------------------------------------

bool TSchedulerModel::OpenSubject(std::string_view id) {
  const int index = list_.FindSubjectIndex(id);
  if (index < 0) return Fail(kSchedErrorUnknown, id);
  // Points into the list's storage; DeleteSubject and LoadSchedule clear it before that storage
  // goes away.
  opened_ = &list_.Subject(index);
  const TDateTime now = Now(clock_);
  // Seeds active_now with the current state so the first minute tick reports only real changes.
  for (TTimeBracket& bracket : opened_->brackets) bracket.active_now = bracket.Covers(now);
  last_tick_ = now;
  // Keeps both wall time and tick count, which Tick compares to detect clock changes.
  last_tick_ms_ = clock_.TickMs();
  DiscardChanges();
  OpenedSubjectChanged();
  return true;
}

bool TSchedulerModel::CloseCurrentSubject() {
  if (!opened_) return false;
  opened_ = nullptr;
  working_changed_ = false;
  OpenedSubjectChanged();
  return true;
}

void TSchedulerModel::DiscardChanges() {
  if (!opened_) return;
  working_ = *opened_;
  // Moves the grid so that column 0 is today, and builds the coverage from the same base day so
  // its columns match the manual cells.
  working_.manual.Rebase(Today());
  coverage_ = TCoverageGrid::Of(working_, working_.manual.base_day);
  working_changed_ = false;
}

bool TSchedulerModel::AcceptChanges() {
  if (!opened_) return Fail(kSchedErrorNoOpenSubject, "");
  *opened_ = working_;
  // Linked subjects receive the profile's new brackets.
  if (opened_->is_profile) list_.UpdateLinkedSubjects(opened_->id);
  working_changed_ = false;
  list_changed_ = true;
  return true;
}

void TSchedulerModel::WorkingCopyEdited() {
  working_changed_ = true;
  coverage_ = TCoverageGrid::Of(working_, working_.manual.base_day);
}

TTimeBracket* TSchedulerModel::EditableBracket(int k) {
  // A linked subject takes its brackets from its profile, so it has none to edit; null also for no
  // open subject or k outside 0–7.
  if (!opened_ || k < 0 || k >= kScheduleBrackets || !working_.linked_to.empty()) return nullptr;
  return &working_.brackets[static_cast<std::size_t>(k)];
}

void TSchedulerModel::BracketEdited(TTimeBracket& bracket) {
  // A bracket the user touched must survive the save, or the edit is lost.
  bracket.to_save = true;
  WorkingCopyEdited();
}

bool TSchedulerModel::SetBracketEnabled(int k, bool enabled) {
  TTimeBracket* bracket = EditableBracket(k);
  if (!bracket) return false;
  bracket->enabled = enabled;
  BracketEdited(*bracket);
  return true;
}

bool TSchedulerModel::SetBracketStartDate(int k, TDateTime date) {
  TTimeBracket* bracket = EditableBracket(k);
  if (!bracket) return false;
  // Moves only the first day; the daily times and the duration stay.
  PlaceWindow(*bracket, SplitDayTime(date).day, TimeOfDay(bracket->start), TimeOfDay(bracket->end));
  BracketEdited(*bracket);
  return true;
}

bool TSchedulerModel::SetBracketStartTime(int k, double time_of_day) {
  const TTimeBracket* bracket = EditableBracket(k);
  // PlaceDailyWindow looks the bracket up again and does the checks and the placing.
  return bracket && PlaceDailyWindow(k, time_of_day, TimeOfDay(bracket->end));
}

bool TSchedulerModel::SetBracketEndTime(int k, double time_of_day) {
  const TTimeBracket* bracket = EditableBracket(k);
  return bracket && PlaceDailyWindow(k, TimeOfDay(bracket->start), time_of_day);
}

bool TSchedulerModel::PlaceDailyWindow(int k, double start, double end) {
  TTimeBracket* bracket = EditableBracket(k);
  if (!bracket) return false;
  // In trigger mode the end follows from the start and the given end is ignored; in schedule mode
  // a start later than the end fails with 29, while equal times are accepted.
  if (trigger_mode_)
    end = TriggerEndTime(start);
  else if (SplitDayTime(start).ms > SplitDayTime(end).ms)
    return Fail(kSchedErrorTimeRange, "");
  // The bracket keeps its start day.
  PlaceWindow(*bracket, SplitDayTime(bracket->start).day, start, end);
  BracketEdited(*bracket);
  return true;
}

bool TSchedulerModel::SetBracketDuration(int k, int days) {
  TTimeBracket* bracket = EditableBracket(k);
  if (!bracket) return false;
  // Clamped to 1–7 days; the window is then placed again so the end day moves with it.
  bracket->duration = std::clamp(days, 1, 7);
  PlaceWindow(*bracket, SplitDayTime(bracket->start).day, TimeOfDay(bracket->start), TimeOfDay(bracket->end));
  BracketEdited(*bracket);
  return true;
}

bool TSchedulerModel::SetBracketFrequency(int k, int weeks) {
  TTimeBracket* bracket = EditableBracket(k);
  if (!bracket) return false;
  // Clamped to 1–12 weeks.
  bracket->frequency = std::clamp(weeks, 1, 12);
  BracketEdited(*bracket);
  return true;
}

bool TSchedulerModel::StepManualValue(int hour, int column) {
  if (!opened_ || hour < 0 || hour >= kManualGridHours || column < 0 || column >= kManualGridDays) return false;
  std::uint8_t& cell = working_.manual.cells[static_cast<std::size_t>(hour)][static_cast<std::size_t>(column)];
  // The next value depends on whether the brackets already cover that hour.
  cell = NextManualValue(cell, coverage_.Covered(hour, column));
  // Any edit of a cell puts the grid in use and marks it changed.
  working_.manual.in_use = true;
  working_.manual.changed = true;
  WorkingCopyEdited();
  return true;
}

bool TSchedulerModel::ResetWorkingCopy() {
  if (!opened_) return Fail(kSchedErrorNoOpenSubject, "");
  const bool is_profile = working_.is_profile;
  // Starts again from a new subject's defaults for the current mode, which also drops any link;
  // the ID, the name and the profile mark stay.
  working_ = list_.NewSubject(working_.id, working_.name, trigger_mode_);
  working_.is_profile = is_profile;
  WorkingCopyEdited();
  return true;
}

bool TSchedulerModel::LinkedToWorkingCopy() const {
  for (int i = 0; i < list_.Count(); ++i) {
    const TSubject& other = list_.Subject(i);
    // The opened subject is skipped by address, since it carries the working copy's ID.
    if (&other != opened_ && SameIniName(other.linked_to, working_.id)) return true;
  }
  return false;
}

bool TSchedulerModel::SetProfileMark(bool is_profile) {
  if (!opened_) return Fail(kSchedErrorNoOpenSubject, "");
  if (working_.is_profile == is_profile) return true;
  // A profile that other subjects link to cannot lose its mark (error 30).
  if (!is_profile && LinkedToWorkingCopy()) return Fail(kSchedErrorUnprofileLinked, "");
  working_.is_profile = is_profile;
  // The mark does not affect coverage, so only the changed flag is set.
  working_changed_ = true;
  return true;
}

bool TSchedulerModel::LinkToProfile(std::string_view profile_id) {
  if (!opened_) return Fail(kSchedErrorNoOpenSubject, "");
  // Only the profiles that LinkableProfiles returns qualify; their brackets are copied right away,
  // and any other ID fails with 28.
  for (const TSubject* profile : LinkableProfiles()) {
    if (!SameIniName(profile->id, profile_id)) continue;
    working_.brackets = profile->brackets;
    working_.linked_to = profile->id;
    WorkingCopyEdited();
    return true;
  }
  return Fail(kSchedErrorNoProfileForSubject, "");
}

void TSchedulerModel::Unlink() {
  if (!opened_ || working_.linked_to.empty()) return;
  // The brackets stay as they were copied from the profile; dropping the link only makes them
  // editable again.
  working_.linked_to.clear();
  working_changed_ = true;
}

std::vector<const TSubject*> TSchedulerModel::LinkableProfiles() const {
  std::vector<const TSubject*> profiles;
  for (int i = 0; i < list_.Count(); ++i) {
    const TSubject& subject = list_.Subject(i);
    // Excludes profiles that are themselves linked, so links never chain, and excludes the working
    // copy itself.
    if (subject.is_profile && subject.linked_to.empty() && !SameIniName(subject.id, working_.id))
      profiles.push_back(&subject);
  }
  return profiles;
}

// --- Timer ---------------------------------------------------------------------

void TSchedulerModel::Tick() {
  if (!opened_) return;
  const TDateTime now = Now(clock_);
  const std::int64_t now_ms = clock_.TickMs();
  const TDayTime before = SplitDayTime(last_tick_);
  const TDayTime at = SplitDayTime(now);
  // Wall time elapsed, in ms: from 23:59:59.500 to 00:00:00.500 on the next day it is 86400000 +
  // (500 − 86399500) = 1000.
  const std::int64_t wall_step = (at.day - before.day) * kMsPerDay + (at.ms - before.ms);
  // When wall time and tick count drift apart by more than kTimeChangeMs, the clock was set.
  const bool time_changed = std::llabs(wall_step - (now_ms - last_tick_ms_)) > kTimeChangeMs;
  last_tick_ = now;
  last_tick_ms_ = now_ms;

  const bool new_day = at.day != before.day;
  // Each finer flag includes the coarser ones, so a new day also counts as a new hour and a new
  // minute.
  const bool new_hour = new_day || at.ms / kMsPerHour != before.ms / kMsPerHour;
  const bool new_minute = new_hour || at.ms / kMsPerMinute != before.ms / kMsPerMinute;
  if (time_changed) WMTimeChange();
  // Minute and hour handlers run only while the view is not showing; opened_ is checked again
  // because a handler's callbacks may close the subject.
  if (!IsShowing()) {
    if (new_minute) OnMinutePassed();
    if (new_hour && opened_) OnHourPassed();
  }
  if (new_day && opened_) OnDayPassed();
}

void TSchedulerModel::OnMinutePassed() {
  if (!opened_) return;
  const TDateTime now = Now(clock_);
  // The loop re-checks opened_ because bracket_changed may close the subject.
  for (int k = 0; k < kScheduleBrackets && opened_; ++k) {
    TTimeBracket& bracket = opened_->brackets[static_cast<std::size_t>(k)];
    const bool covers = bracket.Covers(now);
    // active_now is updated in both modes, but only trigger mode reports the change.
    if (covers == bracket.active_now) continue;
    bracket.active_now = covers;
    if (trigger_mode_ && events_.bracket_changed) events_.bracket_changed(*opened_, k, covers);
  }
}

void TSchedulerModel::OnHourPassed() {
  if (!opened_ || !trigger_mode_ || !events_.manual_hour) return;
  const std::uint8_t value = opened_->manual.ValueAt(Now(clock_));
  // An hour without an override (kManualNone) reports nothing.
  if (value == kManualOn || value == kManualOff) events_.manual_hour(*opened_, value == kManualOn);
}

void TSchedulerModel::OnDayPassed() {
  if (!opened_) return;
  // Only the working copy's grid and coverage move to the new day; the list entry stays as it is.
  working_.manual.Rebase(Today());
  coverage_ = TCoverageGrid::Of(working_, working_.manual.base_day);
  DayPassed();
}

void TSchedulerModel::WMTimeChange() {
  if (events_.system_time_changed) events_.system_time_changed();
}

}  // namespace telvar
