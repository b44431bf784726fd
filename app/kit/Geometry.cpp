/*
 * Writes a frame as four integers in text and reads it back, tolerating odd number parts but not a
 * wrong count of them.
 */
#include "app/kit/Geometry.h"

#include <algorithm>
#include <cctype>
#include <climits>
#include <cstdio>
#include <vector>

namespace ob::kit {

namespace {

int LeadingInt(const std::string& text) {
  size_t i = 0;
  while (i < text.size() && std::isspace(static_cast<unsigned char>(text[i]))) ++i;
  bool negative = false;
  if (i < text.size() && (text[i] == '-' || text[i] == '+')) negative = text[i++] == '-';
  long long value = 0;
  for (; i < text.size() && std::isdigit(static_cast<unsigned char>(text[i])); ++i) {
    // The cut-off is one past INT_MAX so that "-2147483648" is still read exactly; longer numbers
    // stop early, before the long long can overflow, and are clamped below.
    value = value * 10 + (text[i] - '0');
    // Past the int range the rest of the digits change nothing.
    if (value > static_cast<long long>(INT_MAX) + 1) break;
  }
  if (negative) value = -value;
  return static_cast<int>(std::clamp<long long>(value, INT_MIN, INT_MAX));
}

}  // namespace

std::string frameText(const Rect& frame) {
  char text[64];
  // Four integers of up to 11 characters, three spaces and the ending zero need 48 bytes, so 64
  // are enough.
  std::snprintf(text, sizeof text, "%i %i %i %i", frame.x, frame.y, frame.width, frame.height);
  return text;
}

std::optional<Rect> frameFromText(const std::string& text) {
  std::vector<std::string> parts;
  size_t start = 0;
  for (;;) {
    const size_t space = text.find(' ', start);
    // Two spaces in a row make an empty part, which counts and reads as 0: "10 20  300" gives 10,
    // 20, 0, 300.
    parts.push_back(text.substr(start, space == std::string::npos ? std::string::npos : space - start));
    if (space == std::string::npos) break;
    start = space + 1;
  }
  if (parts.size() != 4) return std::nullopt;
  return Rect{LeadingInt(parts[0]), LeadingInt(parts[1]), LeadingInt(parts[2]), LeadingInt(parts[3])};
}

}  // namespace ob::kit
