/*
 * Checks the date helpers built on a day count whose day 0 is 1899-12-30, with the time of day as
 * the fraction. The tests cover encoding and decoding, round trips through clock time points, each
 * text format and its parser, truncation to whole seconds, and which values count as valid. They
 * also show that values beyond any calendar decode as the zero date. A fake clock lets Now be
 * checked against a fixed moment.
 */
#include "core/datetime.h"

#include <gtest/gtest.h>

#include <limits>

#include "testing/fake_clock.h"

namespace telvar {
namespace {

// Day 0 is 1899-12-30, so 1900-01-01 is day 2, and noon adds 0.5. A fraction of 0.75 decodes as
// 18:00. The Monday 2024-01-01 gives 2, so Sunday counts as 1.
TEST(DateTime, EncodesDaysSince1899) {
  EXPECT_DOUBLE_EQ(EncodeDate(1899, 12, 30), 0.0);
  EXPECT_DOUBLE_EQ(EncodeDate(1900, 1, 1), 2.0);
  EXPECT_DOUBLE_EQ(EncodeDate(2024, 1, 1), 45292.0);
  EXPECT_DOUBLE_EQ(EncodeDate(2024, 1, 1) + EncodeTime(12, 0, 0), 45292.5);
  CivilDateTime p = DecodeDateTime(45292.75);
  EXPECT_EQ(p.year, 2024);
  EXPECT_EQ(p.month, 1);
  EXPECT_EQ(p.day, 1);
  EXPECT_EQ(p.hour, 18);
  EXPECT_EQ(DayOfWeek(EncodeDate(2024, 1, 1)), 2);  // a Monday
}

// Advancing the fake clock ten hours from 14:30:15 crosses midnight, so Now reads 00:30:15 on the
// next day.
TEST(DateTime, LocalTimeRoundTripsThroughTimePoints) {
  auto t = testing::LocalTime(2024, 3, 5, 14, 30, 15);
  TDateTime value = DateTimeFromTimePoint(t);
  EXPECT_EQ(FormatIso(value), "2024-03-05 14:30:15");
  EXPECT_EQ(TimePointFromDateTime(value), t);
  testing::FakeClock clock(t);
  clock.Advance(std::chrono::hours(10));
  EXPECT_EQ(FormatIso(Now(clock)), "2024-03-06 00:30:15");
}

// Each format has its own shape: slashes for dates, a two-digit year in the short form and an
// unpadded day in the long form. The parsers reject 29 Feb 2023, a wrong separator, hour 24 and
// any sign.
TEST(DateTime, FormatsAndParsesItsTexts) {
  TDateTime value = EncodeDate(2024, 2, 29) + EncodeTime(7, 5, 9);
  EXPECT_EQ(FormatDate(value), "2024/02/29");
  EXPECT_EQ(FormatTime(value), "07:05:09");
  EXPECT_EQ(FormatShortDateTime(value), "29-Feb-24 07:05:09");
  EXPECT_EQ(FormatLongDate(value), "29-Feb-2024");
  EXPECT_EQ(FormatLongDateTime(EncodeDate(2007, 12, 3) + EncodeTime(23, 59, 0)), "3-Dec-2007 23:59:00");
  EXPECT_EQ(ParseDate("2024/02/29"), EncodeDate(2024, 2, 29));
  EXPECT_FALSE(ParseDate("2023/02/29"));
  EXPECT_FALSE(ParseDate("2024-02-29"));
  EXPECT_DOUBLE_EQ(*ParseTime("07:05:09"), EncodeTime(7, 5, 9));
  EXPECT_FALSE(ParseTime("24:00:00"));
  // Fields are digits only: no sign sneaks a negative part in.
  for (const char* text : {"-3:59:59", "07:-5:09", "+7:05:09"}) EXPECT_FALSE(ParseTime(text)) << text;
  for (const char* text : {"2024-02-29 -7:05:09", "2024-02-29 07:05:-9", "+024-02-29 07:05:09"}) {
    EXPECT_FALSE(ParseIso(text)) << text;
  }
  EXPECT_FALSE(ParseDate("2024/+2/29"));
  EXPECT_DOUBLE_EQ(*ParseIso("2024-02-29 07:05:09"), value);
  // Fractional seconds parse into a fraction of a day, so half a second adds 0.5/86400.
  EXPECT_NEAR(*ParseIso("2024-02-29 07:05:09.5"), value + 0.5 / 86400, 1e-9);
  // Day numbers are written with six decimals. ParseDecimal allows surrounding blanks but refuses
  // a decimal comma and an empty text.
  EXPECT_EQ(FormatDateTimeNumber(45292.5), "45292.500000");
  EXPECT_EQ(ParseDecimal(" 45292.5 "), 45292.5);
  EXPECT_FALSE(ParseDecimal("12,5"));
  EXPECT_FALSE(ParseDecimal(""));
}

// Noon plus 700 ms drops to noon exactly, and the millisecond field then reads 0.
TEST(DateTime, TruncatesToWholeSeconds) {
  TDateTime noon = EncodeDate(2024, 1, 1) + EncodeTime(12, 0, 0, 700);
  EXPECT_EQ(FormatIso(TruncateToSeconds(noon)), "2024-01-01 12:00:00");
  EXPECT_EQ(DecodeDateTime(TruncateToSeconds(noon)).millisecond, 0);
}

TEST(DateTime, OnlyTheYears1900To9999AndTheEmptyTimeAreValid) {
  const double kNan = std::numeric_limits<double>::quiet_NaN();
  const double kInf = std::numeric_limits<double>::infinity();
  const TDateTime now = EncodeDate(2024, 1, 1);
  struct Case {
    TDateTime value;
    bool valid;
  };
  // 0.0 is the empty time and passes, but 1.5, a time on 1899-12-31, fails because real dates must
  // lie from 1900-01-01 through 9999-12-31. NaN and both infinities fail too.
  for (const Case& c : {Case{0.0, true}, Case{EncodeDate(1900, 1, 1), true}, Case{45292.5, true},
                        Case{EncodeDate(9999, 12, 31) + 0.999, true}, Case{1.5, false}, Case{-1.0, false},
                        Case{EncodeDate(10000, 1, 1), false}, Case{-1e300, false}, Case{1e300, false},
                        Case{kNan, false}, Case{kInf, false}, Case{-kInf, false}}) {
    SCOPED_TRACE(c.value);
    EXPECT_EQ(IsValidDateTime(c.value), c.valid);
    // For each invalid value, CheckedDateTime returns the given now in its place.
    EXPECT_EQ(CheckedDateTime(c.value, now), c.valid ? c.value : now);
    // A stored row never lacks its time: 0 there is an unreadable value.
    EXPECT_EQ(CheckedStoredDateTime(c.value, now), c.valid && c.value != 0.0 ? c.value : now);
  }
}

TEST(DateTime, ValuesBeyondAnyCalendarDecodeAsTheZeroDateInsteadOfOverflowing) {
  const double kNan = std::numeric_limits<double>::quiet_NaN();
  for (double value : {-1e300, 1e300, -9.3e18, 9.3e18, -1e12, 1e12, kNan, std::numeric_limits<double>::infinity()}) {
    SCOPED_TRACE(value);
    EXPECT_EQ(FormatIso(value), "1899-12-30 00:00:00");
    EXPECT_EQ(DayOfWeek(value), 7);
  }
  // Formatting reaches further than validity: year 1 and the last second of 9999 still print their
  // real dates.
  EXPECT_EQ(FormatIso(EncodeDate(1, 1, 1)), "0001-01-01 00:00:00");
  EXPECT_EQ(FormatIso(EncodeDate(9999, 12, 31) + EncodeTime(23, 59, 59)), "9999-12-31 23:59:59");
}

}  // namespace
}  // namespace telvar
