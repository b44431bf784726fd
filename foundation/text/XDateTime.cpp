#include "foundation/text/XDateTime.h"

#include <cmath>
#include <cstring>

#include "foundation/text/XStr.h"

namespace {

constexpr int64_t kUnixEpochInFileTimeSeconds = 11644473600LL;  // 1601-01-01 to 1970-01-01

// mktime normalises its argument in place; callers' values must stay as they are.
time_t MakeTime(const tm& value) {
  tm copy = value;
  return mktime(&copy);
}

// The reentrant forms are used so that no thread sees another's static result;
// a time the platform cannot break down (a year beyond its range) gives the zeroed value.
XDateTime LocalFromTimeT(time_t seconds) {
  tm result;
  if (localtime_r(&seconds, &result) == nullptr) return XDateTime();
  return XDateTime(result);
}

}  // namespace

XDateTime::XDateTime() { std::memset(static_cast<tm*>(this), 0, sizeof(tm)); }

XDateTime::XDateTime(const tm& value) : tm(value) {}

XDateTime XDateTime::NowLocal() { return LocalFromTimeT(time(nullptr)); }

XDateTime XDateTime::NowUTC() {
  const time_t now = time(nullptr);
  tm result;
  if (gmtime_r(&now, &result) == nullptr) return XDateTime();
  return XDateTime(result);
}

uint64_t XDateTime::NowFileTime() {
  return static_cast<uint64_t>(time(nullptr)) * FileTimeTicksPerSecond + FileTimeEpochOffset;
}

XDateTime XDateTime::FromTimeT(time_t seconds) { return LocalFromTimeT(seconds); }

time_t XDateTime::ToTimeT(const XDateTime& value) { return MakeTime(value); }

XDateTime XDateTime::FromFileTime(uint64_t fileTime) {
  // Signed arithmetic so that times before 1970 round to the nearest second as well
  // instead of wrapping around to a far future.
  const __int128 ticks = static_cast<__int128>(fileTime) - static_cast<__int128>(FileTimeEpochOffset) +
                         static_cast<__int128>(FileTimeTicksPerSecond / 2);
  const __int128 perSecond = FileTimeTicksPerSecond;
  const __int128 seconds = ticks >= 0 ? ticks / perSecond : -((-ticks + perSecond - 1) / perSecond);
  return LocalFromTimeT(static_cast<time_t>(seconds));
}

uint64_t XDateTime::ToFileTime(const XDateTime& value) {
  const int64_t seconds = MakeTime(value);
  // File times cannot hold anything before 1601; the far future saturates.
  if (seconds < -kUnixEpochInFileTimeSeconds) return 0;
  const uint64_t sinceEpoch = static_cast<uint64_t>(seconds + kUnixEpochInFileTimeSeconds);
  if (sinceEpoch > UINT64_MAX / FileTimeTicksPerSecond) return UINT64_MAX;
  return sinceEpoch * FileTimeTicksPerSecond;
}

time_t XDateTime::FromSystemTime(const XSystemTime& st, XDateTime& out) {
  XDateTime value;
  value.tm_sec = st.Second;
  value.tm_min = st.Minute;
  value.tm_hour = st.Hour;
  value.tm_mday = st.Day;
  value.tm_mon = st.Month - 1;
  value.tm_year = st.Year - 1900;
  // Whether daylight saving time applies is left to mktime: the record holds a wall
  // clock time, and forcing standard time would shift every summer time by an hour.
  value.tm_isdst = -1;
  const time_t seconds = mktime(&value);
  out = value;
  return seconds;
}

XSystemTime XDateTime::ToSystemTime(const XDateTime& value) {
  XSystemTime st;
  st.Year = static_cast<uint16_t>(value.tm_year + 1900);
  st.Month = static_cast<uint16_t>(value.tm_mon + 1);
  st.DayOfWeek = static_cast<uint16_t>(value.tm_wday);
  st.Day = static_cast<uint16_t>(value.tm_mday);
  st.Hour = static_cast<uint16_t>(value.tm_hour);
  st.Minute = static_cast<uint16_t>(value.tm_min);
  st.Second = static_cast<uint16_t>(value.tm_sec);
  st.Milliseconds = 0;
  return st;
}

