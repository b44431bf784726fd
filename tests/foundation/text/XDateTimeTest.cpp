/*
 * Checks that calendar values convert to and from Unix seconds, 100-nanosecond file times, system
 * time records and text, and that date arithmetic follows elapsed seconds. Tests that depend on a
 * wall clock first create a ScopedTimeZone, so the expected texts do not hang on the machine's own
 * zone. Input values come from Local or from a fixed tick or second count, pass through one or
 * more conversions, and are compared as text, fields or seconds. The last test needs no zone, as
 * it only splits and joins plain seconds.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <string>

#include "fixtures/ScopedTimeZone.h"
#include "foundation/text/XDateTime.h"
#include "foundation/text/XStr.h"

namespace {

// Copies the characters so that comparisons go by content and failures print the text. The copy is
// made while a temporary XStr passed in is still alive.
std::wstring W(const XStr& s) { return std::wstring(s.p); }

// Takes the year and month as people write them and stores them the way struct tm counts: years
// from 1900, months from 0. So 2024 and 3 become 124 and 2. Weekday and day of the year are not
// set here.
XDateTime Local(int year, int month, int day, int hour, int minute, int second) {
  XDateTime v;
  v.tm_year = year - 1900;
  v.tm_mon = month - 1;
  v.tm_mday = day;
  v.tm_hour = hour;
  v.tm_min = minute;
  v.tm_sec = second;
  // A negative value leaves it to the conversion to work out whether daylight saving applies on
  // that date, so callers need not know it.
  v.tm_isdst = -1;
  return v;
}

TEST(XDateTime, FileTimeRoundsToTheNearestSecond) {
  ScopedTimeZone zone(ScopedTimeZone::UTC);
  // 116444736000000000 ticks of 100 ns lie between 1601 and 1970. The extra 5000000 ticks are
  // exactly half a second, which goes up; one tick less goes down to the full second.
  const XDateTime up = XDateTime::FromFileTime(116444736005000000ULL);
  EXPECT_EQ(W(XDateTime::FormatDate(up)), L"1970-01-01");
  EXPECT_EQ(W(XDateTime::FormatTime(up)), L"00:00:01");
  const XDateTime down = XDateTime::FromFileTime(116444736004999999ULL);
  EXPECT_EQ(W(XDateTime::FormatTime(down)), L"00:00:00");

  // The epoch of file times and a time before 1970 (no wrap-around to the far future).
  const XDateTime origin = XDateTime::FromFileTime(0);
  EXPECT_EQ(W(XDateTime::FormatDate(origin)), L"1601-01-01");
  EXPECT_EQ(W(XDateTime::FormatTime(origin)), L"00:00:00");
  const XDateTime before = XDateTime::FromFileTime(116444736000000000ULL - 15000000ULL);
  EXPECT_EQ(W(XDateTime::FormatDate(before)), L"1969-12-31");
  EXPECT_EQ(W(XDateTime::FormatTime(before)), L"23:59:59");  // -1.5 s rounds to -1 s
}

TEST(XDateTime, FileTimeIsShownInLocalTime) {
  ScopedTimeZone zone(ScopedTimeZone::CentralEurope);
  const XDateTime v = XDateTime::FromFileTime(116444736005000000ULL);
  // The same instant reads 00:00:01 in UTC. January has the winter offset of one hour, hence 3600
  // seconds in tm_gmtoff.
  EXPECT_EQ(W(XDateTime::FormatTime(v)), L"01:00:01");
  EXPECT_EQ(v.tm_gmtoff, 3600);
}

TEST(XDateTime, ToFileTime) {
  ScopedTimeZone zone(ScopedTimeZone::UTC);
  EXPECT_EQ(XDateTime::ToFileTime(Local(1970, 1, 1, 0, 0, 0)), 116444736000000000ULL);
  EXPECT_EQ(XDateTime::ToFileTime(Local(1970, 1, 1, 0, 0, 1)), 116444736010000000ULL);
  EXPECT_EQ(XDateTime::ToFileTime(Local(1601, 1, 1, 0, 0, 0)), 0u);
  EXPECT_EQ(XDateTime::ToFileTime(Local(1500, 1, 1, 0, 0, 0)), 0u);  // no file time before 1601
  const uint64_t ft = XDateTime::ToFileTime(Local(2024, 3, 5, 7, 8, 9));
  // 1709622489 is 2024-03-05 07:08:09 in Unix seconds. It is scaled to ticks and moved to the 1601
  // origin, then converted back to show that the round trip loses nothing.
  EXPECT_EQ(ft, 1709622489ULL * 10000000ULL + 116444736000000000ULL);
  EXPECT_EQ(W(XDateTime::FormatTime(XDateTime::FromFileTime(ft))), L"07:08:09");
}

TEST(XDateTime, NowAsFileTimeMatchesNowLocal) {
  ScopedTimeZone zone(ScopedTimeZone::CentralEurope);
  // The clock can pass into the next second between these calls. The file time is therefore taken
  // between two local readings and may match either one, so this order must stay.
  const XStr before = XDateTime::ToText(XDateTime::NowLocal());
  const uint64_t now = XDateTime::NowFileTime();
  const XStr after = XDateTime::ToText(XDateTime::NowLocal());
  const XStr fromFileTime = XDateTime::ToText(XDateTime::FromFileTime(now));
  EXPECT_TRUE(fromFileTime == before || fromFileTime == after) << fromFileTime.p;
}

TEST(XDateTime, FixedTexts) {
  ScopedTimeZone zone(ScopedTimeZone::UTC);
  const XDateTime v = Local(2024, 3, 5, 7, 8, 9);
  EXPECT_EQ(W(XDateTime::FormatDate(v)), L"2024-03-05");
  EXPECT_EQ(W(XDateTime::FormatTime(v)), L"07:08:09");
  // This is the asctime layout: the day is padded with a blank, not a zero, and the text ends in a
  // newline.
  EXPECT_EQ(W(XDateTime::ToText(XDateTime::FromTimeT(0))), L"Thu Jan  1 00:00:00 1970\n");
  // asctime cannot lay out a five-digit year; that gives the empty text, not garbage.
  XDateTime far = Local(2024, 1, 1, 0, 0, 0);
  far.tm_year = 99999;
  EXPECT_EQ(W(XDateTime::ToText(far)), L"");
}

TEST(XDateTime, TimeTConversions) {
  ScopedTimeZone zone(ScopedTimeZone::CentralEurope);
  // 1719828000 is 10:00 UTC on a Monday in July, so with summer time the wall clock shows 12:00
  // and tm_isdst is 1.
  const XDateTime v = XDateTime::FromTimeT(1719828000);
  EXPECT_EQ(W(XDateTime::FormatDate(v)), L"2024-07-01");
  EXPECT_EQ(W(XDateTime::FormatTime(v)), L"12:00:00");
  EXPECT_EQ(v.tm_wday, 1);
  EXPECT_EQ(v.tm_isdst, 1);
  EXPECT_EQ(XDateTime::ToTimeT(v), 1719828000);
  const XDateTime utc = XDateTime::NowUTC();
  EXPECT_EQ(utc.tm_gmtoff, 0);
}

// FromSystemTime returns Unix seconds and also fills its second argument. The record's DayOfWeek
// is never set here, yet tm_wday comes out as 1, so the weekday is derived from the date.
TEST(XDateTime, SystemTimeRecords) {
  ScopedTimeZone zone(ScopedTimeZone::CentralEurope);
  XSystemTime st;
  st.Year = 2024;
  st.Month = 7;
  st.Day = 1;
  st.Hour = 12;
  XDateTime out;
  // A summer wall-clock time stays the same hour (daylight saving is worked out).
  EXPECT_EQ(XDateTime::FromSystemTime(st, out), 1719828000);
  EXPECT_EQ(out.tm_hour, 12);
  EXPECT_EQ(out.tm_wday, 1);
  // Days of the year count from 0: the six months before July have 31+29+31+30+31+30 = 182 days in
  // a leap year.
  EXPECT_EQ(out.tm_yday, 182);

  const XSystemTime back = XDateTime::ToSystemTime(out);
  EXPECT_EQ(back.Year, 2024);
  EXPECT_EQ(back.Month, 7);
  EXPECT_EQ(back.DayOfWeek, 1);
  EXPECT_EQ(back.Day, 1);
  EXPECT_EQ(back.Hour, 12);
  EXPECT_EQ(back.Minute, 0);
  EXPECT_EQ(back.Second, 0);
  EXPECT_EQ(back.Milliseconds, 0);

  // Out-of-range fields are normalised: 31 June is 1 July.
  st.Month = 6;
  st.Day = 31;
  EXPECT_EQ(XDateTime::FromSystemTime(st, out), 1719828000);
}

TEST(XDateTime, AddTimeAndDifferences) {
  ScopedTimeZone zone(ScopedTimeZone::CentralEurope);
  const XDateTime start = Local(2024, 2, 28, 23, 0, 0);
  // The amounts go in as seconds, minutes, hours, days. One day leads to 29 February 23:00, and
  // the remaining 1:29:30 crosses midnight into March.
  const XDateTime later = XDateTime::AddTime(start, 30, 29, 1, 1);
  EXPECT_EQ(W(XDateTime::FormatDate(later)), L"2024-03-01");  // 2024 is a leap year
  EXPECT_EQ(W(XDateTime::FormatTime(later)), L"00:29:30");

  // Days are 86400 seconds: across the spring change the wall clock moves an hour.
  const XDateTime springEve = Local(2024, 3, 30, 12, 0, 0);
  EXPECT_EQ(W(XDateTime::FormatTime(XDateTime::AddTime(springEve, 0, 0, 0, 1))), L"13:00:00");

  const XDateTime back = XDateTime::AddTime(start, -3600);
  EXPECT_EQ(W(XDateTime::FormatTime(back)), L"22:00:00");

  // A shift beyond any representable time leaves the value as it was.
  const XDateTime same = XDateTime::AddTime(start, 0, 0, 0, INT64_MAX);
  EXPECT_EQ(XDateTime::CompareTimes(same, start), 0);

  EXPECT_EQ(XDateTime::CompareTimes(start, later), -1);
  EXPECT_EQ(XDateTime::CompareTimes(later, start), 1);
  // Differences are the second argument minus the first. Here that is 91770 seconds, a little over
  // one day, so the reversed call gives -1 where rounding down would give -2.
  EXPECT_EQ(XDateTime::DiffSeconds(start, later), 86400 + 3600 + 29 * 60 + 30);
  EXPECT_EQ(XDateTime::DiffDays(start, later), 1);
  EXPECT_EQ(XDateTime::DiffDays(later, start), -1);  // truncated toward zero
  EXPECT_EQ(XDateTime::DiffDays(start, XDateTime::AddTime(start, 0, 0, 23)), 0);
}

// Both operands count as seconds since 1970, so 1000 and 250 give 1250 or 750. The member forms
// change the object itself and can be chained: 1250 - 250 - 250 = 750.
TEST(XDateTime, AddAndSubtractWorkOnUnixSeconds) {
  ScopedTimeZone zone(ScopedTimeZone::UTC);
  const XDateTime a = XDateTime::FromTimeT(1000);
  const XDateTime b = XDateTime::FromTimeT(250);
  EXPECT_EQ(XDateTime::ToTimeT(XDateTime::Add(a, b)), 1250);
  EXPECT_EQ(XDateTime::ToTimeT(XDateTime::Subtract(a, b)), 750);
  EXPECT_EQ(XDateTime::ToTimeT(a), 1000);  // the static forms leave a alone

  XDateTime c = a;
  c.Add(b);
  EXPECT_EQ(XDateTime::ToTimeT(c), 1250);
  c.Subtract(b).Subtract(b);
  EXPECT_EQ(XDateTime::ToTimeT(c), 750);
}

// The microsecond part stays within 0 to 999999 even for negative times, so -1.5 is held as -2
// seconds plus 500000. Input is rounded to the nearest microsecond, values too large stop at
// INT64_MAX microseconds, and NaN gives zero.
TEST(XDateTime, Timevals) {
  EXPECT_DOUBLE_EQ(XDateTime::TimevalToSeconds(1, 500000), 1.5);
  EXPECT_DOUBLE_EQ(XDateTime::TimevalToSeconds(-2, 500000), -1.5);
  const struct {
    double in;
    int64_t seconds;
    int64_t microseconds;
  } cases[] = {
      {1.5, 1, 500000},   {2.0000004, 2, 0},         {2.0000006, 2, 1},   {0.0, 0, 0},
      {-1.5, -2, 500000}, {-0.0000004, 0, 0},        {1e300, INT64_MAX / 1000000, INT64_MAX % 1000000},
      {std::nan(""), 0, 0},
  };
  for (const auto& c : cases) {
    // Starting from -7 shows that both outputs are written even when the result is zero.
    int64_t s = -7;
    int64_t us = -7;
    XDateTime::SecondsToTimeval(c.in, s, us);
    EXPECT_EQ(s, c.seconds) << c.in;
    EXPECT_EQ(us, c.microseconds) << c.in;
  }
}

}  // namespace
