#pragma once
// Date-times as the whole system writes them: days since 30 December 1899 as
// a double, local time, the time of day as the fraction (12:00 is .5).
#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "platform/clock.h"

namespace telvar {

using TDateTime = double;

inline constexpr double kMillisecondsPerDay = 86400000.0;
inline constexpr double kSecondsPerDay = 86400.0;

// The date-times the system takes in: 1 January 1900 up to the end of
// 31 December 9999. Anything else (NaN, infinities, -1e300 from a careless
// client) would overflow the integer arithmetic of the decoders, print as
// nonsense years and be refused or mangled by the database.
inline constexpr TDateTime kFirstValidDateTime = 2.0;          // 1900-01-01 00:00
inline constexpr TDateTime kEndOfValidDateTimes = 2958466.0;  // 10000-01-01 00:00

// Whether `value` lies in the span above.
bool IsCalendarDateTime(TDateTime value);
// The same, and 0 as well: the time that the record
// formats give to a missing or unreadable time, counts as valid as well: it
// is the system's "no time" and decodes safely.
bool IsValidDateTime(TDateTime value);
// The checked conversion every entry point uses: `value` when it is valid,
// else `now`.
TDateTime CheckedDateTime(TDateTime value, TDateTime now);
// For stored rows, where no time is ever missing: `value` when it lies in
// the calendar span, else `now` (an unreadable stored time reads as 0).
TDateTime CheckedStoredDateTime(TDateTime value, TDateTime now);

struct CivilDateTime {
  int year = 1899, month = 12, day = 30;
  int hour = 0, minute = 0, second = 0, millisecond = 0;
};

// Local wall time of a time point (the process's time zone).
TDateTime DateTimeFromTimePoint(std::chrono::system_clock::time_point t);
std::chrono::system_clock::time_point TimePointFromDateTime(TDateTime value);
// Now, local time, on the given clock.
TDateTime Now(const platform::Clock& clock);
// Midnight of the day of `value` (floor, also for values before 1899).
TDateTime DateOf(TDateTime value);
// The time of day of `value` as a fraction in [0, 1).
double TimeOf(TDateTime value);

TDateTime EncodeDateTime(const CivilDateTime& parts);
TDateTime EncodeDate(int year, int month, int day);
double EncodeTime(int hour, int minute, int second, int millisecond = 0);
// Rounds to the nearest millisecond before splitting. Values that are not
// finite or lie outside the years 1 to 9999 decode as 0 (1899-12-30 00:00).
CivilDateTime DecodeDateTime(TDateTime value);
// 1 Sunday ... 7 Saturday.
int DayOfWeek(TDateTime value);
// Cut to whole seconds: the value × 86400, rounded down, divided by 86400.
TDateTime TruncateToSeconds(TDateTime value);

// "%lf": six decimals with a point, the form used in pipe text and documents.
std::string FormatDateTimeNumber(TDateTime value);
// A decimal number with a point; nothing when the text is empty or not a number.
std::optional<double> ParseDecimal(std::string_view text);

// "yyyy/mm/dd", "hh:nn:ss", "yyyy-mm-dd hh:nn:ss" (sortable, used for stored
// timestamps and log texts).
std::string FormatDate(TDateTime value);
std::string FormatTime(TDateTime value);
std::string FormatIso(TDateTime value);
// Texts with English month abbreviations, as reports and message lists show
// them: "05-Mar-24 14:30:15" (dd-mmm-yy hh:nn:ss), "5-Mar-2024" (d-mmm-yyyy)
// and "5-Mar-2024 14:30:15" (d-mmm-yyyy hh:nn:ss).
std::string FormatShortDateTime(TDateTime value);
std::string FormatLongDate(TDateTime value);
std::string FormatLongDateTime(TDateTime value);
// Parsers of the same forms; nothing on malformed text.
std::optional<TDateTime> ParseDate(std::string_view text);
std::optional<double> ParseTime(std::string_view text);
std::optional<TDateTime> ParseIso(std::string_view text);

}  // namespace telvar
