#pragma once
// Schedules: when a subject (a recipient, a monitor's watchdog, a watched
// process) is "on". A schedule text is an INI document (TMemIniFile) with one
// section per subject; TSchedList is the parsed form that answers queries and
// writes subjects back.
//
// Contract:
// - Times are TDateTime (days since 1899-12-30, local time). The "today" that
//   loading and new subjects need comes from the platform::Clock given to the
//   list; the list never reads the real time by itself. The clock must outlive
//   the list.
// - A TSchedList belongs to one thread; it takes no locks. TScheduleQuery
//   (core/schedule/schedule_query.h) is the shareable cached form.
// - Failures return false (or −1) and leave their code and text in the list's
//   LastError() and in the calling thread's LastScheduleError(). Nothing
//   throws out of the list's operations.
// - The list owns its subjects; subject addresses stay valid until the subject
//   is deleted or the list is loaded again.
#include <array>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/datetime.h"
#include "core/schedule/mem_ini_file.h"
#include "core/schedule/trigger_list.h"
#include "platform/clock.h"

namespace telvar {

inline constexpr int kScheduleBrackets = 8;
inline constexpr int kManualGridHours = 24;
inline constexpr int kManualGridDays = 84;

// Manual grid values: no override, forced off, forced on.
inline constexpr std::uint8_t kManualNone = 0;
inline constexpr std::uint8_t kManualOff = 1;
inline constexpr std::uint8_t kManualOn = 2;

// Error codes of TSchedError: the list operations ...
inline constexpr int kSchedErrorExists = 10;
inline constexpr int kSchedErrorUnknown = 11;
inline constexpr int kSchedErrorReferencedProfile = 12;
inline constexpr int kSchedErrorProfileRename = 13;
inline constexpr int kSchedErrorProfileInFile = 14;
inline constexpr int kSchedErrorSave = 15;
inline constexpr int kSchedErrorLoad = 16;
inline constexpr int kSchedErrorEmpty = 18;
inline constexpr int kSchedErrorMissingProfile = 26;
inline constexpr int kSchedErrorWorkMode = 27;
// ... and the schedule editor's (TSchedulerModel).
inline constexpr int kSchedErrorDeleteFromFile = 17;
inline constexpr int kSchedErrorBadTime = 19;
inline constexpr int kSchedErrorBadDate = 20;
inline constexpr int kSchedErrorEmptyParameter = 21;
inline constexpr int kSchedErrorWorkModeLocked = 22;
inline constexpr int kSchedErrorNoList = 23;
inline constexpr int kSchedErrorBadDateTime = 24;
inline constexpr int kSchedErrorProfileReferencedInFile = 25;
inline constexpr int kSchedErrorNoProfileForSubject = 28;
inline constexpr int kSchedErrorTimeRange = 29;
inline constexpr int kSchedErrorUnprofileLinked = 30;
inline constexpr int kSchedErrorNoOpenSubject = 31;
inline constexpr int kSchedErrorNotInFile = 32;

// The last schedule failure: code 0 and empty text when there was none.
struct TSchedError {
  int code = 0;
  std::string text;
};

// The last schedule failure on the calling thread. One per thread, not one per
// program: the engine asks schedules from several threads, and a shared record
// would mix their failures.
const TSchedError& LastScheduleError();
void ClearScheduleError();
// The text of an error code for a subject ID (for 21: the parameter's name);
// empty for an unknown code. Code 27 has the text of a refused save; a
// refused load from a file says kLoadWorkModeText.
std::string ScheduleErrorText(int code, std::string_view id);
inline constexpr std::string_view kLoadWorkModeText =
    "Subjects in file do not match current mode!\nNo subjects are loaded";

// A date-time as its day number and the millisecond of that day, rounded to
// the millisecond as DecodeDateTime does, so "the day of t" and "the time of
// day of t" never disagree near midnight.
struct TDayTime {
  std::int64_t day = 0;
  std::int64_t ms = 0;  // 0 .. 86399999
};
TDayTime SplitDayTime(TDateTime t);
inline constexpr std::int64_t kMsPerDay = 86400000;
inline constexpr std::int64_t kMsPerHour = 3600000;
inline constexpr std::int64_t kMsPerMinute = 60000;

// One recurring time bracket.
struct TTimeBracket {
  int duration = 0;   // days of each active period
  int frequency = 0;  // the period repeats every frequency × 7 days; below 1 counts as 1
  bool enabled = false;
  bool active_now = false;  // editor only: state at the last minute tick
  bool to_save = false;     // written when the subject is saved
  TDateTime start = 0;      // first day of the first period + daily start time
  TDateTime end = 0;        // start day + duration − 1 + daily end time

  // Whether this bracket covers t (an enabled bracket only). The daily window
  // runs from start's time of day up to end's, end excluded; when the end time
  // is in the minute 23:59 the window runs to midnight.
  bool Covers(TDateTime t) const;
  // Whether it covers some instant of the hour `hour` (0–23) of day `day`: the
  // hour table shows an hour as scheduled when the bracket reaches into it.
  bool CoversPartOfHour(std::int64_t day, int hour) const;

 private:
  bool CoversDay(std::int64_t day) const;
  // The daily window [from, to) in milliseconds of the day; empty when from >= to.
  std::pair<std::int64_t, std::int64_t> DailyWindowMs() const;
};

// Per-hour overrides for 84 days from the base day: cells[hour][day].
struct TManualGrid {
  std::int64_t base_day = 0;  // day number (whole days of a TDateTime)
  bool in_use = true;
  bool changed = false;
  std::array<std::array<std::uint8_t, kManualGridDays>, kManualGridHours> cells{};

