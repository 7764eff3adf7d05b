/*
 * Turns the date pickers and time fields into a report period, and writes a period as text. A
 * TDateTime counts days, with the time of day as a fraction, so one second is 1 / kSecondsPerDay.
 * CheckPeriod parses both time fields and adds each to its date. MakePeriod then rejects equal
 * moments and orders the two ends.
 */
#include "history/history_period.h"

#include <cmath>
#include <utility>

namespace telvar::history {
namespace {

// Two moments closer than this are the same moment (date-times are whole
// seconds here; the margin only absorbs the rounding of the sums).
constexpr double kSameMoment = 0.5 / kSecondsPerDay;
// One second, and a millisecond for the rounding of the difference.
constexpr double kOneSecond = 1.001 / kSecondsPerDay;

// Reads the two characters at `first`. '_', ' ' and a position past the end count as blank digits.
// Any other non-digit makes the whole piece 0. Example: "1_" gives 1, and "__" gives 0.
int ReadPiece(std::string_view text, std::size_t first) {
  int value = 0;
  for (std::size_t i = first; i < first + 2; ++i) {
    const char c = i < text.size() ? text[i] : ' ';
    if (c == '_' || c == ' ') continue;
    if (c < '0' || c > '9') return 0;
    value = value * 10 + (c - '0');
  }
  return value;
}

// A moment at midnight is shown as the date alone.
std::string Moment(TDateTime value) {
  const CivilDateTime parts = DecodeDateTime(value);
  const bool midnight = parts.hour == 0 && parts.minute == 0 && parts.second == 0;
  return midnight ? FormatLongDate(value) : FormatLongDateTime(value);
}

}  // namespace

// Hours, minutes and seconds sit at offsets 0, 3 and 6. "25:00:00" fails, and a blank field reads
// as 00:00:00.
std::optional<double> ParseTimeField(std::string_view text) {
  const int hours = ReadPiece(text, 0), minutes = ReadPiece(text, 3), seconds = ReadPiece(text, 6);
  if (hours > 23 || minutes > 59 || seconds > 59) return std::nullopt;
  return EncodeTime(hours, minutes, seconds);
}

// Moments less than half a second apart are one moment and give no period. Reversed ends are
// swapped.
std::optional<THistoryPeriod> MakePeriod(TDateTime start, TDateTime end) {
  if (std::fabs(end - start) < kSameMoment) return std::nullopt;
  if (end < start) std::swap(start, end);
  return THistoryPeriod{start, end};
}

TPeriodCheck CheckPeriod(TDateTime start_date, std::string_view start_time, TDateTime end_date,
                         std::string_view end_time) {
  TPeriodCheck check;
  const auto start = ParseTimeField(start_time);
  const auto end = ParseTimeField(end_time);
  check.start_time_bad = !start;
  check.end_time_bad = !end;
  if (!start || !end) return check;
  check.period = MakePeriod(DateOf(start_date) + *start, DateOf(end_date) + *end);
  // A period that collapses to one moment is reported on the end time field.
  check.end_time_bad = !check.period;
  return check;
}

std::string PeriodText(const THistoryPeriod& period) {
  // A period of one day, within a second, is shown as its start date alone.
  if (std::fabs(period.end - period.start - 1.0) <= kOneSecond) return FormatLongDate(period.start);
  return Moment(period.start) + " to " + Moment(period.end);
}

}  // namespace telvar::history
