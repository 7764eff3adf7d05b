#pragma once
// TScheduleQuery: the engine's "is this subject on now?" on one schedule text,
// without parsing the text on every dispatch step.
//
// Contract:
// - Holds one INI text and the TSchedList parsed from it. The list is parsed
//   again when the text changes, when the day of "today" (from the clock)
//   changes, and, for texts that use hour-dependent defaults of trigger mode,
//   when the hour changes; so every answer equals what a list freshly loaded
//   from the text at the moment of the call would give.
// - Thread-safe: one mutex guards text and list; IsActive holds it for the
//   duration of one answer. The clock must outlive the query.
// - An empty text (no sections) or an unknown subject answers kOff. A text
//   that cannot be loaded answers kError; the caller picks its own answer
//   (recipients count as scheduled, monitors and processes as not) and finds
//   the reason in LoadError().
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "core/datetime.h"
#include "core/schedule/schedule.h"
#include "platform/clock.h"

namespace telvar {

enum class ScheduleAnswer { kOff, kOn, kError };

class TScheduleQuery {
 public:
  explicit TScheduleQuery(const platform::Clock& clock, std::string_view ini_text = {});
  TScheduleQuery(const TScheduleQuery&) = delete;
  TScheduleQuery& operator=(const TScheduleQuery&) = delete;

  // Replaces the text; the list is parsed again on the next answer when the
  // text differs.
  void SetText(std::string_view ini_text);
  std::string Text() const;

  ScheduleAnswer IsActive(std::string_view id, TDateTime t);
  // IsActive with the caller's answer for kError.
  bool IsActiveOr(std::string_view id, TDateTime t, bool on_error) {
    ScheduleAnswer answer = IsActive(id, t);
    return answer == ScheduleAnswer::kError ? on_error : answer == ScheduleAnswer::kOn;
  }
  // The failure of the last load (code 0 when it succeeded or the text was empty).
  TSchedError LoadError() const;

 private:
  void RefreshLocked();

  const platform::Clock& clock_;
  mutable std::mutex mutex_;
  std::string text_;
  TSchedList list_;
  bool parsed_ = false;      // list_ reflects text_ for parsed_day_/parsed_hour_
  bool text_empty_ = false;  // the text has no sections
  bool load_failed_ = false;
  TSchedError load_error_;
  std::int64_t parsed_day_ = 0;
  int parsed_hour_ = -1;  // -1: the list does not depend on the hour
};

}  // namespace telvar