  // The override at t: kManualNone when the grid is not in use or t's day is
  // outside the 84 days from the base day.
  std::uint8_t ValueAt(TDateTime t) const;
  // Moves the base day to `day`, keeping every cell on its date; cells of days
  // before the new base day are dropped, new days are empty.
  void Rebase(std::int64_t day);
};

struct TSubject {
  std::string id;  // the INI section name
  std::string name;
  TManualGrid manual;
  std::array<TTimeBracket, kScheduleBrackets> brackets{};
  bool trigger_mode = false;
  bool is_profile = false;
  std::string linked_to;  // profile whose brackets this subject uses; empty when not linked

  // On at t: an enabled bracket covers t and the manual value is not "off",
  // or the manual value is "on".
  bool IsActive(TDateTime t) const;
};

// A new subject as the editor creates it, "now" giving today and the current
// hour. With a non-empty ID every bracket gets frequency 1 and duration 7,
// bracket 0 is enabled and the only one to save; in schedule mode the brackets
// run daily 00:00 to 23:59 from today, in trigger mode from the current hour
// for one hour (59 minutes in hour 23). With an empty ID the brackets stay
// zero (a subject about to be read from a text).
TSubject NewSubject(std::string_view id, std::string_view name, bool trigger_mode, TDateTime now);

class TSchedList {
 public:
  explicit TSchedList(const platform::Clock& clock);
  TSchedList(const TSchedList&) = delete;
  TSchedList& operator=(const TSchedList&) = delete;

  int Count() const { return static_cast<int>(subjects_.size()); }
  // index must lie in 0 .. Count() − 1 (std::out_of_range otherwise).
  TSubject& Subject(int index) { return *subjects_.at(static_cast<std::size_t>(index)); }
  const TSubject& Subject(int index) const { return *subjects_.at(static_cast<std::size_t>(index)); }
  void Clear() { subjects_.clear(); }

  // NewSubject with "now" from the list's clock.
  TSubject NewSubject(std::string_view id, std::string_view name, bool trigger_mode) const;

  // Replaces the list by the subjects of the text. Errors: 18 no sections,
  // 10 duplicate ID (the list keeps the subjects before it), 26 a link to a
  // missing profile (the list is emptied), 16 an unreadable value such as a
  // malformed date (the list keeps the subjects before it).
  bool LoadSchedule(std::string_view ini_text);
  bool LoadSchedule(const TMemIniFile& ini);
  // LoadSchedule with "now" given instead of read from the clock.
  bool LoadScheduleAt(const TMemIniFile& ini, TDateTime now);
  // Writes every subject into the text (other sections stay). In trigger_mode
  // false the schedule mode of the engine's texts. Errors: 27 the text holds
  // subjects of the other work mode, 14 the text holds a profile under the ID
  // of a non-profile subject; on failure the text is unchanged.
  bool SaveSchedule(std::string& ini_text, bool trigger_mode);
  bool SaveSchedule(TMemIniFile& ini, bool trigger_mode);

  // Appends a copy; error 10 when the ID exists.
  bool AddSubject(const TSubject& subject);
  // Error 11 unknown; 12 a profile that another subject links to.
  bool DeleteSubject(std::string_view id);
  // Error 10 another subject has new_id, 11 old_id unknown, 13 a linked-to
  // profile would change its ID.
  bool ChangeSubjectID(std::string_view old_id, std::string_view new_id, std::string_view new_name);
  // Index or −1; IDs compare without regard to case. Sets no error.
  int FindSubjectIndex(std::string_view id) const;
  // Copies the profile's brackets into every subject linked to it (after the
  // profile's brackets changed). Error 11 when the profile is unknown.
  bool UpdateLinkedSubjects(std::string_view profile_id);

  // Error 11 and false when the ID is unknown.
  bool IsSubjectActive(std::string_view id, TDateTime t);
  // The state at t, and in `until` the next start of an hour after t on t's
  // day at which the state differs; 0 when it does not change before midnight
  // (or the ID is unknown: error 11).
  bool IsActiveAtAndUntilWhen(std::string_view id, TDateTime t, TDateTime& until);
  // Clears ids and adds the ID of every subject on at t.
  void GetActiveSubjectIDs(std::vector<std::string>& ids, TDateTime t) const;
  // Fills `triggers` with the moments in [from, to) at which subjects switch
  // on: for each subject in list order and each day, the starts of its
  // manually scheduled hours (bracket index −1; on the first day from the hour
  // of `from`, on the last day up to the hour of `to`, which counts only when
  // `to` is not on a full hour), then the daily starts of its enabled brackets
  // that fall inside [from, to), cover that moment and are not in a
  // descheduled hour. Error 29, and `triggers` stays as it was, when from is after to,
  // the day of from lies before today or more than 84 days after it, or the
  // range spans 84 whole days or more.
  bool GetTriggerList(TTriggerList& triggers, TDateTime from, TDateTime to);

  const TSchedError& LastError() const { return last_error_; }
  // Whether the last load filled a missing start or end time with a default of
  // trigger mode, which depends on the current hour, not only on today.
  bool LoadedHourDefaults() const { return loaded_hour_defaults_; }

 private:
  bool Fail(int code, std::string_view id);
  bool ReadSubject(const TMemIniFile::Section& section, TDateTime now, TSubject& subject);
  void WriteSubject(const TSubject& subject, TMemIniFile& ini) const;

  const platform::Clock& clock_;
  std::vector<std::unique_ptr<TSubject>> subjects_;
  TSchedError last_error_;
  bool loaded_hour_defaults_ = false;
};

}  // namespace telvar
