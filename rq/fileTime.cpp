/*
 * Converts between Unix seconds, file times and calendar dates, and turns months and dates into
 * text and back. Unix seconds are the hub: file times reach a calendar date through them, and
 * dates go back the same way. Dates are produced in UTC but read as local standard time, so the
 * two directions are not inverses unless the local offset is zero. The functions share only
 * constants.
 */
#include "rq/fileTime.h"

#include <time.h>

#include <cmath>
#include <cstdio>

#include "rq/decimalParsing.h"
#include "rq/exceptions.h"

namespace RQ {

namespace {

// 1601-01-01 to 1970-01-01 in 100-nanosecond ticks.
constexpr uint64_t kUnixEpochAsFileTime = 116444736000000000ULL;
constexpr uint64_t kTicksPerSecond = 10000000ULL;

const char* const kMonthNames[12] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                     "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};

// struct tm counts years from 1900 and months from 0.
dateTime fromTm(const struct tm& t) {
  dateTime d;
  d.year = t.tm_year + 1900;
  d.month = t.tm_mon + 1;
  d.day = t.tm_mday;
  d.hour = t.tm_hour;
  d.minute = t.tm_min;
  d.second = t.tm_sec;
  return d;
}

char asciiLower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

bool equalsNoCase(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i)
    if (asciiLower(a[i]) != asciiLower(b[i])) return false;
  return true;
}

}  // namespace

// Negative seconds wrap as unsigned values and the addition wraps them back: -1 gives
// 116444735990000000, one second below the epoch constant.
uint64_t unixTimeToFileTime(int64_t seconds) {
  return static_cast<uint64_t>(seconds) * kTicksPerSecond + kUnixEpochAsFileTime;
}

int64_t fileTimeToUnixTime(uint64_t fileTime) {
  // Half a second added before the division rounds to the nearest second. Done on
  // signed values so that a time before 1970 gives negative seconds instead of
  // wrapping to a date far in the future.
  const int64_t ticks = static_cast<int64_t>(fileTime - kUnixEpochAsFileTime) + 5000000;
  int64_t seconds = ticks / static_cast<int64_t>(kTicksPerSecond);
  // Division cuts towards zero, so a negative remainder needs one step down. A time 0.6 seconds
  // before 1970 is -6000000 ticks, -1000000 after the half second is added; the quotient 0 becomes
  // -1.
  if (ticks % static_cast<int64_t>(kTicksPerSecond) < 0) --seconds;
  return seconds;
}

// Rounds to the nearest tick. The step through a signed integer is needed because converting a
// negative double straight to an unsigned type is undefined.
uint64_t unixTimeDoubleToFileTime(double seconds) {
  return static_cast<uint64_t>(static_cast<int64_t>(std::floor(seconds * 1e7 + 0.5))) +
         kUnixEpochAsFileTime;
}

uint64_t nowFileTime() {
  struct timespec ts {};
  clock_gettime(CLOCK_REALTIME, &ts);
  return unixTimeToFileTime(ts.tv_sec) + static_cast<uint64_t>(ts.tv_nsec) / 100;
}

// Drops the fraction, whereas fileTimeToUnixTime rounds, so the two can differ by a second for the
// same moment.
int64_t nowUnixTime() {
  struct timespec ts {};
  clock_gettime(CLOCK_REALTIME, &ts);
  return ts.tv_sec;
}

dateTime unixTimeToDate(int64_t seconds) {
  const time_t t = static_cast<time_t>(seconds);
  struct tm parts {};
  gmtime_r(&t, &parts);
  return fromTm(parts);
}

dateTime fileTimeToDate(uint64_t fileTime) { return unixTimeToDate(fileTimeToUnixTime(fileTime)); }

dateTime nowDate() { return unixTimeToDate(nowUnixTime()); }

int64_t dateToUnixTime(const dateTime& date) {
  struct tm parts {};
  parts.tm_year = date.year - 1900;
  parts.tm_mon = date.month - 1;
  parts.tm_mday = date.day;
  parts.tm_hour = date.hour;
  parts.tm_min = date.minute;
  parts.tm_sec = date.second;
  parts.tm_isdst = 0;  // standard time, whatever the season
  // mktime brings fields that are out of range back into it: January 32 counts as February 1.
  return static_cast<int64_t>(mktime(&parts));
}

uint64_t dateToFileTime(const dateTime& date) { return unixTimeToFileTime(dateToUnixTime(date)); }

std::string monthName(int month) {
  if (month < 1 || month > 12) return std::string();
  return kMonthNames[month - 1];
}

// The first character decides: a digit sends the whole text to the number parser, anything else
// must match a name in full. "mar" matches index 2 and gives 3; empty text matches nothing and
// raises.
uint32_t monthFromText(std::string_view text) {
  if (!text.empty() && text[0] >= '0' && text[0] <= '9')
    return decimalToUInt32(text.data(), text.size());
  for (int i = 0; i < 12; ++i)
    if (equalsNoCase(text, kMonthNames[i])) return static_cast<uint32_t>(i + 1);
  throw invalid_input("invalid input");
}

std::string formatListingDate(const dateTime& date, std::optional<int> currentYear) {
  // Both forms of the tail are five characters long for a four-digit year, "09:05" or " 2019",
  // which keeps listing columns even. Without a current year the year is shown.
  char tail[32];
  if (currentYear && *currentYear == date.year)
    std::snprintf(tail, sizeof tail, "%02d:%02d", date.hour, date.minute);
  else
    std::snprintf(tail, sizeof tail, " %04d", date.year);
  return monthName(date.month) + " " + std::to_string(date.day) + " " + tail;
}

}  // namespace RQ
