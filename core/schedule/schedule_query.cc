/*
 * Keeps one schedule text and a TSchedList parsed from it behind one mutex. IsActive calls
 * RefreshLocked, which parses the text again only when SetText stored a different text, the day
 * changed, or the last load used hour-dependent trigger defaults and the hour changed. The load
 * result is kept in text_empty_, load_failed_ and load_error_, so later answers become kOff or
 * kError without reading the text again.
 */
#include "core/schedule/schedule_query.h"

#include <cmath>

namespace telvar {

TScheduleQuery::TScheduleQuery(const platform::Clock& clock, std::string_view ini_text)
    : clock_(clock), text_(ini_text), list_(clock) {}

void TScheduleQuery::SetText(std::string_view ini_text) {
  std::lock_guard lock(mutex_);
  // An identical text keeps parsed_ set, so the next answer does not parse again.
  if (ini_text == text_) return;
  text_ = std::string(ini_text);
  parsed_ = false;
}

std::string TScheduleQuery::Text() const {
  std::lock_guard lock(mutex_);
  return text_;
}

TSchedError TScheduleQuery::LoadError() const {
  std::lock_guard lock(mutex_);
  return load_error_;
}

void TScheduleQuery::RefreshLocked() {
  // The list depends on today (manual entries kept, default start dates) and,
  // with trigger-mode defaults, on the current hour.
  const TDateTime now = Now(clock_);
  // Rounds to whole milliseconds first, as SplitDayTime does, so day and hour agree near midnight:
  // 0.3 ms before midnight counts as the next day, hour 0.
  const double whole_ms = std::floor(now * kMillisecondsPerDay + 0.5);
  const std::int64_t day = static_cast<std::int64_t>(std::floor(whole_ms / kMillisecondsPerDay));
  const int hour = static_cast<int>((whole_ms - static_cast<double>(day) * kMillisecondsPerDay) / 3600000.0);
  // parsed_hour_ −1 means the last load did not depend on the hour, so only a new day forces a
  // reload.
  if (parsed_ && day == parsed_day_ && (parsed_hour_ < 0 || hour == parsed_hour_)) return;
  TMemIniFile ini(text_);
  text_empty_ = ini.Sections().empty();
  load_failed_ = false;
  load_error_ = TSchedError{};
  if (text_empty_) {
    list_.Clear();
  } else if (!list_.LoadScheduleAt(ini, now)) {
    load_failed_ = true;
    load_error_ = list_.LastError();
  }
  parsed_ = true;
  parsed_day_ = day;
  // An empty text never depends on the hour.
  parsed_hour_ = list_.LoadedHourDefaults() && !text_empty_ ? hour : -1;
}

ScheduleAnswer TScheduleQuery::IsActive(std::string_view id, TDateTime t) {
  std::lock_guard lock(mutex_);
  RefreshLocked();
  if (text_empty_) return ScheduleAnswer::kOff;
  if (load_failed_) return ScheduleAnswer::kError;
  const int index = list_.FindSubjectIndex(id);
  if (index < 0) return ScheduleAnswer::kOff;
  return list_.Subject(index).IsActive(t) ? ScheduleAnswer::kOn : ScheduleAnswer::kOff;
}

}  // namespace telvar
