#pragma once

#include <cstdint>
#include <optional>
#include <string>

// Formatters that fields and table columns place between a number they are bound to and
// the text they show. A value of nullopt stands for an object that is no number: it shows
// as the empty text. Texts are UTF-8.

// Upper-case hexadecimal.
class KVCHexFormatter {
 public:
  // Set: exactly that many digits from the low end (leading zeros kept, higher digits
  // dropped); unset: no leading zeros, at least one digit.
  std::optional<int> digits;

  std::string importVal(uint64_t value) const;
  std::string stringForObjectValue(std::optional<uint64_t> value) const;
  std::string editingStringForObjectValue(std::optional<uint64_t> value) const {
    return stringForObjectValue(value);
  }
  // Every text reads: hex digits of either case up to the first other character.
  bool getObjectValue(uint64_t& value, const std::string& text, std::string& error) const;
};

// Milliseconds as "h:mm:ss" with ".mmm" when there are milliseconds.
class KVCTimeFormatter {
 public:
  static std::string formatValueMS(uint64_t milliseconds, bool forceHours);
  std::string stringForObjectValue(std::optional<uint64_t> value) const;
  std::string editingStringForObjectValue(std::optional<uint64_t> value) const {
    return stringForObjectValue(value);
  }
  // "h:m:s", "m:s" or "s" with fractional seconds; out-of-range parts are clamped (a
  // typed 75 seconds is 59). More than two colons: false with "Invalid time format!".
  bool getObjectValue(uint64_t& value, const std::string& text, std::string& error) const;
};

// Whole seconds of a CD-style length, as minutes and seconds under an hour.
class CDTimeFormatter {
 public:
  std::string stringForObjectValue(uint64_t seconds) const;
  // A value that is no number is shown as it is.
  std::string stringForObjectValue(const std::string& text) const { return text; }
  std::string editingStringForObjectValue(uint64_t seconds) const { return stringForObjectValue(seconds); }
  // As the time formatter; the fraction of a second is dropped.
  bool getObjectValue(uint64_t& value, const std::string& text, std::string& error) const;
};

// Byte counts in the user's file-size unit; sizes cannot be typed in.
class KVCFileSizeFormatter {
 public:
  bool blankIfNull = false;

  std::string formatValue(uint64_t bytes) const;
  std::string stringForObjectValue(std::optional<uint64_t> value) const;
  std::string editingStringForObjectValue(std::optional<uint64_t>) const { return {}; }
  bool getObjectValue(uint64_t& value, const std::string& text, std::string& error) const;
};
