#pragma once

#include <cstdint>
#include <optional>
#include <string>

namespace ob::kit {

// Window and view geometry in device-independent pixels, origin at the top left of the
// screen (y grows downwards), as the toolkit below works.
struct Point {
  int x = 0;
  int y = 0;
  bool operator==(const Point&) const = default;
};

struct Size {
  int width = 0;
  int height = 0;
  bool operator==(const Size&) const = default;
  bool isEmpty() const { return width <= 0 || height <= 0; }
};

struct Rect {
  int x = 0;
  int y = 0;
  int width = 0;
  int height = 0;
  bool operator==(const Rect&) const = default;

  Point origin() const { return {x, y}; }
  Size size() const { return {width, height}; }
  int right() const { return x + width; }
  int bottom() const { return y + height; }
  bool isEmpty() const { return width <= 0 || height <= 0; }
  // True when the two rectangles share some area (touching edges do not count).
  bool intersects(const Rect& other) const {
    return !isEmpty() && !other.isEmpty() && x < other.right() && other.x < right() && y < other.bottom() &&
           other.y < bottom();
  }
};

// A frame as window frames are remembered in the preferences: "x y width height", four
// decimal integers with one space between them.
std::string frameText(const Rect& frame);
// The frame of such a text: split at single spaces into exactly four parts, each read as
// its leading integer (blanks skipped, an optional sign, the digits up to the first other
// character; 0 without digits; held to the int range). None when the parts are not four.
std::optional<Rect> frameFromText(const std::string& text);

enum class TextAlignment { Left, Center, Right };

// 8 bits per channel, not premultiplied.
struct Color {
  uint8_t red = 0;
  uint8_t green = 0;
  uint8_t blue = 0;
  uint8_t alpha = 255;
  bool operator==(const Color&) const = default;

  static Color rgb(uint8_t r, uint8_t g, uint8_t b, uint8_t a = 255) { return {r, g, b, a}; }
  static Color black() { return {0, 0, 0, 255}; }
  static Color white() { return {255, 255, 255, 255}; }
  static Color lightGray() { return {170, 170, 170, 255}; }
  static Color clear() { return {0, 0, 0, 0}; }
};

}  // namespace ob::kit
