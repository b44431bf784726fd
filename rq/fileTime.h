#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace RQ {

// A calendar date and time of day. Which clock it stands for (UTC or local time)
// depends on the conversion that made it.
struct dateTime {
  int32_t year = 0;    // four digits
  int32_t month = 0;   // 1 to 12
  int32_t day = 0;     // 1 to 31
  int32_t hour = 0;
  int32_t minute = 0;
  int32_t second = 0;
};

// File times count 100-nanosecond ticks since 1601-01-01 00:00 UTC, the unit of file
// information and of the HTTP and FTP date conversions.
uint64_t unixTimeToFileTime(int64_t seconds);
// Rounded to the nearest second. File times before 1970 give negative seconds.
int64_t fileTimeToUnixTime(uint64_t fileTime);
uint64_t unixTimeDoubleToFileTime(double seconds);
uint64_t nowFileTime();
int64_t nowUnixTime();

// UTC calendar dates.
dateTime fileTimeToDate(uint64_t fileTime);
dateTime unixTimeToDate(int64_t seconds);
dateTime nowDate();

// The date read as local standard time (no daylight saving), so converting a date
// there and back shifts it by the local offset.
int64_t dateToUnixTime(const dateTime& date);
uint64_t dateToFileTime(const dateTime& date);

// "Jan" to "Dec" for 1 to 12, the empty text otherwise.
std::string monthName(int month);
// A decimal number as it is (no range check), or a month abbreviation ("jan" to
// "dec", case ignored) as 1 to 12; anything else raises RQ::invalid_input.
uint32_t monthFromText(std::string_view text);
// The date as directory listings show it: "Mar 7 09:05" when it lies in the given
// current year, "Mar 7  2019" otherwise.
std::string formatListingDate(const dateTime& date, std::optional<int> currentYear = std::nullopt);

}  // namespace RQ
