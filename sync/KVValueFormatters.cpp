/*
 * Converts between bound numbers and field texts for hexadecimal values, times and file sizes. The
 * time formatters share formatValueMS for output, and CDTimeFormatter parses through
 * KVCTimeFormatter and then scales to seconds. Parsing returns a success flag and fills the error
 * text on refusal. The formatters keep no state beyond their display options.
 */
#include "sync/KVValueFormatters.h"

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <vector>

#include "foundation/text/XStr2Number.h"
#include "sync/KVStringTools.h"

std::string KVCHexFormatter::importVal(uint64_t value) const {
  // With digits set to 2, 0x1A3 becomes "A3"; unset, it becomes "1A3".
  XStr text = digits ? XStr2Number::NumToHexStrFixed(value, *digits) : XStr2Number::NumToHexStr(value);
  return text.GetUTF8();
}

std::string KVCHexFormatter::stringForObjectValue(std::optional<uint64_t> value) const {
  return value ? importVal(*value) : std::string();
}

bool KVCHexFormatter::getObjectValue(uint64_t& value, const std::string& text, std::string& error) const {
  error.clear();
  const XStr wide = XStr::FromUTF8(text.c_str());
  value = XStr2Number::HexStr_UInt64(wide);
  return true;
}

std::string KVCTimeFormatter::formatValueMS(uint64_t t, bool forceHours) {
  const uint64_t s = (t / 1000) % 60;
  const uint64_t m = (t / 60000) % 60;
  char text[96];
  // 3599999 is the last millisecond below an hour: it shows as "59:59.999", and 3600000 as
  // "1:00:00".
  if (forceHours || t > 3599999) {
    std::snprintf(text, sizeof text, "%llu:%02llu:%02llu", static_cast<unsigned long long>(t / 3600000),
                  static_cast<unsigned long long>(m), static_cast<unsigned long long>(s));
  } else {
    std::snprintf(text, sizeof text, "%llu:%02llu", static_cast<unsigned long long>(m),
                  static_cast<unsigned long long>(s));
  }
  std::string result = text;
  // 61500 leaves a remainder of 500 and gives "1:01.500", or "0:01:01.500" with forced hours.
  if (t % 1000 != 0) {
    std::snprintf(text, sizeof text, ".%03llu", static_cast<unsigned long long>(t % 1000));
    result += text;
  }
  return result;
}

std::string KVCTimeFormatter::stringForObjectValue(std::optional<uint64_t> value) const {
  // A missing value counts as 0 here and shows as "0:00:00", while the hexadecimal and size
  // formatters give an empty text.
  return formatValueMS(value.value_or(0), true);
}

bool KVCTimeFormatter::getObjectValue(uint64_t& value, const std::string& text, std::string& error) const {
  error.clear();
  // Starting with one part means that parts.back() exists even for an empty text, which then reads
  // as 0 seconds.
  std::vector<std::string> parts(1);
  for (char c : text) {
    if (c == ':') parts.emplace_back();
    else parts.back() += c;
  }
  if (parts.size() > 3) {
    error = "Invalid time format!";
    return false;
  }
  int64_t hours = 0, minutes = 0;
  if (parts.size() == 3) hours = std::strtoll(parts[0].c_str(), nullptr, 10);
  // Counting from the end finds the minutes in both "m:s" and "h:m:s". Text that is no number
  // reads as 0.
  if (parts.size() >= 2) minutes = std::strtoll(parts[parts.size() - 2].c_str(), nullptr, 10);
  double seconds = std::strtod(parts.back().c_str(), nullptr);
  if (hours < 0) hours = 0;
  // Hours beyond what the value can hold would wrap; they are no time anyone types.
  if (hours > 1000000000) hours = 1000000000;
  if (minutes < 0) minutes = 0;
  if (minutes > 59) minutes = 59;
  // Comparisons with NaN are false, so the negated test catches it where "seconds < 0.0" would
  // not; strtod does accept "nan".
  if (!(seconds >= 0.0)) seconds = 0.0;  // also NaN
  if (seconds > 59.0) seconds = 59.0;
  // Adding 0.5 before floor rounds to the nearest millisecond: 1.2346 seconds is 1234.6, then
  // 1235.1, then 1235.
  value = static_cast<uint64_t>(hours) * 3600000 + static_cast<uint64_t>(minutes) * 60000 +
          static_cast<uint64_t>(std::floor(seconds * 1000.0 + 0.5));
  return true;
}

std::string CDTimeFormatter::stringForObjectValue(uint64_t seconds) const {
  return KVCTimeFormatter::formatValueMS(seconds * 1000, false);
}

bool CDTimeFormatter::getObjectValue(uint64_t& value, const std::string& text, std::string& error) const {
  uint64_t milliseconds = 0;
  if (!KVCTimeFormatter().getObjectValue(milliseconds, text, error)) return false;
  // "1:30.9" parses to 90900 and yields 90. When parsing fails, value keeps what the caller had in
  // it.
  value = milliseconds / 1000;
  return true;
}

std::string KVCFileSizeFormatter::formatValue(uint64_t bytes) const {
  if (bytes == 0 && blankIfNull) return {};
  return KVStringTools::formatFileSize(bytes);
}

std::string KVCFileSizeFormatter::stringForObjectValue(std::optional<uint64_t> value) const {
  return value ? formatValue(*value) : std::string();
}

bool KVCFileSizeFormatter::getObjectValue(uint64_t& value, const std::string&, std::string& error) const {
  value = 0;
  error = "Unsupported";
  return false;
}
