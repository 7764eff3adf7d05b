/*
 * Holds a list of scheduled subjects, each with a fixed set of time brackets and an
 * 84-day-by-24-hour grid of manual overrides, and answers whether a subject is active at a given
 * time. Subjects load from and save to INI sections: LoadScheduleAt parses each section with
 * ReadSubject, then copies a profile's brackets into every subject linked to it; SaveSchedule
 * loads the existing text first to check work mode and profiles, then rewrites each subject with
 * WriteSubject. Failures go through Fail, which records the error both in the list and in a
 * per-thread record. Times are day counts with the time of day as a fraction, split into whole
 * days and milliseconds by SplitDayTime.
 */
#include "core/schedule/schedule.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <stdexcept>

namespace telvar {
namespace {

// Per-thread copy of the most recent failure, so LastScheduleError reports the failure of this
// thread's own last call.
thread_local TSchedError g_last_error;

// Thrown by the parsing helpers; the load and save methods catch it as std::exception and turn it
// into an error code.
class LoadError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// Reads "y/m/d" (numbers of any width) into a date; throws on anything else.
TDateTime ReadDate(std::string_view text) {
  // Each part is read with from_chars at any width, so "2024/1/5" and "2024/01/05" both pass.
  int parts[3] = {0, 0, 0};
  std::size_t at = 0;
  for (int i = 0; i < 3; ++i) {
    if (i > 0) {
      if (at >= text.size() || text[at] != '/') throw LoadError("bad date");
      ++at;
    }
    auto [end, error] = std::from_chars(text.data() + at, text.data() + text.size(), parts[i]);
    if (error != std::errc() || end == text.data() + at) throw LoadError("bad date");
    at = static_cast<std::size_t>(end - text.data());
  }
  if (at != text.size()) throw LoadError("bad date");
  // The range check before snprintf keeps the formatted text at ten characters, well inside the
  // 16-byte buffer.
  char padded[16];
  if (parts[0] < 1 || parts[0] > 9999 || parts[1] < 1 || parts[1] > 12 || parts[2] < 1 || parts[2] > 31)
    throw LoadError("bad date");
  // Padding gives ParseDate a fixed "yyyy/mm/dd" shape whatever widths the stored text used.
  std::snprintf(padded, sizeof padded, "%04d/%02d/%02d", parts[0], parts[1], parts[2]);
  std::optional<TDateTime> date = ParseDate(padded);  // checks the length of the month
  if (!date) throw LoadError("bad date");
  return *date;
}

// Reads "h:n:s" or "h:n" into a time of day; throws on anything else.
double ReadTime(std::string_view text) {
  // Seconds default to 0, so "10:30" reads as 10:30:00.
  int parts[3] = {0, 0, 0};
  int count = 0;
  std::size_t at = 0;
  while (true) {
    // A fourth ":" group means more than three parts, which is refused.
    if (count == 3) throw LoadError("bad time");
    auto [end, error] = std::from_chars(text.data() + at, text.data() + text.size(), parts[count]);
    if (error != std::errc() || end == text.data() + at) throw LoadError("bad time");
    ++count;
    at = static_cast<std::size_t>(end - text.data());
    if (at == text.size()) break;
    if (text[at] != ':') throw LoadError("bad time");
    ++at;
  }
  // Fewer than two parts, such as "10", is refused.
  if (count < 2 || parts[0] < 0 || parts[0] > 23 || parts[1] < 0 || parts[1] > 59 || parts[2] < 0 ||
      parts[2] > 59)
    throw LoadError("bad time");
  return EncodeTime(parts[0], parts[1], parts[2]);
}

// Gives the text of a manual entry's hour start, read back by ReadDate and ReadTime in
// ReadSubject.
std::string FormatHourStart(std::int64_t day, int hour) {
  return FormatDate(static_cast<TDateTime>(day)) + " " + FormatTime(EncodeTime(hour, 0, 0));
}

// Defaults of the daily window that depend on the work mode: schedule mode
// runs the whole day, trigger mode the current hour.
struct DailyWindow {
  double start;
  double end;
};

// In trigger mode the window is the hour of now: at 14:20 it is 14:00 to 15:00, and at 23:10 it is
// 23:00 to 23:59, which DailyWindowMs treats as the end of the day. New subjects in schedule mode
// end at 23:59:00, loaded ones at 23:59:59; both fall in the last minute.
DailyWindow DefaultWindow(bool trigger_mode, TDateTime now, bool for_new_subject) {
  if (!trigger_mode) return {0.0, for_new_subject ? EncodeTime(23, 59, 0) : EncodeTime(23, 59, 59)};
  int hour = static_cast<int>(SplitDayTime(now).ms / kMsPerHour);
  double start = EncodeTime(hour, 0, 0);
  double end = hour == 23 ? EncodeTime(23, 59, 0) : EncodeTime(hour + 1, 0, 0);
  return {start, end};
}

}  // namespace

TDayTime SplitDayTime(TDateTime t) {
  // NaN and infinities give day 0 and ms 0.
  if (!std::isfinite(t)) return {};
  // Far outside any calendar the system uses; keeps the integer maths defined.
  if (t > 3.0e6) t = 3.0e6;
  if (t < -3.0e6) t = -3.0e6;
  // Adding 0.5 before floor rounds to the nearest millisecond, so a value just under a whole ms
  // does not lose one.
  std::int64_t total = static_cast<std::int64_t>(std::floor(t * static_cast<double>(kMsPerDay) + 0.5));
  // Floor division for negative totals: a quarter day before day 0 gives day -1 with the ms of
  // 18:00, not day 0 with negative ms.
  std::int64_t day = total >= 0 ? total / kMsPerDay : -((-total + kMsPerDay - 1) / kMsPerDay);
  return {day, total - day * kMsPerDay};
}

const TSchedError& LastScheduleError() { return g_last_error; }
void ClearScheduleError() { g_last_error = TSchedError{}; }

// Gives an empty string for any code not listed.
std::string ScheduleErrorText(int code, std::string_view id) {
  std::string subject(id);
  switch (code) {
    case kSchedErrorExists:
      return "The subject " + subject + " already exists!";
    case kSchedErrorUnknown:
      return "The subject " + subject + " does not exist!";
    case kSchedErrorReferencedProfile:
      return "The subject " + subject + " is  a profile, referenced by other subjects!\nCan not be deleted!";
    case kSchedErrorProfileRename:
      return subject + " is referenced profile, ID can not be changed!";
    case kSchedErrorProfileInFile:
      return "The profile with ID " + subject +
             " already exists in file!\nIt can not be overwritten by non-profile subject with the same ID.";
    case kSchedErrorSave:
      return "Exception while saving scheduler!";
    case kSchedErrorLoad:
      return "Exception while loading scheduler!";
    case kSchedErrorEmpty:
      return "INI file is empty!";
    case kSchedErrorMissingProfile:
      return "No profile found for linked subject " + subject + " !";
    case kSchedErrorWorkMode:
      return "Subjects in file do not match current work mode!\nNo subjects can be loaded/saved";
    case kSchedErrorDeleteFromFile:
      return "Exception while deleting subject from file!";
    case kSchedErrorBadTime:
      return "Bad input time string!";
    case kSchedErrorBadDate:
      return "Bad input date string!";
    case kSchedErrorEmptyParameter:
      return "Parameter " + subject + " must not be empty string!";
    case kSchedErrorWorkModeLocked:
      return "Can not change work mode!\nSubject list is not empty";
    case kSchedErrorNoList:
      return "No subject list!";
    case kSchedErrorBadDateTime:
      return "Bad input date-time string!";
    case kSchedErrorProfileReferencedInFile:
      return "File contains subject " + subject +
             " which is profile referenced by other subjects in file.\nIt must not be deleted from file!";
    case kSchedErrorNoProfileForSubject:
      return "Can not find profile for current visible subject!";
    case kSchedErrorTimeRange:
      return "Invalid time range!";
    case kSchedErrorUnprofileLinked:
      return "'Profile' may not be 'Un-profiled' when other subjects are linked to it!";
    case kSchedErrorNoOpenSubject:
      return "No active (opened) subject!";
    case kSchedErrorNotInFile:
      return "INI file does not contain subject " + subject;
    default:
      return {};
  }
}

// Brackets repeat every frequency weeks for duration days from the start day. With first day 100,
// frequency 2 and duration 3 the cycle is 14 days; day 115 has period start 114 and offset 1, so
// it is covered; day 118 has offset 4, so it is not.
bool TTimeBracket::CoversDay(std::int64_t day) const {
  if (!enabled) return false;
  const std::int64_t first = SplitDayTime(start).day;
  if (day < first) return false;
  // A frequency below 1 counts as every week, which keeps cycle above zero for the division.
  const std::int64_t weeks = frequency < 1 ? 1 : frequency;
  const std::int64_t cycle = 7 * weeks;
  const std::int64_t period_start = first + cycle * ((day - first) / cycle);
  return day - period_start < static_cast<std::int64_t>(duration);
}

std::pair<std::int64_t, std::int64_t> TTimeBracket::DailyWindowMs() const {
  const std::int64_t from = SplitDayTime(start).ms;
  const std::int64_t to = SplitDayTime(end).ms;
  // An end in the minute 23:59 means "to the end of the day": the end minute
  // itself is included, so 23:59:30 is still covered.
  if (to / kMsPerMinute == 23 * 60 + 59) return {from, kMsPerDay};
  return {from, to};
}

bool TTimeBracket::Covers(TDateTime t) const {
  const TDayTime at = SplitDayTime(t);
  if (!CoversDay(at.day)) return false;
  const auto [from, to] = DailyWindowMs();
  return at.ms >= from && at.ms < to;
}

// Overlap test of the daily window with the hour's milliseconds; from < to rejects an empty or
// reversed window, which Covers would never match either.
bool TTimeBracket::CoversPartOfHour(std::int64_t day, int hour) const {
  if (!CoversDay(day)) return false;
  const auto [from, to] = DailyWindowMs();
  const std::int64_t hour_start = hour * kMsPerHour;
  return from < to && from < hour_start + kMsPerHour && to > hour_start;
}

// Days outside the grid's 84 columns, and a grid not in use, read as no override.
std::uint8_t TManualGrid::ValueAt(TDateTime t) const {
  if (!in_use) return kManualNone;
  TDayTime at = SplitDayTime(t);
  const std::int64_t column = at.day - base_day;
  if (column < 0 || column >= kManualGridDays) return kManualNone;
  return cells[static_cast<std::size_t>(at.ms / kMsPerHour)][static_cast<std::size_t>(column)];
}

// Moves cells so that column 0 becomes the given day: from base 10 to base 12, new column 0 takes
// old column 2, and the last two columns are zero-filled. Cells shifted out of range are lost.
void TManualGrid::Rebase(std::int64_t day) {
  const std::int64_t shift = day - base_day;
  base_day = day;
  if (shift == 0) return;
  for (auto& row : cells) {
    std::array<std::uint8_t, kManualGridDays> moved{};
    for (std::int64_t column = 0; column < kManualGridDays; ++column) {
      const std::int64_t from = column + shift;
      if (from >= 0 && from < kManualGridDays)
        moved[static_cast<std::size_t>(column)] = row[static_cast<std::size_t>(from)];
    }
    row = moved;
  }
}

// A covering bracket makes the subject active unless the hour is manually off; with no covering
// bracket only a manual on makes it active.
bool TSubject::IsActive(TDateTime t) const {
  const std::uint8_t override_value = manual.ValueAt(t);
  for (const TTimeBracket& bracket : brackets)
    if (bracket.Covers(t)) return override_value != kManualOff;
  return override_value == kManualOn;
}

TSubject NewSubject(std::string_view id, std::string_view name, bool trigger_mode, TDateTime now) {
  TSubject subject;
  subject.id = std::string(id);
  subject.name = std::string(name);
  subject.trigger_mode = trigger_mode;
  const std::int64_t today = SplitDayTime(now).day;
  subject.manual.base_day = today;
  // An empty id gives a blank subject with untouched brackets; LoadScheduleAt uses this as the
  // base that ReadSubject fills in.
  if (id.empty()) return subject;
  const DailyWindow window = DefaultWindow(trigger_mode, now, true);
  // Only bracket 0 starts enabled and saved. Each bracket spans 7 days from today, so its end
  // falls on today + 6 at the window's end time.
  for (int i = 0; i < kScheduleBrackets; ++i) {
    TTimeBracket& bracket = subject.brackets[static_cast<std::size_t>(i)];
    bracket.frequency = 1;
    bracket.duration = 7;
    bracket.to_save = i == 0;
    bracket.enabled = i == 0;
    bracket.start = static_cast<TDateTime>(today) + window.start;
    bracket.end = static_cast<TDateTime>(today + bracket.duration - 1) + window.end;
  }
  return subject;
}

TSchedList::TSchedList(const platform::Clock& clock) : clock_(clock) { subjects_.reserve(100); }

TSubject TSchedList::NewSubject(std::string_view id, std::string_view name, bool trigger_mode) const {
  return telvar::NewSubject(id, name, trigger_mode, Now(clock_));
}

// Always returns false so that callers can write "return Fail(...)".
bool TSchedList::Fail(int code, std::string_view id) {
  last_error_ = TSchedError{code, ScheduleErrorText(code, id)};
  g_last_error = last_error_;
  return false;
}

// Ids match case-insensitively, as INI section names do, so "abc" and "ABC" are one subject.
int TSchedList::FindSubjectIndex(std::string_view id) const {
  for (std::size_t i = 0; i < subjects_.size(); ++i)
    if (SameIniName(subjects_[i]->id, id)) return static_cast<int>(i);
  return -1;
}

// Keys missing from the section take defaults; a malformed manual entry, date or time throws
// LoadError, which the caller turns into a load error.
bool TSchedList::ReadSubject(const TMemIniFile::Section& section, TDateTime now, TSubject& subject) {
  auto text = [&](std::string_view key, std::string_view fallback) -> std::string_view {
    const std::string* value = section.Find(key);
    return value ? std::string_view(*value) : fallback;
  };
  auto integer = [&](std::string_view key, int fallback) {
    const std::string* value = section.Find(key);
    return value ? ParseIniInteger(*value).value_or(fallback) : fallback;
  };
  subject.name = std::string(text("Name", "DefaultName"));
  subject.trigger_mode = integer("Trig", 0) != 0;
  subject.is_profile = integer("IsProfile", 0) != 0;
  subject.linked_to = std::string(text("LnkTo", ""));

  // Manual overrides: "MT0", "MT1", ... up to the first missing one; entries
  // outside the 84 days from today are dropped.
  const std::int64_t today = SplitDayTime(now).day;
  subject.manual.base_day = today;
  for (int k = 0;; ++k) {
    // Numbering must be unbroken: the first missing or empty "MTk" ends the scan, which
    // WriteSubject's consecutive numbering matches.
    std::string_view entry = text("MT" + std::to_string(k), "");
    if (entry.empty()) break;
    // "C_2024/01/05 10:00:00"
    std::size_t blank = entry.find(' ');
    if (entry.size() < 3 || entry[1] != '_' || blank == std::string_view::npos) throw LoadError("bad manual entry");
    // The letter before "_" encodes the value as an offset from 'A', the inverse of WriteSubject.
    const int value = entry[0] - 'A';
    if (value < kManualNone || value > kManualOn) throw LoadError("bad manual value");
    const std::int64_t day = static_cast<std::int64_t>(ReadDate(entry.substr(2, blank - 2)));
    // The time is turned into whole seconds and divided down to the hour: "10:00:00" gives 36000
    // seconds, so hour 10; "10:59:59" also gives hour 10.
    const int hour = static_cast<int>(std::lround(ReadTime(entry.substr(blank + 1)) * 24.0 * 3600.0)) / 3600;
    const std::int64_t column = day - today;
    // Entries are placed relative to today, so past days and days beyond the grid are dropped
    // silently.
    if (column < 0 || column >= kManualGridDays) continue;
    subject.manual.cells[static_cast<std::size_t>(hour)][static_cast<std::size_t>(column)] =
        static_cast<std::uint8_t>(value);
  }

  // Linked subjects take no brackets from their section; LoadScheduleAt copies them from the
  // profile afterwards.
  if (!subject.linked_to.empty()) return true;
  const DailyWindow window = DefaultWindow(subject.trigger_mode, now, false);
  for (int i = 0; i < kScheduleBrackets; ++i) {
    const std::string n = std::to_string(i);
    TTimeBracket& bracket = subject.brackets[static_cast<std::size_t>(i)];
    bracket.enabled = integer("Enabled" + n, 0) != 0;
    bracket.to_save = integer("ToSave" + n, 0) != 0;
    bracket.duration = integer("Duration" + n, 7);
    // The editor never writes a frequency below 1; such a stored value counts
    // as every week rather than dividing by zero.
    bracket.frequency = std::max(1, integer("Frequency" + n, 1));
    std::string_view start_date = text("StartDate" + n, "");
    std::string_view start_time = text("StartTime" + n, "");
    std::string_view end_time = text("EndTime" + n, "");
    // Only an enabled bracket's window changes any answer.
    if (subject.trigger_mode && bracket.enabled && (start_time.empty() || end_time.empty()))
      loaded_hour_defaults_ = true;
    // A missing start date means today, and missing times take the mode's default window from
    // DefaultWindow.
    const TDateTime day = start_date.empty() ? static_cast<TDateTime>(today) : ReadDate(start_date);
    const double from = start_time.empty() ? window.start : ReadTime(start_time);
    const double to = end_time.empty() ? window.end : ReadTime(end_time);
    bracket.start = day + from;
    // Clamped so that a huge stored duration cannot overflow the date.
    const double span = std::clamp(static_cast<double>(bracket.duration) - 1.0, -1.0e6, 1.0e6);
    // A duration of 3 starting on day D ends on day D + 2 at the end time.
    bracket.end = day + span + to;
  }
  return true;
}

bool TSchedList::LoadSchedule(std::string_view ini_text) { return LoadSchedule(TMemIniFile(ini_text)); }

bool TSchedList::LoadSchedule(const TMemIniFile& ini) { return LoadScheduleAt(ini, Now(clock_)); }

bool TSchedList::LoadScheduleAt(const TMemIniFile& ini, TDateTime now) {
  // The list is emptied before parsing, so a failed load never leaves the previous subjects in
  // place.
  subjects_.clear();
  loaded_hour_defaults_ = false;
  last_error_ = TSchedError{};
  if (ini.Sections().empty()) return Fail(kSchedErrorEmpty, "");
  try {
    for (const TMemIniFile::Section& section : ini.Sections()) {
      // Each section starts from a blank subject with the mode off; ReadSubject then sets the mode
      // from "Trig".
      auto subject = std::make_unique<TSubject>(telvar::NewSubject("", "Default", false, now));
      subject->id = section.name;
      ReadSubject(section, now, *subject);
      // Two sections with the same id, even differing in case, fail the whole load.
      if (FindSubjectIndex(subject->id) >= 0) return Fail(kSchedErrorExists, subject->id);
      subjects_.push_back(std::move(subject));
    }
    // Runs only after every section has been read, so a profile may appear after the subjects
    // linked to it.
    for (auto& subject : subjects_) {
      if (subject->linked_to.empty()) continue;
      const int profile = FindSubjectIndex(subject->linked_to);
      if (profile < 0) {
        const std::string id = subject->id;
        subjects_.clear();
        return Fail(kSchedErrorMissingProfile, id);
      }
      // Linked subjects get a copy of the profile's brackets, not a reference, so later profile
      // edits need UpdateLinkedSubjects.
      subject->brackets = subjects_[static_cast<std::size_t>(profile)]->brackets;
    }
  } catch (const std::exception&) {
    return Fail(kSchedErrorLoad, "");
  }
  return true;
}

// Rewrites the subject's section from scratch: erasing first removes keys a previous save wrote
// but this one would not, such as higher "MTk" numbers or skipped brackets.
void TSchedList::WriteSubject(const TSubject& subject, TMemIniFile& ini) const {
  const std::string& section = subject.id;
  ini.EraseSection(section);
  ini.WriteString(section, "Name", subject.name);
  ini.WriteBool(section, "Trig", subject.trigger_mode);
  if (subject.is_profile) ini.WriteString(section, "IsProfile", "1");
  if (!subject.linked_to.empty()) ini.WriteString(section, "LnkTo", subject.linked_to);
  int k = 0;
  // Only cells holding an override are written, numbered from MT0 upward in hour-then-day order.
  for (int hour = 0; hour < kManualGridHours; ++hour) {
    for (int day = 0; day < kManualGridDays; ++day) {
      const std::uint8_t value = subject.manual.cells[static_cast<std::size_t>(hour)][static_cast<std::size_t>(day)];
      if (value == kManualNone) continue;
      std::string entry(1, static_cast<char>('A' + value));
      entry += '_';
      entry += FormatHourStart(subject.manual.base_day + day, hour);
      ini.WriteString(section, "MT" + std::to_string(k++), entry);
    }
  }
  if (!subject.linked_to.empty()) return;
  for (int i = 0; i < kScheduleBrackets; ++i) {
    const TTimeBracket& bracket = subject.brackets[static_cast<std::size_t>(i)];
    // Brackets not marked to save are left out, and on reading they come back disabled with
    // default values.
    if (!bracket.to_save) continue;
    const std::string n = std::to_string(i);
    ini.WriteBool(section, "Enabled" + n, bracket.enabled);
    ini.WriteBool(section, "ToSave" + n, bracket.to_save);
    ini.WriteInteger(section, "Duration" + n, bracket.duration);
    ini.WriteInteger(section, "Frequency" + n, bracket.frequency);
    ini.WriteString(section, "StartDate" + n, FormatDate(DateOf(bracket.start)));
    ini.WriteString(section, "StartTime" + n, FormatTime(TimeOf(bracket.start)));
    ini.WriteString(section, "EndTime" + n, FormatTime(TimeOf(bracket.end)));
  }
}

// The caller's text is replaced only when the save succeeds.
bool TSchedList::SaveSchedule(std::string& ini_text, bool trigger_mode) {
  TMemIniFile ini(ini_text);
  if (!SaveSchedule(ini, trigger_mode)) return false;
  ini_text = ini.GetText();
  return true;
}

bool TSchedList::SaveSchedule(TMemIniFile& ini, bool trigger_mode) {
  try {
    // What the text holds now decides whether it may be written. A text that
    // does not load (empty, or unreadable) has nothing to protect; its load
    // failure is not this save's failure, so the error records stay as they were.
    const TSchedError saved_thread_error = g_last_error;
    // A throwaway list on the same clock, used only to inspect what the text already holds.
    TSchedList existing(clock_);
    existing.LoadSchedule(ini);
    // Restores the per-thread error so that a load failure of the old text does not show as this
    // thread's last error.
    g_last_error = saved_thread_error;
    // Any stored subject of the other work mode refuses the whole save.
    for (const auto& subject : existing.subjects_)
      if (subject->trigger_mode != trigger_mode) return Fail(kSchedErrorWorkMode, "");
    for (const auto& stored : existing.subjects_) {
      if (!stored->is_profile) continue;
      // A profile stored in the text may be overwritten only by a subject of this list that is a
      // profile too.
      const int index = FindSubjectIndex(stored->id);
      if (index >= 0 && !subjects_[static_cast<std::size_t>(index)]->is_profile) return Fail(kSchedErrorProfileInFile, stored->id);
    }
    // Writes go to a copy that is moved into ini only at the end, so a throw partway leaves ini as
    // it was.
    TMemIniFile updated = ini;
    for (const auto& subject : subjects_) WriteSubject(*subject, updated);
    ini = std::move(updated);
  } catch (const std::exception&) {
    return Fail(kSchedErrorSave, "");
  }
  return true;
}

bool TSchedList::AddSubject(const TSubject& subject) {
  // Stores its own copy of the subject; later changes to the argument do not reach the list.
  if (FindSubjectIndex(subject.id) >= 0) return Fail(kSchedErrorExists, subject.id);
  subjects_.push_back(std::make_unique<TSubject>(subject));
  return true;
}

bool TSchedList::DeleteSubject(std::string_view id) {
  const int index = FindSubjectIndex(id);
  if (index < 0) return Fail(kSchedErrorUnknown, id);
  TSubject& subject = *subjects_[static_cast<std::size_t>(index)];
  // A profile still linked from another subject may not be removed.
  if (subject.is_profile) {
    for (const auto& other : subjects_)
      if (other.get() != &subject && SameIniName(other->linked_to, subject.id))
        return Fail(kSchedErrorReferencedProfile, subject.id);
  }
  // A linked subject drops its link first, so no profile stays referenced by it.
  subject.linked_to.clear();
  subjects_.erase(subjects_.begin() + index);
  return true;
}

bool TSchedList::ChangeSubjectID(std::string_view old_id, std::string_view new_id, std::string_view new_name) {
  const int index = FindSubjectIndex(old_id);
  const int clash = FindSubjectIndex(new_id);
  // A clash with the subject itself is allowed, so "abc" may be renamed to "ABC".
  if (clash >= 0 && clash != index) return Fail(kSchedErrorExists, new_id);
  if (index < 0) return Fail(kSchedErrorUnknown, old_id);
  TSubject& subject = *subjects_[static_cast<std::size_t>(index)];
  // A profile may change only the case of its id while other subjects link to it, because links
  // are compared case-insensitively.
  if (subject.is_profile && !SameIniName(subject.id, new_id)) {
    for (const auto& other : subjects_)
      if (other.get() != &subject && SameIniName(other->linked_to, subject.id))
        return Fail(kSchedErrorProfileRename, subject.id);
  }
  subject.id = std::string(new_id);
  subject.name = std::string(new_name);
  return true;
}

// Pushes the profile's current brackets into every subject linked to it, needed after each edit of
// the profile.
bool TSchedList::UpdateLinkedSubjects(std::string_view profile_id) {
  const int index = FindSubjectIndex(profile_id);
  if (index < 0) return Fail(kSchedErrorUnknown, profile_id);
  const TSubject& profile = *subjects_[static_cast<std::size_t>(index)];
  for (auto& subject : subjects_)
    if (subject.get() != &profile && SameIniName(subject->linked_to, profile.id)) subject->brackets = profile.brackets;
  return true;
}

bool TSchedList::IsSubjectActive(std::string_view id, TDateTime t) {
  const int index = FindSubjectIndex(id);
  if (index < 0) return Fail(kSchedErrorUnknown, id);
  return subjects_[static_cast<std::size_t>(index)]->IsActive(t);
}

// until stays 0 when the state does not change again before midnight. For t at 10:30 the hour
// starts 11:00 to 23:00 of the same day are tried in turn, and the first whose state differs is
// returned.
bool TSchedList::IsActiveAtAndUntilWhen(std::string_view id, TDateTime t, TDateTime& until) {
  until = 0;
  const int index = FindSubjectIndex(id);
  if (index < 0) return Fail(kSchedErrorUnknown, id);
  const TSubject& subject = *subjects_[static_cast<std::size_t>(index)];
  const bool state = subject.IsActive(t);
  const TDayTime at = SplitDayTime(t);
  // Only hour starts after t: a change earlier in t's own hour is no answer to
  // "until when".
  for (std::int64_t hour = at.ms / kMsPerHour + 1; hour < 24; ++hour) {
    const TDateTime candidate = static_cast<TDateTime>(at.day) + EncodeTime(static_cast<int>(hour), 0, 0);
    if (subject.IsActive(candidate) != state) {
      until = candidate;
      break;
    }
  }
  return state;
}

void TSchedList::GetActiveSubjectIDs(std::vector<std::string>& ids, TDateTime t) const {
  // The vector is emptied first, so it holds only the ids active at t.
  ids.clear();
  for (const auto& subject : subjects_)
    if (subject->IsActive(t)) ids.push_back(subject->id);
}

}  // namespace telvar