XStr XDateTime::FormatDate(const XDateTime& value) {
  return XStr::PrintFStatic(L"%04u-%02u-%02u", value.tm_year + 1900, value.tm_mon + 1, value.tm_mday);
}

XStr XDateTime::FormatTime(const XDateTime& value) {
  return XStr::PrintFStatic(L"%02u:%02u:%02u", value.tm_hour, value.tm_min, value.tm_sec);
}

XStr XDateTime::ToText(const XDateTime& value) {
  // asctime_r refuses (null) a year too wide for its fixed 26-byte layout.
  char text[64];
  if (asctime_r(&value, text) == nullptr) return XStr();
  return XStr::FromUTF8(text);
}

XDateTime XDateTime::AddTime(const XDateTime& value, int64_t seconds, int64_t minutes, int64_t hours,
                             int64_t days) {
  int64_t total = MakeTime(value);
  int64_t part = 0;
  // An overflowing shift has no meaningful result: the time stays as it was.
  if (__builtin_add_overflow(total, seconds, &total) || __builtin_mul_overflow(minutes, int64_t{60}, &part) ||
      __builtin_add_overflow(total, part, &total) || __builtin_mul_overflow(hours, int64_t{3600}, &part) ||
      __builtin_add_overflow(total, part, &total) || __builtin_mul_overflow(days, int64_t{86400}, &part) ||
      __builtin_add_overflow(total, part, &total)) {
    return value;
  }
  return LocalFromTimeT(static_cast<time_t>(total));
}

int XDateTime::CompareTimes(const XDateTime& a, const XDateTime& b) {
  const time_t ta = MakeTime(a);
  const time_t tb = MakeTime(b);
  if (ta < tb) return -1;
  return ta > tb ? 1 : 0;
}

int64_t XDateTime::DiffSeconds(const XDateTime& a, const XDateTime& b) {
  return static_cast<int64_t>(MakeTime(b)) - static_cast<int64_t>(MakeTime(a));
}

int64_t XDateTime::DiffDays(const XDateTime& a, const XDateTime& b) { return DiffSeconds(a, b) / 86400; }

XDateTime XDateTime::Add(const XDateTime& a, const XDateTime& b) {
  int64_t sum = 0;
  if (__builtin_add_overflow(static_cast<int64_t>(MakeTime(a)), static_cast<int64_t>(MakeTime(b)), &sum)) {
    return a;
  }
  return LocalFromTimeT(static_cast<time_t>(sum));
}

XDateTime XDateTime::Subtract(const XDateTime& a, const XDateTime& b) {
  int64_t difference = 0;
  if (__builtin_sub_overflow(static_cast<int64_t>(MakeTime(a)), static_cast<int64_t>(MakeTime(b)),
                             &difference)) {
    return a;
  }
  return LocalFromTimeT(static_cast<time_t>(difference));
}

XDateTime& XDateTime::Add(const XDateTime& b) {
  *this = Add(*this, b);
  return *this;
}

XDateTime& XDateTime::Subtract(const XDateTime& b) {
  *this = Subtract(*this, b);
  return *this;
}

double XDateTime::TimevalToSeconds(int64_t seconds, int64_t microseconds) {
  return static_cast<double>(seconds) + static_cast<double>(microseconds) / 1000000.0;
}

void XDateTime::SecondsToTimeval(double value, int64_t& seconds, int64_t& microseconds) {
  const double scaled = std::floor(value * 1000000.0 + 0.5);
  int64_t n = 0;
  // Converting a double outside the 64-bit range is undefined: NaN reads as 0,
  // anything too large saturates.
  if (std::isnan(scaled)) {
    n = 0;
  } else if (scaled >= 9223372036854775807.0) {
    n = INT64_MAX;
  } else if (scaled <= -9223372036854775808.0) {
    n = INT64_MIN;
  } else {
    n = static_cast<int64_t>(scaled);
  }
  // Floor division keeps the microseconds in 0..999999 for negative times too, as
  // a struct timeval must have them.
  seconds = n / 1000000;
  microseconds = n % 1000000;
  if (microseconds < 0) {
    microseconds += 1000000;
    seconds -= 1;
  }
}
