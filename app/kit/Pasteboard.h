#pragma once

#include <optional>
#include <string>

#include "app/kit/Image.h"

namespace ob::kit {

// The system clipboard.
class Pasteboard {
 public:
  // Replaces the contents with the text.
  static void setString(const std::string& text);
  static std::optional<std::string> string();
  static void setImage(const Image& image);
  static Image image();
  static void clear();
};

}  // namespace ob::kit
