#include <cctype>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <algorithm>
#include <optional>

#include "app/codec_ui/KVCDecibelFormatter.h"
#include "app/codec_ui/KVCFrequencyFormatter.h"

namespace {

std::string Lower(const std::string& text) {
  std::string lower = text;
  for (char& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return lower;
}

std::string Trim(const std::string& text, const char* blanks) {
  const size_t first = text.find_first_not_of(blanks);
  if (first == std::string::npos) return {};
  return text.substr(first, text.find_last_not_of(blanks) - first + 1);
}

bool DropSuffix(std::string& text, const char* suffix) {
  const std::string tail(suffix);
  if (text.size() < tail.size() || text.compare(text.size() - tail.size(), tail.size(), tail) != 0) return false;
  text.erase(text.size() - tail.size());
  return true;
}

// The leading decimal number (optional sign, digits, an optional fraction, no exponent);
// nothing when the text does not begin with one.
std::optional<double> LeadingNumber(const std::string& text, bool wholePart) {
  size_t at = 0;
  bool negative = false;
  if (at < text.size() && (text[at] == '-' || text[at] == '+')) negative = text[at++] == '-';
  const size_t digitsFrom = at;
  double value = 0;
  while (at < text.size() && std::isdigit(static_cast<unsigned char>(text[at])))
    value = value * 10 + (text[at++] - '0');
  bool anyDigit = at > digitsFrom;
  if (at < text.size() && text[at] == '.') {
    ++at;
    double scale = 0.1;
    while (at < text.size() && std::isdigit(static_cast<unsigned char>(text[at]))) {
      if (!wholePart) value += (text[at] - '0') * scale;
      scale /= 10;
      ++at;
      anyDigit = true;
    }
  }
  if (!anyDigit) return std::nullopt;
  return negative ? -value : value;
}

// What the user is asked for when a number lies beyond the field's limits.
template <class Show>
std::string RangeMessage(const char* what, const std::optional<double>& lowest, const std::optional<double>& highest,
                         Show show) {
  if (lowest && highest) return std::string("Please enter ") + what + " from " + show(*lowest) + " to " + show(*highest) + ".";
  if (lowest) return std::string("Please enter ") + what + " of at least " + show(*lowest) + ".";
  return std::string("Please enter ") + what + " of at most " + show(*highest) + ".";
}

}  // namespace

std::string KVCDecibelFormatter::formatNumber(double value) {
  char text[64];
  if (std::isfinite(value) && std::fabs(value) < 2147483647.0 && value == static_cast<int32_t>(value))
    std::snprintf(text, sizeof text, "%i", static_cast<int32_t>(value));
  else
    std::snprintf(text, sizeof text, "%.02f", value);
  return text;
}

std::string KVCDecibelFormatter::stringForValue(double value) const { return formatNumber(value) + " dB"; }

bool KVCDecibelFormatter::valueForString(const std::string& typed, double& value, std::string& error) const {
  std::string text = Trim(Lower(typed), " \t");
  if (DropSuffix(text, "db")) text = Trim(text, " \t");
  const std::optional<double> number = LeadingNumber(text, false);
  if (!number) {
    error = "\"" + typed + "\" is not a level: type a number of decibels, such as -6 or -6.5 dB.";
    return false;
  }
  // A level beyond the limits is refused, never replaced by the nearest limit: the
  // user would otherwise get a level never typed, without a word.
  if ((minValue && *number < *minValue) || (maxValue && *number > *maxValue)) {
    error = RangeMessage("a level", minValue, maxValue, [](double limit) { return formatNumber(limit) + " dB"; });
    return false;
  }
  value = *number;
  error.clear();
  return true;
}

std::string KVCFrequencyFormatter::formatNumber(double value) {
  const long hertz = value > 0 && std::isfinite(value) ? static_cast<long>(std::min(value, 1e15)) : 0;
  char text[32];
  std::snprintf(text, sizeof text, "%li", hertz);
  return text;
}

std::string KVCFrequencyFormatter::stringForValue(double value) const { return formatNumber(value) + " Hz"; }

bool KVCFrequencyFormatter::valueForString(const std::string& typed, double& value, std::string& error) const {
  std::string text = Trim(Lower(typed), " \t\r\n");
  double multiplier = 1;
  if (DropSuffix(text, "ghz"))
    multiplier = 1e9;
  else if (DropSuffix(text, "mhz"))
    multiplier = 1e6;
  else if (DropSuffix(text, "khz"))
    multiplier = 1e3;
  else
    DropSuffix(text, "hz");
  text = Trim(text, " \t\r\n");
  // A fraction counts only with a unit that makes it whole hertz ("1.2 kHz" is 1200 Hz).
  const std::optional<double> number = LeadingNumber(text, multiplier == 1);
  if (!number) {
    error = "\"" + typed + "\" is not a frequency: type a number of hertz, such as 48000 Hz or 44.1 kHz.";
    return false;
  }
  // Rounded: 1.2 read digit by digit times 1000 lies a hair off 1200.
  const double hertz = multiplier == 1 ? *number : std::round(*number * multiplier);
  const std::optional<double> lowest = minValue ? std::optional<double>(std::trunc(*minValue)) : std::nullopt;
  const std::optional<double> highest = maxValue ? std::optional<double>(std::trunc(*maxValue)) : std::nullopt;
  // As with levels, a frequency beyond the limits is refused rather than replaced.
  if ((lowest && hertz < *lowest) || (highest && hertz > *highest)) {
    error = RangeMessage("a frequency", lowest, highest, [](double limit) { return formatNumber(limit) + " Hz"; });
    return false;
  }
  value = hertz;
  error.clear();
  return true;
}
