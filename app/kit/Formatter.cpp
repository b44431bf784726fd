/*
 * Converts between numbers and field text with a fixed count of decimals. Typing is checked
 * loosely, character by character, while the finished text is parsed whole, held against the range
 * and rounded. On refusal the value is left untouched and the error is filled in.
 */
#include "app/kit/Formatter.h"

#include <cmath>
#include <cstdio>
#include <cstdlib>

namespace ob::kit {

namespace {

std::string Number(double value, int decimals) {
  char text[64];
  std::snprintf(text, sizeof text, "%.*f", decimals, value);
  return text;
}

}  // namespace

NumberFormatter::NumberFormatter(int decimals, std::optional<double> minimum, std::optional<double> maximum)
    : decimals_(decimals < 0 ? 0 : decimals), minimum_(minimum), maximum_(maximum) {}

std::string NumberFormatter::stringForValue(double value) const { return Number(value, decimals_); }

bool NumberFormatter::valueForString(const std::string& text, double& value, std::string& error) const {
  size_t start = text.find_first_not_of(" \t");
  size_t end = text.find_last_not_of(" \t");
  if (start == std::string::npos) {
    error = "Please enter a number.";
    return false;
  }
  const std::string trimmed = text.substr(start, end - start + 1);
  char* stop = nullptr;
  const double parsed = std::strtod(trimmed.c_str(), &stop);
  // The whole text must be used up, so "12abc" fails at the "a"; the finite check turns away
  // "inf", "nan" and overflowing input such as "1e999".
  if (stop == trimmed.c_str() || *stop != 0 || !std::isfinite(parsed)) {
    error = "\"" + trimmed + "\" is not a number.";
    return false;
  }
  // The range is checked before rounding: with a maximum of 10 and two decimals, 10.004 is refused
  // rather than rounded to 10.
  if ((minimum_ && parsed < *minimum_) || (maximum_ && parsed > *maximum_)) {
    if (minimum_ && maximum_)
      error = "Please enter a number from " + Number(*minimum_, decimals_) + " to " + Number(*maximum_, decimals_) + ".";
    else if (minimum_)
      error = "Please enter a number of at least " + Number(*minimum_, decimals_) + ".";
    else
      error = "Please enter a number of at most " + Number(*maximum_, decimals_) + ".";
    return false;
  }
  const double scale = std::pow(10.0, decimals_);
  // With two decimals the scale is 100, so 3.14159 becomes 314.159, then 314, then 3.14.
  value = std::round(parsed * scale) / scale;
  return true;
}

// Unfinished texts such as "", "-" and "1." must pass, or the user could not type on; a minus is
// let in only where the range reaches below zero.
bool NumberFormatter::isPartialStringValid(const std::string& text) const {
  bool dot = false;
  for (size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (c >= '0' && c <= '9') continue;
    if (c == '-' && i == 0 && (!minimum_ || *minimum_ < 0)) continue;
    if (c == '.' && decimals_ > 0 && !dot) {
      dot = true;
      continue;
    }
    return false;
  }
  return true;
}

}  // namespace ob::kit
