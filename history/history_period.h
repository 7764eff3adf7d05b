#pragma once
// The period of a history report: checked from the window's date and time
// fields or given on the command line, and written in the report's footer.
#include <optional>
#include <string>
#include <string_view>

#include "core/datetime.h"

namespace telvar::history {

// Rows with start <= MsgTime < end. Always start < end.
struct THistoryPeriod {
  TDateTime start = 0;
  TDateTime end = 0;
};

// The time of day of a time field "hh:mm:ss": characters 1-2 are the hours,
// 4-5 the minutes, 7-8 the seconds. A piece that holds nothing but blanks
// ("_" of the input mask, or spaces) reads as 0, so does a piece with any
// other character that is not a digit; missing characters are blanks.
// Nothing for an impossible time (25:00:00, 10:61:00).
std::optional<double> ParseTimeField(std::string_view text);

// Start and end as given: equal moments are no period; an end before the
// start is swapped with it.
std::optional<THistoryPeriod> MakePeriod(TDateTime start, TDateTime end);

// The period of the window's fields: the date part of each date plus the
// time of its field. An impossible time marks its own field; an empty
// period marks the end time field.
struct TPeriodCheck {
  std::optional<THistoryPeriod> period;  // nothing when the period is not valid
  bool start_time_bad = false;
  bool end_time_bad = false;
};
TPeriodCheck CheckPeriod(TDateTime start_date, std::string_view start_time, TDateTime end_date,
                         std::string_view end_time);

// The footer's period text: a period of one day (give or take a second) is
// its start date "1-Mar-2024"; any other is "<start> to <end>", each as
// "1-Mar-2024 08:00:00", or only the date when its time of day is midnight.
std::string PeriodText(const THistoryPeriod& period);

}  // namespace telvar::history
