#pragma once

#include <cstdint>
#include <ctime>

#include "foundation/text/XSystemTime.h"

class XStr;

// A broken-down time: exactly the platform's struct tm (seconds, minutes, hours, day
// of month 1-31, month 0-11, years since 1900, weekday 0 = Sunday, day of year,
// daylight flag, offset from UTC, zone name), local time unless said otherwise.
//
// File times are unsigned 64-bit counts of 100-ns ticks since 1601-01-01 UTC, the
// unit of every stored time stamp; they are made from whole seconds.
class XDateTime : public tm {
 public:
  // Ticks between 1601-01-01 and 1970-01-01, and ticks per second.
  static constexpr uint64_t FileTimeEpochOffset = 116444736000000000ULL;
  static constexpr uint64_t FileTimeTicksPerSecond = 10000000ULL;

  // Zeroed.
  XDateTime();
  explicit XDateTime(const tm& value);

  static XDateTime NowLocal();
  static XDateTime NowUTC();
  static uint64_t NowFileTime();

  static XDateTime FromTimeT(time_t seconds);
  static time_t ToTimeT(const XDateTime& value);
  // Rounded to the nearest second.
  static XDateTime FromFileTime(uint64_t fileTime);
  static uint64_t ToFileTime(const XDateTime& value);
  // Takes the record as local time; `out` receives the normalised value (weekday and
  // day of year filled in). Returns the Unix seconds.
  static time_t FromSystemTime(const XSystemTime& st, XDateTime& out);
  static XSystemTime ToSystemTime(const XDateTime& value);

  // "2024-03-05" and "07:08:09".
  static XStr FormatDate(const XDateTime& value);
  static XStr FormatTime(const XDateTime& value);
  // The C library's asctime text, final line end included ("Tue Mar  5 07:08:09 2024\n").
  static XStr ToText(const XDateTime& value);

  static XDateTime AddTime(const XDateTime& value, int64_t seconds, int64_t minutes = 0, int64_t hours = 0,
                           int64_t days = 0);
  // -1, 0 or 1 as a is before, at or after b.
  static int CompareTimes(const XDateTime& a, const XDateTime& b);
  // b - a.
  static int64_t DiffSeconds(const XDateTime& a, const XDateTime& b);
  static int64_t DiffDays(const XDateTime& a, const XDateTime& b);
  // Sum and difference of the two times as Unix seconds, back in local time; the
  // member forms store the result in this value as well.
  static XDateTime Add(const XDateTime& a, const XDateTime& b);
  static XDateTime Subtract(const XDateTime& a, const XDateTime& b);
  XDateTime& Add(const XDateTime& b);
  XDateTime& Subtract(const XDateTime& b);

  static double TimevalToSeconds(int64_t seconds, int64_t microseconds);
  // Rounded to the nearest microsecond; microseconds come out in 0..999999.
  static void SecondsToTimeval(double value, int64_t& seconds, int64_t& microseconds);
};
