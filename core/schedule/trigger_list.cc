/*
 * Keeps triggers sorted by time and builds them from the schedule for a range. For each subject
 * and each day, the manual "on" hours come first, then the enabled bracket starts. Adding by upper
 * bound keeps equal times in the order they were added.
 */
#include "core/schedule/trigger_list.h"

#include <algorithm>

#include "core/schedule/schedule.h"

namespace telvar {

void TTriggerList::Add(TTrigger trigger) {
  // upper_bound places the new trigger after every trigger with an equal time.
  auto later = std::upper_bound(triggers_.begin(), triggers_.end(), trigger.time,
                                [](TDateTime time, const TTrigger& other) { return time < other.time; });
  triggers_.insert(later, std::move(trigger));
}

bool TSchedList::GetTriggerList(TTriggerList& triggers, TDateTime from, TDateTime to) {
  const std::int64_t today = SplitDayTime(Now(clock_)).day;
  const TDayTime first = SplitDayTime(from);
  const TDayTime last = SplitDayTime(to);
  // The range must be ordered, start between today and today plus the grid length, and span less
  // than that length. A NaN value fails the first test.
  if (!(from <= to) || first.day < today || first.day > today + kManualGridDays || to - from >= kManualGridDays)
    return Fail(kSchedErrorTimeRange, "");

  auto at = [](std::int64_t day, std::int64_t ms) {
    return static_cast<TDateTime>(day) + static_cast<double>(ms) / static_cast<double>(kMsPerDay);
  };
  triggers.Clear();
  for (const auto& subject : subjects_) {
    for (std::int64_t day = first.day; day <= last.day; ++day) {
      // An hour that is under way at `from` counts; the hour that begins at
      // `to` does not.
      const int first_hour = day == first.day ? static_cast<int>(first.ms / kMsPerHour) : 0;
      int last_hour = 23;
      // For example, a `to` of 22:15 gives a last hour of 22, and a `to` of 22:00 gives 21.
      if (day == last.day) last_hour = static_cast<int>(last.ms / kMsPerHour) - (last.ms % kMsPerHour == 0 ? 1 : 0);
      for (int hour = first_hour; hour <= last_hour; ++hour) {
        const TDateTime hour_start = at(day, hour * kMsPerHour);
        if (subject->manual.ValueAt(hour_start) == kManualOn) triggers.Add({hour_start, subject->id, kManualTrigger});
      }
      for (int k = 0; k < kScheduleBrackets; ++k) {
        const TTimeBracket& bracket = subject->brackets[static_cast<std::size_t>(k)];
        if (!bracket.enabled) continue;
        const TDateTime start = at(day, SplitDayTime(bracket.start).ms);
        // The start must lie in the half-open range from `from` to `to`. It is skipped if its hour
        // is descheduled or the bracket does not cover that day.
        if (start < from || start >= to) continue;
        if (subject->manual.ValueAt(start) == kManualOff || !bracket.Covers(start)) continue;
        triggers.Add({start, subject->id, k});
      }
    }
  }
  return true;
}

}  // namespace telvar
