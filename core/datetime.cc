/*
 * Stores a date and time as a count of days from 1899-12-30, with the fraction giving the time of
 * day. EncodeDate and DecodeDateTime convert between that count and calendar fields through
 * integer day arithmetic on the proleptic Gregorian calendar. Values outside years 1 to 9999, and
 * NaN, decode to a default CivilDateTime. Conversion to and from system_clock goes through local
 * time with localtime_r and mktime. The Format functions each print one fixed layout, and the
 * Parse functions accept only their exact layout and return an empty optional for anything else.
 */
#include "core/datetime.h"

#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <ctime>

namespace telvar {
namespace {

constexpr const char* kShortMonthNames[12] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                              "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
const char* ShortMonthName(int month) { return month >= 1 && month <= 12 ? kShortMonthNames[month - 1] : "???"; }

// Days from 1970-01-01 of a civil date (proleptic Gregorian).
std::int64_t DaysFromCivil(std::int64_t y, unsigned m, unsigned d) {
  // Counts years from March, so the leap day falls at the end of the counted year; January and
  // February belong to the year before.
  y -= m <= 2;
  // Rounds toward minus infinity so that negative years fall into the right 400-year era.
  const std::int64_t era = (y >= 0 ? y : y - 399) / 400;
  const unsigned yoe = static_cast<unsigned>(y - era * 400);
  // Day of the year counted from March 1, from the month's position in that March-based year.
  const unsigned doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
  const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  return era * 146097 + static_cast<std::int64_t>(doe) - 719468;
}

void CivilFromDays(std::int64_t z, int& year, int& month, int& day) {
  z += 719468;
  // Floor division, as in DaysFromCivil, so days before the era start map to the earlier era.
  const std::int64_t era = (z >= 0 ? z : z - 146096) / 146097;
  const unsigned doe = static_cast<unsigned>(z - era * 146097);
  const unsigned yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  const std::int64_t y = static_cast<std::int64_t>(yoe) + era * 400;
  const unsigned doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  const unsigned mp = (5 * doy + 2) / 153;
  day = static_cast<int>(doy - (153 * mp + 2) / 5 + 1);
  month = static_cast<int>(mp < 10 ? mp + 3 : mp - 9);
  // Months 1 and 2 belong to the next civil year of the March-based count.
  year = static_cast<int>(y + (month <= 2));
}

constexpr std::int64_t kEpochOffsetDays = 25569;  // 1899-12-30 to 1970-01-01
// The span the civil arithmetic handles without overflow: years 1 to 9999.
constexpr double kFirstDecodableDay = -693593.0;  // 0001-01-01
constexpr double kEndOfDecodableDays = kEndOfValidDateTimes;

// Keeps DecodeDateTime and DayOfWeek inside the range where the civil arithmetic cannot overflow.
bool Decodable(TDateTime value) { return value >= kFirstDecodableDay && value < kEndOfDecodableDays; }

// Exactly `width` decimal digits: a sign would let "-3:59:59" through as a
// negative hour.
bool ReadFixed(std::string_view text, size_t at, size_t width, int& out) {
  if (at + width > text.size()) return false;
  // Checking every byte first rejects signs and spaces that from_chars or a width mismatch could
  // otherwise let through.
  for (size_t i = at; i < at + width; ++i)
    if (text[i] < '0' || text[i] > '9') return false;
  int value = 0;
  auto [end, error] = std::from_chars(text.data() + at, text.data() + at + width, value);
  if (error != std::errc() || end != text.data() + at + width) return false;
  out = value;
  return true;
}

bool ValidDate(int y, int m, int d) {
  // Rejects years outside 1 to 9999, months outside 1..12 and a day below 1 before the table is
  // indexed.
  if (y < 1 || y > 9999 || m < 1 || m > 12 || d < 1) return false;
  static const int kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  // 1900 is not a leap year and 2000 is, so "1900/02/29" is refused.
  bool leap = (y % 4 == 0 && y % 100 != 0) || y % 400 == 0;
  return d <= kDays[m - 1] + (m == 2 && leap ? 1 : 0);
}

}  // namespace

TDateTime EncodeDate(int year, int month, int day) {
  // Adds the day offset to the 1970-based count, so 1970-01-01 encodes as 25569.
  return static_cast<double>(DaysFromCivil(year, static_cast<unsigned>(month), static_cast<unsigned>(day)) +
                             kEpochOffsetDays);
}

double EncodeTime(int hour, int minute, int second, int millisecond) {
  // Counts milliseconds since midnight and divides by the milliseconds in a day: 12:00:00.000
  // gives half a day.
  return (((hour * 60.0 + minute) * 60.0 + second) * 1000.0 + millisecond) / kMillisecondsPerDay;
}

TDateTime EncodeDateTime(const CivilDateTime& p) {
  return EncodeDate(p.year, p.month, p.day) + EncodeTime(p.hour, p.minute, p.second, p.millisecond);
}

bool IsCalendarDateTime(TDateTime value) { return value >= kFirstValidDateTime && value < kEndOfValidDateTimes; }

// Zero is accepted besides calendar values.
bool IsValidDateTime(TDateTime value) { return value == 0.0 || IsCalendarDateTime(value); }

// Falls back to `now` for a value that is neither zero nor a calendar value.
TDateTime CheckedDateTime(TDateTime value, TDateTime now) { return IsValidDateTime(value) ? value : now; }

// Unlike CheckedDateTime, zero is replaced by `now` here as well.
TDateTime CheckedStoredDateTime(TDateTime value, TDateTime now) { return IsCalendarDateTime(value) ? value : now; }

CivilDateTime DecodeDateTime(TDateTime value) {
  CivilDateTime out;
  // Also catches NaN (every comparison is false).
  if (!Decodable(value)) return out;
  // Rounds to the nearest millisecond, so a value a hair below a full second does not print as the
  // second before.
  double ms_total = std::floor(value * kMillisecondsPerDay + 0.5);
  std::int64_t ms = static_cast<std::int64_t>(ms_total);
  // Floor division for negative counts: -0.25 gives ms -21600000, day -1 and ms_of_day 64800000,
  // which is 1899-12-29 18:00.
  std::int64_t day = ms >= 0 ? ms / 86400000 : -((-ms + 86399999) / 86400000);
  std::int64_t ms_of_day = ms - day * 86400000;
  CivilFromDays(day - kEpochOffsetDays, out.year, out.month, out.day);
  out.hour = static_cast<int>(ms_of_day / 3600000);
  out.minute = static_cast<int>(ms_of_day / 60000 % 60);
  out.second = static_cast<int>(ms_of_day / 1000 % 60);
  out.millisecond = static_cast<int>(ms_of_day % 1000);
  return out;
}

TDateTime DateOf(TDateTime value) { return std::floor(value); }
double TimeOf(TDateTime value) { return value - std::floor(value); }

int DayOfWeek(TDateTime value) {
  // Values the calendar cannot handle are treated as day 0.
  if (!Decodable(value)) value = 0;
  // 1899-12-30 was a Saturday (7).
  std::int64_t day = static_cast<std::int64_t>(std::floor(value));
  // Adding 7 makes a negative remainder positive: day 0 gives 6 (Saturday, returned as 7), day 1
  // gives 0 (Sunday, 1), day -1 gives 5 (Friday, 6).
  int dow = static_cast<int>(((day % 7) + 7 + 6) % 7);  // 0 Sunday
  return dow + 1;
}

// Floors rather than rounds, so 12:00:00.999 becomes 12:00:00.
TDateTime TruncateToSeconds(TDateTime value) { return std::floor(value * kSecondsPerDay) / kSecondsPerDay; }

TDateTime DateTimeFromTimePoint(std::chrono::system_clock::time_point t) {
  using namespace std::chrono;
  auto us = duration_cast<microseconds>(t.time_since_epoch()).count();
  // Floor division keeps `micro` in 0..999999 for instants before 1970 as well.
  std::time_t seconds = static_cast<std::time_t>(us >= 0 ? us / 1000000 : -((-us + 999999) / 1000000));
  std::int64_t micro = us - static_cast<std::int64_t>(seconds) * 1000000;
  std::tm local{};
  // The result is in local time, so the returned value follows the machine's time zone and
  // daylight saving time.
  localtime_r(&seconds, &local);
  double days = static_cast<double>(DaysFromCivil(local.tm_year + 1900, static_cast<unsigned>(local.tm_mon + 1),
                                                  static_cast<unsigned>(local.tm_mday)) +
                                    kEpochOffsetDays);
  double day_seconds = local.tm_hour * 3600.0 + local.tm_min * 60.0 + local.tm_sec + micro / 1e6;
  // Builds the day count from the local calendar date, then adds the local time of day,
  // microseconds included.
  return days + day_seconds / kSecondsPerDay;
}

std::chrono::system_clock::time_point TimePointFromDateTime(TDateTime value) {
  // Milliseconds are split off by DecodeDateTime and added back after mktime, which works in whole
  // seconds.
  CivilDateTime p = DecodeDateTime(value);
  std::tm parts{};
  parts.tm_year = p.year - 1900;
  parts.tm_mon = p.month - 1;
  parts.tm_mday = p.day;
  parts.tm_hour = p.hour;
  parts.tm_min = p.minute;
  parts.tm_sec = p.second;
  // -1 makes mktime decide whether daylight saving time applies to that local time.
  parts.tm_isdst = -1;
  return std::chrono::system_clock::from_time_t(std::mktime(&parts)) + std::chrono::milliseconds(p.millisecond);
}

TDateTime Now(const platform::Clock& clock) { return DateTimeFromTimePoint(clock.WallTime()); }

std::string FormatDateTimeNumber(TDateTime value) {
  char buffer[512];
  // "%lf" prints six decimal places, so the time of day keeps about a tenth of a second.
  std::snprintf(buffer, sizeof buffer, "%lf", value);
  return buffer;
}

std::optional<double> ParseDecimal(std::string_view text) {
  while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
  while (!text.empty() && (text.back() == ' ' || text.back() == '\t')) text.remove_suffix(1);
  if (text.empty()) return std::nullopt;
  // One leading '+' is dropped because from_chars does not take one.
  if (text.front() == '+') text.remove_prefix(1);
  double value = 0;
  auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  // Trailing characters that from_chars left unread make the whole text invalid.
  if (error != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return value;
}

std::string FormatDate(TDateTime value) {
  CivilDateTime p = DecodeDateTime(value);
  char buffer[32];
  std::snprintf(buffer, sizeof buffer, "%04d/%02d/%02d", p.year, p.month, p.day);
  return buffer;
}

std::string FormatTime(TDateTime value) {
  CivilDateTime p = DecodeDateTime(value);
  char buffer[32];
  std::snprintf(buffer, sizeof buffer, "%02d:%02d:%02d", p.hour, p.minute, p.second);
  return buffer;
}

std::string FormatShortDateTime(TDateTime value) {
  CivilDateTime p = DecodeDateTime(value);
  char buffer[48];
  std::snprintf(buffer, sizeof buffer, "%02d-%s-%02d %02d:%02d:%02d", p.day, ShortMonthName(p.month),
                ((p.year % 100) + 100) % 100, p.hour, p.minute, p.second);
  return buffer;
}

std::string FormatLongDate(TDateTime value) {
  CivilDateTime p = DecodeDateTime(value);
  char buffer[48];
  std::snprintf(buffer, sizeof buffer, "%d-%s-%04d", p.day, ShortMonthName(p.month), p.year);
  return buffer;
}

std::string FormatLongDateTime(TDateTime value) {
  CivilDateTime p = DecodeDateTime(value);
  char buffer[64];
  std::snprintf(buffer, sizeof buffer, "%d-%s-%04d %02d:%02d:%02d", p.day, ShortMonthName(p.month), p.year, p.hour,
                p.minute, p.second);
  return buffer;
}

std::string FormatIso(TDateTime value) {
  CivilDateTime p = DecodeDateTime(value);
  char buffer[48];
  std::snprintf(buffer, sizeof buffer, "%04d-%02d-%02d %02d:%02d:%02d", p.year, p.month, p.day, p.hour, p.minute,
                p.second);
  return buffer;
}

std::optional<TDateTime> ParseDate(std::string_view text) {
  int y, m, d;
  // Only "YYYY/MM/DD" with exactly ten characters is accepted.
  if (text.size() != 10 || text[4] != '/' || text[7] != '/') return std::nullopt;
  if (!ReadFixed(text, 0, 4, y) || !ReadFixed(text, 5, 2, m) || !ReadFixed(text, 8, 2, d)) return std::nullopt;
  if (!ValidDate(y, m, d)) return std::nullopt;
  return EncodeDate(y, m, d);
}

std::optional<double> ParseTime(std::string_view text) {
  int h, n, s;
  if (text.size() != 8 || text[2] != ':' || text[5] != ':') return std::nullopt;
  if (!ReadFixed(text, 0, 2, h) || !ReadFixed(text, 3, 2, n) || !ReadFixed(text, 6, 2, s)) return std::nullopt;
  // Hours 0..23, minutes and seconds 0..59; the second 60 is refused.
  if (h > 23 || n > 59 || s > 59) return std::nullopt;
  return EncodeTime(h, n, s);
}

std::optional<TDateTime> ParseIso(std::string_view text) {
  int y, m, d, h, n, s;
  // Accepts a space or 'T' between date and time and requires at least the 19 characters of
  // "YYYY-MM-DD hh:mm:ss".
  if (text.size() < 19 || text[4] != '-' || text[7] != '-' || (text[10] != ' ' && text[10] != 'T') ||
      text[13] != ':' || text[16] != ':')
    return std::nullopt;
  if (!ReadFixed(text, 0, 4, y) || !ReadFixed(text, 5, 2, m) || !ReadFixed(text, 8, 2, d) ||
      !ReadFixed(text, 11, 2, h) || !ReadFixed(text, 14, 2, n) || !ReadFixed(text, 17, 2, s))
    return std::nullopt;
  if (!ValidDate(y, m, d) || h > 23 || n > 59 || s > 59) return std::nullopt;
  TDateTime value = EncodeDate(y, m, d) + EncodeTime(h, n, s);
  if (text.size() > 19) {
    // Optional fraction of a second: ".ffffff".
    if (text[19] != '.') return std::nullopt;
    std::string_view fraction = text.substr(20);
    int ms = 0, digits = 0;
    for (char c : fraction) {
      if (c < '0' || c > '9') return std::nullopt;
      // Only the first three fraction digits are kept, so ".123456" gives 123 ms.
      if (digits < 3) ms = ms * 10 + (c - '0');
      ++digits;
    }
    // A shorter fraction is scaled up: ".7" gives 700 ms, and a bare "." gives 0.
    for (int i = digits; i < 3; ++i) ms *= 10;
    value += ms / kMillisecondsPerDay;
  }
  return value;
}

}  // namespace telvar
